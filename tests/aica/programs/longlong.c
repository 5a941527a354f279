/*
 * Mixes 64-bit unsigned and signed multiplies, adds and shifts over 100 rounds and prints both
 * values as high and low halves.
 */
#include "rt.h"
int main(void) {
  uint32_t s = 5;
  uint64_t u = 1;
  int64_t v = -1;
  for (int i = 0; i < 100; ++i) {
    uint32_t a = rng_next(&s), b = rng_next(&s);
    u = u * a + b;
    u ^= u >> 17;
    /* The int32_t casts make both factors sign-extend. */
    v += (int64_t)(int32_t)a * (int32_t)b;
    v = (v << 3) - (v >> 5);
  }
  put_hex((uint32_t)(u >> 32)); put_hex((uint32_t)u);
  put_hex((uint32_t)((uint64_t)v >> 32)); put_hex((uint32_t)v); put_nl();
  return 0;
}
