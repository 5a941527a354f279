/*
 * Sends 300 random values in 0..15 through a switch and prints the accumulated result.
 */
#include "rt.h"
static int classify(int x) {
  switch (x) {
    case 0: return 17;
    case 1: return 4;
    case 2: return -9;
    case 3: return 1000;
    case 4: return 33;
    case 5: return -1;
    case 6: return 8;
    case 7: return 77;
    case 9: return 3;
    case 10: return 12;
    /* Within that range 8 and 11..15 land here, so 8 gives 16. */
    default: return x * 2;
  }
}
int main(void) {
  uint32_t s = 8;
  int acc = 0;
  for (int i = 0; i < 300; ++i) acc = acc * 3 + classify((int)(rng_next(&s) >> 28));
  put_dec(acc); put_nl();
  return 0;
}
