/*
 * Exercises 32-bit unsigned and signed division and remainder on pseudo-random operands, then
 * 64-bit division by small and large divisors, printing the accumulated results.
 */
#include "rt.h"
int main(void) {
  uint32_t s = 99, acc = 0;
  for (int i = 0; i < 120; ++i) {
    uint32_t x = rng_next(&s), y = rng_next(&s) >> (i % 31);
    /* Shifts of up to 30 can leave y at zero, which must not reach the divisions. */
    if (y == 0) y = 7;
    int32_t sx = (int32_t)x, sy = (int32_t)y * ((i & 1) ? -1 : 1);
    acc += x / y + x % y;
    acc ^= (uint32_t)(sx / sy) + (uint32_t)(sx % sy);
  }
  put_hex(acc);
  uint64_t big = 0x123456789ABCDEFull, total = 0;
  for (uint32_t d = 3; d < 40; d += 3) total += big / d + big % (d * 1000003u);
  put_hex((uint32_t)(total >> 32)); put_hex((uint32_t)total);
  put_nl();
  return 0;
}
