// Floating point: a single-precision matrix product and multiply-add chains,
// and a double-precision particle step.
#include "bench.h"

#ifndef ROUNDS
// Alternates a single-precision matrix product with a double-precision step of 64 mutually
// attracting points. Both kinds of work carry their state from round to round, and the two
// checksums are taken from the raw bits, so even a last-place rounding difference can show.
#define ROUNDS 60
#endif
#define N 24

static float ma[N][N], mb[N][N], mc[N][N];
static double px[64], py[64], vx[64], vy[64];

__attribute__((noinline)) static void multiply(void) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      float s = 0.0f;
      for (int k = 0; k < N; ++k) s += ma[i][k] * mb[k][j];
      mc[i][j] = s;
    }
}

__attribute__((noinline)) static void step(double dt) {
  for (int i = 0; i < 64; ++i) {
    double ax = 0.0, ay = 0.0;
    for (int j = 0; j < 64; ++j) {
      const double dx = px[j] - px[i], dy = py[j] - py[i];
      // The added 0.01 keeps the divisor above zero when j equals i, where dx and dy are both 0.
      const double d = dx * dx + dy * dy + 0.01;
      ax += dx / d;
      ay += dy / d;
    }
    vx[i] += ax * dt;
    vy[i] += ay * dt;
  }
  // Positions move only after all velocities are done, so every pair above is computed from the
  // same old positions.
  for (int i = 0; i < 64; ++i) {
    px[i] += vx[i] * dt;
    py[i] += vy[i] * dt;
  }
}

int main(void) {
  u32 x = 3;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      x = x * 1664525u + 1013904223u;
      ma[i][j] = (float)(int)(x >> 20) * (1.0f / 4096.0f);
      mb[j][i] = (float)(int)(x >> 21) * (1.0f / 2048.0f) - 0.5f;
    }
  for (int i = 0; i < 64; ++i) {
    x = x * 1664525u + 1013904223u;
    px[i] = (double)(x >> 16) / 65536.0;
    py[i] = (double)(x & 0xFFFF) / 65536.0;
    vx[i] = vy[i] = 0.0;
  }
  u32 total = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    multiply();
    // Feeds a scaled column of the product back into ma, so each product depends on the earlier
    // ones.
    for (int i = 0; i < N; ++i) ma[i][r % N] = mc[i][(r * 7) % N] * (1.0f / 64.0f);
    total ^= bench_float_bits(mc[r % N][(r * 5) % N]);
    if ((r & 3) == 0) step(0.001);
  }
  union {
    double d;
    u64 u;
  } v = {px[5] + py[9]};
  put_hex("float", total);
  put_hex("double", (u32)(v.u >> 32) ^ (u32)v.u);
  return 0;
}
