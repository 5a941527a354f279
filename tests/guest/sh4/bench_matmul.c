// A single-precision matrix product. The entries are small whole numbers, so
// every product and sum is exact and the guest (which may fuse multiply and
// add) prints what the host prints.
#include "bench.h"

#ifndef ROUNDS
#define ROUNDS 60
#endif

enum { N = 48 };
static float a[N][N], b[N][N], c[N][N];

__attribute__((noinline)) static void multiply(void) {
  for (u32 i = 0; i < N; ++i)
    for (u32 j = 0; j < N; ++j) {
      float s = 0.0f;
      for (u32 k = 0; k < N; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
}

int main(void) {
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS; ++r) {
    for (u32 i = 0; i < N; ++i)
      for (u32 j = 0; j < N; ++j) {
        a[i][j] = (float)((i * 7 + j * 3 + r) & 15);
        b[i][j] = (float)((i * 5 + j * 11 + 2 * r) & 15);
      }
    multiply();
    for (u32 i = 0; i < N; ++i) {
      const u32 bits = bench_float_bits(c[i][(i * 5) % N]);
      total = (total ^ bits) * 0x9E3779B1u + (bits >> 13);
    }
  }
  put_hex("matmul", total);
  return 0;
}
