/*
 * Multiplies two random 12 by 12 integer matrices and prints a sum built from the product's two
 * diagonals.
 */
#include "rt.h"
static int a[12][12], b[12][12], c[12][12];
int main(void) {
  uint32_t s = 3;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) { a[i][j] = (int)(rng_next(&s) >> 20) - 2048; b[i][j] = (int)(rng_next(&s) >> 22) - 512; }
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      int sum = 0;
      /* Factors stay within -2048..2047 and -512..511, so a sum never exceeds 12 * 2048 * 512 =
         12582912 in magnitude. */
      for (int k = 0; k < 12; ++k) sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
  int trace = 0;
  for (int i = 0; i < 12; ++i) trace += c[i][i] ^ c[i][11 - i];
  put_dec(trace); put_nl();
  return 0;
}
