// The 64-bit FMOV block copy (bench_fmov.S) over 64 KB buffers.
#include "bench.h"

#ifndef ROUNDS
// Copies a buffer to a second one and back each round, changing one word in between, so that the
// total depends on both copies.
#define ROUNDS 400
#endif
#define BYTES 65536

#ifdef VORDA_NATIVE
static void fmov_copy(void* d, const void* s, u32 n) {
  u64* dst = (u64*)d;
  const u64* src = (const u64*)s;
  // Moves four 64-bit words a pass, so n must be a multiple of 32 bytes.
  for (u32 i = 0; i < n / 8; i += 4) {
    const u64 a = src[i], b = src[i + 1], c = src[i + 2], e = src[i + 3];
    dst[i] = a, dst[i + 1] = b, dst[i + 2] = c, dst[i + 3] = e;
  }
}
#else
void fmov_copy(void* d, const void* s, u32 n);
#endif

static u32 one[BYTES / 4] __attribute__((aligned(8))), two[BYTES / 4] __attribute__((aligned(8)));

int main(void) {
  u32 x = 5;
  for (u32 i = 0; i < BYTES / 4; ++i) one[i] = x = x * 1664525u + 1013904223u;
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS; ++r) {
    fmov_copy(two, one, BYTES);
    two[r & 1023] += r;
    fmov_copy(one, two, BYTES);
    // The mask works as a remainder because the word count, 16384, is a power of two.
    total += one[(r * 97) & (BYTES / 4 - 1)];
  }
  put_hex("fmov", total);
  return 0;
}
