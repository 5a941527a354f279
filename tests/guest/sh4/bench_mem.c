// Memory-heavy loops: word copies, strided sums and read-modify-write passes
// over a 256 KB array, and byte and halfword traffic.
#include "bench.h"

#ifndef ROUNDS
// Passes data around a cycle of memory loops: a is copied to b, b is updated and summed, then
// copied back to a, while the byte array is rewritten in place. Each round therefore starts from
// the last one's results.
#define ROUNDS 60
#endif
#define WORDS 32768

static u32 a[WORDS], b[WORDS];
static u16 halves[16384];
static u8 bytes[32768];

__attribute__((noinline)) static void copy_words(u32* d, const u32* s, u32 n) {
  for (u32 i = 0; i < n; ++i) d[i] = s[i];
}

__attribute__((noinline)) static u32 strided_sum(const u32* p, u32 n, u32 stride) {
  u32 sum = 0;
  // Starting once at each offset below the stride visits every element exactly once, so the stride
  // changes the access order but not the sum.
  for (u32 start = 0; start < stride; ++start)
    for (u32 i = start; i < n; i += stride) sum += p[i] ^ i;
  return sum;
}

__attribute__((noinline)) static void update(u32* p, u32 n, u32 k) {
  for (u32 i = 0; i < n; ++i) p[i] = p[i] * 2654435761u + k;
}

__attribute__((noinline)) static u32 byte_pass(u8* p, u32 n, u32 k) {
  u32 acc = 0;
  for (u32 i = 0; i < n; ++i) {
    p[i] = (u8)(p[i] + k + (i >> 3));
    acc += p[i] ^ (acc >> 5);
  }
  return acc;
}

__attribute__((noinline)) static u32 halfword_histogram(u16* h, const u8* p, u32 n) {
  for (u32 i = 0; i < 16384; ++i) h[i] = 0;
  // Adds the position, not 1, to a slot chosen by two neighbouring bytes, wrapping at 16 bits.
  // Bytes 97 and 98 give 6208 ^ 98 = slot 6178.
  for (u32 i = 1; i < n; ++i) h[((u32)p[i - 1] << 6 ^ p[i]) & 16383] += (u16)i;
  u32 acc = 0;
  for (u32 i = 0; i < 16384; ++i) acc = acc * 31 + h[i];
  return acc;
}

int main(void) {
  u32 x = 1;
  for (u32 i = 0; i < WORDS; ++i) a[i] = x = x * 1664525u + 1013904223u;
  for (u32 i = 0; i < sizeof bytes; ++i) bytes[i] = (u8)(a[i] >> 13);
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS; ++r) {
    copy_words(b, a, WORDS);
    update(b, WORDS, r);
    total += strided_sum(b, WORDS, 1 + (r & 7));
    copy_words(a, b, WORDS);
    total ^= byte_pass(bytes, sizeof bytes, r);
    if ((r & 3) == 0) total += halfword_histogram(halves, bytes, sizeof bytes);
  }
  put_hex("mem", total);
  return 0;
}
