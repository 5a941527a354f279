/*
 * Walks the directory tree of an ISO9660 file system into a flat list and reads single files
 * through it. list_iso9660 takes the root directory from the volume descriptor, works out which
 * bias turns stored extents into LBAs, and starts a Walk with it. Within the walk, directory reads
 * sector after sector and records parses each one, the two calling each other for subdirectories
 * while shared counters bound the total work. read_boot_file searches the finished list by
 * upper-cased path.
 */
#include "gdrom/iso9660.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "gdrom/text.hpp"

namespace vorda::gdrom {

namespace {

// Directory record fields.
constexpr size_t kRecExtent = 2;
constexpr size_t kRecSize = 10;
constexpr size_t kRecFlags = 25;
constexpr size_t kRecNameLength = 32;
constexpr size_t kRecName = 33;
constexpr uint8_t kFlagDirectory = 0x02;

// Primary volume descriptor fields.
constexpr uint32_t kPvdSector = 16;
constexpr size_t kPvdRootExtent = 158;
constexpr size_t kPvdRootSize = 166;

// Boot header field naming the boot file.
constexpr size_t kBootNameOffset = 0x60;
constexpr size_t kBootNameLength = 16;

using Sector = std::array<uint8_t, kUserBytes>;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

class Walk {
 public:
  Walk(Disc& disc, uint32_t bias, std::vector<IsoEntry>& out) : disc_(disc), bias_(bias), out_(out) {
    for (const TrackRecord& t : disc.tracks) disc_end_ = std::max(disc_end_, uint64_t{t.start} + t.frames);
  }

  // Takes the extent as stored and adds the bias itself. The root has depth 0, and a false return
  // at any level ends the whole walk.
  bool directory(uint32_t extent, uint32_t length, const std::string& parent, uint32_t depth) {
    if (depth > kIsoMaxDepth) return false;
    // Each level has its own buffer, so the parent's records survive the recursion.
    Sector sector;
    for (uint64_t o = 0; o < length; o += kUserBytes) {
      // Counts over the whole walk, not per directory, so directories that refer to each other
      // cannot keep it going.
      if (++sectors_read_ > kIsoMaxDirectorySectors) return false;
      // No track holds a sector past the disc's end: a directory that claims more fails there unread.
      const uint32_t lba = extent + bias_ + static_cast<uint32_t>(o / kUserBytes);
      if (lba >= disc_end_ || !disc_.read_user_data(lba, sector.data())) return false;
      if (!records(sector, lba, parent, depth)) return false;
    }
    return true;
  }

 private:
  bool records(const Sector& s, uint32_t lba, const std::string& parent, uint32_t depth) {
    for (size_t p = 0; p + kRecName <= kUserBytes - 1;) {
      const uint8_t* rec = s.data() + p;
      const size_t length = rec[0];
      // Records do not cross sectors, so a zero length means that the rest of this sector is
      // padding.
      if (length == 0) break;
      const size_t name_length = rec[kRecNameLength];
      // A record that does not fit its own length or the sector ends the scan.
      if (length < kRecName || kRecName + name_length > length || p + length > kUserBytes) break;
      const char* name = reinterpret_cast<const char*>(rec + kRecName);
      // The one-byte names 0 and 1 stand for the directory itself and its parent; following them
      // would recurse without end.
      if (!(name_length == 1 && (name[0] == 0 || name[0] == 1))) {
        if (out_.size() >= kIsoMaxEntries) return false;
        std::string leaf(name, name_length);
        leaf = leaf.substr(0, leaf.find(';'));
        path_bytes_ += parent.size() + 1 + leaf.size();
        if (path_bytes_ > kIsoMaxPathBytes) return false;
        IsoEntry e{parent.empty() ? leaf : parent + "/" + leaf,
                   le32(rec + kRecExtent) + bias_,
                   le32(rec + kRecSize),
                   (rec[kRecFlags] & kFlagDirectory) != 0,
                   lba,
                   static_cast<uint32_t>(p)};
        // The list gets a copy, because the recursion takes e.path by reference and its own
        // additions may reallocate the list.
        out_.push_back(e);
        if (e.is_dir && !directory(le32(rec + kRecExtent), e.size, e.path, depth + 1)) return false;
      }
      p += length;
    }
    return true;
  }

  Disc& disc_;
  uint32_t bias_;
  std::vector<IsoEntry>& out_;
  uint64_t disc_end_ = 0;  // the first LBA past every track
  size_t sectors_read_ = 0;
  size_t path_bytes_ = 0;
};

}  // namespace

bool list_iso9660(Disc& disc, std::vector<IsoEntry>& out) {
  out.clear();
  const TrackRecord* boot = disc.boot_track();
  if (!boot) return false;
  const uint32_t start = boot->start;
  Sector pvd;
  if (!disc.read_user_data(start + kPvdSector, pvd.data())) return false;
  if (std::memcmp(pvd.data() + 1, "CD001", 5) != 0) return false;
  const uint32_t root = le32(pvd.data() + kPvdRootExtent);
  const uint32_t root_size = le32(pvd.data() + kPvdRootSize);

  // Stored extents may count from LBA 0 or from the track start, each with or without the
  // 150-sector FAD offset. The right bias is the one that leads to a sector whose first record is
  // the directory's own entry and repeats the root extent. With the track at 45,000 and a root
  // extent of 20, bias 45,000 tries LBA 45,020, while -150 gives a negative LBA and is skipped.
  const int64_t candidates[] = {0, -150, static_cast<int64_t>(start), static_cast<int64_t>(start) - 150};
  for (const int64_t bias : candidates) {
    const int64_t lba = static_cast<int64_t>(root) + bias;
    if (lba < 0) continue;
    Sector s;
    if (!disc.read_user_data(static_cast<uint32_t>(lba), s.data())) continue;
    if (le32(s.data() + kRecExtent) == root && s[kRecNameLength] == 1 && s[kRecName] == 0) {
      return Walk(disc, static_cast<uint32_t>(bias), out).directory(root, root_size, "", 0);
    }
  }
  return false;
}

bool Disc::read_boot_file(const std::string& wanted, std::vector<uint8_t>& out, std::string* found_name) {
  const TrackRecord* boot = boot_track();
  if (!boot) return false;
  std::string name = wanted;
  if (name.empty()) {
    Sector header;
    if (!read_user_data(boot->start, header.data())) return false;
    name.assign(reinterpret_cast<const char*>(header.data() + kBootNameOffset), kBootNameLength);
    while (!name.empty() && (name.back() == '\0' || name.back() == ' ')) name.pop_back();
  }
  name = upper_ascii(name);

  std::vector<IsoEntry> entries;
  // An incomplete walk fails the read even if the wanted file is already in the list.
  if (!list_iso9660(*this, entries)) return false;
  const IsoEntry* file = nullptr;
  for (const IsoEntry& e : entries) {
    if (e.is_dir) continue;
    std::string p = e.path;
    p = upper_ascii(p);
    if (p == name) {
      file = &e;
      break;
    }
  }
  // The size is checked before the allocation, and the limit also keeps the 32-bit offset in the
  // loop below from wrapping.
  if (!file || file->size > kMaxBootFileBytes) return false;

  out.assign(file->size, 0);
  Sector s;
  for (uint32_t o = 0; o < file->size; o += kUserBytes) {
    if (!read_user_data(file->lba + o / kUserBytes, s.data())) return false;
    // The last sector is copied in part: a 3,000-byte file takes 2,048 and then 952 bytes.
    std::memcpy(out.data() + o, s.data(), std::min<uint32_t>(file->size - o, kUserBytes));
  }
  if (found_name) *found_name = name;
  return true;
}

}  // namespace vorda::gdrom
