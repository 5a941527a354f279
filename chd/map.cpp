#include "chd/map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <utility>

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

// A linear map of the 16-bit CRC register, applied by two byte tables.
struct Linear16 {
  uint16_t lo[256], hi[256];
  uint16_t operator()(uint16_t x) const { return uint16_t(lo[x & 0xFF] ^ hi[x >> 8]); }
  static Linear16 of(const uint16_t (&col)[16]) {
    Linear16 m;
    for (uint32_t v = 0; v < 256; ++v) {
      m.lo[v] = m.hi[v] = 0;
      for (int i = 0; i < 8; ++i) {
        if (v >> i & 1) {
          m.lo[v] ^= col[i];
          m.hi[v] ^= col[8 + i];
        }
      }
    }
    return m;
  }
};

// The map CRC over a run of records that differ only in an offset stepping by 0 or a power of two. The
// CRC register after one record is A x ^ c(record), where A is the same for every record and c is linear
// in the record's bits. An aligned block of 2^b records whose stepped part runs from X to X + 2^b - 1
// then adds Q_b (e ^ W(X)) ^ G_b to P_b x, with P_b = A^(2^b), Q_b = the sum of A^j for j below 2^b and
// G_b the sum of the blocks' own low bits: a run costs a few table lookups per block.
class RunCrc {
 public:
  static constexpr uint32_t kLevels = 33;  // a run has fewer than 2^32 records

  RunCrc() {
    uint16_t a[16];
    for (int i = 0; i < 16; ++i) a[i] = record_crc(uint16_t(1u << i), 0, 0);
    uint16_t p[16], q[16];
    for (int i = 0; i < 16; ++i) q[i] = uint16_t(1u << i);
    std::copy(a, a + 16, p);
    for (uint32_t b = 0; b < kLevels; ++b) {
      p_[b] = Linear16::of(p);
      q_[b] = Linear16::of(q);
      // Q_{b+1} = P_b Q_b + Q_b, P_{b+1} = P_b P_b.
      uint16_t q2[16], p2[16];
      for (int i = 0; i < 16; ++i) {
        q2[i] = uint16_t(p_[b](q[i]) ^ q[i]);
        p2[i] = p_[b](p[i]);
      }
      std::copy(q2, q2 + 16, q);
      std::copy(p2, p2 + 16, p);
    }
    for (int j = 0; j < 48; ++j) offset_bit_[j] = record_crc(0, 0, uint64_t(1) << j);
  }

  // The CRC register after `count` records of type `type` whose offsets are first + k * (1 << shift) for
  // k below count, or all `first` when constant.
  uint16_t run(uint16_t crc, uint8_t type, uint64_t first, uint32_t count, bool constant, uint32_t shift) {
    const uint16_t base = record_crc(0, type, 0);
    if (constant) {
      const uint16_t e = uint16_t(base ^ offset_crc(first));
      for (uint32_t b = 0; b < kLevels; ++b) {
        if (uint64_t(count) >> b & 1) crc = uint16_t(p_[b](crc) ^ q_[b](e));
      }
      return crc;
    }
    const uint32_t width = 48 - shift;  // stepped bits of the 48-bit offset field
    const uint64_t mask = (uint64_t(1) << width) - 1;
    const uint64_t low = first & ((uint64_t(1) << shift) - 1);
    const uint16_t e = uint16_t(base ^ offset_crc(low));
    const std::array<uint16_t, kLevels>& g = low_bits(shift);
    uint64_t x = (first >> shift) & mask;
    for (uint64_t left = count; left;) {
      uint32_t b = 0;
      while (b + 1 < kLevels && b + 1 <= width && (x & ((uint64_t(2) << b) - 1)) == 0 && (uint64_t(2) << b) <= left) ++b;
      crc = uint16_t(p_[b](crc) ^ q_[b](uint16_t(e ^ offset_crc((x << shift) & kOffsetMask))) ^ g[b]);
      x = (x + (uint64_t(1) << b)) & mask;
      left -= uint64_t(1) << b;
    }
    return crc;
  }

  // The record as the map CRC covers it: type, 24-bit length, 48-bit offset, 16-bit CRC.
  static void record(uint8_t* r, uint8_t type, uint32_t length, uint64_t offset, uint16_t crc) {
    r[0] = type;
    for (int k = 0; k < 3; ++k) r[1 + k] = uint8_t(length >> (16 - 8 * k));
    for (int k = 0; k < 6; ++k) r[4 + k] = uint8_t(offset >> (40 - 8 * k));
    r[10] = uint8_t(crc >> 8);
    r[11] = uint8_t(crc);
  }

 private:
  static constexpr uint64_t kOffsetMask = (uint64_t(1) << 48) - 1;

  static uint16_t record_crc(uint16_t crc, uint8_t type, uint64_t offset) {
    uint8_t r[12];
    record(r, type, 0, offset, 0);
    return crc16_update(crc, r, sizeof r);
  }
  uint16_t offset_crc(uint64_t offset) const {
    uint16_t v = 0;
    for (int j = 0; j < 48; ++j) {
      if (offset >> j & 1) v ^= offset_bit_[j];
    }
    return v;
  }
  // G_b for offsets stepping by 1 << shift: G_{b+1} = P_b G_b + G_b + Q_b W(2^b << shift).
  const std::array<uint16_t, kLevels>& low_bits(uint32_t shift) {
    for (const auto& [s, g] : low_bits_) {
      if (s == shift) return g;
    }
    std::array<uint16_t, kLevels> g{};
    for (uint32_t b = 0; b + 1 < kLevels; ++b) {
      const uint64_t bit = b + shift < 48 ? uint64_t(1) << (b + shift) : 0;
      g[b + 1] = uint16_t(p_[b](g[b]) ^ g[b] ^ q_[b](offset_crc(bit)));
    }
    return low_bits_.emplace_back(shift, g).second;
  }

  Linear16 p_[kLevels], q_[kLevels];
  uint16_t offset_bit_[48];
  std::vector<std::pair<uint32_t, std::array<uint16_t, kLevels>>> low_bits_;
};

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

void HunkMap::push_run(MapEntry e, uint32_t count, uint64_t step) {
  // After three entries the last run is one of these copies with their step, so the rest only lengthen it.
  for (uint32_t i = 0; i < 3 && count; ++i, --count) {
    push(e);
    e.offset += step;
  }
  runs_.back().count += count;
  hunks_ += count;
}

chd_error decode_compressed_map(const chd_header& header, const uint8_t* map, uint64_t map_size,
                                uint64_t file_size, bool has_parent, HunkMap& out) {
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
  std::optional<RunCrc> run_crc;  // built for the first run of copies
  uint32_t h = 0;
  for (const TypeRun& t : types) {
    // Copies read no bits: a run of them takes its CRC and its entries in a few steps, so the cost of the
    // map follows its bits rather than the hunk count it claims. Copies of the parent that step unevenly
    // go hunk by hunk.
    const bool fieldless = field_bits(t.type, length_bits, self_bits, parent_bits) == 0;
    const bool parent_copy = t.type == 6 || (t.type >= 11 && t.type <= 13);
    if (parent_copy && !has_parent) return CHDERR_REQUIRES_PARENT;
    if (fieldless && (!parent_copy || t.type == 6 || t.type == 12 || std::has_single_bit(units_per_hunk))) {
      MapEntry e;
      e.type = parent_copy ? kMapParent : kMapSelf;
      uint64_t step = 0;
      switch (t.type) {
        case 5: e.offset = last_self = 0; break;
        case 6: e.offset = last_parent = 0; break;
        case 9: e.offset = last_self; break;
        case 10: e.offset = last_self + 1; step = 1; last_self += t.count; break;
        case 11:
          e.offset = uint64_t(h) * units_per_hunk;
          step = units_per_hunk;
          last_parent = uint64_t(h + t.count - 1) * units_per_hunk;
          break;
        case 12: e.offset = last_parent; break;
        case 13:
          e.offset = last_parent + units_per_hunk;
          step = units_per_hunk;
          last_parent += uint64_t(t.count) * units_per_hunk;
          break;
        default: return CHDERR_INVALID_FILE;  // 7 and 8 only occur as run lengths; above 13 is undefined
      }
      if (e.type == kMapSelf && e.offset + step * (t.count - 1) >= hunks) return CHDERR_INVALID_FILE;
      if (!run_crc) run_crc.emplace();
      crc = run_crc->run(crc, e.type, e.offset, t.count, step == 0, uint32_t(std::countr_zero(step)));
      out.push_run(e, t.count, step);
      h += t.count;
      continue;
    }
    for (uint32_t end = h + t.count; h < end; ++h) {
      MapEntry e;
      e.type = t.type;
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
        case 11:
          e.type = kMapParent;
          e.offset = last_parent = uint64_t(h) * units_per_hunk;
          break;
        case 13: e.type = kMapParent; e.offset = (last_parent += units_per_hunk); break;
        default: return CHDERR_INVALID_FILE;  // 7 and 8 only occur as run lengths; above 13 is undefined
      }
      if (bits.overrun) return CHDERR_INVALID_FILE;
      uint8_t r[12];
      RunCrc::record(r, e.type, e.length, e.offset, e.crc);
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
