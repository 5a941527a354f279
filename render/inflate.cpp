/*
 * Turns zlib and raw DEFLATE streams into bytes, written either to a growing vector or to a buffer
 * of fixed capacity. The zlib path checks the two-byte header, runs the block loop over what lies
 * between header and trailer, then compares the Adler-32 of the whole output. The block loop
 * copies stored blocks and sends both kinds of Huffman block through one symbol loop, which differ
 * only in the tables they bring. One BitReader carries the bit position across blocks. The output
 * classes share an interface of fits(), put() and extend(), and the decoder asks fits() before it
 * writes.
 */
#include "render/inflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "render/deflate_codes.hpp"
#include "render/png.hpp"

namespace vorda::png {

namespace {

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

// A dynamic block sends the lengths of its code-length code in this order, so that a block can
// leave off the tail and send only the first hclen of them.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Returns the table entry for the next bits, consuming the code; 0 when no code matches.
inline uint16_t decode_symbol(BitReader& in, const HuffmanTable& table) {
  // The low four bits of an entry are the code length and the rest the symbol: 256 * 16 + 7 is
  // symbol 256 with a 7-bit code. Only those 7 bits are dropped, although table.bits were looked
  // at.
  uint16_t entry = table.entries[in.peek(table.bits)];
  if (entry != 0) in.drop(entry & 15);
  return entry;
}

void build_fixed(HuffmanTable& lit, HuffmanTable& dist) {
  // DEFLATE's fixed literal code. Symbols 286 and 287 never stand for data but must be given
  // lengths, because the canonical numbering of the other 8-bit and 9-bit codes depends on them.
  uint8_t lengths[288];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  build_table(lengths, 288, lit);
  // Thirty codes of 5 bits leave two of the 32 patterns without an entry; these decode as 0 and
  // are reported as a bad distance code.
  std::memset(lengths, 5, 30);
  build_table(lengths, 30, dist);
}

bool read_dynamic(BitReader& in, HuffmanTable& lit, HuffmanTable& dist, std::string* error) {
  unsigned hlit = in.bits(5) + 257;
  unsigned hdist = in.bits(5) + 1;
  unsigned hclen = in.bits(4) + 4;
  // The 5-bit fields could give 288 and 32. This check also keeps the total within the 286 + 30
  // lengths held below.
  if (hlit > 286 || hdist > 30) return fail(error, "inflate: too many codes in a dynamic block");

  uint8_t cl_lengths[19] = {};
  for (unsigned i = 0; i < hclen; ++i) cl_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.bits(3));
  HuffmanTable cl;
  if (!build_table(cl_lengths, 19, cl)) return fail(error, "inflate: bad code-length code");

  uint8_t lengths[286 + 30] = {};
  unsigned total = hlit + hdist;
  // Literal and distance lengths form one sequence, so a repeat may run from the first alphabet
  // into the second.
  for (unsigned n = 0; n < total;) {
    uint16_t entry = decode_symbol(in, cl);
    if (entry == 0 || in.overread()) return fail(error, "inflate: bad code length");
    unsigned symbol = entry >> 4;
    if (symbol < 16) {
      lengths[n++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (n == 0) return fail(error, "inflate: repeat with no previous length");
      // Symbol 16 repeats the previous length, while 17 and 18 leave value at 0 and write runs of
      // zeros: 17 with extra bits 2 gives 3 + 2 = 5 zeros.
      value = lengths[n - 1];
      repeat = 3 + in.bits(2);
    } else if (symbol == 17) {
      repeat = 3 + in.bits(3);
    } else {
      repeat = 11 + in.bits(7);
    }
    if (n + repeat > total) return fail(error, "inflate: code lengths overrun");
    std::memset(lengths + n, value, repeat);
    n += repeat;
  }
  if (lengths[256] == 0) return fail(error, "inflate: no end-of-block code");
  // The distance lengths follow directly after the hlit literal lengths, not at a fixed offset of
  // 286.
  if (!build_table(lengths, hlit, lit) || !build_table(lengths + hlit, hdist, dist)) {
    return fail(error, "inflate: over-subscribed Huffman code");
  }
  return true;
}

}  // namespace

void BitReader::copy_bytes(uint8_t* out, size_t n) {
  // Whole bytes already taken into the bit buffer come first in the stream, so they are drained
  // before the rest is copied from the input.
  while (n > 0 && count_ >= 8) {
    *out++ = static_cast<uint8_t>(buffer_);
    drop(8);
    --n;
  }
  if (n == 0) return;
  // The buffer is empty here, so pos_ is the next unread byte.
  std::memcpy(out, data_ + pos_, n);
  pos_ += n;
}

bool build_table(const uint8_t* lengths, size_t count, HuffmanTable& table) {
  unsigned counts[16] = {};
  unsigned longest = 0;
  for (size_t i = 0; i < count; ++i) {
    ++counts[lengths[i]];
    if (lengths[i] > longest) longest = lengths[i];
  }
  // Counts the code patterns still free at each length, doubling with every added bit. Lengths {1,
  // 1, 1} give 2 - 3 = -1 and are refused; {1, 2} leaves one pattern free and passes.
  long left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = 2 * left - counts[len];
    if (left < 0) return false;
  }

  unsigned next[16] = {};
  unsigned code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    // Gives the first canonical code of each length. The factor leaves out counts[0], the unused
    // symbols. Lengths {2, 1, 3, 3} give first codes 0, 10 and 110 in binary for lengths 1, 2 and
    // 3.
    code = (code + counts[len - 1] * (len > 1)) << 1;
    next[len] = code;
  }
  table.bits = longest;
  table.entries.assign(size_t{1} << longest, 0);
  for (size_t symbol = 0; symbol < count; ++symbol) {
    unsigned len = lengths[symbol];
    if (len == 0) continue;
    unsigned c = next[len]++;
    unsigned reversed = 0;
    // Huffman codes are sent from their top bit while the reader delivers the first bit lowest, so
    // the code is reversed to serve as an index: 110 becomes 011, slot 3.
    for (unsigned b = 0; b < len; ++b) reversed |= ((c >> b) & 1) << (len - 1 - b);
    uint16_t entry = static_cast<uint16_t>(symbol * 16 + len);
    // A code shorter than the index fills each slot whose low bits match it. In a 3-bit table the
    // 1-bit code 0 takes slots 0, 2, 4 and 6.
    for (size_t slot = reversed; slot < table.entries.size(); slot += size_t{1} << len) table.entries[slot] = entry;
  }
  return true;
}

namespace {

// Where inflated bytes go: a vector that grows up to a limit (0: none), or a FixedOutput.
class GrowingOutput {
 public:
  GrowingOutput(std::vector<uint8_t>& out, size_t limit) : out_(out), limit_(limit) {}
  const uint8_t* data() const { return out_.data(); }
  size_t size() const { return out_.size(); }
  bool fits(size_t n) const { return limit_ == 0 || n <= limit_ - out_.size(); }
  void put(uint8_t byte) { out_.push_back(byte); }
  uint8_t* extend(size_t n) {
    const size_t at = out_.size();
    // Growing may move the storage, so pointers from an earlier data() or extend() are stale
    // afterwards.
    out_.resize(at + n);
    return out_.data() + at;
  }
  // A short stream cannot claim a huge reservation.
  void reserve_for(size_t stream_size) {
    if (limit_ != 0) out_.reserve(static_cast<size_t>(std::min<uint64_t>(limit_, zlib_bound(stream_size))));
  }

 private:
  std::vector<uint8_t>& out_;
  size_t limit_;
};

// A buffer of fixed capacity, which is the limit.
class FixedOutput {
 public:
  FixedOutput(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  const uint8_t* data() const { return out_; }
  size_t size() const { return size_; }
  // Compared by subtraction so that a large n cannot wrap. size_ stays within capacity_ because
  // put() and extend() are called only after this has agreed.
  bool fits(size_t n) const { return n <= capacity_ - size_; }
  void put(uint8_t byte) { out_[size_++] = byte; }
  uint8_t* extend(size_t n) {
    uint8_t* p = out_ + size_;
    size_ += n;
    return p;
  }
  void reserve_for(size_t) {}

 private:
  uint8_t* out_;
  size_t capacity_;
  size_t size_ = 0;
};

template <class Output>
bool inflate_block_into(BitReader& in, const HuffmanTable& lit, const HuffmanTable& dist, Output& out,
                        std::string* error) {
  for (;;) {
    uint16_t entry = decode_symbol(in, lit);
    // This test also catches extra bits of the previous match that were read past the end, since
    // the match itself is copied without a check for that.
    if (entry == 0 || in.overread()) return fail(error, "inflate: bad literal/length code or truncated data");
    unsigned symbol = entry >> 4;
    if (symbol < 256) {
      if (!out.fits(1)) return fail(error, "inflate: more data than the image needs");
      out.put(static_cast<uint8_t>(symbol));
      continue;
    }
    if (symbol == 256) return true;
    // The fixed table can decode 286 and 287; stopping here keeps the base and extra-bit lookups
    // within 257 to 285.
    if (symbol > 285) return fail(error, "inflate: invalid length symbol");
    size_t length = kLengthBase[symbol - 257] + in.bits(kLengthExtra[symbol - 257]);
    uint16_t dentry = decode_symbol(in, dist);
    if (dentry == 0 || (dentry >> 4) > 29) return fail(error, "inflate: bad distance code");
    unsigned dsym = dentry >> 4;
    size_t distance = kDistanceBase[dsym] + in.bits(kDistanceExtra[dsym]);
    // The size includes bytes from earlier blocks, so a match may reach back across a block
    // boundary.
    if (distance > out.size()) return fail(error, "inflate: distance reaches before the start of the data");
    // Checked before growing, so the output never passes the limit it was reserved for.
    if (!out.fits(length)) return fail(error, "inflate: more data than the image needs");
    uint8_t* p = out.extend(length);
    const uint8_t* from = p - distance;
    // Must run forward one byte at a time: with distance 1 and length 5, each byte written is the
    // source of the next.
    for (size_t i = 0; i < length; ++i) p[i] = from[i];  // overlapping copies repeat the pattern
  }
}

template <class Output>
bool inflate_into(const uint8_t* data, size_t size, Output& out, std::string* error) {
  BitReader in(data, size);
  HuffmanTable fixed_lit, fixed_dist;
  for (;;) {
    // Past the end of the input the header reads as zeros: a stored block with length 0 and
    // complement 0, which fails its length check. A stream without a final block therefore ends in
    // an error, not an endless loop.
    unsigned final_block = in.bits(1);
    unsigned type = in.bits(2);
    if (type == 3) return fail(error, "inflate: reserved block type");
    if (type == 0) {
      // A stored block's lengths and data start on a byte boundary, so the rest of the header's
      // byte is skipped first.
      in.align();
      unsigned len = in.bits(16);
      unsigned nlen = in.bits(16);
      if (nlen != (len ^ 0xFFFF)) return fail(error, "inflate: stored block length check failed");
      if (in.overread() || len > in.bytes_left()) return fail(error, "inflate: truncated stored block");
      if (!out.fits(len)) return fail(error, "inflate: more data than the image needs");
      in.copy_bytes(out.extend(len), len);
    } else if (type == 1) {
      if (fixed_lit.entries.empty()) build_fixed(fixed_lit, fixed_dist);
      if (!inflate_block_into(in, fixed_lit, fixed_dist, out, error)) return false;
    } else {
      HuffmanTable lit, dist;
      if (!read_dynamic(in, lit, dist, error)) return false;
      if (!inflate_block_into(in, lit, dist, out, error)) return false;
    }
    if (final_block) {
      if (in.overread()) return fail(error, "inflate: truncated data");
      return true;
    }
  }
}

template <class Output>
bool zlib_into(const uint8_t* data, size_t size, Output& out, std::string* error) {
  if (size < 6) return fail(error, "zlib: stream too short");
  unsigned cmf = data[0], flg = data[1];
  // Requires method 8 with a window of at most 32 KB, and a header that is a multiple of 31: 0x78
  // 0x9C is 30876 = 31 * 996.
  if ((cmf & 0x8F) != 8 || (cmf * 256 + flg) % 31 != 0) return fail(error, "zlib: bad header");
  if (flg & 0x20) return fail(error, "zlib: preset dictionaries are not supported");
  out.reserve_for(size);
  if (!inflate_into(data + 2, size - 6, out, error)) return false;
  const uint8_t* tail = data + size - 4;
  // The trailer is big-endian, unlike the fields inside the DEFLATE data.
  uint32_t stored = uint32_t{tail[0]} << 24 | uint32_t{tail[1]} << 16 | uint32_t{tail[2]} << 8 | tail[3];
  if (adler32(out.data(), out.size()) != stored) return fail(error, "zlib: Adler-32 mismatch");
  return true;
}

}  // namespace

bool inflate_block(BitReader& in, const HuffmanTable& lit, const HuffmanTable& dist, std::vector<uint8_t>& out,
                   size_t limit, std::string* error) {
  GrowingOutput output(out, limit);
  return inflate_block_into(in, lit, dist, output, error);
}

bool inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t limit, std::string* error) {
  GrowingOutput output(out, limit);
  return inflate_into(data, size, output, error);
}

uint64_t zlib_bound(size_t size) { return size < 6 ? 0 : (static_cast<uint64_t>(size) - 6) * 1032 + 258; }

bool zlib_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t expected,
                     std::string* error) {
  // The checksum and the limit apply to everything in the vector, so it has to start empty.
  out.clear();
  GrowingOutput output(out, expected);
  return zlib_into(data, size, output, error);
}

bool zlib_decompress(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, size_t& produced,
                     std::string* error) {
  FixedOutput output(out, capacity);
  const bool ok = zlib_into(data, size, output, error);
  produced = output.size();
  return ok;
}

}  // namespace vorda::png
