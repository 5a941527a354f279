/*
 * Applies 400 randomly chosen arithmetic operations to an accumulator through a table of function
 * pointers and prints the result.
 */
#include "rt.h"
typedef uint32_t (*op_fn)(uint32_t, uint32_t);
static uint32_t add(uint32_t a, uint32_t b) { return a + b; }
static uint32_t sub(uint32_t a, uint32_t b) { return a - b; }
static uint32_t mul(uint32_t a, uint32_t b) { return a * b; }
static uint32_t mix(uint32_t a, uint32_t b) { return (a ^ (b << 7)) + (b >> 3); }
/* The volatile elements force a fresh pointer load for each call, keeping the calls indirect. */
static op_fn volatile ops[4] = {add, sub, mul, mix};
int main(void) {
  uint32_t s = 1, acc = 5;
  for (int i = 0; i < 400; ++i) acc = ops[rng_next(&s) >> 30](acc, s);
  put_hex(acc); put_nl();
  return 0;
}
