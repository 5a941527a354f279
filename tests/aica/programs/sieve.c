/*
 * Sieves the numbers below 3000 and prints how many primes there are and the largest.
 */
#include "rt.h"
static unsigned char composite[3000];
int main(void) {
  int count = 0, last = 0;
  for (int i = 2; i < 3000; ++i) {
    if (composite[i]) continue;
    ++count; last = i;
    /* Smaller multiples were already marked by smaller primes. */
    for (int j = i * i; j < 3000; j += i) composite[j] = 1;
  }
  put_dec(count); put_dec(last); put_nl();
  return 0;
}
