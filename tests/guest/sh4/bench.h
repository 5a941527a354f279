// The benchmark programs' common ground: built for the guest (guest.h) or,
// with -DVORDA_NATIVE, for the host, printing the same lines.
#pragma once
#ifdef VORDA_NATIVE
#include <stdio.h>
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef unsigned long long u64;
static void put_hex(const char* label, u32 v) { printf("%s=%08x\n", label, v); }
#else
#include "guest.h"
#endif

static inline u32 bench_float_bits(float f) {
  union {
    float f;
    u32 u;
  } v = {f};
  return v.u;
}
