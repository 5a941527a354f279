/*
 * Sorts 300 pseudo-random integers in place, checks the order and prints the flag with the first,
 * middle and last elements.
 */
#include "rt.h"
static int v[300];
static void sort(int* a, int lo, int hi) {
  while (lo < hi) {
    int p = a[(lo + hi) / 2], i = lo, j = hi;
    while (i <= j) {
      while (a[i] < p) ++i;
      while (a[j] > p) --j;
      if (i <= j) { int t = a[i]; a[i] = a[j]; a[j] = t; ++i; --j; }
    }
    /* Recursing into the smaller part and looping on the larger keeps the stack depth logarithmic,
       even with poor pivots. */
    if (j - lo < hi - i) { sort(a, lo, j); lo = i; } else { sort(a, i, hi); hi = j; }
  }
}
int main(void) {
  uint32_t s = 42;
  for (int i = 0; i < 300; ++i) v[i] = (int)rng_next(&s) >> 3;
  sort(v, 0, 299);
  int ok = 1;
  for (int i = 1; i < 300; ++i) ok &= v[i - 1] <= v[i];
  put_dec(ok); put_dec(v[0]); put_dec(v[150]); put_dec(v[299]); put_nl();
  return 0;
}
