// Divisions by a variable inside loops, built at -Os: GCC loads the address
// of libgcc's helper into a caller-saved register once before the loop (the
// helpers keep it) and calls it through that register in the loop. Also the
// routines of xlate_hoisted.S, which do the same by hand.
#include "guest.h"

typedef u32 (*op_fn)(u32);

u32 f_hoisted_mova(u32 x, u32 rounds);
u32 f_partial_target(op_fn fn, u32 x, u32 which);
u32 f_partial_inner(u32 x);

__attribute__((noinline)) u32 unsigned_chain(u32 x, u32 d) {
  u32 s = 0;
  while (x) {
    x = x / d;
    s += x;
  }
  return s;
}

__attribute__((noinline)) s32 signed_chain(s32 x, s32 d, u32 n) {
  for (u32 i = 0; i < n; ++i) x = x / d + 100000;
  return x;
}

__attribute__((noinline)) void divide_all(s32* v, u32 n, s32 d) {
  for (u32 i = 0; i < n; ++i) v[i] /= d;
}

__attribute__((noinline)) u32 plus_five(u32 x) { return x + 5; }

int main(void) {
  s32 v[12];
  for (u32 i = 0; i < 12; ++i) v[i] = (s32)(i * 0x9e3779b9u) >> 3;
  for (u32 d = 2; d < 40; d += 7) put_hex("unsigned_chain", unsigned_chain(0xfedcba98u - d, d));
  for (s32 d = -9; d < 30; d += 6) put_hex("signed_chain", (u32)signed_chain(-0x7654321 + d, d, 5));
  for (s32 d = -5; d < 20; d += 8) {
    divide_all(v, 12, d);
    for (u32 i = 0; i < 12; i += 3) put_hex("divide_all", (u32)v[i]);
  }
  put_hex("hoisted_mova", f_hoisted_mova(0x1234, 9));
  put_hex("partial_target", f_partial_target(plus_five, 0x40, 0) + f_partial_inner(0x80));
  return 0;
}
