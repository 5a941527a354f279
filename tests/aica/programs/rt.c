/*
 * Supplies output, memory and string routines plus a pseudo-random generator. The number printers
 * build their text in a stack buffer and hand it to write_out, which makes the system call.
 */
#include "rt.h"

void write_out(const char* text, size_t length) {
  register int r0 __asm__("r0") = 1;
  register const char* r1 __asm__("r1") = text;
  register size_t r2 __asm__("r2") = length;
  /* r0 is read and written because the call returns its result there. The memory clobber makes the
     compiler store the text before the call. */
  __asm__ volatile("swi 0x900004" : "+r"(r0) : "r"(r1), "r"(r2) : "memory");
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void put_str(const char* text) { write_out(text, strlen(text)); }

void put_nl(void) { write_out("\n", 1); }

/* Fills from the right with fixed width, so 42 prints as "0000002a" and a space. */
void put_hex(uint32_t value) {
  char text[9];
  for (int i = 7; i >= 0; --i) {
    text[i] = "0123456789abcdef"[value & 15];
    value >>= 4;
  }
  text[8] = ' ';
  write_out(text, 9);
}

void put_dec(int32_t value) {
  /* Exactly fits the longest text, -2147483648 plus the trailing space. */
  char text[12];
  int i = 12;
  uint32_t u = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  text[--i] = ' ';
  do {
    text[--i] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (value < 0) text[--i] = '-';
  write_out(text + i, (size_t)(12 - i));
}

void* memcpy(void* dst, const void* src, size_t n) {
  char* d = dst;
  const char* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  char* d = dst;
  while (n--) *d++ = (char)value;
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char *p = a, *q = b;
  for (; n; --n, ++p, ++q)
    if (*p != *q) return *p - *q;
  return 0;
}

/* The new state is also the returned value, and the arithmetic wraps modulo 2^32. */
uint32_t rng_next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}
