/*
 * Runs three recursive functions with small arguments and prints 987, 9 and 511.
 */
#include "rt.h"
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
static int ackermann(int m, int n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}
static int hanoi(int n, int from, int to, int via) {
  if (n == 0) return 0;
  /* Moves n - 1 disks aside, one disk across, then n - 1 back on top, giving 2^n - 1 moves. */
  return hanoi(n - 1, from, via, to) + 1 + hanoi(n - 1, via, to, from);
}
int main(void) {
  put_dec(fib(16)); put_dec(ackermann(2, 3)); put_dec(hanoi(9, 1, 3, 2)); put_nl();
  return 0;
}
