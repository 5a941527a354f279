#pragma once
// zlib stream encoding for the PNG writer: one final fixed-Huffman block, greedy matching over
// bounded hash chains.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorda::png {

// Least-significant-first bit writer appending whole bytes to `out`.
struct BitWriter {
  std::vector<uint8_t>& out;
  uint64_t buffer = 0;
  unsigned count = 0;

  void put(uint32_t value, unsigned n) {
    buffer |= static_cast<uint64_t>(value) << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(buffer));
      buffer >>= 8;
      count -= 8;
    }
  }
  // Writes the held bits as one last byte padded with zeros.
  void flush() {
    if (count > 0) out.push_back(static_cast<uint8_t>(buffer));
    buffer = 0;
    count = 0;
  }
};

// Appends the fixed Huffman code of literal/length symbol 0-287.
void put_fixed_code(BitWriter& writer, unsigned symbol);

// Returns a complete zlib stream of the bytes.
std::vector<uint8_t> deflate(const uint8_t* data, size_t size);

}  // namespace vorda::png
