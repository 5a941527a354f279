// Single-precision C built with FSCA and FSRRA enabled (-mfsca -mfsrra
// -ffast-math): sines, cosines and reciprocal square roots. Prints raw bits.
#include "guest.h"

#define NOINLINE __attribute__((noinline))

static u32 bits_f(float f) {
  union { float f; u32 u; } v = {f};
  return v.u;
}

NOINLINE float wave(float a) { return __builtin_sinf(a) * 0.75f + __builtin_cosf(a * 2.0f); }
// Written as a quotient so that the compiler can turn the whole expression into one FSRRA under
// the flags named above.
NOINLINE float rsqrt(float x) { return 1.0f / __builtin_sqrtf(x); }

// Rotates n points, stored as x, y pairs, in place by a radians. Both old coordinates are read
// before either is stored, since the new y still needs the old x.
NOINLINE void rotate(float* xy, float a, int n) {
  const float s = __builtin_sinf(a), c = __builtin_cosf(a);
  for (int i = 0; i < n; ++i) {
    const float x = xy[2 * i], y = xy[2 * i + 1];
    xy[2 * i] = x * c - y * s;
    xy[2 * i + 1] = x * s + y * c;
  }
}

static volatile float angles[8] = {0.0f, 0.5f, 1.5707964f, 3.1415927f, -2.0f, 10.0f, 100.25f, -0.001f};
static volatile float roots[6] = {4.0f, 2.0f, 0.25f, 1.0e-6f, 12345.0f, 3.0f};

int main(void) {
  for (int i = 0; i < 8; ++i) put_hex("wave", bits_f(wave(angles[i])));
  for (int i = 0; i < 6; ++i) put_hex("rsqrt", bits_f(rsqrt(roots[i])));
  // The first two points are the unit vectors, which become (cos a, sin a) and (-sin a, cos a).
  float xy[8] = {1.0f, 0.0f, 0.0f, 1.0f, 3.0f, -4.0f, 0.5f, 0.25f};
  rotate(xy, angles[1], 4);
  for (int i = 0; i < 8; ++i) put_hex("rotate", bits_f(xy[i]));
  return 0;
}
