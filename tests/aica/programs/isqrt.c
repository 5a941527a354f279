/*
 * Sums integer square roots of random words, then rotates a 16.16 fixed-point vector 100 times,
 * and prints both outcomes.
 */
#include "rt.h"
static uint32_t isqrt(uint32_t x) {
  /* bit runs through powers of four. For x = 10, bit 4 leaves x = 6, r = 4, and bit 1 leaves r =
     3. */
  uint32_t r = 0, bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= r + bit) { x -= r + bit; r = (r >> 1) + bit; } else r >>= 1;
    bit >>= 2;
  }
  return r;
}
static int32_t fixmul(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 16); }
int main(void) {
  uint32_t s = 77, acc = 0;
  for (int i = 0; i < 150; ++i) acc += isqrt(rng_next(&s));
  int32_t x = 1 << 16, y = 0, c = 64277, sn = 20860;  /* rotation by ~0.33 rad */
  /* nx holds the new x back because y still needs the old one. */
  for (int i = 0; i < 100; ++i) { int32_t nx = fixmul(x, c) - fixmul(y, sn); y = fixmul(x, sn) + fixmul(y, c); x = nx; }
  put_hex(acc); put_dec(x); put_dec(y); put_nl();
  return 0;
}
