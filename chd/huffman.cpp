/*
 * Reads the two stored forms of a code-length table and builds the lookup table for decoding. Both
 * readers fill `lengths_` and end in `assign`, which must succeed before `decode` is used.
 */
#include "chd/huffman.hpp"

namespace vorda::chd {

bool HuffmanCode::read_map_table(BitReader& bits) {
  const uint32_t symbols = uint32_t(lengths_.size());
  for (uint32_t i = 0; i < symbols;) {
    uint32_t v = bits.read(4);
    if (v != 1) {
      lengths_[i++] = uint8_t(v);
      continue;
    }
    v = bits.read(4);
    if (v == 1) {
      lengths_[i++] = 1;
      continue;
    }
    // The nibbles 1, 5, 2 give five symbols of length 5.
    const uint32_t run = bits.read(4) + 3;
    if (i + run > symbols) return false;
    for (uint32_t j = 0; j < run; ++j) lengths_[i++] = uint8_t(v);
  }
  return !bits.overrun && assign();
}

bool HuffmanCode::read_tree(BitReader& bits) {
  // The small code: symbol 0's length, then the first symbol with a length, then 3-bit lengths, where 7
  // means 0 and ends the table.
  HuffmanCode small(24, 6);
  small.lengths_[0] = uint8_t(bits.read(3));
  const uint32_t start = bits.read(3) + 1;
  uint32_t count = 0;
  for (uint32_t i = 1; i < 24; ++i) {
    if (i < start || count == 7) continue;
    count = bits.read(3);
    small.lengths_[i] = count == 7 ? 0 : uint8_t(count);
  }
  if (bits.overrun || !small.assign()) return false;

  // A long run's extra count has as many bits as the symbol count less 9 needs.
  const uint32_t symbols = uint32_t(lengths_.size());
  uint32_t run_bits = 0;
  // For 256 symbols the value is 247, which takes 8 bits.
  for (uint32_t t = symbols - 9; t; t >>= 1) ++run_bits;
  uint8_t last = 0;
  for (uint32_t i = 0; i < symbols;) {
    const int v = small.decode(bits);
    if (v < 0 || bits.overrun) return false;
    if (v != 0) {
      lengths_[i++] = last = uint8_t(v - 1);
      continue;
    }
    uint32_t run = bits.read(3) + 2;
    // 9 is the largest short run and announces the extra count. A run past the last symbol is cut
    // off, not refused.
    if (run == 9) run += bits.read(run_bits);
    for (; run && i < symbols; --run) lengths_[i++] = last;
  }
  return !bits.overrun && assign();
}

bool HuffmanCode::assign() {
  std::vector<uint32_t> count(max_bits_ + 1), next(max_bits_ + 1);
  for (uint8_t l : lengths_) {
    if (l > max_bits_) return false;
    if (l) ++count[l];
  }
  uint32_t start = 0;
  // Works from the longest codes to the shortest: lengths 1, 2, 2 give the codes 1, 00 and 01.
  for (uint32_t l = max_bits_; l >= 1; --l) {
    next[l] = start;
    if (start + count[l] > (1u << l)) return false;
    start = (start + count[l]) >> 1;
  }
  lookup_.assign(size_t(1) << max_bits_, 0);
  for (uint32_t sym = 0; sym < lengths_.size(); ++sym) {
    const uint32_t l = lengths_[sym];
    if (!l) continue;
    const uint32_t code = next[l]++;
    const uint32_t first = code << (max_bits_ - l), last = (code + 1) << (max_bits_ - l);
    // A code fills each entry that begins with it, so `decode` needs one lookup: with 8-bit
    // entries, a 3-bit code fills 32.
    for (uint32_t e = first; e < last; ++e) {
      if (lookup_[e]) return false;  // two codes share a prefix
      lookup_[e] = (sym + 1) << 5 | l;
    }
  }
  return true;
}

}  // namespace vorda::chd
