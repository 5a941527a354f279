// The canonical Huffman codes of CHD files: the hunk map's code of 16 symbols and the `huff` codec's
// code of 256 byte values. Codes are read MSB first, and longer codes take the smaller code values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorda::chd {

// Bits MSB first; reading past the end yields zeros and sets `overrun`.
class BitReader {
 public:
  BitReader(const uint8_t* data, uint64_t bytes) : data_(data), bits_(bytes * 8) {}

  uint32_t read(uint32_t count) {
    const uint32_t v = peek(count);
    skip(count);
    return v;
  }
  uint32_t peek(uint32_t count) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v = (v << 1) | bit(pos_ + i);
    return v;
  }
  void skip(uint32_t count) {
    pos_ += count;
    if (pos_ > bits_) overrun = true;
  }

  bool overrun = false;

 private:
  uint32_t bit(uint64_t at) const { return at < bits_ ? (data_[at >> 3] >> (7 - (at & 7))) & 1 : 0; }

  const uint8_t* data_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

class HuffmanCode {
 public:
  HuffmanCode(uint32_t symbols, uint32_t max_bits) : lengths_(symbols), max_bits_(max_bits) {}

  // The map's table: a 4-bit length per symbol, where 1 escapes a literal 1 or a run of one length.
  bool read_map_table(BitReader& bits);
  // The `huff` codec's table: the code lengths, themselves Huffman-coded with a small code of 24
  // symbols (a length plus one, or 0 for a run of the previous length).
  bool read_tree(BitReader& bits);

  // Assigns the codes from `lengths()` and builds the lookup table; false for a length above the
  // maximum or codes that overlap. A code that leaves patterns unused is accepted.
  bool assign();
  std::vector<uint8_t>& lengths() { return lengths_; }

  // A symbol, or -1 for a bit pattern no code matches.
  int decode(BitReader& bits) const {
    const uint32_t e = lookup_[bits.peek(max_bits_)];
    if (!e) return -1;
    bits.skip(e & 0x1F);
    return int(e >> 5) - 1;
  }

 private:
  std::vector<uint8_t> lengths_;
  uint32_t max_bits_;
  std::vector<uint32_t> lookup_;  // (symbol + 1) << 5 | length, 0 for no code
};

}  // namespace vorda::chd
