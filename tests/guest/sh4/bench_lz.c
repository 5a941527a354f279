// An LZ decompressor: a stream of flag bytes, literals and (offset, length)
// matches into the output already written, decoded round after round.
#include "bench.h"

#ifndef ROUNDS
#define ROUNDS 40
#endif

enum { kOut = 32768 };
static u8 packed[kOut];
static u8 out[kOut];

static u32 lcg(u32* s) {
  *s = *s * 1103515245u + 12345u;
  return *s >> 8;
}

// Eight tokens a flag byte: bit set = a match of 2 bytes (12-bit offset - 1,
// 4-bit length - 3), clear = a literal.
static u32 make_stream(void) {
  u32 seed = 5, n = 0, produced = 0;
  while (produced + 18 * 8 < kOut && n + 17 < kOut) {
    const u32 flags_at = n++;
    u8 flags = 0;
    for (u32 b = 0; b < 8; ++b) {
      const u32 r = lcg(&seed);
      if (produced > 16 && (r & 3) != 0) {
        const u32 limit = produced < 4096 ? produced : 4096;
        const u32 offset = 1 + (r >> 2) % limit, length = 3 + (r >> 16) % 16;
        packed[n++] = (u8)((offset - 1) >> 4);
        packed[n++] = (u8)(((offset - 1) & 15) << 4 | (length - 3));
        produced += length;
        flags |= (u8)(1u << b);
      } else {
        packed[n++] = (u8)('a' + (r >> 4) % 26);
        produced += 1;
      }
    }
    packed[flags_at] = flags;
  }
  return n;
}

__attribute__((noinline)) static u32 decompress(const u8* in, u32 size, u8* dst) {
  const u8* end = in + size;
  u8* o = dst;
  while (in < end) {
    u32 flags = *in++;
    for (u32 b = 0; b < 8 && in < end; ++b, flags >>= 1) {
      if (flags & 1) {
        const u32 offset = ((u32)in[0] << 4 | in[1] >> 4) + 1, length = (in[1] & 15u) + 3;
        in += 2;
        const u8* from = o - offset;
        for (u32 i = 0; i < length; ++i) o[i] = from[i];
        o += length;
      } else {
        *o++ = *in++;
      }
    }
  }
  return (u32)(o - dst);
}

int main(void) {
  const u32 size = make_stream();
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS; ++r) {
    const u32 n = decompress(packed, size, out);
    u32 h = n;
    for (u32 i = 0; i < n; i += 7) h = h * 31u + out[i];
    total = total * 31u + h + r;
  }
  put_hex("lz", total);
  return 0;
}
