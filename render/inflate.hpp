#pragma once
// zlib (RFC 1950) and DEFLATE (RFC 1951) decoding for the PNG reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorda::png {

// Least-significant-first bit reader over a byte buffer. Bytes past the end read as zero but are
// counted, so a stream that needed more input than it had is detected afterwards by overread().
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Makes at least 57 bits available.
  void refill() {
    while (count_ <= 56) {
      uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      buffer_ |= byte << count_;
      count_ += 8;
      ++pos_;
    }
  }
  // The next `n` bits (n <= 56) without consuming them.
  uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  uint32_t bits(unsigned n) {
    uint32_t v = peek(n);
    drop(n);
    return v;
  }
  void align() { drop(count_ % 8); }
  bool overread() const { return 8 * static_cast<uint64_t>(pos_) - count_ > 8 * static_cast<uint64_t>(size_); }
  // Whole bytes of input not yet consumed (after align()).
  size_t bytes_left() const {
    uint64_t used = pos_ - count_ / 8;
    return used >= size_ ? 0 : size_ - used;
  }
  // Copies `n` whole bytes; call after align() and only with n <= bytes_left().
  void copy_bytes(uint8_t* out, size_t n);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;       // bytes taken into the buffer, counting those past the end
  uint64_t buffer_ = 0;
  unsigned count_ = 0;   // bits held in the buffer
};

// Single-level canonical Huffman decoding table: 2^bits entries of symbol * 16 + code length,
// 0 where no code has that bit pattern.
struct HuffmanTable {
  std::vector<uint16_t> entries;
  unsigned bits = 0;
};

// Builds the table for `count` code lengths (0-15); false if the code is over-subscribed.
// Incomplete codes are accepted.
bool build_table(const uint8_t* lengths, size_t count, HuffmanTable& table);

// Decodes one Huffman-coded block into `out` (limit 0: unbounded; otherwise out.size() never
// passes it). The output's existing bytes count as history for distances.
bool inflate_block(BitReader& in, const HuffmanTable& lit, const HuffmanTable& dist, std::vector<uint8_t>& out,
                   size_t limit, std::string* error);

// Inflates a raw DEFLATE stream, appending to `out`. Bytes after the final block are ignored.
bool inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t limit = 0,
             std::string* error = nullptr);

// Decompresses a zlib stream into `out` (emptied first), checking header and Adler-32; `expected`
// (0 for none) bounds the output.
bool zlib_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t expected = 0,
                     std::string* error = nullptr);

// The same into `capacity` bytes at `out`, the bound; `produced` gets the bytes written, also on failure.
bool zlib_decompress(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, size_t& produced,
                     std::string* error = nullptr);

// The most bytes a zlib stream of `size` bytes can decompress to (DEFLATE expands at most 258 bytes
// per 2 bits).
uint64_t zlib_bound(size_t size);

}  // namespace vorda::png
