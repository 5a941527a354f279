// CHD files: open, header, every metadata entry and every hunk. An input holding a second CHD (a
// second "MComprHD" after the start) is a child followed by its parent; the child is opened both
// alone and on top of the parent.

#include <algorithm>
#include <string_view>
#include <vector>

#include "chd/chd.hpp"
#include "tests/fuzz/target.hpp"

namespace {

using namespace vorda::chd;
namespace fs = std::filesystem;

constexpr std::string_view kMagic = "MComprHD";
// The hunk count comes from the input's header, so this cap bounds the time one input can take.
constexpr uint32_t kMaxHunksRead = 1u << 16;
constexpr uint32_t kMaxMetadataRead = 256;

void read_everything(chd_file* chd) {
  const chd_header* h = chd_get_header(chd);
  uint8_t meta[256];
  // The wildcard walks all entries; the two named tags also exercise the search by tag.
  for (uint32_t tag : {CHDMETATAG_WILDCARD, CDROM_TRACK_METADATA2_TAG, GDROM_TRACK_METADATA_TAG}) {
    for (uint32_t i = 0; i < kMaxMetadataRead; ++i) {
      uint32_t length = 0, found_tag = 0;
      uint8_t flags = 0;
      if (chd_get_metadata(chd, tag, i, meta, sizeof meta, &length, &found_tag, &flags) != CHDERR_NONE) break;
    }
  }
  std::vector<uint8_t> hunk(h->hunkbytes);
  const uint32_t hunks = std::min(h->totalhunks, kMaxHunksRead);
  // Results are ignored here, since a damaged hunk may fail to read and the rest are still tried.
  for (uint32_t i = 0; i < hunks; ++i) chd_read(chd, i, hunk.data());
  // Valid indexes end at totalhunks - 1, so this asks for the hunk just past the end.
  chd_read(chd, h->totalhunks, hunk.data());
}

// A refused open is an ordinary outcome and ends the attempt. The parent stays open for the caller
// to close.
void open_and_read(const fs::path& path, int mode, chd_file* parent) {
  chd_file* chd = nullptr;
  if (chd_open_file(path.string(), mode, parent, &chd) != CHDERR_NONE) return;
  read_everything(chd);
  chd_close(chd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fs::path& dir = vorda::fuzz::fresh_scratch();
  // Searching from offset 1 skips the child's own magic. With a 100-byte child in front, split is
  // 100: bytes 0 to 99 are the child and the rest the parent.
  const size_t split = size > kMagic.size() ? input.find(kMagic, 1) : std::string_view::npos;
  const bool has_parent = split != std::string_view::npos && split > 0;
  const fs::path child = dir / "child.chd", parent_path = dir / "parent.chd";
  vorda::fuzz::write_file(child, input.substr(0, has_parent ? split : size));
  // Opened without a parent even when one follows, so a child that needs its parent is also tried
  // alone.
  open_and_read(child, CHD_OPEN_READ, nullptr);
  open_and_read(child, CHD_OPEN_READ | CHD_OPEN_DEFER_CODECS, nullptr);
  if (has_parent) {
    vorda::fuzz::write_file(parent_path, input.substr(split));
    chd_file* parent = nullptr;
    if (chd_open_file(parent_path.string(), CHD_OPEN_READ, nullptr, &parent) == CHDERR_NONE) {
      open_and_read(child, CHD_OPEN_READ, parent);
      // Closed only after open_and_read has closed the child that was opened on top of it.
      chd_close(parent);
    }
  }
  vorda::fuzz::fresh_scratch();
  return 0;
}

void vorda::fuzz::write_seeds(const fs::path&) {}
