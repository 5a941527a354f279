/*
 * Checks how a disc sorts and types its track table, finds the track of an LBA, lays out its
 * tables of contents, locates user data in a sector and opens an image by extension. Most tests
 * build a TableDisc from data() and audio() records and need no sectors at all. MemDisc supplies
 * bytes where they matter, and ScratchDir holds the files for open_disc. Track lookup is also
 * compared with a plain linear walk over random tables.
 */
#include "gdrom/disc.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support.hpp"

namespace {

using vorda::gdrom::Disc;
using vorda::gdrom::open_disc;
using vorda::gdrom::TrackRecord;
using vorda::gdrom::test::MemDisc;
using vorda::gdrom::test::ScratchDir;
using vorda::gdrom::test::write_file;
using vorda::gdrom::test::write_text;

// A disc of records only; reads fail.
class TableDisc : public Disc {
 public:
  explicit TableDisc(std::vector<TrackRecord> t) {
    // The records may come in any order, but they must be in place before finish_tracks, which
    // sorts them and sets the type.
    tracks = std::move(t);
    finish_tracks();
  }
  bool read_sector(uint32_t, uint8_t*) override { return false; }
};

// data and audio differ only in the last field, which shows up in the tables of contents as a top
// byte of 0x41 or 0x01.
TrackRecord data(int32_t n, uint32_t start, uint32_t frames) { return {n, start, frames, 2352, 1}; }
TrackRecord audio(int32_t n, uint32_t start, uint32_t frames) { return {n, start, frames, 2352, 0}; }

uint32_t word(const std::vector<uint8_t>& toc, size_t i) {
  // Little-endian: bytes 96 00 00 41 give 0x41000096. The top byte is widened to unsigned first,
  // so that the shift does not reach the sign bit of an int.
  return toc[i * 4] | toc[i * 4 + 1] << 8 | toc[i * 4 + 2] << 16 |
         static_cast<uint32_t>(toc[i * 4 + 3]) << 24;
}

TEST(DiscTable, FinishSortsByUnsignedNumberAndSetsType) {
  TableDisc cd({data(3, 500, 10), data(-1, 900, 10), audio(1, 0, 100)});
  ASSERT_EQ(cd.tracks.size(), 3u);
  EXPECT_EQ(cd.tracks[0].number, 1);
  EXPECT_EQ(cd.tracks[1].number, 3);
  EXPECT_EQ(cd.tracks[2].number, -1);  // 0xFFFFFFFF sorts last
  EXPECT_EQ(cd.type, 0x20u);
  EXPECT_EQ(cd.end_lba(), 910u);

  // Here the data track at LBA 45,000 gives type 0x80; the table above has no track there and
  // gives 0x20.
  TableDisc gd({data(1, 0, 300), data(3, 45000, 10)});
  EXPECT_EQ(gd.type, 0x80u);
  TableDisc empty({});
  EXPECT_EQ(empty.type, 0x20u);
  EXPECT_EQ(empty.end_lba(), 0u);
  EXPECT_EQ(empty.boot_track(), nullptr);
  EXPECT_EQ(empty.track_at(0), nullptr);
}

TEST(DiscTable, TrackAtAndBootTrack) {
  // Overlapping ranges: the first record after sorting answers.
  TableDisc d({data(2, 100, 100), audio(1, 0, 150), data(3, 45000, 5)});
  // LBA 149 lies in track 1 (0 to 149) and in track 2 (100 to 199), and track 1 answers; 150 is
  // left to track 2, and 200 is one past its end.
  struct Case {
    uint32_t lba;
    int32_t number;  // 0: none
  } cases[] = {{0, 1},     {149, 1},   {150, 2},   {199, 2},       {200, 0},
               {45000, 3}, {45004, 3}, {45005, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    const TrackRecord* t = d.track_at(c.lba);
    EXPECT_EQ(t ? t->number : 0, c.number) << c.lba;
  }
  // Track 2 is data as well, but the data track at LBA 45,000 wins. With none there the first data
  // track is taken, and an audio track at 45,000 does not count.
  EXPECT_EQ(d.boot_track()->number, 3);
  EXPECT_EQ(TableDisc({audio(1, 0, 10), data(2, 20, 10), data(3, 40, 10)}).boot_track()->number, 2);
  EXPECT_EQ(TableDisc({audio(1, 0, 10), audio(2, 45000, 10)}).boot_track(), nullptr);
  // A range that reaches past 2^32 holds the LBAs up to its end, no more.
  TableDisc wrap({data(1, 0xFFFFFFF0, 0x20)});
  // In 32 bits the end would be 0xFFFFFFF0 + 0x20 = 0x10, so a lookup that compared wrapped ends
  // could wrongly miss 0xFFFFFFFF or place LBA 5 inside.
  EXPECT_NE(wrap.track_at(0xFFFFFFFF), nullptr);
  EXPECT_EQ(wrap.track_at(5), nullptr);
}

// The record a linear walk of the table finds first, as the lookup must answer.
const TrackRecord* first_holding(const std::vector<TrackRecord>& table, uint32_t lba) {
  for (const TrackRecord& t : table) {
    // The first test keeps the subtraction from wrapping, and comparing the distance with frames
    // avoids computing an end that could pass 2^32. A range of 0 frames holds nothing.
    if (t.start <= lba && lba - t.start < t.frames) return &t;
  }
  return nullptr;
}

TEST(DiscTable, TrackAtAgreesWithTheFirstRecordInTableOrder) {
  // Random tables with overlapping, nested, empty, shared-start and wrapping ranges, looked up at every
  // range's edges and the LBAs next to them.
  std::mt19937 rng(57);
  for (int round = 0; round < 300; ++round) {
    std::vector<TrackRecord> table;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      // One start in four lies between 0xFFFFFF00 and 0xFFFFFF7F, close enough to 2^32 for up to
      // 299 frames to run past it.
      const uint32_t start = rng() % 4 == 0 ? 0xFFFFFF00u + rng() % 0x80 : rng() % 400;
      const uint32_t frames = rng() % 5 == 0 ? 0 : rng() % 300;
      // Only eight numbers for up to twelve records, so ties in the sort occur as well.
      table.push_back(data(static_cast<int32_t>(rng() % 8), start, frames));
    }
    TableDisc d(table);
    std::vector<uint32_t> probes = {0, 0xFFFFFFFFu};
    for (const TrackRecord& t : d.tracks) {
      for (const uint32_t at : {t.start, t.start + t.frames}) {
        probes.push_back(at - 1);
        probes.push_back(at);
        probes.push_back(at + 1);
      }
    }
    // The pointers are compared, not the contents, so the walk must go over d.tracks itself and in
    // its sorted order. The probes may wrap: start 0 less 1 is 0xFFFFFFFF, which is a fair
    // question too.
    for (const uint32_t lba : probes) ASSERT_EQ(d.track_at(lba), first_holding(d.tracks, lba)) << round << " " << lba;
  }
}

TEST(DiscTable, TrackAtFollowsATableChangedAfterLoading) {
  TableDisc d({data(1, 0, 10), data(2, 10, 10)});
  // finish_tracks is not run again after these changes, so an answer taken from anything
  // remembered at loading would be out of date, or point into storage the vector has given up.
  d.tracks.push_back(data(3, 20, 10));
  ASSERT_NE(d.track_at(25), nullptr);
  EXPECT_EQ(d.track_at(25)->number, 3);
  d.tracks = {data(7, 100, 5)};
  EXPECT_EQ(d.track_at(5), nullptr);
  EXPECT_EQ(d.track_at(104)->number, 7);
}

TEST(DiscRead, UserDataOffsetDependsOnSectorSize) {
  const std::vector<uint8_t> image = vorda::gdrom::test::pattern(4 * 2352, 7);
  struct Case {
    uint32_t sector_size;
    size_t offset;  // of the user data; SIZE_MAX: refused
  } cases[] = {{2048, 0}, {2336, 8}, {2352, 16}, {2340, SIZE_MAX}};
  for (const Case& c : cases) {
    MemDisc d(image, 10, c.sector_size, false);
    std::vector<uint8_t> out(2048, 0xEE);
    const bool ok = d.read_user_data(11, out.data());
    if (c.offset == SIZE_MAX) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out, std::vector<uint8_t>(2048, 0xEE)) << "output left untouched";
      continue;
    }
    ASSERT_TRUE(ok) << c.sector_size;
    // The disc starts at LBA 10, so LBA 11 is its second sector and both the stride and the offset
    // are tested: with 2,336-byte sectors the data begins at byte 2336 + 8 = 2344.
    const auto* sector = image.data() + c.sector_size;
    EXPECT_EQ(out, std::vector<uint8_t>(sector + c.offset, sector + c.offset + 2048)) << c.sector_size;
    EXPECT_FALSE(d.read_user_data(9, out.data()));
  }
}

TEST(DiscToc, GdromAreasFollowTheExample) {
  TableDisc gd({data(1, 0, 300), audio(2, 11702, 1500), data(3, 45000, 1000), audio(4, 46000, 200)});
  std::vector<uint8_t> toc(408);
  gd.build_toc(0, toc.data());
  // Track n has word n - 1: its kind in the top byte and its start plus 150 below, so 11702
  // becomes 11852. Words 99 and 100 name the first and last track. Word 101 is the end, 11702 +
  // 1500 + 150 = 13352, with 0x41 even after an audio track.
  EXPECT_EQ(word(toc, 0), 0x41000000u | 150);
  EXPECT_EQ(word(toc, 1), 0x01000000u | 11852);
  EXPECT_EQ(word(toc, 99), 0x41010000u);
  EXPECT_EQ(word(toc, 100), 0x01020000u);
  EXPECT_EQ(word(toc, 101), 0x41000000u | 13352);
  for (size_t i = 2; i < 99; ++i) EXPECT_EQ(word(toc, i), 0xFFFFFFFFu) << i;

  gd.build_toc(1, toc.data());
  // Words keep their place by track number, so tracks 1 and 2, which belong to area 0, leave gaps
  // here.
  EXPECT_EQ(word(toc, 0), 0xFFFFFFFFu);
  EXPECT_EQ(word(toc, 1), 0xFFFFFFFFu);
  EXPECT_EQ(word(toc, 2), 0x41000000u | 45150);
  EXPECT_EQ(word(toc, 3), 0x01000000u | 46150);
  EXPECT_EQ(word(toc, 99), 0x41030000u);
  EXPECT_EQ(word(toc, 100), 0x01040000u);
  EXPECT_EQ(word(toc, 101), 0x41000000u | 46350);
}

TEST(DiscToc, CdListsEveryTrackAndMissingAreasAreAllOnes) {
  TableDisc cd({data(1, 0, 1000), audio(2, 1000, 500)});
  std::vector<uint8_t> toc(408);
  cd.build_toc(0, toc.data());
  EXPECT_EQ(word(toc, 0), 0x41000096u);
  EXPECT_EQ(word(toc, 1), 0x01000000u | 1150);
  EXPECT_EQ(word(toc, 99), 0x41010000u);
  EXPECT_EQ(word(toc, 100), 0x01020000u);
  EXPECT_EQ(word(toc, 101), 0x41000000u | 1650);

  const std::vector<uint8_t> ones(408, 0xFF);
  struct Case {
    const char* what;
    std::vector<TrackRecord> table;
    uint32_t area;
  } cases[] = {
      {"area 1 of a CD", {data(1, 0, 10), audio(2, 10, 10), audio(3, 20, 10)}, 1},
      {"area 1 of a two-track GD-ROM", {data(1, 0, 10), data(2, 45000, 10)}, 1},
      {"area 0 of a one-track GD-ROM", {data(1, 45000, 10)}, 0},
      {"empty table", {}, 0},
  };
  for (const Case& c : cases) {
    TableDisc d(c.table);
    // Filling the buffer with another disc's table first makes sure the ones are written by the
    // call under test and are not left over.
    cd.build_toc(0, toc.data());
    d.build_toc(c.area, toc.data());
    EXPECT_EQ(toc, ones) << c.what;
  }
}

TEST(DiscToc, MoreThan99TracksStayInsideTheTable) {
  std::vector<TrackRecord> table;
  for (int i = 1; i <= 150; ++i) table.push_back(audio(i, static_cast<uint32_t>(i) * 100, 100));
  table.push_back(data(151, 45000, 100));
  TableDisc gd(table);
  table.pop_back();
  TableDisc cd(table);
  for (Disc* d : {static_cast<Disc*>(&gd), static_cast<Disc*>(&cd)}) {
    for (uint32_t area : {0u, 1u, 2u}) {
      std::vector<uint8_t> toc(408);  // exactly the table: the sanitizer sees any write past it
      d->build_toc(area, toc.data());
      if (d == &cd && area != 1) {
        // Track i starts at i * 100, so track 99 begins at 9900 and ends at 10000, plus 150 each.
        // Tracks 100 to 150 have no word and must not move the end.
        EXPECT_EQ(word(toc, 98), 0x01000000u | (9900 + 150));
        EXPECT_EQ(word(toc, 100), 0x01630000u);          // last listed position 99
        EXPECT_EQ(word(toc, 101), 0x41000000u | 10150);  // end of track 99
      }
    }
  }
}

TEST(DiscOpen, ExtensionChoosesTheReaderAndNamesUnknownOnes) {
  ScratchDir dir;
  write_file(dir / "track01.bin", std::vector<uint8_t>(2352 * 4));
  write_text(dir / "GAME.GDI", "1\n1 0 4 2352 track01.bin 0\n");
  std::string error = "untouched";
  auto disc = open_disc(dir / "GAME.GDI", error);
  ASSERT_NE(disc, nullptr) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(disc->tracks.size(), 1u);
  EXPECT_EQ(disc->path, (dir / "GAME.GDI").string());

  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"game.iso", "unsupported disc image type: .iso"},
      {"game.ISO", "unsupported disc image type: .iso"},
      {"game", "unsupported disc image type: "},
      {"game.i\x1bso", "unsupported disc image type: .i\\x1Bso"},
  };
  for (const Case& c : cases) {
    error = "old text";
    EXPECT_EQ(open_disc(dir / c.name, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  error.clear();
  EXPECT_EQ(open_disc(dir / "missing.chd", error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
