/* Tiny runtime for the test programs: output through the old-ABI write call. */
#pragma once
#include <stddef.h>
#include <stdint.h>

void write_out(const char* text, size_t length);
void put_str(const char* text);
void put_hex(uint32_t value);
void put_dec(int32_t value);
void put_nl(void);
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
uint32_t rng_next(uint32_t* state);
