#include "chd/map.hpp"

#include <array>

#include "chd/crc16.hpp"

namespace vorda::chd {
namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kSymbols = 16;
constexpr uint32_t kMaxCodeBits = 8;

// Bits MSB first; reading past the end yields zeros and sets `overrun`.
class BitReader {
 public:
  BitReader(const uint8_t* data, uint64_t bytes) : data_(data), bits_(bytes * 8) {}

  uint32_t read(uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v = (v << 1) | bit(pos_ + i);
    pos_ += count;
    if (pos_ > bits_) overrun = true;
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

// The map's Huffman code: 16 symbols of at most 8 bits; longer codes take the smaller code values.
class Huffman {
 public:
  bool read_table(BitReader& bits) {
    std::array<uint8_t, kSymbols> len{};
    for (uint32_t i = 0; i < kSymbols;) {
      uint32_t v = bits.read(4);
      if (v != 1) {
        len[i++] = uint8_t(v);
        continue;
      }
      v = bits.read(4);
      if (v == 1) {
        len[i++] = 1;
        continue;
      }
      const uint32_t run = bits.read(4) + 3;
      if (i + run > kSymbols) return false;
      for (uint32_t j = 0; j < run; ++j) len[i++] = uint8_t(v);
    }
    if (bits.overrun) return false;
    for (uint8_t l : len)
      if (l > kMaxCodeBits) return false;

    std::array<uint32_t, kMaxCodeBits + 1> count{}, next{};
    for (uint8_t l : len)
      if (l) ++count[l];
    uint32_t start = 0;
    for (uint32_t l = kMaxCodeBits; l >= 1; --l) {
      next[l] = start;
      if (start + count[l] > (1u << l)) return false;
      start = (start + count[l]) >> 1;
    }
    lookup_.fill(0);
    for (uint32_t sym = 0; sym < kSymbols; ++sym) {
      const uint32_t l = len[sym];
      if (!l) continue;
      const uint32_t code = next[l]++;
      const uint32_t first = code << (kMaxCodeBits - l), last = (code + 1) << (kMaxCodeBits - l);
      for (uint32_t e = first; e < last; ++e) {
        if (lookup_[e]) return false;  // two codes share a prefix
        lookup_[e] = uint16_t(0x100 | (l << 4) | sym);
      }
    }
    return true;
  }

  // A symbol, or -1 for a bit pattern no code matches.
  int decode(BitReader& bits) const {
    const uint16_t e = lookup_[bits.peek(kMaxCodeBits)];
    if (!e) return -1;
    bits.skip((e >> 4) & 0xF);
    return e & 0xF;
  }

 private:
  std::array<uint16_t, 1u << kMaxCodeBits> lookup_{};
};

uint64_t be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

chd_error decode_compressed_map(const chd_header& header, const uint8_t* map, uint64_t map_size,
                                uint64_t file_size, std::vector<MapEntry>& entries) {
  if (map_size < 16) return CHDERR_INVALID_FILE;
  const uint64_t map_bytes = be(map, 4);
  const uint64_t first_offset = be(map + 4, 6);
  const uint16_t map_crc = uint16_t(be(map + 10, 2));
  const uint32_t length_bits = map[12], self_bits = map[13], parent_bits = map[14];
  if (map_bytes > map_size - 16 || length_bits > 32 || self_bits > 32 || parent_bits > 32)
    return CHDERR_INVALID_FILE;

  const uint32_t hunks = header.totalhunks;
  const uint32_t units_per_hunk = header.hunkbytes / header.unitbytes;
  BitReader bits(map + 16, map_bytes);
  Huffman code;
  if (!code.read_table(bits)) return CHDERR_INVALID_FILE;

  entries.assign(hunks, MapEntry{});
  uint8_t last = 0;
  for (uint32_t h = 0; h < hunks;) {
    const int s = code.decode(bits);
    if (s < 0 || bits.overrun) return CHDERR_INVALID_FILE;
    uint32_t run = 1;
    if (s == 7) {
      const int n = code.decode(bits);
      if (n < 0) return CHDERR_INVALID_FILE;
      run = 3 + uint32_t(n);
    } else if (s == 8) {
      const int hi = code.decode(bits), lo = code.decode(bits);
      if (hi < 0 || lo < 0) return CHDERR_INVALID_FILE;
      run = 19 + (uint32_t(hi) << 4) + uint32_t(lo);
    } else {
      last = uint8_t(s);
    }
    if (bits.overrun || run > hunks - h) return CHDERR_INVALID_FILE;
    for (uint32_t i = 0; i < run; ++i) entries[h++].type = last;
  }

  uint64_t cur = first_offset;
  uint64_t last_self = 0, last_parent = 0;
  std::vector<uint8_t> records(size_t(hunks) * 12);
  for (uint32_t h = 0; h < hunks; ++h) {
    MapEntry& e = entries[h];
    switch (e.type) {
      case 0: case 1: case 2: case 3:
        e.length = bits.read(length_bits);
        e.offset = cur;
        cur += e.length;
        e.crc = uint16_t(bits.read(16));
        e.has_crc = true;
        break;
      case 4:
        e.length = header.hunkbytes;
        e.offset = cur;
        cur += e.length;
        e.crc = uint16_t(bits.read(16));
        e.has_crc = true;
        break;
      case 5: e.offset = last_self = bits.read(self_bits); break;
      case 6: e.offset = last_parent = bits.read(parent_bits); break;
      case 9: e.type = kMapSelf; e.offset = last_self; break;
      case 10: e.type = kMapSelf; e.offset = ++last_self; break;
      case 11:
        e.type = kMapParent;
        e.offset = last_parent = uint64_t(h) * units_per_hunk;
        break;
      case 12: e.type = kMapParent; e.offset = last_parent; break;
      case 13: e.type = kMapParent; e.offset = (last_parent += units_per_hunk); break;
      default: return CHDERR_INVALID_FILE;  // 7 and 8 only occur as run lengths; above 13 is undefined
    }
    if (bits.overrun) return CHDERR_INVALID_FILE;
    uint8_t* r = &records[size_t(h) * 12];
    r[0] = e.type;
    for (int i = 0; i < 3; ++i) r[1 + i] = uint8_t(e.length >> (16 - 8 * i));
    for (int i = 0; i < 6; ++i) r[4 + i] = uint8_t(e.offset >> (40 - 8 * i));
    r[10] = uint8_t(e.crc >> 8);
    r[11] = uint8_t(e.crc);
  }
  if (crc16(records.data(), records.size()) != map_crc) return CHDERR_INVALID_FILE;

  for (uint32_t h = 0; h < hunks; ++h) {
    const MapEntry& e = entries[h];
    if (e.type <= kMapUncompressed) {
      if (e.type < kMapUncompressed && header.compression[e.type] == 0) return CHDERR_INVALID_FILE;
      if (e.offset < kHeaderBytes || e.offset > file_size || e.length > file_size - e.offset)
        return CHDERR_INVALID_FILE;
      // A block never needs to be much larger than the hunk it holds: chdman stores such hunks as is.
      if (e.length > uint64_t(header.hunkbytes) * 2 + 1024) return CHDERR_INVALID_FILE;
    } else if (e.type == kMapSelf) {
      if (e.offset >= hunks) return CHDERR_INVALID_FILE;
    }
  }
  return CHDERR_NONE;
}

chd_error decode_uncompressed_map(const chd_header& header, const uint8_t* map, uint64_t file_size,
                                  bool has_parent, std::vector<MapEntry>& entries) {
  const uint32_t hunks = header.totalhunks;
  const uint32_t units_per_hunk = header.hunkbytes / header.unitbytes;
  entries.assign(hunks, MapEntry{});
  for (uint32_t h = 0; h < hunks; ++h) {
    MapEntry& e = entries[h];
    const uint64_t index = be(map + size_t(h) * 4, 4);
    if (index == 0) {
      e.type = has_parent ? kMapParent : kMapZero;
      e.offset = has_parent ? uint64_t(h) * units_per_hunk : 0;
      continue;
    }
    e.type = kMapUncompressed;
    e.offset = index * header.hunkbytes;
    e.length = header.hunkbytes;
    if (e.offset > file_size || header.hunkbytes > file_size - e.offset) return CHDERR_INVALID_FILE;
  }
  return CHDERR_NONE;
}

}  // namespace vorda::chd
