// Floating-point C code in the double-precision default mode: arithmetic,
// conversions, comparisons and a little numeric work. Prints raw bits.
#include "guest.h"

// Reading the other union member yields the raw bits, so the output shows the exact result without
// any decimal rounding.
static u32 bits_f(float f) {
  union { float f; u32 u; } v = {f};
  return v.u;
}
// One double takes two output lines under the same label, high word first.
static void put_double(const char* label, double d) {
  union { double d; u64 u; } v = {d};
  put_hex(label, (u32)(v.u >> 32));
  put_hex(label, (u32)v.u);
}

// Volatile makes each operand a run-time load, so the compiler cannot fold the arithmetic into
// constants.
static volatile float vf[8] = {1.5f, -2.25f, 3.0e-3f, 1.0e30f, -0.0f, 7.0f, 0.1f, 1234.5678f};
static volatile double vd[6] = {1.0 / 3.0, -2.5, 1.0e-300, 6.02e23, 0.1, -1.0e10};

int main(void) {
  float acc = 0;
  for (int i = 0; i < 8; ++i) acc = acc * 0.5f + vf[i] * vf[(i + 3) & 7];
  put_hex("facc", bits_f(acc));
  put_hex("fdiv", bits_f(vf[0] / vf[6]));
  put_hex("fsub", bits_f(vf[7] - vf[5]));
  double dacc = 0;
  for (int i = 0; i < 6; ++i) dacc = dacc / 3.0 + vd[i] * vd[(i + 1) % 6];
  put_double("dacc", dacc);
  put_double("ddiv", vd[3] / vd[0]);
  put_double("widen", (double)vf[6]);
  put_hex("narrow", bits_f((float)vd[0]));
  static const s32 ints[] = {0, 1, -1, 123456789, -987654321, 0x7FFFFFFF, (s32)0x80000000};
  for (unsigned i = 0; i < sizeof ints / sizeof ints[0]; ++i) {
    put_hex("i2f", bits_f((float)ints[i]));
    put_double("i2d", (double)ints[i]);
  }
  static volatile double to_int[] = {0.9, -0.9, 2147483647.5, -2147483648.9, 1.0e12, -1.0e12, 12345.678};
  for (unsigned i = 0; i < sizeof to_int / sizeof to_int[0]; ++i) put_hex("d2i", (u32)(s32)to_int[i]);
  u32 cmp = 0;
  // Each pair appends a base-3 digit: 0 for greater, 1 for less, 2 for equal. The 64 digits wrap
  // modulo 2^32, but multiplying by 3 is reversible there, so early outcomes still influence the
  // result.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) cmp = cmp * 3 + (vf[i] < vf[j]) + 2 * (vf[i] == vf[j]);
  put_hex("fcmp", cmp);
  // Newton's square root and a short series.
  double x = 2.0, r = 1.0;
  for (int i = 0; i < 6; ++i) r = 0.5 * (r + x / r);
  put_double("sqrt2", r);
  double e = 1.0, term = 1.0;
  // Here term is 1/i!, so the sum stops after 1/14!.
  for (int i = 1; i < 15; ++i) {
    term /= i;
    e += term;
  }
  put_double("e", e);
  return 0;
}
