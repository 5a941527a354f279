// String search: every occurrence of a few patterns in a text of a small
// alphabet, by the plain method and by Horspool's skip table.
#include "bench.h"

#ifndef ROUNDS
// Counts each pattern in the same random four-letter text with two search methods that must agree
// on the number of hits, and mixes both counts into one total.
#define ROUNDS 30
#endif

enum { kText = 65536 };
static char text[kText];

__attribute__((noinline)) static u32 count_plain(const char* t, u32 n, const char* p, u32 m) {
  u32 hits = 0;
  // Writing the bound as i + m <= n avoids an unsigned wrap when the pattern is longer than the
  // text.
  for (u32 i = 0; i + m <= n; ++i) {
    u32 j = 0;
    while (j < m && t[i + j] == p[j]) ++j;
    hits += j == m;
  }
  return hits;
}

__attribute__((noinline)) static u32 count_horspool(const char* t, u32 n, const char* p, u32 m) {
  u32 skip[256];
  for (u32 c = 0; c < 256; ++c) skip[c] = m;
  // The last character is left out so that no skip is 0. For "abca" the skips are a 3, b 2, c 1
  // and 4 for the rest.
  for (u32 j = 0; j + 1 < m; ++j) skip[(u8)p[j]] = m - 1 - j;
  u32 hits = 0;
  for (u32 i = 0; i + m <= n; i += skip[(u8)t[i + m - 1]]) {
    u32 j = m;
    while (j > 0 && t[i + j - 1] == p[j - 1]) --j;
    hits += j == 0;
  }
  return hits;
}

static u32 length_of(const char* s) {
  u32 n = 0;
  while (s[n]) ++n;
  return n;
}

int main(void) {
  u32 seed = 9;
  for (u32 i = 0; i < kText; ++i) {
    seed = seed * 1664525u + 1013904223u;
    text[i] = (char)('a' + (seed >> 24) % 4);
  }
  static const char* const patterns[] = {"abca", "ddcab", "acbdacb", "bbbb", "cadbcadbca"};
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS; ++r)
    for (u32 k = 0; k < 5; ++k) {
      const u32 m = length_of(patterns[k]);
      total = total * 3u + count_plain(text, kText - r, patterns[k], m);
      total ^= count_horspool(text, kText - r, patterns[k], m) << (k + 1);
    }
  put_hex("search", total);
  return 0;
}
