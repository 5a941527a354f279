// CPU-bound mix of integer, memory and floating-point work for speed
// measurements. Prints a checksum so every model must do all of it. Built
// natively too (-DVORDA_NATIVE).
#include "bench.h"

#ifndef BENCH_ROUNDS
#define BENCH_ROUNDS 4000
#endif

static u32 table[1024];
static float samples[256];

int main(void) {
  u32 x = 0x12345678, sum = 0;
  for (int i = 0; i < 1024; ++i) table[i] = x = x * 1664525u + 1013904223u;
  for (int i = 0; i < 256; ++i) samples[i] = (float)(int)(table[i] & 0xFFFF) * (1.0f / 65536.0f);
  float acc = 0.0f;
  for (int round = 0; round < BENCH_ROUNDS; ++round) {
    for (int i = 0; i < 1024; ++i) {
      u32 v = table[i];
      v ^= v >> 7;
      v += (u32)round * 0x9E3779B9u;
      sum += (v << 3) ^ (v >> 11);
      table[(i * 7) & 1023] = v;
    }
    for (int i = 0; i < 255; ++i) acc = acc * 0.999f + samples[i] * samples[i + 1];
  }
  put_hex("sum", sum);
  union { float f; u32 u; } a = {acc};
  put_hex("acc", a.u);
  return 0;
}
