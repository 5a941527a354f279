/*
 * Hashes a buffer held whole in memory: sha1 runs block over each full 64-byte chunk in place,
 * then over one or two padded chunks built on the stack.
 */
#include "sha1.h"

#include "hw.h"

/* n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined. */
static u32 rol(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

static void block(u32 h[5], const u8* p) {
  u32 w[80];
  u32 i;
  for (i = 0; i < 16; i++) w[i] = ((u32)p[4 * i] << 24) | ((u32)p[4 * i + 1] << 16) | ((u32)p[4 * i + 2] << 8) | p[4 * i + 3];
  for (i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (i = 0; i < 80; i++) {
    u32 f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    u32 t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void sha1(const u8* data, u32 length, u8 digest[20]) {
  u32 h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  u32 done = 0;
  /* Subtracting cannot wrap, while done + 64 could for lengths near 4 GiB. */
  while (length - done >= 64) {
    block(h, data + done);
    done += 64;
  }
  u8 tail[128];
  u32 rest = length - done, i;
  for (i = 0; i < 128; i++) tail[i] = 0;
  for (i = 0; i < rest; i++) tail[i] = data[done + i];
  tail[rest] = 0x80;
  /* The 0x80 byte and the 8-byte length take 9 bytes: a rest of 55 fits one block, 56 needs two. */
  u32 blocks = rest + 9 <= 64 ? 1 : 2;
  /* bits_hi keeps the three top bits that length << 3 loses. */
  u32 bits_hi = length >> 29, bits_lo = length << 3;
  u8* end = tail + blocks * 64;
  end[-8] = (u8)(bits_hi >> 24);
  end[-7] = (u8)(bits_hi >> 16);
  end[-6] = (u8)(bits_hi >> 8);
  end[-5] = (u8)bits_hi;
  end[-4] = (u8)(bits_lo >> 24);
  end[-3] = (u8)(bits_lo >> 16);
  end[-2] = (u8)(bits_lo >> 8);
  end[-1] = (u8)bits_lo;
  for (i = 0; i < blocks; i++) block(h, tail + 64 * i);
  for (i = 0; i < 20; i++) digest[i] = (u8)(h[i / 4] >> (24 - 8 * (i % 4)));
}
