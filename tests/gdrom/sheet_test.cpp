/*
 * Checks how GDI and CUE sheets turn into a list of tracks and how sectors are then read from the
 * track files. A test writes small files with known patterns into a scratch folder, opens a sheet
 * that names them, and compares start, length, sector size and kind of each track before reading
 * sectors back. Tables of faulty sheets pin the exact error texts, including the full path. The
 * last tests cover the limit on tracks and track files deleted while the disc is open.
 */
#include <gtest/gtest.h>

#include "gdrom/disc.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorda::gdrom::test;
using vorda::gdrom::Disc;
using vorda::gdrom::open_disc;

// Track files must exist before this call, because opening the sheet already fails on a missing
// one. Names in the sheet are taken relative to the sheet's folder.
std::unique_ptr<Disc> open_sheet(const fs::path& sheet, const std::string& text, std::string& error) {
  write_text(sheet, text);
  return open_disc(sheet, error);
}

// Every sector of the track reads as the file's bytes from the offset on.
void expect_track_reads(Disc& d, size_t track, const std::vector<uint8_t>& file, size_t offset) {
  const auto& t = d.tracks[track];
  // Large enough for a raw sector, the largest size used here; only the first sector_size bytes
  // are compared.
  std::vector<uint8_t> out(2352);
  for (uint32_t k = 0; k < t.frames; ++k) {
    ASSERT_TRUE(d.read_sector(t.start + k, out.data())) << "track " << t.number << " sector " << k;
    const auto* want = file.data() + offset + size_t{k} * t.sector_size;
    ASSERT_TRUE(std::equal(want, want + t.sector_size, out.begin()))
        << "track " << t.number << " sector " << k;
  }
}

TEST(GdiSheet, TracksWithQuotedNamesOffsetsAndEverySectorSize) {
  VORDA_NEED_TOOL(SOX);
  ScratchDir dir;
  const auto t1 = pattern(2048 * 6, 1);
  write_file(dir / "track01.bin", t1);
  const auto t2 = cd_audio(dir / "audio track.raw");
  ASSERT_EQ(t2.size(), 23520u);
  // The file has 9 sectors and 100 bytes. An offset of 4,672 skips two sectors of 2,336, which
  // leaves 7 whole ones; the partial sector does not count.
  const auto t3 = pattern(2336 * 9 + 100, 3);  // two sectors before the offset, a partial one after the end
  write_file(dir / "track 03.bin", t3);
  std::string error;
  // The lines also vary in form: the first has no offset, which then counts as 0, the second has a
  // double blank and a carriage return, and one is not a track at all.
  auto d = open_sheet(dir / "disc.gdi",
                      "3\n"
                      "1 0 4 2048 track01.bin\n"
                      "2  600 0 2352 \"audio track.raw\" 0\r\n"
                      "this line is skipped\n"
                      "3 45000 4 2336 \"track 03.bin\" 4672\n",
                      error);
  ASSERT_NE(d, nullptr) << error;
  ASSERT_EQ(d->tracks.size(), 3u);
  struct Want {
    int32_t number;
    uint32_t start, frames, sector_size;
    uint8_t is_data;
  } want[] = {{1, 0, 6, 2048, 1}, {2, 600, 10, 2352, 0}, {3, 45000, 7, 2336, 1}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& t = d->tracks[i];
    EXPECT_EQ(t.number, want[i].number);
    EXPECT_EQ(t.start, want[i].start);
    EXPECT_EQ(t.frames, want[i].frames);
    EXPECT_EQ(t.sector_size, want[i].sector_size);
    EXPECT_EQ(t.is_data, want[i].is_data);
  }
  EXPECT_EQ(d->type, 0x80u);
  expect_track_reads(*d, 0, t1, 0);
  expect_track_reads(*d, 1, t2, 0);
  expect_track_reads(*d, 2, t3, 4672);
  std::vector<uint8_t> out(2352);
  // LBA 6 is the first behind track 1, in the gap before 600, and 45,007 is the first behind track
  // 3's seven sectors. Neither belongs to a track.
  EXPECT_FALSE(d->read_sector(6, out.data()));
  EXPECT_FALSE(d->read_sector(45007, out.data()));
}

TEST(GdiSheet, OddLinesAndRepeatedNumbers) {
  ScratchDir dir;
  write_file(dir / "a.bin", pattern(2352 * 4, 1));
  write_file(dir / "b.bin", pattern(2352 * 2, 2));
  std::string error;
  // Track 1 is named twice: both records stay, the second line's file serves it.
  // Track 7's offset lies past its file's end: no sectors.
  auto d = open_sheet(dir / "disc.gdi",
                      "2\n1 0 4 2352 a.bin 0\n1 10 4 2352 b.bin 0\n7 20 4 2352 a.bin 99999\n", error);
  ASSERT_NE(d, nullptr) << error;
  ASSERT_EQ(d->tracks.size(), 3u);
  EXPECT_EQ(d->tracks[2].number, 7);
  // The offset of 99,999 exceeds the file's 9,408 bytes. The length must become 0 and not wrap to
  // a huge unsigned number.
  EXPECT_EQ(d->tracks[2].frames, 0u);
  std::vector<uint8_t> out(2352);
  // LBA 1 lies in the first record, which starts at 0 and names a.bin. The bytes still come from
  // the second sector of b.bin, since the file is looked up by track number and the later line
  // replaced it.
  ASSERT_TRUE(d->read_sector(1, out.data()));
  const auto b = pattern(2352 * 2, 2);
  EXPECT_TRUE(std::equal(b.begin() + 2352, b.end(), out.begin()));
}

TEST(GdiSheet, FailuresNameTheFault) {
  ScratchDir dir;
  write_file(dir / "t.bin", std::vector<uint8_t>(2352));
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "dir.gdi");
  // Appending an empty name gives the folder's path with a trailing slash, ready to be joined with
  // file names in the expected texts.
  const std::string d = (dir / "").string();
  struct Case {
    const char* sheet;  // null: no sheet written
    const char* name;
    std::string error;
  } cases[] = {
      {nullptr, "missing.gdi", "cannot open " + d + "missing.gdi"},
      {nullptr, "dir.gdi", "cannot open " + d + "dir.gdi (not a regular file)"},
      {"", "e.gdi", "empty GDI"},
      {"1\n", "n.gdi", "GDI lists no tracks"},
      {"1\nnot a track\n1 0 4\n", "n2.gdi", "GDI lists no tracks"},
      {"1\n1 0 4 0 t.bin 0\n", "z.gdi", "GDI track 1 has unsupported sector size 0"},
      {"1\n2 0 4 2340 t.bin 0\n", "z2.gdi", "GDI track 2 has unsupported sector size 2340"},
      {"1\n1 0 4 2352 gone.bin 0\n", "m.gdi", "GDI track file missing: " + d + "gone.bin"},
      {"1\n1 0 4 2352 \"bad\x1b[2Jname\" 0\n", "m2.gdi", "GDI track file missing: " + d + "bad\\x1B[2Jname"},
      {"1\n1 0 4 2352 sub 0\n", "s.gdi", "GDI track file is not a regular file: " + d + "sub"},
      {"1\n1 0 4 2352 /dev/null 0\n", "s2.gdi", "GDI track file is not a regular file: /dev/null"},
  };
  for (const Case& c : cases) {
    // A null sheet writes nothing, so the name is either missing or the folder created above.
    if (c.sheet) write_text(dir / c.name, c.sheet);
    std::string error;
    EXPECT_EQ(open_disc(dir / c.name, error), nullptr) << c.name;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CueSheet, KeywordsIndexesAndTheHighDensityArea) {
  VORDA_NEED_TOOL(SOX);
  ScratchDir dir;
  // Whole raw sectors are counted here even though the track has 2,048-byte ones, so the next file
  // starts at LBA 8 and not 10.
  const auto t1 = pattern(2048 * 10, 1);  // 20,480 bytes: the running LBA grows by 20480 / 2352 = 8
  write_file(dir / "track 01.bin", t1);
  const auto t2 = cd_audio(dir / "audio.raw");
  const auto t3 = pattern(2352 * 5, 3);
  write_file(dir / "track03.bin", t3);
  std::string error;
  // Keywords are accepted in either case, and the INDEX before any TRACK has no effect. The REM
  // line moves the running LBA to 45,000, where track 3 starts because it has no INDEX of its own.
  auto d = open_sheet(dir / "disc.cue",
                      "INDEX 01 00:00:10\n"
                      "FILE \"track 01.bin\" BINARY\n"
                      "  track 01 MODE1/2048\n"
                      "    index 01 00:00:00\n"
                      "file audio.raw WAVE\n"
                      "  TRACK 02 AUDIO\n"
                      "    INDEX 00 00:00:00\n"
                      "    INDEX 01 00:00:03\n"
                      "REM HIGH-DENSITY AREA\n"
                      "FILE track03.bin BINARY\n"
                      "  TRACK 03 MODE1/2352\n",
                      error);
  ASSERT_NE(d, nullptr) << error;
  ASSERT_EQ(d->tracks.size(), 3u);
  struct Want {
    uint32_t start, frames, sector_size;
    uint8_t is_data;
    size_t offset;
  } want[] = {{0, 10, 2048, 1, 0}, {8 + 3, 7, 2352, 0, 3 * 2352}, {45000, 5, 2352, 1, 0}};
  const std::vector<uint8_t>* files[] = {&t1, &t2, &t3};
  for (size_t i = 0; i < 3; ++i) {
    const auto& t = d->tracks[i];
    EXPECT_EQ(t.number, static_cast<int32_t>(i + 1));
    EXPECT_EQ(t.start, want[i].start) << i;
    EXPECT_EQ(t.frames, want[i].frames) << i;
    EXPECT_EQ(t.sector_size, want[i].sector_size) << i;
    EXPECT_EQ(t.is_data, want[i].is_data) << i;
    expect_track_reads(*d, i, *files[i], want[i].offset);
  }
  EXPECT_EQ(d->type, 0x80u);
}

TEST(CueSheet, TypeWordsGiveKindAndSectorSize) {
  ScratchDir dir;
  write_file(dir / "t.bin", std::vector<uint8_t>(2352 * 4));
  struct Case {
    const char* type;
    uint32_t sector_size;
    uint8_t is_data;
  } cases[] = {{"AUDIO", 2352, 0},      {"audio", 2352, 1},      {"MODE1/2048", 2048, 1},
               {"MODE1/2352", 2352, 1}, {"MODE2/2352", 2352, 1}, {"MODE2/2336", 2352, 1}};
  for (const Case& c : cases) {
    std::string error;
    auto d = open_sheet(dir / "t.cue", std::string("FILE t.bin BINARY\nTRACK 1 ") + c.type + "\n", error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(d->tracks[0].sector_size, c.sector_size) << c.type;
    EXPECT_EQ(d->tracks[0].is_data, c.is_data) << c.type;
    EXPECT_EQ(d->tracks[0].start, 0u);
  }
}

TEST(CueSheet, TracksSharingAFileReadTheirOwnBytes) {
  ScratchDir dir;
  const auto bin = pattern(2352 * 20, 9);
  write_file(dir / "all.bin", bin);
  std::string error;
  auto d = open_sheet(dir / "t.cue",
                      "FILE all.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                      "TRACK 02 MODE1/2352\nINDEX 01 00:00:12\n",
                      error);
  ASSERT_NE(d, nullptr) << error;
  // The first track runs to the end of the file and is not cut where the second begins. The second
  // starts at frame 12 and has the remaining 20 - 12 = 8 sectors.
  EXPECT_EQ(d->tracks[0].frames, 20u);
  EXPECT_EQ(d->tracks[1].start, 12u);
  EXPECT_EQ(d->tracks[1].frames, 8u);
  // LBAs 12 to 19 belong to both tracks. Either one maps them to the same place in the file, so
  // reading through the first track's range also checks the second's bytes.
  expect_track_reads(*d, 0, bin, 0);
}

TEST(CueSheet, FailuresNameTheFault) {
  ScratchDir dir;
  write_file(dir / "t.bin", std::vector<uint8_t>(2352));
  fs::create_directories(dir / "sub");
  const std::string d = (dir / "").string();
  // The first two sheets have no TRACK line, with or without a FILE. The last one has a valid
  // file, but it comes too late for the track. The message prints the number as parsed, so 01
  // becomes 1.
  struct Case {
    const char* sheet;
    std::string error;
  } cases[] = {
      {"REM nothing here\n", "cue lists no tracks"},
      {"FILE t.bin BINARY\n", "cue lists no tracks"},
      {"FILE gone.bin BINARY\nTRACK 01 MODE1/2352\n", "cue track file missing: " + d + "gone.bin"},
      {"FILE sub BINARY\nTRACK 01 MODE1/2352\n", "cue track file is not a regular file: " + d + "sub"},
      {"TRACK 01 MODE1/2352\nFILE t.bin BINARY\n", "cue TRACK 1 comes before any FILE"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(open_sheet(dir / "t.cue", c.sheet, error), nullptr) << c.sheet;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  // This sheet was not written, so the error concerns the sheet itself and not a track file.
  EXPECT_EQ(open_disc(dir / "none.cue", error), nullptr);
  EXPECT_EQ(error, "cannot open " + d + "none.cue");
}

// A CD or GD-ROM holds at most 99 tracks: a sheet of 99 opens, one of 100 is refused as soon as its 100th
// track is read.
TEST(SheetDisc, NinetyNineTracksAtMost) {
  ScratchDir dir;
  write_file(dir / "t.bin", std::vector<uint8_t>(2352));
  for (const bool cue : {false, true}) {
    for (const int count : {99, 100}) {
      // Only a GDI begins with a line giving the number of tracks.
      std::string text = cue ? "" : std::to_string(count) + "\n";
      for (int n = 1; n <= count; ++n) {
        // Every track uses the same one-sector file, so track n lies at LBA n - 1 in both formats:
        // the GDI states it, and in the CUE each FILE advances the running LBA by one. That is why
        // LBA 98 must belong to track 99.
        text += cue ? "FILE t.bin BINARY\nTRACK " + std::to_string(n) + " MODE1/2352\nINDEX 01 00:00:00\n"
                    : std::to_string(n) + " " + std::to_string(n - 1) + " 4 2352 t.bin 0\n";
      }
      const fs::path sheet = dir / (cue ? "t.cue" : "t.gdi");
      std::string error;
      const auto d = open_sheet(sheet, text, error);
      SCOPED_TRACE(sheet.string() + " with " + std::to_string(count) + " tracks");
      if (count == 99) {
        ASSERT_NE(d, nullptr) << error;
        EXPECT_EQ(d->tracks.size(), 99u);
        EXPECT_EQ(d->track_at(98)->number, 99);
      } else {
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(error, std::string(cue ? "cue" : "GDI") + " lists more than 99 tracks: " + sheet.string());
      }
    }
  }
}

TEST(SheetDisc, DeletedTrackFileFailsEveryRead) {
  ScratchDir dir;
  write_file(dir / "a.bin", pattern(2352 * 3, 1));
  write_file(dir / "b.bin", pattern(2352 * 3, 2));
  std::string error;
  auto d = open_sheet(dir / "t.gdi", "2\n1 0 4 2352 a.bin 0\n2 3 0 2352 b.bin 0\n", error);
  ASSERT_NE(d, nullptr) << error;
  std::vector<uint8_t> out(2352);
  // This read opens a.bin, while b.bin has not been read when both are deleted. An open file stays
  // readable after its name is removed, so track 1 goes on working.
  ASSERT_TRUE(d->read_sector(0, out.data()));
  fs::remove(dir / "a.bin");
  fs::remove(dir / "b.bin");
  EXPECT_TRUE(d->read_sector(1, out.data())) << "an open handle keeps reading";
  // LBA 4 is the second sector of track 2, whose file can no longer be opened. Repeating the read
  // shows that a failed attempt leaves nothing behind that would let a later one succeed.
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(d->read_sector(4, out.data()));
}

}  // namespace
