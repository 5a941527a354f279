// The ISO9660 listing and the boot file on one data track of 2,048-byte sectors held in memory. The
// input's first byte places the track: even at LBA 0 (a CD), odd at LBA 45,000 (a GD-ROM's second
// area, where extents count from the disc's start); the rest is the track.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gdrom/iso9660.hpp"
#include "tests/fuzz/target.hpp"

namespace {

using namespace vorda::gdrom;

class MemDisc : public Disc {
 public:
  MemDisc(const uint8_t* data, size_t size, uint32_t start) : image(data, data + size) {
    tracks.push_back({1, start, uint32_t(size / kUserBytes), kUserBytes, 1});
    finish_tracks();
  }
  bool read_sector(uint32_t lba, uint8_t* out) override {
    const TrackRecord* t = track_at(lba);
    if (!t) return false;
    std::memcpy(out, image.data() + size_t{lba - t->start} * kUserBytes, kUserBytes);
    return true;
  }
  std::vector<uint8_t> image;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  MemDisc disc(data + 1, size - 1, data[0] & 1 ? kHighDensityStart : 0);
  std::vector<IsoEntry> entries;
  list_iso9660(disc, entries);
  if (entries.size() > kIsoMaxEntries) std::abort();
  std::vector<uint8_t> file;
  disc.read_boot_file("", file);
  if (!entries.empty()) disc.read_boot_file(entries.back().path, file);
  if (file.size() > kMaxBootFileBytes) std::abort();
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path&) {}
