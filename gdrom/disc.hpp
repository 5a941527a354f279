#pragma once
// A disc image as the GD-ROM drive sees it: raw sectors by LBA, a track
// table, a disc-type code and the image's path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorda::gdrom {

inline constexpr uint32_t kRawSectorBytes = 2352;
inline constexpr uint32_t kUserBytes = 2048;
inline constexpr uint32_t kHighDensityStart = 45000;  // first LBA of a GD-ROM's area 1
inline constexpr uint32_t kFadOffset = 150;           // FAD = LBA + 150
inline constexpr uint32_t kTocBytes = 408;
inline constexpr size_t kMaxTracks = 99;  // a CD or GD-ROM holds no more

inline constexpr uint32_t kDiscTypeUnset = 0x10;
inline constexpr uint32_t kDiscTypeCd = 0x20;
inline constexpr uint32_t kDiscTypeGdrom = 0x80;

struct TrackRecord {
  int32_t number;
  uint32_t start;
  uint32_t frames;
  uint32_t sector_size;  // 2048, 2336 or 2352
  uint8_t is_data;
};

// Whether a stored sector size is one the disc readers understand.
constexpr bool valid_sector_size(uint32_t size) { return size == 2048 || size == 2336 || size == 2352; }

// Which record holds an LBA, the first in table order where ranges overlap: disjoint spans sorted by LBA,
// found by binary search.
class TrackIndex {
 public:
  void build(const std::vector<TrackRecord>& table);
  // The position in the table of the record that holds lba, or -1.
  ptrdiff_t find(uint32_t lba) const;

 private:
  struct Span {
    uint64_t first, end;
    size_t record;
  };
  std::vector<Span> spans_;
};

class Disc {
 public:
  virtual ~Disc() = default;

  // Copies the stored sector of the LBA (the holding track's sector_size bytes)
  // to out, which holds at least 2,352 bytes.
  virtual bool read_sector(uint32_t lba, uint8_t* out) = 0;

  const TrackRecord* track_at(uint32_t lba) const;
  // First data track at LBA 45,000 or later, else the first data track.
  const TrackRecord* boot_track() const;
  uint32_t end_lba() const;
  // Sorts the table by number, sets the disc type and indexes the table; loaders call it once.
  void finish_tracks();
  // Indexes the table as it stands for track_at; a table changed since is searched record by record.
  void index_tracks();
  // The 2,048 user bytes of the LBA; out is untouched on failure.
  bool read_user_data(uint32_t lba, uint8_t* out);
  // The drive's table of contents (102 little-endian words) for area 0 or 1.
  void build_toc(uint32_t area, uint8_t* out) const;
  // Reads a file of the ISO9660 file system whole; an empty name means the
  // boot file that the boot header names. found_name gets the upper-cased name.
  bool read_boot_file(const std::string& name, std::vector<uint8_t>& out, std::string* found_name = nullptr);

  std::vector<TrackRecord> tracks;
  uint32_t type = kDiscTypeUnset;
  std::string path;

 private:
  TrackIndex index_;
  const TrackRecord* indexed_ = nullptr;  // the table the index describes
  size_t indexed_size_ = 0;
};

// Opens a GDI, CUE or CHD image by its extension; null with error set on failure.
std::unique_ptr<Disc> open_disc(const std::filesystem::path& path, std::string& error);

}  // namespace vorda::gdrom
