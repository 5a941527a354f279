/*
 * Compresses bytes into a zlib stream by walking the input once and emitting either a literal or a
 * back-reference to an earlier copy. Earlier copies are found through chains keyed by a hash of
 * three bytes, and a consumed position joins its chain only after it has been encoded. Symbols and
 * extra bits pass through one BitWriter, which must be flushed before the checksum is appended to
 * the same vector.
 */
#include "render/deflate.hpp"

#include <algorithm>

#include "render/deflate_codes.hpp"
#include "render/png.hpp"

namespace vorda::png {

namespace {

constexpr size_t kWindow = 32768;
constexpr size_t kMaxDistance = 32767;
constexpr size_t kMaxMatch = 258;
constexpr int kMaxCandidates = 32;

// Huffman codes go out most significant bit first while BitWriter packs from the low end, so codes
// are mirrored here; extra bits are written unmirrored.
inline uint32_t reverse_bits(uint32_t code, unsigned n) {
  uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((code >> i) & 1) << (n - 1 - i);
  return r;
}

inline uint32_t hash3(const uint8_t* p) {
  uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return (v * 0x9E3779B1u) >> 17;
}

// Index of the largest base not above `value`.
template <size_t N>
inline size_t code_for(const std::array<uint16_t, N>& base, size_t value) {
  return static_cast<size_t>(std::upper_bound(base.begin(), base.end(), value) - base.begin()) - 1;
}

// Length 20 at distance 100 gives length symbol 269 with extra value 1 in 2 bits, then distance
// code 13 with extra value 3 in 5 bits.
void put_match(BitWriter& w, size_t length, size_t distance) {
  size_t l = length == kMaxMatch ? 28 : code_for(kLengthBase, length);
  put_fixed_code(w, static_cast<unsigned>(257 + l));
  w.put(static_cast<uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
  size_t d = code_for(kDistanceBase, distance);
  w.put(reverse_bits(static_cast<uint32_t>(d), 5), 5);
  w.put(static_cast<uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
}

}  // namespace

void put_fixed_code(BitWriter& writer, unsigned symbol) {
  uint32_t code;
  unsigned bits;
  if (symbol < 144) {
    code = 0x30 + symbol, bits = 8;
  } else if (symbol < 256) {
    code = 0x190 + (symbol - 144), bits = 9;
  } else if (symbol < 280) {
    code = symbol - 256, bits = 7;
  } else {
    code = 0xC0 + (symbol - 280), bits = 8;
  }
  writer.put(reverse_bits(code, bits), bits);
}

std::vector<uint8_t> deflate(const uint8_t* d, size_t n) {
  std::vector<uint8_t> out = {0x78, 0x01};
  out.reserve(n / 2 + 64);
  BitWriter w{out};
  w.put(0b011, 3);  // BFINAL = 1, BTYPE = 01 (fixed codes)

  std::vector<int64_t> head(kWindow, -1), prev(kWindow, -1);
  auto insert = [&](size_t p) {
    uint32_t h = hash3(d + p);
    prev[p % kWindow] = head[h];
    head[h] = static_cast<int64_t>(p);
  };

  size_t i = 0;
  while (i < n) {
    size_t best_len = 0, best_dist = 0;
    if (i + 3 <= n) {
      const size_t max_len = std::min(n - i, kMaxMatch);
      int64_t cand = head[hash3(d + i)];
      for (int examined = 0; cand >= 0 && i - static_cast<size_t>(cand) <= kMaxDistance && examined < kMaxCandidates;
           ++examined) {
        const size_t c = static_cast<size_t>(cand);
        // A candidate can beat the current best only if it also matches at offset best_len, so
        // this one comparison avoids useless full scans.
        if (best_len == 0 || d[c + best_len] == d[i + best_len]) {
          size_t len = 0;
          while (len < max_len && d[c + len] == d[i + len]) ++len;
          if (len > best_len) {
            best_len = len;
            best_dist = i - c;
            if (len == max_len) break;
          }
        }
        int64_t next = prev[c % kWindow];
        if (next >= cand) break;  // the slot was reused by a newer position
        cand = next;
      }
    }
    // Different byte triples can share a hash, so a chain may yield matches shorter than 3, for
    // which no length symbol exists.
    if (best_len >= 3) {
      put_match(w, best_len, best_dist);
      for (size_t p = i; p < i + best_len && p + 3 <= n; ++p) insert(p);
      i += best_len;
    } else {
      put_fixed_code(w, d[i]);
      if (i + 3 <= n) insert(i);
      ++i;
    }
  }
  put_fixed_code(w, 256);
  w.flush();
  put_be32(out, adler32(d, n));
  return out;
}

}  // namespace vorda::png
