/*
 * Sums products of signed bytes and signed halfwords, so both loads must sign-extend.
 */
#include "rt.h"
static const int16_t halves[8] = {-1, 32767, -32768, 1234, -4321, 0, 255, -256};
static signed char bytes[64];
int main(void) {
  uint32_t s = 17;
  for (int i = 0; i < 64; ++i) bytes[i] = (signed char)(rng_next(&s) >> 24);
  int sum = 0;
  for (int k = 0; k < 40; ++k)
    for (int i = 0; i < 64; ++i) sum += bytes[i] * halves[(i + k) & 7];
  put_dec(sum); put_nl();
  return 0;
}
