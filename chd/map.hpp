// The hunk map of a CHD version 5 file: where each hunk lives and how it is stored.
#pragma once

#include <cstdint>
#include <vector>

#include "chd/chd.hpp"

namespace vorda::chd {

enum MapType : uint8_t {
  kMapCompressed0 = 0,  // 0-3: compressed with the header's compressor of that slot
  kMapUncompressed = 4,
  kMapSelf = 5,    // copy of hunk `offset` of the same file
  kMapParent = 6,  // copy of the parent's data from unit `offset`
  kMapZero = 7,    // all zeros (uncompressed maps only)
};

struct MapEntry {
  uint64_t offset = 0;  // file offset, hunk number (self) or unit number (parent)
  uint32_t length = 0;  // stored bytes
  uint16_t crc = 0;     // CRC-16 of the decoded hunk (types 0-4)
  uint8_t type = kMapZero;
  bool has_crc = false;  // only compressed maps store CRCs
};

// The map as runs of hunks: a hunk that has data in the file is a run of its own, while copies whose
// offsets step evenly (the same hunk again, the next hunk, the parent's next hunk) share one run. A map
// takes memory in proportion to the bits that describe it, not to the hunk count the header claims.
class HunkMap {
 public:
  struct Run {
    uint32_t first;  // first hunk of the run
    uint32_t count;
    int64_t step;    // added to the offset from one hunk to the next
    MapEntry entry;  // of the run's first hunk
  };

  uint32_t hunks() const { return hunks_; }
  MapEntry at(uint32_t hunk) const;  // hunk < hunks()
  const std::vector<Run>& runs() const { return runs_; }

  void clear() {
    runs_.clear();
    hunks_ = 0;
  }
  // Appends the entry of the next hunk, joining the last run when it continues it evenly.
  void push(const MapEntry& e);
  // Appends `count` copies (self or parent) whose offsets step by `step` from e's.
  void push_run(MapEntry e, uint32_t count, uint64_t step);

 private:
  std::vector<Run> runs_;
  uint32_t hunks_ = 0;
};

// Decodes the compressed map: `map` holds the 16-byte map header and the bitstream. Checks the code table,
// the type stream, every field against `file_size`, and the map CRC. Copies of a parent need a parent.
// The cost follows the map's bits, not the hunk count the header claims.
chd_error decode_compressed_map(const chd_header& header, const uint8_t* map, uint64_t map_size,
                                uint64_t file_size, bool has_parent, HunkMap& out);

// Decodes the uncompressed map: one big-endian 32-bit hunk index per hunk; 0 is a hunk not stored. A
// file with a parent takes an unstored hunk from the parent, at the same place.
chd_error decode_uncompressed_map(const chd_header& header, const uint8_t* map, uint64_t file_size,
                                  bool has_parent, HunkMap& out);

}  // namespace vorda::chd
