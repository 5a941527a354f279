/*
 * Run-length encodes 700 generated bytes as count and value pairs, decodes them again and prints
 * both lengths and the comparison result.
 */
#include "rt.h"
/* Even with no repeats, packing needs 2 * 700 = 1400 bytes, which fits. */
static unsigned char src[700], packed[1600], unpacked[700];
int main(void) {
  uint32_t s = 5;
  for (int i = 0; i < 700;) {
    int run = (int)(rng_next(&s) >> 29) + 1;
    unsigned char v = (unsigned char)(rng_next(&s) >> 30);
    while (run-- && i < 700) src[i++] = v;
  }
  int n = 0;
  for (int i = 0; i < 700;) {
    int j = i;
    while (j < 700 && j - i < 255 && src[j] == src[i]) ++j;
    /* The scan stops at 255 so that the count fits in one byte. */
    packed[n++] = (unsigned char)(j - i);
    packed[n++] = src[i];
    i = j;
  }
  int m = 0;
  for (int i = 0; i < n; i += 2)
    for (int k = 0; k < packed[i]; ++k) unpacked[m++] = packed[i + 1];
  put_dec(n); put_dec(m); put_dec(memcmp(src, unpacked, 700)); put_nl();
  return 0;
}
