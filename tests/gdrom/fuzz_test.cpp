// Bounded random inputs for the sheet parsers, the ISO9660 walk and the mod
// overlay: each must end with a result, never a crash (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "gdrom/iso9660.hpp"
#include "gdrom/mod_disc.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorda::gdrom::test;
using vorda::gdrom::Disc;
using vorda::gdrom::IsoEntry;
using vorda::gdrom::list_iso9660;
using vorda::gdrom::open_disc;

// The round counts also set the least number of successes each test demands: 1500 / 20 = 75 and
// 3000 / 20 = 150.
constexpr int kSheetRounds = 1500;
constexpr int kIsoRounds = 3000;

// Reads around every track and builds every table of contents.
void exercise(Disc& d) {
  std::vector<uint8_t> raw(2352), toc(408);
  for (const auto& t : d.tracks) {
    // First sector, last sector, one past the end, and a far jump. The sums are unsigned, so an
    // empty track at 0 probes 0xFFFFFFFF instead of failing. Results are ignored, as either answer
    // will do.
    for (uint32_t lba : {t.start, t.start + t.frames - 1, t.start + t.frames, t.start + 45000}) {
      d.read_sector(lba, raw.data());
      d.read_user_data(lba, raw.data());
    }
  }
  for (uint32_t area : {0u, 1u, 7u}) d.build_toc(area, toc.data());
  std::vector<IsoEntry> entries;
  list_iso9660(d, entries);
}

template <size_t N>
const char* any(std::mt19937& rng, const char* const (&words)[N]) {
  // The distribution includes both ends, hence N - 1.
  return words[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// Mostly well-formed lines with odd values, some lines of loose words, and a
// few random bytes.
std::string random_sheet(std::mt19937& rng, bool cue) {
  static const char* const numbers[] = {
      "1", "2", "3", "0", "4", "45000", "4294967295", "-1", "150", "99999999999999999999", "x"};
  // Repeated words are weights: 2352 fills three of the nine places, so most lines carry a usable
  // size.
  static const char* const sizes[] = {"2048", "2336", "2352", "2048", "2336", "2352", "2352", "0", "2340"};
  static const char* const names[] = {"a.bin",       "b.bin",       "\"c d.bin\"", "b.bin",
                                      "\"c d.bin\"", "b.bin",       "\"c d.bin",   "sub",
                                      "/dev/null",   "missing.bin", "\"\"",        "b.bin\x1b"};
  static const char* const types[] = {"AUDIO", "audio", "MODE1/2048", "MODE1/2352", "MODE2/2336", ""};
  static const char* const times[] = {"00:00:00", "00:00:01", "99:59:74", "4294967295:1:1", "::", "7"};
  static const char* const loose[] = {"FILE", "TRACK", "INDEX", "REM", "HIGH-DENSITY AREA", "01", "\"", "\t"};
  std::uniform_int_distribution<int> lines(0, 10), byte(0, 255), pick(0, 99);
  // Only a GDI sheet opens with a track count, and it is drawn on its own, so it need not match
  // the number of lines that follow.
  std::string text = cue ? "" : std::string(any(rng, numbers)) + "\n";
  const int n = lines(rng);
  for (int l = 0; l < n; ++l) {
    std::string line;
    const int kind = pick(rng);
    // Out of 100 draws, 15 give loose words. For a cue sheet the rest split into 25 FILE, 30
    // TRACK, 20 INDEX and 10 REM lines; for a GDI sheet they are all track lines, about 70 in 100
    // with a sixth field.
    if (kind < 15) {
      for (int k = pick(rng) % 6; k > 0; --k) line += std::string(any(rng, loose)) + " ";
    } else if (!cue) {
      line = std::string(any(rng, numbers)) + " " + any(rng, numbers) + " " + any(rng, numbers) + " " +
             any(rng, sizes) + " " + any(rng, names) +
             (pick(rng) < 70 ? std::string(" ") + any(rng, numbers) : "");
    } else if (kind < 40) {
      line = std::string(pick(rng) < 80 ? "FILE " : "file ") + any(rng, names) + " BINARY";
    } else if (kind < 70) {
      line = std::string("  TRACK ") + any(rng, numbers) + " " + any(rng, types);
    } else if (kind < 90) {
      line = std::string("    INDEX ") + any(rng, numbers) + " " + any(rng, times);
    } else {
      line = pick(rng) < 50 ? "REM HIGH-DENSITY AREA" : "REM short";
    }
    for (char& c : line) {
      // About one character in a hundred becomes a random byte, which can also be a NUL or a line
      // break that splits the line.
      if (pick(rng) == 0) c = static_cast<char>(byte(rng));
    }
    text += line + (pick(rng) < 90 ? "\n" : "\r\n");
  }
  return text;
}

TEST(Fuzz, SheetParsersEndOnRandomSheets) {
  ScratchDir dir;
  // The sizes differ on purpose: no bytes, exactly two sectors of 2,352, and 5,000 bytes, which is
  // no whole number of sectors at 2,048, 2,336 or 2,352.
  write_file(dir / "a.bin", {});
  write_file(dir / "b.bin", pattern(2352 * 2, 1));
  write_file(dir / "c d.bin", pattern(5000, 2));
  fs::create_directories(dir / "sub");
  std::mt19937 rng(14);
  int opened = 0;
  for (int round = 0; round < kSheetRounds; ++round) {
    const bool cue = round % 2;
    const fs::path sheet = dir / (cue ? "f.cue" : "f.gdi");
    write_text(sheet, random_sheet(rng, cue));
    std::string error;
    auto d = open_disc(sheet, error);
    if (!d) {
      // error is new and empty in each round, so a refusal without a message is caught.
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++opened;
    for (const auto& t : d->tracks) EXPECT_TRUE(vorda::gdrom::valid_sector_size(t.sector_size));
    exercise(*d);
  }
  EXPECT_GT(opened, kSheetRounds / 20) << "the generator should reach the readers";
}

TEST(Fuzz, IsoWalkAndModOverlayEndOnDamagedImages) {
  VORDA_NEED_TOOL(GENISOIMAGE);
  ScratchDir dir;
  write_file(dir / "src" / "BKDC.BIN", pattern(9000, 1));
  write_file(dir / "src" / "A" / "B" / "C.BIN", pattern(3000, 2));
  for (int i = 0; i < 30; ++i) write_text(dir / "src" / "D" / ("F" + std::to_string(i)), "f");
  write_file(dir / "src" / "ip.bin", boot_header("BKDC.BIN"));
  const auto image = make_iso(dir / "src", dir / "f.iso", "-G " + quote(dir / "src" / "ip.bin"));
  write_file(dir / "mods" / "A" / "B" / "C.BIN", pattern(7000, 3));
  write_file(dir / "mods" / "D" / "F3", pattern(10, 4));

  // The sectors worth damaging: volume descriptor and directories.
  std::vector<uint32_t> hot = {16};
  {
    // The undamaged image must list first, as its entries tell where the directory sectors are.
    // Repeats are kept, so a sector that holds many entries is drawn more often.
    MemDisc d(image, 0);
    std::vector<IsoEntry> entries;
    ASSERT_TRUE(list_iso9660(d, entries));
    for (const auto& e : entries) hot.push_back(e.record_lba);
  }
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> byte(0, 255), edits(1, 24), pick(0, 99);
  int listed = 0;
  for (int round = 0; round < kIsoRounds; ++round) {
    // Each round damages a new disc made from the intact image, so edits do not pile up. About one
    // in five starts at LBA 45,000 instead of 0.
    auto d = std::make_unique<MemDisc>(image, pick(rng) < 80 ? 0 : 45000);
    const int n = edits(rng);
    for (int k = 0; k < n; ++k) {
      const uint32_t sector = hot[std::uniform_int_distribution<size_t>(0, hot.size() - 1)(rng)];
      size_t at = size_t{sector} * 2048 + std::uniform_int_distribution<size_t>(0, 2047)(rng);
      // Half the hits on the volume descriptor are steered to bytes 156 to 173, the part of the
      // root directory record with its lengths, extent and size. Spread evenly, only 18 in 2,048
      // would land there.
      if (sector == 16 && pick(rng) < 50)
        at = 16 * 2048 + 156 + std::uniform_int_distribution<size_t>(0, 17)(rng);
      d->image[at] = static_cast<uint8_t>(pick(rng) < 30 ? 0xFF : byte(rng));
    }
    std::vector<IsoEntry> entries;
    if (list_iso9660(*d, entries)) ++listed;
    EXPECT_LE(entries.size(), vorda::gdrom::kIsoMaxEntries);
    std::vector<uint8_t> file;
    d->read_boot_file("", file);
    EXPECT_LE(file.size(), vorda::gdrom::kMaxBootFileBytes);
    // The overlay comes last because open_mods takes ownership of the disc, leaving d null. One
    // round in ten does this, so 300 in all.
    if (round % 10 == 0) {
      std::string log;
      auto overlay = vorda::gdrom::open_mods(std::move(d), {dir / "mods"}, log);
      ASSERT_NE(overlay, nullptr);
      exercise(*overlay);
    }
  }
  // Enough damaged images must still list, or the rounds would only exercise early refusals.
  EXPECT_GT(listed, kIsoRounds / 20);
}

}  // namespace
