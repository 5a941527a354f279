/*
 * Turns a GDI or CUE sheet into a disc whose sectors come from the track files it names. Parsing
 * fills two tables in step: the track records of the base class, and a map from track number to
 * file path, byte offset and handle. A read finds the record covering the sector, then uses its
 * number to reach the file, which is opened on first use and stays open until the disc is
 * destroyed. Parsing has to succeed before any read; when it fails, the error text is set.
 */
#include "gdrom/sheet_disc.hpp"

#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>

#include "gdrom/text.hpp"
#include "host/regular_file.hpp"

namespace vorda::gdrom {

namespace fs = std::filesystem;

namespace {

// A sheet lists a few dozen tracks; anything far larger is not one.
constexpr uint64_t kMaxSheetBytes = 1u << 20;

// Where a track's bytes live. The handle stays null until the track is first read.
struct TrackFile {
  std::string path;
  uint64_t offset = 0;
  std::FILE* file = nullptr;
};

// A file name as a sheet writes it: in double quotes (spaces allowed) or one word.
std::string read_name(std::istream& in) {
  // Stays empty when the line has nothing left. A quoted name without its closing quote runs to
  // the end of the line.
  std::string name;
  in >> std::ws;
  if (in.peek() == '"') {
    in.get();
    std::getline(in, name, '"');
  } else {
    in >> name;
  }
  return name;
}

// The size of a track file named by a sheet; false with the error set when it
// is missing or not a regular file. prefix is "GDI" or "cue".
bool track_file_size(const fs::path& p, const char* prefix, uint64_t& size, std::string& error) {
  // The error_code overloads turn file system failures into an error text instead of an exception.
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    error = std::string(prefix) + " track file missing: " + printable(utf8(p));
    return false;
  }
  if (!fs::is_regular_file(st)) {
    error = std::string(prefix) + " track file is not a regular file: " + printable(utf8(p));
    return false;
  }
  size = fs::file_size(p, ec);
  if (ec) {
    error = std::string(prefix) + " track file missing: " + printable(utf8(p));
    return false;
  }
  return true;
}

// Sectors from offset to the end of the file; none when the offset lies beyond it.
uint32_t frames_to_end(uint64_t size, uint64_t offset, uint32_t sector_size) {
  // Tested first, because the unsigned subtraction below would wrap.
  if (offset >= size) return 0;
  // Whole sectors only: 23,620 bytes from offset 0 in sectors of 2,352 give 10, and the last 100
  // bytes are dropped.
  const uint64_t frames = (size - offset) / sector_size;
  return frames > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(frames);
}

// Serves both sheet kinds: after parsing, a GDI and a CUE differ only in the values in the tables.
class GdiDisc final : public Disc {
 public:
  ~GdiDisc() override {
    for (auto& [number, f] : files) {
      if (f.file) std::fclose(f.file);
    }
  }

  bool read_sector(uint32_t lba, uint8_t* out) override;
  bool parse_gdi(const fs::path& sheet, std::string& error);
  bool parse_cue(const fs::path& sheet, std::string& error);

 private:
  bool open_sheet(const fs::path& sheet, std::istringstream& in, std::string& error);
  // prefix is "GDI" or "cue".
  bool too_many_tracks(const char* prefix, std::string& error) const {
    error = std::string(prefix) + " lists more than " + std::to_string(kMaxTracks) + " tracks: " + printable(path);
    return false;
  }

  std::map<uint32_t, TrackFile> files;
};

// Writes one stored sector in the track's own size, so out must have room for that many bytes, not
// just for the user data.
bool GdiDisc::read_sector(uint32_t lba, uint8_t* out) {
  const TrackRecord* t = track_at(lba);
  if (!t) return false;
  // A number without an entry gets an empty one here, and the empty path then fails the read.
  TrackFile& f = files[static_cast<uint32_t>(t->number)];
  if (!f.file) {
    if (f.path.empty()) return false;
    // A failed open leaves the handle null, so the next read tries again.
    f.file = std::fopen(f.path.c_str(), "rb");
    if (!f.file) return false;
  }
  // With a track starting at 45,000, sectors of 2,352 bytes and offset 0, LBA 45,010 lies at byte
  // 23,520.
  const uint64_t pos = f.offset + static_cast<uint64_t>(t->sector_size) * (lba - t->start);
  if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (fseeko(f.file, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  // A short read, as at the end of the file, counts as a failure.
  return std::fread(out, 1, t->sector_size, f.file) == t->sector_size;
}

bool GdiDisc::open_sheet(const fs::path& sheet, std::istringstream& in, std::string& error) {
  // Set before the read so that the error texts can name the sheet.
  path = utf8(sheet);
  std::string text;
  const host::ReadStatus status = host::read_regular_file(sheet, kMaxSheetBytes, text);
  if (status != host::ReadStatus::ok) {
    error = "cannot open " + printable(path);
    if (status != host::ReadStatus::cannot_open) error += " (" + host::describe(status, kMaxSheetBytes) + ")";
    return false;
  }
  in.str(std::move(text));
  return true;
}

// Expects a line per track: number, start sector, kind, sector size, file name, byte offset. Names
// are taken relative to the sheet's folder.
bool GdiDisc::parse_gdi(const fs::path& sheet, std::string& error) {
  std::istringstream in;
  if (!open_sheet(sheet, in, error)) return false;
  std::string line;
  // The first line is consumed but its content is not used; the tracks are counted from the lines
  // that parse.
  if (!std::getline(in, line)) {
    error = "empty GDI";
    return false;
  }
  const fs::path dir = sheet.parent_path();
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    unsigned number, start, kind, sector_size;
    // A line that does not begin with four numbers, such as a blank one, is skipped and not
    // treated as an error.
    if (!(ls >> number >> start >> kind >> sector_size)) continue;
    if (!valid_sector_size(sector_size)) {
      error = "GDI track " + std::to_string(number) + " has unsupported sector size " +
              std::to_string(sector_size);
      return false;
    }
    if (tracks.size() == kMaxTracks) return too_many_tracks("GDI", error);
    const std::string name = read_name(ls);
    uint64_t offset = 0;
    if (!(ls >> offset)) offset = 0;
    const fs::path file = dir / from_utf8(name);
    uint64_t size;
    if (!track_file_size(file, "GDI", size, error)) return false;
    // The sheet gives no length, so it comes from the file size. Kind 4 is a data track: "3 45000
    // 4 2352 track03.bin 0" makes data track 3 at sector 45,000.
    tracks.push_back({static_cast<int32_t>(number), start, frames_to_end(size, offset, sector_size),
                      sector_size, static_cast<uint8_t>(kind == 4 ? 1 : 0)});
    files[number] = TrackFile{utf8(file), offset, nullptr};
  }
  if (tracks.empty()) {
    error = "GDI lists no tracks";
    return false;
  }
  finish_tracks();
  return true;
}

// Works in two passes: an INDEX line follows its TRACK line, so the first pass only collects, and
// the second works out starts and offsets once the positions are known.
bool GdiDisc::parse_cue(const fs::path& sheet, std::string& error) {
  struct CueTrack {
    unsigned number;
    bool is_data;
    uint32_t sector_size;
    fs::path file;
    uint32_t base;
  };
  std::istringstream in;
  if (!open_sheet(sheet, in, error)) return false;
  const fs::path dir = sheet.parent_path();
  // The disc sector at which the next FILE begins. Files of 600 and 300 raw sectors give the bases
  // 0, 600 and 900.
  uint32_t running = 0;
  fs::path file;
  bool have_file = false;
  uint32_t file_base = 0;
  std::vector<CueTrack> entries;
  std::map<uint32_t, uint32_t> index01;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string keyword;
    if (!(ls >> keyword)) continue;
    keyword = upper_ascii(keyword);
    if (keyword == "REM") {
      std::string rest;
      std::getline(ls, rest);
      // The mark sets the position and does not add to it: the next file starts at the
      // high-density area however long the files before it were.
      if (rest.size() > 16 && rest.find("HIGH-DENSITY AREA") != std::string::npos)
        running = kHighDensityStart;
    } else if (keyword == "FILE") {
      file = dir / from_utf8(read_name(ls));
      uint64_t size;
      if (!track_file_size(file, "cue", size, error)) return false;
      have_file = true;
      file_base = running;
      running += static_cast<uint32_t>(size / kRawSectorBytes);
    } else if (keyword == "TRACK") {
      unsigned number;
      std::string kind;
      if (!(ls >> number)) continue;
      ls >> kind;
      if (!have_file) {
        error = "cue TRACK " + std::to_string(number) + " comes before any FILE";
        return false;
      }
      if (entries.size() == kMaxTracks) return too_many_tracks("cue", error);
      // The file and its base are copied, so a later FILE line does not affect this track.
      // "MODE1/2048" gives 2,048-byte data sectors, "MODE1/2352" raw data, "AUDIO" raw audio.
      entries.push_back(
          {number, kind != "AUDIO", kind.find("2048") != std::string::npos ? 2048u : 2352u, file, file_base});
    } else if (keyword == "INDEX" && !entries.empty()) {
      unsigned index;
      std::string position;
      // Only INDEX 01 marks the start of a track; other indexes are passed over.
      if (!(ls >> index >> position) || index != 1) continue;
      unsigned m = 0, s = 0, f = 0;
      std::sscanf(position.c_str(), "%u:%u:%u", &m, &s, &f);
      // Minutes, seconds and frames at 75 frames a second, counted from the start of the file:
      // 00:02:00 is 150.
      index01[entries.back().number] = m * 4500 + s * 75 + f;
    }
  }
  for (const CueTrack& e : entries) {
    const auto found = index01.find(e.number);
    // A track without INDEX 01 starts where its file starts.
    const uint32_t index = found == index01.end() ? 0 : found->second;
    uint64_t size;
    if (!track_file_size(e.file, "cue", size, error)) return false;
    const uint64_t offset = static_cast<uint64_t>(index) * e.sector_size;
    // With base 600, index 150 and sectors of 2,352 bytes, the track starts at sector 750 and its
    // data at byte 352,800.
    tracks.push_back({static_cast<int32_t>(e.number), e.base + index,
                      frames_to_end(size, offset, e.sector_size), e.sector_size,
                      static_cast<uint8_t>(e.is_data ? 1 : 0)});
    files[e.number] = TrackFile{utf8(e.file), offset, nullptr};
  }
  if (tracks.empty()) {
    error = "cue lists no tracks";
    return false;
  }
  finish_tracks();
  return true;
}

}  // namespace

// On failure the partly filled disc is dropped and null returned. No track file is open by then,
// since parsing only looks at sizes.
std::unique_ptr<Disc> open_sheet_disc(const fs::path& path, SheetKind kind, std::string& error) {
  auto disc = std::make_unique<GdiDisc>();
  const bool ok = kind == SheetKind::kGdi ? disc->parse_gdi(path, error) : disc->parse_cue(path, error);
  if (!ok) return nullptr;
  return disc;
}

}  // namespace vorda::gdrom
