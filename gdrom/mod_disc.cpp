/*
 * Lays files from mod folders over a disc without changing the image. open_mods lists the disc's
 * files, and a Builder matches each folder's files to them by upper-cased path, recording replaced
 * sectors and patched directory sectors in a ModDisc. That object then takes ownership of the
 * original disc and answers reads from its patches first, then from the mod files, and from the
 * original otherwise. Mod files are opened only when a sector of theirs is read, so they must stay
 * in place while the disc is in use.
 */
#include "gdrom/mod_disc.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>

#include "gdrom/iso9660.hpp"
#include "gdrom/text.hpp"

namespace vorda::gdrom {

namespace fs = std::filesystem;

namespace {

// Valid for 0 to 99: 45 becomes 0x45.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

// ISO9660 both-byte-order 32-bit field: little-endian, then big-endian.
void put_both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// True when every component of folder leads target. Comparing components rather than text keeps
// /mods/ab from counting as inside /mods/a.
bool inside(const fs::path& folder, const fs::path& target) {
  const auto [f, t] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
  return f == folder.end();
}

// The overlay under construction and the state of the folder walk.
struct Builder {
  Builder(Disc& d, std::string& l) : disc(d), log(l) {}

  Disc& disc;
  std::string& log;
  std::unique_ptr<ModDisc> overlay = std::make_unique<ModDisc>();
  // Files of the disc by upper-cased path.
  std::unordered_map<std::string, IsoEntry> index;
  // Keys already taken by a mod file; the first folder to supply a file wins over later ones.
  std::set<std::string> claimed;
  // Next free LBA for files that outgrow their old place; it starts right behind the boot track.
  uint32_t relocate_at = 0;
  size_t applied = 0;

  void folder(const fs::path& root);
  // Whether the walked entry is a regular file to consider; sets source to the
  // file to read.
  bool regular_file(const fs::directory_entry& entry, const fs::path& root, const std::string& rel,
                    fs::path& source);
  bool apply(const IsoEntry& e, const fs::path& file, const fs::path& source, const std::string& rel,
             uint32_t n);
};

void Builder::folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  // Link targets are compared in canonical form, so the folder itself has to be resolved the same
  // way.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return;
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::u8string rel8 = entry.path().lexically_relative(folder).generic_u8string();
    const std::string rel(rel8.begin(), rel8.end());
    fs::path source;
    if (!regular_file(entry, root, rel, source)) continue;
    const std::string key = upper_ascii(rel);
    if (claimed.count(key)) continue;
    const auto found = index.find(key);
    if (found == index.end()) {
      log += "mods: ignored " + printable(rel) + " (not on the disc)\n";
      continue;
    }
    const uintmax_t size = fs::file_size(source, ec);
    if (ec) {
      // The loop condition tests the same error code, so leaving it set would end the walk over
      // one unreadable file.
      ec.clear();
      continue;
    }
    if (size > std::numeric_limits<uint32_t>::max()) {
      log += "mods: refused " + printable(rel) + " (4 GiB or larger)\n";
      continue;
    }
    // Claimed before the attempt, so a file that apply refuses is not looked for again in later
    // folders.
    claimed.insert(key);
    if (apply(found->second, entry.path(), source, rel, static_cast<uint32_t>(size))) ++applied;
  }
}

bool Builder::regular_file(const fs::directory_entry& entry, const fs::path& root, const std::string& rel,
                           fs::path& source) {
  std::error_code ec;
  // Looks at the entry itself without following a link, so that links can get the containment
  // check below.
  const fs::file_status own = entry.symlink_status(ec);
  if (ec) return false;
  source = entry.path();
  if (fs::is_symlink(own)) {
    // A link counts by its target, which must stay inside the folder.
    const fs::path target = fs::canonical(entry.path(), ec);
    if (ec) return false;
    const fs::file_status st = fs::status(target, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    if (!inside(root, target)) {
      log += "mods: refused " + printable(rel) + " (link leaves the mod folder)\n";
      return false;
    }
    source = target;
    return true;
  }
  // Some file systems do not report a type here; a second query settles it.
  if (own.type() != fs::file_type::unknown) return fs::is_regular_file(own);
  const fs::file_status st = fs::status(source, ec);
  return !ec && fs::is_regular_file(st);
}

bool Builder::apply(const IsoEntry& e, const fs::path& file, const fs::path& source, const std::string& rel,
                    uint32_t n) {
  // The directory sector is read once; later records in it patch the same buffer.
  auto [slot, fresh] = overlay->patched_sectors.try_emplace(e.record_lba);
  std::vector<uint8_t>& record = slot->second;
  // An existing but empty slot is a sector that an earlier file blanked; it needs real bytes
  // before a record can be patched into it.
  if (record.empty()) record.assign(kUserBytes, 0);
  if (fresh && !disc.read_user_data(e.record_lba, record.data())) {
    overlay->patched_sectors.erase(slot);
    log += "mods: refused " + printable(rel) + " (its directory sector cannot be read)\n";
    return false;
  }
  const uint64_t old_count = (uint64_t{e.size} + kUserBytes - 1) / kUserBytes;
  const uint64_t new_count = (uint64_t{n} + kUserBytes - 1) / kUserBytes;
  // Only a larger sector count forces a move. Growing from 3,000 to 4,096 bytes still fits the old
  // two sectors, while 4,097 bytes need three and go behind the boot track.
  const bool relocated = new_count > old_count;
  const uint32_t first = relocated ? relocate_at : e.lba;
  if (relocated) relocate_at += static_cast<uint32_t>(new_count);

  const std::string source8 = utf8(source);
  for (uint64_t k = 0; k < new_count; ++k) {
    const uint64_t offset = k * kUserBytes;
    overlay->file_sectors[first + static_cast<uint32_t>(k)] = ModDisc::FileSector{
        source8, offset, static_cast<uint32_t>(std::min<uint64_t>(n - offset, kUserBytes))};
  }
  if (!relocated) {
    // Blank the tail of the old data that lies on the disc.
    const uint64_t end = std::min<uint64_t>(first + old_count, disc.end_lba());
    for (uint64_t lba = first + new_count; lba < end; ++lba) {
      // An empty vector reads as zeros, and try_emplace leaves a sector that is already patched as
      // it is.
      overlay->patched_sectors.try_emplace(static_cast<uint32_t>(lba));
    }
  }

  uint8_t* rec = record.data() + e.record_offset;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(rec[2 + i]) << (8 * i);
  // e.lba is the stored extent plus the bias, so this takes the bias out again. With a bias of
  // -150, a stored 45,350 is LBA 45,200; a move to LBA 50,000 stores 50,150.
  put_both32(rec + 2, first + stored - e.lba);
  put_both32(rec + 10, n);

  log += "mods: " + printable(rel) + " <- " + printable(utf8(file)) + " (" + std::to_string(n) + " bytes" +
         (relocated ? ", relocated" : ", in place") + ")\n";
  return true;
}

}  // namespace

ModDisc::~ModDisc() {
  for (auto& [name, f] : open_files) std::fclose(f);
}

// Puts user bytes into the layout of the holding track, the reverse of read_user_data. A
// 2,352-byte sector gets the sync pattern and a mode 1 header with the BCD minute, second and
// frame of its FAD: LBA 45,000 is FAD 45,150, or 10:02:00. The bytes behind the user data stay
// zero.
void ModDisc::wrap_sector(uint32_t lba, const uint8_t* user, uint8_t* out) const {
  const TrackRecord* t = track_at(lba);
  const uint32_t size = t ? t->sector_size : kUserBytes;
  if (size == 2352) {
    std::memset(out, 0, 2352);
    std::memset(out + 1, 0xFF, 10);
    const uint32_t a = lba + kFadOffset;
    out[12] = bcd(a / 4500);
    out[13] = bcd((a / 75) % 60);
    out[14] = bcd(a % 75);
    out[15] = 1;
    std::memcpy(out + 16, user, kUserBytes);
  } else if (size == 2336) {
    std::memset(out, 0, 2336);
    std::memcpy(out + 8, user, kUserBytes);
  } else {
    std::memcpy(out, user, kUserBytes);
  }
}

bool ModDisc::read_sector(uint32_t lba, uint8_t* out) {
  // Starts as zeros, which pad the last sector of a file and fill blanked sectors.
  uint8_t user[kUserBytes] = {};
  if (const auto p = patched_sectors.find(lba); p != patched_sectors.end()) {
    if (!p->second.empty()) std::memcpy(user, p->second.data(), kUserBytes);
    wrap_sector(lba, user, out);
    return true;
  }
  const auto s = file_sectors.find(lba);
  if (s == file_sectors.end()) return wrapped->read_sector(lba, out);
  std::FILE*& f = open_files[s->second.path];
  if (!f) {
    f = std::fopen(s->second.path.c_str(), "rb");
    if (!f) {
      // Removes the null entry made by the lookup, since the destructor passes each stored handle
      // to fclose.
      open_files.erase(s->second.path);
      return false;
    }
  }
  if (fseeko(f, static_cast<off_t>(s->second.offset), SEEK_SET) != 0) return false;
  // A file that has become shorter since the overlay was built fails here instead of giving
  // partial data.
  if (std::fread(user, 1, s->second.length, f) != s->second.length) return false;
  wrap_sector(lba, user, out);
  return true;
}

std::unique_ptr<Disc> open_mods(std::unique_ptr<Disc> disc, const std::vector<fs::path>& folders,
                                std::string& log) {
  if (!disc || folders.empty()) return disc;
  std::vector<IsoEntry> entries;
  // After an incomplete listing the disc is returned without mods.
  if (!list_iso9660(*disc, entries)) return disc;
  Builder b{*disc, log};
  for (const IsoEntry& e : entries) {
    if (!e.is_dir) b.index.insert_or_assign(upper_ascii(e.path), e);
  }
  const TrackRecord boot = *disc->boot_track();
  b.relocate_at = boot.start + boot.frames;
  for (const fs::path& folder : folders) b.folder(folder);
  if (b.applied == 0) return disc;

  std::unique_ptr<ModDisc> overlay = std::move(b.overlay);
  overlay->tracks = disc->tracks;
  for (TrackRecord& t : overlay->tracks) {
    // Stretches the boot track over the relocated files so that track_at finds them. This has to
    // come before index_tracks, which records the ranges as they are at that moment.
    if (t.number == boot.number) t.frames = b.relocate_at - t.start;
  }
  overlay->index_tracks();
  overlay->type = disc->type;
  overlay->path = disc->path;
  // Moved last, because the lines above still read from disc.
  overlay->wrapped = std::move(disc);
  return overlay;
}

}  // namespace vorda::gdrom
