/*
 * Turns what a finished run left behind into text for the game's TOML. One function lists call
 * targets the translator missed, another searches low RAM for stretches copied out of the image,
 * and the last prints both strings or writes them to a file. An empty string means nothing was
 * found, and the output step branches on that.
 */
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "host/report/report.hpp"
#include "sh4/system.hpp"

namespace vorda::host {
namespace {

using ull = unsigned long long;

// Must stay equal to the 16 bytes window_key and uniform_words read.
constexpr size_t kWindow = 16;
constexpr size_t kMinimumMatch = 48;
constexpr uint32_t kScanEnd = 0x10000;
constexpr uint32_t kBootCopyStart = 0x8000;

// Keeps the low 29 address bits and takes the top three from the link address, so 0x0C012340 with
// link address 0x8C010000 becomes 0x8C012340.
uint32_t to_link_space(uint32_t address, uint32_t link_address) {
  return (address & 0x1FFFFFFFu) | (link_address & 0xE0000000u);
}

// Collisions do no harm: find_relocations compares the actual bytes of every candidate.
uint64_t window_key(const uint8_t* p) {
  uint64_t x, y;
  std::memcpy(&x, p, 8);
  std::memcpy(&y, p + 8, 8);
  return (x * 0x9E3779B97F4A7C15ull) ^ (y + 0x632BE59BD9B4E019ull);
}

bool uniform_words(const uint8_t* p) {
  return std::memcmp(p, p + 4, 4) == 0 && std::memcmp(p, p + 8, 4) == 0 && std::memcmp(p, p + 12, 4) == 0;
}

}  // namespace

// Keeps targets that fall inside the image and are not already in `extra`, sorted by address.
std::string format_untranslated_targets(const System& system, uint32_t link_address, size_t image_length,
                                        const std::vector<uint32_t>& extra) {
  std::vector<std::pair<uint32_t, uint64_t>> kept;
  for (const mem::FaultLog::Entry& e : system.untranslated_targets.entries()) {
    const uint32_t c = to_link_space(e.address, link_address);
    // The end is summed in 64 bits so that an image near the top of the address space cannot wrap.
    if (c < link_address || uint64_t(c) >= uint64_t(link_address) + image_length) continue;
    if (std::any_of(extra.begin(), extra.end(), [&](uint32_t x) { return to_link_space(x, link_address) == c; }))
      continue;
    kept.emplace_back(c, e.count);
  }
  if (kept.empty()) return {};
  std::sort(kept.begin(), kept.end());
  std::string out =
      "# Call targets this run reached that the translator had not found. Paste into the game's\n"
      "# TOML, rebuild, and run again: each one seeds discovery, which usually finds more than\n"
      "# the one function. Addresses are in link space, which is what [functions] expects.\n"
      "[functions]\n";
  // The first row opens the array and the last closes it; a single entry does both.
  for (size_t i = 0; i < kept.size(); ++i)
    append_format(out, "%s0x%08X%s  # called %llu time%s\n", i == 0 ? "extra = [" : "         ", kept[i].first,
                  i + 1 < kept.size() ? "," : "]", ull(kept[i].second), kept[i].second == 1 ? "" : "s");
  return out;
}

// Indexes the image by 16-byte windows at word offsets, then walks RAM upward, extending each hit
// byte by byte.
std::string find_relocations(const System& system, const std::vector<uint8_t>& image, uint32_t link_address,
                             uint32_t load_address, const std::vector<uint8_t>& boot_low_ram,
                             const std::vector<Relocation>& relocations) {
  std::string out;
  // The scan stops where the image itself begins, or at 64 KiB: load address 0x8C010000 gives
  // 0x10000.
  const uint32_t limit = std::min(load_address & 0x00FFFFFFu, kScanEnd);
  if (limit < kWindow || image.size() < kWindow) return out;
  std::unordered_map<uint64_t, std::vector<uint32_t>> index;
  for (size_t i = 0; i + kWindow <= image.size(); i += 4) {
    // Fill such as zeros would match almost anywhere and pile up under one key.
    if (uniform_words(image.data() + i)) continue;
    index[window_key(image.data() + i)].push_back(uint32_t(i));
  }
  const uint8_t* ram = system.memory.main_ram.get();
  uint32_t t = 0;
  while (t + kWindow <= limit) {
    const auto found = index.find(window_key(ram + t));
    if (found == index.end()) {
      t += 4;
      continue;
    }
    size_t length = 0;
    uint32_t match = 0;
    for (uint32_t m : found->second) {
      size_t j = 0;
      while (m + j < image.size() && t + j < limit && image[m + j] == ram[t + j]) ++j;
      // Offsets were added in ascending order, so on a tie the lowest image offset wins.
      if (j > length) {
        length = j;
        match = m;
      }
    }
    bool reject = length < kMinimumMatch;
    // Bytes unchanged since the boot snapshot, whose first byte is RAM offset 0x8000, were not
    // copied by the program.
    if (!reject && t >= kBootCopyStart && t + length <= kScanEnd && boot_low_ram.size() >= kScanEnd - kBootCopyStart)
      reject = std::memcmp(ram + t, boot_low_ram.data() + (t - kBootCopyStart), length) == 0;
    const uint32_t dest = 0x8C000000u + t;
    if (!reject)
      reject = std::any_of(relocations.begin(), relocations.end(), [&](const Relocation& r) {
        return r.dest <= dest && uint64_t(dest) < uint64_t(r.dest) + r.size;
      });
    // Only one word is skipped, since a match starting slightly later may still qualify.
    if (reject) {
      t += 4;
      continue;
    }
    const uint32_t source = link_address + match;
    append_format(out,
                  "  [[relocations]]  # RAM 0x%08x reproduces image 0x%08x for %zu bytes\n  source = 0x%08X\n  size = "
                  "0x%zX\n  dest = 0x%08X\n",
                  dest, source, length, source, (length + 3) & ~size_t(3), dest);
    // Rounding down keeps `t` word-aligned: a 50-byte match is reported as size 0x34 but advances
    // 48.
    t += uint32_t(length & ~size_t(3));
  }
  return out;
}

// Relocations are printed in either case; targets are printed only when no path is given,
// otherwise both go into the file.
void output_suggested_config(const std::string& relocations, const std::string& targets, const std::string& path,
                             const std::string& program, const char* stop_reason, std::FILE* out, std::FILE* err) {
  if (!relocations.empty())
    std::fprintf(out, "run-time copies of image code below the load address (candidate relocations):\n%s",
                 relocations.c_str());
  if (path.empty()) {
    if (!targets.empty())
      std::fprintf(out, "call targets discovery never reached (--suggest-config FILE writes this as TOML):\n%s",
                   targets.c_str());
    return;
  }
  std::string text;
  append_format(text, "# Suggested by %s from a run that stopped: %s.\n", program.c_str(), stop_reason);
  text += targets;
  if (targets.empty() && relocations.empty())
    text += "# Nothing to add: every call target this run reached was already translated.\n";
  if (!relocations.empty()) {
    text += "\n# Regions the program copied out of the image and ran from somewhere else.\n";
    text += relocations;
  }
  std::string error;
  if (!write_output_file(path, text.data(), text.size(), error)) {
    std::fprintf(err, "cannot write %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  std::fprintf(out, "wrote %s: %s\n", path.c_str(),
               targets.empty() && relocations.empty() ? "nothing to add" : "config to paste into the game's TOML, then rebuild");
}

}  // namespace vorda::host
