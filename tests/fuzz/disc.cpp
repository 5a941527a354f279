// Disc images as the drive reads them: a CHD, or a GDI or CUE sheet with its track files, opened by
// extension; then every track's sectors, both tables of contents, the ISO9660 listing and the boot file.
//
// An input that starts as a CHD does ("MComprHD") is that CHD. Any other is a small folder of files,
// each a name line, a 4-byte little-endian length and that many bytes (fewer at the end of the input);
// the first file is the one opened. Names keep only letters, digits and ". _-", so that every file
// stays in the scratch folder.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gdrom/disc.hpp"
#include "gdrom/iso9660.hpp"
#include "tests/fuzz/target.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorda::gdrom;

constexpr size_t kMaxFiles = 8;
constexpr size_t kMaxNameBytes = 64;
constexpr uint32_t kMaxSectorsRead = 1u << 15;

std::string file_name(std::string_view raw, size_t index) {
  std::string name;
  for (char c : raw.substr(0, kMaxNameBytes)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-' || c == ' ';
    if (keep) name += c;
  }
  if (name.empty() || name == "." || name == "..") name = "file" + std::to_string(index);
  return name;
}

// The file to open, after writing every file of the input.
fs::path unpack(std::string_view input, const fs::path& dir) {
  if (input.starts_with("MComprHD")) {
    vorda::fuzz::write_file(dir / "disc.chd", input);
    return dir / "disc.chd";
  }
  fs::path first;
  for (size_t index = 0; index < kMaxFiles && !input.empty(); ++index) {
    const size_t end = input.find('\n');
    const std::string name = file_name(input.substr(0, end), index);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    uint32_t length = 0;
    for (size_t i = 0; i < 4 && i < input.size(); ++i) length |= uint32_t(uint8_t(input[i])) << (8 * i);
    input.remove_prefix(std::min<size_t>(4, input.size()));
    const std::string_view bytes = input.substr(0, length);
    input.remove_prefix(bytes.size());
    vorda::fuzz::write_file(dir / name, bytes);
    if (first.empty()) first = dir / name;
  }
  return first;
}

// A failed read leaves the buffer as it was.
void read_user_data(Disc& disc, uint32_t lba, std::vector<uint8_t>& sector) {
  std::fill(sector.begin(), sector.end(), 0xA5);
  if (!disc.read_user_data(lba, sector.data()) &&
      std::any_of(sector.begin(), sector.end(), [](uint8_t b) { return b != 0xA5; }))
    std::abort();
}

void read_disc(Disc& disc) {
  std::vector<uint8_t> sector(kRawSectorBytes);
  uint32_t budget = kMaxSectorsRead;
  for (const TrackRecord& t : disc.tracks) {
    if (!valid_sector_size(t.sector_size)) std::abort();
    const uint32_t frames = std::min(t.frames, budget);
    budget -= frames;
    for (uint32_t i = 0; i < frames; ++i) read_user_data(disc, t.start + i, sector);
    read_user_data(disc, t.start + t.frames, sector);
    disc.read_sector(t.start + t.frames, sector.data());
  }
  std::vector<uint8_t> toc(kTocBytes);
  disc.build_toc(0, toc.data());
  disc.build_toc(1, toc.data());
  std::vector<IsoEntry> entries;
  list_iso9660(disc, entries);
  std::vector<uint8_t> boot;
  disc.read_boot_file("", boot);
  if (entries.size() > kIsoMaxEntries || boot.size() > kMaxBootFileBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = vorda::fuzz::fresh_scratch();
  const fs::path image = unpack(std::string_view(reinterpret_cast<const char*>(data), size), dir);
  std::string error;
  if (!image.empty()) {
    if (auto disc = open_disc(image, error)) read_disc(*disc);
  }
  vorda::fuzz::fresh_scratch();
  return 0;
}

void vorda::fuzz::write_seeds(const fs::path&) {}
