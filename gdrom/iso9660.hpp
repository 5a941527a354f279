#pragma once
// The ISO9660 file system of the disc's boot track as a flat listing.

#include <cstdint>
#include <string>
#include <vector>

#include "gdrom/disc.hpp"

namespace vorda::gdrom {

struct IsoEntry {
  std::string path;  // "/"-joined from the root, names as stored, cut at ";"
  uint32_t lba;      // first sector of the data: stored extent + bias
  uint32_t size;
  bool is_dir;
  uint32_t record_lba;  // directory sector that holds the entry's record
  uint32_t record_offset;
};

inline constexpr uint32_t kIsoMaxDepth = 16;
// Bounds that end the walk of a damaged or looping file system.
inline constexpr size_t kIsoMaxEntries = size_t{1} << 18;
inline constexpr size_t kIsoMaxDirectorySectors = size_t{1} << 16;
// Bytes of all listed paths together: directories that share their records can make deep paths repeat
// far more often than the image has room for.
inline constexpr size_t kIsoMaxPathBytes = size_t{16} << 20;
// Largest file read whole by read_boot_file.
inline constexpr uint32_t kMaxBootFileBytes = 64u << 20;

// Lists every file and directory in pre-order; true when the whole tree was
// walked, false with the entries found so far otherwise.
bool list_iso9660(Disc& disc, std::vector<IsoEntry>& out);

}  // namespace vorda::gdrom
