/*
 * Computes a SHA-1 digest in one call: whole 64-byte blocks are compressed straight from the
 * input, then the remainder is padded in a local buffer and compressed last. The five-word state
 * passes through every call in order.
 */
#include "host/sha1.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace vorda::host {
namespace {

// `n` must be 1 to 31; 0 would shift by 32, which is undefined.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads exactly 64 bytes and adds the result into `h`.
void compress(std::array<uint32_t, 5>& h, const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    // Assembled bytewise as big-endian, so host byte order and alignment do not matter.
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
           uint32_t(block[4 * t + 3]);
  }
  for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // Four runs of twenty rounds, each with its own function and constant.
  const auto rounds = [&](int first, uint32_t k, auto f) {
    for (int t = first; t < first + 20; ++t) {
      const uint32_t temp = rotl(a, 5) + f(b, c, d) + e + k + w[t];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = temp;
    }
  };
  rounds(0, 0x5A827999u, [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); });
  rounds(20, 0x6ED9EBA1u, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
  rounds(40, 0x8F1BBCDCu, [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); });
  rounds(60, 0xCA62C1D6u, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
  // Adding the old state back chains this block to the ones before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

std::string sha1_hex(const void* data, std::size_t length) {
  std::array<uint32_t, 5> h = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t full = length / 64;
  for (std::size_t i = 0; i < full; ++i) compress(h, bytes + 64 * i);

  // Padding: 0x80, zeros, then the message length in bits as a 64-bit big-endian number.
  uint8_t tail[128] = {};
  std::size_t rest = length % 64;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = bytes[64 * full + i];
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length need nine bytes: a remainder of 55 just fits one block, 56
  // needs two.
  std::size_t tail_length = rest < 56 ? 64 : 128;
  uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_length - 1 - i] = uint8_t(bits >> (8 * i));
  compress(h, tail);
  if (tail_length == 128) compress(h, tail + 64);

  char text[41];
  // Each call writes eight digits and a terminator, which the next call overwrites; the last lands
  // in text[40].
  for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", unsigned(h[i]));
  return std::string(text, 40);
}

}  // namespace vorda::host
