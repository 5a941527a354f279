/*
 * Checks the overlay that serves files from mod folders in place of files on a disc, once over a
 * 2,048-byte CUE track and once over a raw GD-ROM track. The fixture builds the image, opens it
 * and keeps its listing; each test then writes mod folders and hands the disc to open_mods, after
 * which the fixture's own pointer is empty. Whatever a test needs from the original disc must
 * therefore be taken before that call or read through the overlay's wrapped disc. Results are
 * judged by the log, by listing the overlay again, by single sectors, and by isoinfo on a dump of
 * the boot track.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "gdrom/iso9660.hpp"
#include "gdrom/mod_disc.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorda::gdrom::test;
using vorda::gdrom::Disc;
using vorda::gdrom::IsoEntry;
using vorda::gdrom::list_iso9660;
using vorda::gdrom::ModDisc;
using vorda::gdrom::open_disc;
using vorda::gdrom::open_mods;

// The order matters: SetUp gives these files the pattern seeds 10, 11, 12 and so on, and a later
// check expects DATA/Z.BIN to hold seed 12.
constexpr const char* kDiscFiles[] = {"DATA/X.BIN", "DATA/Y.BIN", "DATA/Z.BIN", "DATA/W.BIN", "DATA/E.BIN",
                                      "DATA/K.BIN", "DATA/SUB/S.BIN"};

struct Layout {
  const char* name;
  bool gdrom;  // raw data track at 45,000 with extents relative to it, else a 2048-byte CUE track at 0
};

class ModOverlay : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (std::string(GENISOIMAGE).empty() || std::string(ISOINFO).empty()) GTEST_SKIP() << "no genisoimage";
    const fs::path src = dir / "src";
    write_file(src / "BKDC.BIN", pattern(10000, 1));
    write_text(src / "A.TXT", "disc text\n");
    uint32_t seed = 10;
    for (const char* f : kDiscFiles) {
      // The comparison with a std::string compares text, not pointers. A file of 5,000 bytes takes
      // three sectors, which decides below what fits in place; S.BIN takes one.
      write_file(src / f, pattern(f == std::string("DATA/SUB/S.BIN") ? 100 : 5000, seed++));
    }
    const auto cooked = make_iso(src, dir / "game.iso");
    std::string error;
    if (GetParam().gdrom) {
      write_file(dir / "track01.bin", to_raw(pattern(2048 * 20, 5), 0));
      write_file(dir / "track03.bin", to_raw(cooked, 45000));
      // The sheet has no track 2, which the overlay tests do not need. The ISO was built without a
      // session start, so its extents count from the start of track 3.
      write_text(dir / "disc.gdi", "2\n1 0 4 2352 track01.bin 0\n3 45000 4 2352 track03.bin 0\n");
      disc = open_disc(dir / "disc.gdi", error);
    } else {
      write_text(dir / "disc.cue", "FILE game.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
      disc = open_disc(dir / "disc.cue", error);
    }
    ASSERT_NE(disc, nullptr) << error;
    ASSERT_TRUE(list_iso9660(*disc, before));
  }

  // Looks a file up as it was before any overlay; a missing path throws and so fails the test.
  const IsoEntry& old_entry(const std::string& path) const {
    for (const auto& e : before) {
      if (e.path == path) return e;
    }
    throw std::runtime_error(path);
  }

  // The overlay's boot track as a plain ISO file, extents counted from its start.
  fs::path dump(Disc& d) {
    const auto* boot = d.boot_track();
    // Sized by the overlay's own frame count, so relocated files behind the old end are part of
    // the dump. Reading user data drops the raw framing, and both layouts give a plain ISO.
    std::vector<uint8_t> image(size_t{boot->frames} * 2048);
    for (uint32_t k = 0; k < boot->frames; ++k) {
      EXPECT_TRUE(d.read_user_data(boot->start + k, image.data() + size_t{k} * 2048)) << k;
    }
    write_file(dir / "overlay.iso", image);
    return dir / "overlay.iso";
  }

  // Lets isoinfo find the file through the dumped directory records, so a wrong extent or size
  // shows up as wrong bytes. It needs the stored name with its version. Each call overwrites the
  // same output file.
  std::vector<uint8_t> extract(const fs::path& iso, const std::string& path) {
    const fs::path out = dir / "extracted";
    run(std::string(ISOINFO) + " -i " + quote(iso) + " -x " + quote("/" + path + ";1") + " > " + quote(out));
    return read_file(out);
  }

  std::vector<uint8_t> user(Disc& d, uint32_t lba) {
    std::vector<uint8_t> out(2048);
    EXPECT_TRUE(d.read_user_data(lba, out.data())) << lba;
    return out;
  }

  ScratchDir dir;
  std::unique_ptr<Disc> disc;
  std::vector<IsoEntry> before;
};

// Sorting makes the comparison independent of the order in which folders are walked, while
// repeated lines still count.
std::vector<std::string> lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// Covers the ways a mod file can be treated: in place, relocated, ignored, refused or shadowed by
// an earlier folder. A file stays in place if it needs no more sectors than the old one. Against
// three sectors, 3,000 bytes (two) and 6,000 (three) fit, while 7,000 (four) and 9,000 (five) do
// not.
TEST_P(ModOverlay, ReplacedFilesExtractAsTheirModFiles) {
  const fs::path m1 = dir / "mods1", m2 = dir / "mods2";
  write_file(m1 / "data" / "x.bin", pattern(3000, 101));  // smaller: in place, tail blanked
  write_file(m1 / "DATA" / "Y.BIN", pattern(6000, 102));  // same sector count: in place
  write_file(m1 / "DATA" / "Z.BIN", pattern(7000, 103));  // one sector more: relocated
  write_file(m1 / "DATA" / "W.BIN", pattern(9000, 104));  // relocated after it
  write_file(m1 / "DATA" / "E.BIN", {});                  // empty: in place, all blanked
  write_file(m1 / "real.bin", pattern(50, 105));
  write_file(m1 / "NOTHERE.BIN", {1});
  // The name holds an escape character, which the log must show as the text \x1B instead of
  // sending it to a terminal.
  write_file(m1 / "BAD\x1b[2J.BIN", {1});
  write_file(dir / "outside.bin", pattern(100, 106));
  // The target lies outside the mod folder, so the link is refused and K.BIN keeps the disc's
  // bytes. The relative link below resolves to real.bin inside the folder and is accepted.
  fs::create_symlink(dir / "outside.bin", m1 / "DATA" / "K.BIN");
  fs::create_directories(m1 / "DATA" / "SUB");
  fs::create_symlink("../../real.bin", m1 / "DATA" / "SUB" / "S.BIN");
  // Following this link would add log lines for the files behind it, so the exact log comparison
  // shows that it was left alone.
  fs::create_directory_symlink(dir / "src", m1 / "linked-dir");  // not followed
  write_file(m2 / "DATA" / "X.BIN", pattern(100, 107));  // the first folder already holds it
  write_file(m2 / "A.TXT", pattern(20, 108));
  write_file(m2 / "NOTHERE.BIN", {2});

  // Must be read before the disc is moved into open_mods.
  const uint32_t boot_end = disc->boot_track()->start + disc->boot_track()->frames;
  // The text already in the log has to survive, which shows that open_mods appends.
  std::string log = "earlier\n";
  auto overlay = open_mods(std::move(disc), {m1, dir / "not-a-folder", m2}, log);
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(dynamic_cast<ModDisc*>(overlay.get()), nullptr);

  const auto path = [&](const fs::path& p) { return p.string(); };
  // The X.BIN and the missing folder leave no line: X.BIN of the second folder is shadowed, and a
  // path that is no folder is passed over. NOTHERE.BIN appears twice, once for each folder.
  const std::vector<std::string> want_log = lines(
      "earlier\n"
      "mods: data/x.bin <- " + path(m1 / "data/x.bin") + " (3000 bytes, in place)\n"
      "mods: DATA/Y.BIN <- " + path(m1 / "DATA/Y.BIN") + " (6000 bytes, in place)\n"
      "mods: DATA/Z.BIN <- " + path(m1 / "DATA/Z.BIN") + " (7000 bytes, relocated)\n"
      "mods: DATA/W.BIN <- " + path(m1 / "DATA/W.BIN") + " (9000 bytes, relocated)\n"
      "mods: DATA/E.BIN <- " + path(m1 / "DATA/E.BIN") + " (0 bytes, in place)\n"
      "mods: DATA/SUB/S.BIN <- " + path(m1 / "DATA/SUB/S.BIN") + " (50 bytes, in place)\n"
      "mods: A.TXT <- " + path(m2 / "A.TXT") + " (20 bytes, in place)\n"
      "mods: ignored real.bin (not on the disc)\n"
      "mods: ignored NOTHERE.BIN (not on the disc)\n"
      "mods: ignored NOTHERE.BIN (not on the disc)\n"
      "mods: ignored BAD\\x1B[2J.BIN (not on the disc)\n"
      "mods: refused DATA/K.BIN (link leaves the mod folder)\n");
  EXPECT_EQ(lines(log), want_log);

  // Relocated files follow the boot track in the order they were applied; the
  // boot track grows over them.
  const auto* boot = overlay->boot_track();
  // Z needs four sectors and W five, so the track grows by nine.
  EXPECT_EQ(boot->start + boot->frames, boot_end + 4 + 5);
  std::vector<IsoEntry> after;
  ASSERT_TRUE(list_iso9660(*overlay, after));
  ASSERT_EQ(after.size(), before.size());
  // Either file may be applied first, so the lower of the two LBAs is taken and must equal the old
  // end of the track, leaving no gap.
  uint32_t relocated_first = 0xFFFFFFFF;
  for (const auto& e : after) {
    if (e.path == "DATA/Z.BIN" || e.path == "DATA/W.BIN") {
      EXPECT_GE(e.lba, boot_end);
      relocated_first = std::min(relocated_first, e.lba);
    }
  }
  EXPECT_EQ(relocated_first, boot_end);

  // The oracle: every file extracted from the overlay's sectors by isoinfo.
  const fs::path iso = dump(*overlay);
  struct Want {
    const char* disc_path;
    fs::path source;
  } want[] = {{"DATA/X.BIN", m1 / "data/x.bin"}, {"DATA/Y.BIN", m1 / "DATA/Y.BIN"},
              {"DATA/Z.BIN", m1 / "DATA/Z.BIN"}, {"DATA/W.BIN", m1 / "DATA/W.BIN"},
              {"DATA/E.BIN", m1 / "DATA/E.BIN"}, {"DATA/SUB/S.BIN", m1 / "real.bin"},
              {"A.TXT", m2 / "A.TXT"},           {"DATA/K.BIN", dir / "src/DATA/K.BIN"},
              {"BKDC.BIN", dir / "src/BKDC.BIN"}};
  for (const Want& w : want) EXPECT_EQ(extract(iso, w.disc_path), read_file(w.source)) << w.disc_path;

  // Old data: the blanked tail of X and all of E read as zeros; Z's old sectors are untouched.
  const std::vector<uint8_t> zeros(2048, 0);
  // The new X fills two of its three old sectors, so the third, at index 2, must be blank.
  EXPECT_EQ(user(*overlay, old_entry("DATA/X.BIN").lba + 2), zeros);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(user(*overlay, old_entry("DATA/E.BIN").lba + k), zeros);
  const auto old_z = pattern(5000, 12);
  const auto z0 = user(*overlay, old_entry("DATA/Z.BIN").lba);
  EXPECT_TRUE(std::equal(z0.begin(), z0.end(), old_z.begin()));
  // The volume descriptor is not touched.
  const auto* m = dynamic_cast<ModDisc*>(overlay.get());
  std::vector<uint8_t> pvd(2048);
  ASSERT_TRUE(m->wrapped->read_user_data(boot->start + 16, pvd.data()));
  EXPECT_EQ(user(*overlay, boot->start + 16), pvd);
}

TEST_P(ModOverlay, RawSectorsAroundServedData) {
  write_file(dir / "m" / "DATA" / "Y.BIN", pattern(6000, 1));
  const IsoEntry y = old_entry("DATA/Y.BIN");
  std::string log;
  auto overlay = open_mods(std::move(disc), {dir / "m"}, log);
  auto* m = dynamic_cast<ModDisc*>(overlay.get());
  ASSERT_NE(m, nullptr) << log;
  std::vector<uint8_t> served(2352), stored(2352);
  // The directory sector as the overlay serves it and as the disc stores it:
  // same framing, only the record differs.
  ASSERT_TRUE(m->read_sector(y.record_lba, served.data()));
  ASSERT_TRUE(m->wrapped->read_sector(y.record_lba, stored.data()));
  // A raw sector has 16 bytes of sync and header before the user data and 288 bytes after it. A
  // 2,048-byte sector has neither, so both framing checks then compare empty ranges. The record
  // differs because Y grows from 5,000 to 6,000 bytes.
  const uint32_t size = m->track_at(y.record_lba)->sector_size;
  const size_t head = size == 2352 ? 16 : 0;
  EXPECT_TRUE(std::equal(served.begin(), served.begin() + head, stored.begin()));
  EXPECT_TRUE(std::equal(served.begin() + head + 2048, served.begin() + size, stored.begin() + head + 2048));
  EXPECT_NE(served, stored);

  // The header of a raw sector holds the BCD address of LBA + 150.
  const uint8_t user_bytes[2048] = {7};
  // 45,000 + 150 = 45,150 frames, at 75 a second, are 602 seconds: 10 minutes, 2 seconds, frame 0.
  // LBA 45,074 is frame 74, written 0x74 because each digit takes four bits.
  struct Case {
    uint32_t lba;
    uint8_t m, s, f;
  } cases[] = {{45000, 0x10, 0x02, 0x00}, {45001, 0x10, 0x02, 0x01}, {45074, 0x10, 0x02, 0x74}};
  for (const Case& c : cases) {
    if (size != 2352) break;
    // The filler byte shows that wrap_sector writes the end of the sector too: the last byte must
    // become 0.
    std::vector<uint8_t> out(2352, 0xEE);
    m->wrap_sector(c.lba, user_bytes, out.data());
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_TRUE(std::equal(sync, sync + 12, out.begin()));
    EXPECT_EQ(out[12], c.m);
    EXPECT_EQ(out[13], c.s);
    EXPECT_EQ(out[14], c.f);
    EXPECT_EQ(out[15], 1);
    EXPECT_EQ(out[16], 7);
    EXPECT_EQ(out[2351], 0);
  }
}

TEST_P(ModOverlay, ReplacementFilesAreReadWhenTheGuestReads) {
  write_file(dir / "m" / "DATA" / "Y.BIN", pattern(3000, 1));
  const IsoEntry y = old_entry("DATA/Y.BIN");
  std::string log;
  auto overlay = open_mods(std::move(disc), {dir / "m"}, log);
  ASSERT_NE(overlay, nullptr);
  std::vector<uint8_t> out(2352);
  // open_mods noted the file but did not open it, so moving it away makes the first read fail. A
  // handle opened earlier would have survived the rename. The second read checks that the failure
  // repeats.
  fs::rename(dir / "m" / "DATA" / "Y.BIN", dir / "moved");
  EXPECT_FALSE(overlay->read_sector(y.lba, out.data()));
  EXPECT_FALSE(overlay->read_sector(y.lba, out.data()));
  // The file can be opened again, but its 100 bytes do not cover what was recorded for the first
  // sector, so the read still fails. That read leaves the handle open on this short file.
  write_file(dir / "m" / "DATA" / "Y.BIN", pattern(100, 2));  // shorter than when the overlay was built
  EXPECT_FALSE(overlay->read_sector(y.lba, out.data()));
  fs::rename(dir / "moved", dir / "m" / "DATA" / "Y.BIN");
  EXPECT_FALSE(overlay->read_sector(y.lba, out.data())) << "the open handle still names the short file";
}

TEST_P(ModOverlay, NothingReplacedGivesTheDiscBack) {
  // Kept only to compare addresses: with nothing to replace, open_mods must return the very same
  // disc and not a wrapper. An empty folder list does the same, and a null disc comes back null.
  Disc* raw = disc.get();
  write_file(dir / "m" / "ELSEWHERE.BIN", {1});
  fs::create_directories(dir / "m" / "DATA" / "X.BIN");  // a folder cannot replace a file
  std::string log;
  auto same = open_mods(std::move(disc), {dir / "m", dir / "missing"}, log);
  EXPECT_EQ(same.get(), raw);
  EXPECT_EQ(log, "mods: ignored ELSEWHERE.BIN (not on the disc)\n");
  auto again = open_mods(std::move(same), {}, log);
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(open_mods(nullptr, {dir / "m"}, log), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Disc, ModOverlay,
                         ::testing::Values(Layout{"Cue2048", false}, Layout{"GdromRaw", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
