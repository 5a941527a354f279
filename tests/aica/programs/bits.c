/*
 * Feeds 199 pseudo-random words through popcount, leading-zero count, rotate, bit reversal and a
 * signed right shift, folds the results into one accumulator and prints it in hex.
 */
#include "rt.h"
/* Each pass clears the lowest set bit, so 12 (binary 1100) goes to 8, then 0, and returns 2. */
static int popcount(uint32_t x) { int n = 0; while (x) { x &= x - 1; ++n; } return n; }
/* Zero returns early because the loop would never find a top bit. */
static int clz(uint32_t x) { int n = 0; if (!x) return 32; while (!(x & 0x80000000u)) { x <<= 1; ++n; } return n; }
/* n must stay within 1..31, since a shift by 32 is undefined; main passes i % 31 + 1. */
static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
static uint32_t reverse(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}
int main(void) {
  uint32_t s = 11, acc = 0;
  for (int i = 1; i < 200; ++i) {
    uint32_t x = rng_next(&s);
    acc += (uint32_t)popcount(x) * 31u + (uint32_t)clz(x >> (i % 32));
    acc ^= rotl(x, i % 31 + 1) + reverse(x);
    acc += (uint32_t)((int32_t)x >> (i % 32));
  }
  put_hex(acc); put_nl();
  return 0;
}
