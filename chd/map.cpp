#include "chd/map.hpp"

#include <algorithm>

#include "chd/crc16.hpp"
#include "chd/huffman.hpp"

namespace vorda::chd {
namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kSymbols = 16;
constexpr uint32_t kMaxCodeBits = 8;

uint64_t be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

struct TypeRun {
  uint8_t type;
  uint32_t count;
};

// Bits of the per-hunk fields that each stream type reads.
uint64_t field_bits(uint8_t type, uint32_t length_bits, uint32_t self_bits, uint32_t parent_bits) {
  switch (type) {
    case 0: case 1: case 2: case 3: return length_bits + 16;
    case 4: return 16;
    case 5: return self_bits;
    case 6: return parent_bits;
    default: return 0;
  }
}

}  // namespace

MapEntry HunkMap::at(uint32_t hunk) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), hunk, [](uint32_t h, const Run& r) { return h < r.first; });
  const Run& r = *(it - 1);
  MapEntry e = r.entry;
  e.offset += uint64_t(r.step) * (hunk - r.first);  // modulo 2^64, as the step was taken
  return e;
}

void HunkMap::push(const MapEntry& e) {
  if (!runs_.empty()) {
    Run& r = runs_.back();
    const bool copy = e.type == kMapSelf || e.type == kMapParent || e.type == kMapZero;
    if (copy && r.entry.type == e.type && r.entry.length == e.length && !r.entry.has_crc && !e.has_crc) {
      const int64_t step = int64_t(e.offset - (r.entry.offset + uint64_t(r.step) * (r.count - 1)));
      if (r.count == 1 || step == r.step) {
        r.step = step;
        ++r.count;
        ++hunks_;
        return;
      }
    }
  }
  runs_.push_back({hunks_, 1, 0, e});
  ++hunks_;
}

chd_error decode_compressed_map(const chd_header& header, const uint8_t* map, uint64_t map_size,
                                uint64_t file_size, HunkMap& out) {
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
  HuffmanCode code(kSymbols, kMaxCodeBits);
  if (!code.read_map_table(bits)) return CHDERR_INVALID_FILE;

  // The type stream first, as runs: nothing is sized by the hunk count until the stream has shown that
  // it covers every hunk and that the map holds the fields those hunks read.
  std::vector<TypeRun> types;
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
    if (!types.empty() && types.back().type == last) {
      types.back().count += run;
    } else {
      types.push_back({last, run});
    }
    h += run;
  }
  uint64_t needed = 0;
  for (const TypeRun& t : types) needed += uint64_t(t.count) * field_bits(t.type, length_bits, self_bits, parent_bits);
  if (needed > map_bytes * 8) return CHDERR_INVALID_FILE;

  out.clear();
  uint64_t cur = first_offset;
  uint64_t last_self = 0, last_parent = 0;
  uint16_t crc = 0xFFFF;  // over the decoded 12-byte records
  size_t run = 0;
  uint32_t left = 0;  // hunks of types[run - 1] still to come
  for (uint32_t h = 0; h < hunks; ++h) {
    if (left == 0) left = types[run++].count;
    --left;
    MapEntry e;
    e.type = types[run - 1].type;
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
    uint8_t r[12];
    r[0] = e.type;
    for (int k = 0; k < 3; ++k) r[1 + k] = uint8_t(e.length >> (16 - 8 * k));
    for (int k = 0; k < 6; ++k) r[4 + k] = uint8_t(e.offset >> (40 - 8 * k));
    r[10] = uint8_t(e.crc >> 8);
    r[11] = uint8_t(e.crc);
    crc = crc16_update(crc, r, sizeof r);

    if (e.type <= kMapUncompressed) {
      if (e.type < kMapUncompressed && header.compression[e.type] == 0) return CHDERR_INVALID_FILE;
      if (e.offset < kHeaderBytes || e.offset > file_size || e.length > file_size - e.offset)
        return CHDERR_INVALID_FILE;
      // A block never needs to be much larger than the hunk it holds: a writer stores such hunks as is.
      if (e.length > uint64_t(header.hunkbytes) * 2 + 1024) return CHDERR_INVALID_FILE;
    } else if (e.type == kMapSelf) {
      if (e.offset >= hunks) return CHDERR_INVALID_FILE;
    }
    out.push(e);
  }
  if (crc != map_crc) return CHDERR_INVALID_FILE;
  return CHDERR_NONE;
}

chd_error decode_uncompressed_map(const chd_header& header, const uint8_t* map, uint64_t file_size,
                                  bool has_parent, HunkMap& out) {
  const uint32_t hunks = header.totalhunks;
  const uint32_t units_per_hunk = header.hunkbytes / header.unitbytes;
  out.clear();
  for (uint32_t h = 0; h < hunks; ++h) {
    MapEntry e;
    const uint64_t index = be(map + size_t(h) * 4, 4);
    if (index == 0) {
      e.type = has_parent ? kMapParent : kMapZero;
      e.offset = has_parent ? uint64_t(h) * units_per_hunk : 0;
    } else {
      e.type = kMapUncompressed;
      e.offset = index * header.hunkbytes;
      e.length = header.hunkbytes;
      if (e.offset > file_size || header.hunkbytes > file_size - e.offset) return CHDERR_INVALID_FILE;
    }
    out.push(e);
  }
  return CHDERR_NONE;
}

}  // namespace vorda::chd
