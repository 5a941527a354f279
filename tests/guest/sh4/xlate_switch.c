// Switch statements as GCC compiles them at -O0, -O2 and -Os: dispatch
// through byte, word and long tables of case offsets. The case blocks carry
// no symbols, so only the translator's reading of the tables makes them
// translated functions.
#include "guest.h"

static volatile u32 sink;

// Small cases: byte tables when optimised.
__attribute__((noinline)) static u32 small(u32 x, u32 y) {
  switch (x) {
    case 0: return y + 1;
    case 1: return y * 3;
    case 2: return y - 7;
    case 3: return y ^ 5;
    case 4: return y << 2;
    case 5: return y >> 1;
    case 6: return y | 9;
    case 7: return -y;
    case 8: return y & 3;
    case 9: return y + 100;
    default: return 0;
  }
}

// Cases with calls and long bodies: word tables when optimised.
__attribute__((noinline)) static u32 mix(u32 v, u32 k) {
  for (u32 i = 0; i < k; ++i) v = v * 2654435761u + (i ^ (v >> 13));
  return v;
}

__attribute__((noinline)) static u32 large(u32 x, u32 y) {
  u32 r = 0;
  switch (x) {
    case 10: r = mix(y, 1) + mix(y + 1, 2) * mix(y ^ 3, 3); sink = r; break;
    case 11: r = mix(y, 4) - mix(y + 5, 2) * mix(y ^ 6, 7); sink = r + 1; break;
    case 12: r = mix(y + 9, 3) ^ mix(y, 8) + mix(y ^ 10, 1); sink = r ^ 2; break;
    case 13: r = mix(y * 3, 2) + mix(y, 11) * mix(y >> 1, 4); sink = r - 3; break;
    case 14: r = mix(y, 5) * mix(y + 13, 6) - mix(y ^ 14, 2); sink = r | 4; break;
    case 15: r = mix(y << 2, 1) + mix(y, 9) ^ mix(y + 15, 3); sink = r & 0xFF; break;
    case 17: r = mix(y, 12) - mix(y * 5, 2) + mix(y ^ 17, 5); sink = r + 17; break;
    case 18: r = mix(y - 18, 4) * mix(y, 3) * mix(y ^ 18, 2); sink = r * 3; break;
    case 20: r = mix(y, 7) + mix(y + 20, 8) + mix(y ^ 20, 9); sink = r >> 2; break;
    case 21: r = mix(y ^ 21, 10) - mix(y, 2) - mix(y + 21, 1); sink = r << 1; break;
    default: r = y; break;
  }
  return r;
}

int main(void) {
  u32 sum = 0;
  for (u32 x = 0; x < 12; ++x) {
    const u32 v = small(x, 1000 + x);
    put_hex("small", v);
    sum += v;
  }
  for (u32 x = 9; x < 23; ++x) {
    const u32 v = large(x, 77 * x);
    put_hex("large", v);
    sum ^= v;
  }
  put_hex("sum", sum);
  return 0;
}
