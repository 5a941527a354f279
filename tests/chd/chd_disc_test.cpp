// CHD images as discs: chdman images of CUE and GDI sources read sector for sector like their sources,
// and hand-made images show how track metadata becomes the track table.
#include <gtest/gtest.h>

#include <csignal>

#include "gdrom/disc.hpp"
#include "tests/chd/chd_fixture.hpp"

namespace vorda::chd::test {
namespace {

using gdrom::Disc;
using gdrom::TrackRecord;

// Byte i of CHD frame f in hand-made images.
uint8_t pattern(uint32_t f, uint32_t i) { return uint8_t(f * 7 + i * 3 + (i >> 8)); }

// An uncompressed CHD of `frames` patterned frames with the given metadata entries (tag, text).
Bytes make_chd(uint32_t frames, const std::vector<std::pair<uint32_t, std::string>>& meta, uint32_t hunk_bytes = 19584,
               uint32_t unit_bytes = kCdFrameBytes) {
  // Rounds up to whole hunks: with the default 19,584-byte hunk (8 frames), 40 frames give 5 hunks
  // and 12 frames would give 2.
  const uint32_t hunks = uint32_t((uint64_t(frames) * kCdFrameBytes + hunk_bytes - 1) / hunk_bytes);
  // The 124-byte v5 header is followed directly by the map, 4 bytes per hunk. The codec slots at
  // offset 16 stay zero, which marks the image as uncompressed. Numbers in a CHD are big-endian,
  // hence put_be.
  Bytes file(124 + size_t(hunks) * 4);
  std::memcpy(file.data(), "MComprHD", 8);
  put_be(file, 8, 124, 4);
  put_be(file, 12, 5, 4);
  put_be(file, 32, uint64_t(frames) * kCdFrameBytes, 8);
  put_be(file, 40, 124, 8);
  put_be(file, 56, hunk_bytes, 4);
  put_be(file, 60, unit_bytes, 4);
  // Position of the pointer to patch next. It starts at the header's metadata offset field and
  // moves to the "next" field of the entry just written, so the entries form a chain in the order
  // of `meta`. The last "next" field stays zero and ends the chain; with no entries the header
  // field itself stays zero.
  size_t link = 48;
  for (const auto& [tag, text] : meta) {
    const size_t at = file.size();
    put_be(file, link, at, 8);
    // The entry is a 16-byte header (tag, flags, 3-byte length, 8-byte next offset), then the text
    // and a NUL. The NUL comes from the zero fill of resize and is counted in the stored length.
    file.resize(at + 16 + text.size() + 1);
    put_be(file, at, tag, 4);
    file[at + 4] = 1;
    put_be(file, at + 5, text.size() + 1, 3);
    std::memcpy(&file[at + 16], text.data(), text.size());
    link = at + 8;
  }
  // An uncompressed map holds file positions in units of the hunk size, so the data has to start
  // on a multiple of hunk_bytes. A 40-frame image with a short text takes well under 19,584 bytes
  // so far, so first is 1 and hunk 0 starts at byte 19,584.
  const size_t first = (file.size() + hunk_bytes - 1) / hunk_bytes;
  file.resize((first + hunks) * hunk_bytes);
  for (uint32_t h = 0; h < hunks; ++h) {
    put_be(file, 124 + size_t(h) * 4, first + h, 4);
    for (uint32_t b = 0; b < hunk_bytes; ++b) {
      // The content depends on the logical position and not on the hunk, so an image with
      // 1,224-byte hunks holds the same frames, each spread over two hunks.
      const uint64_t logical = uint64_t(h) * hunk_bytes + b;
      file[(first + h) * hunk_bytes + b] = pattern(uint32_t(logical / kCdFrameBytes), uint32_t(logical % kCdFrameBytes));
    }
  }
  return file;
}

// One expected row of the track table. chd_frame can differ from start because tracks are padded
// to a multiple of 4 frames inside the CHD, and because some gaps take up LBAs without being
// stored.
struct Track {
  int32_t number;
  uint32_t start, frames, sector_size;
  bool is_data;
  uint32_t chd_frame;  // where its first sector lies, checked through the data read
};

// Gives each test a temporary folder of its own, removed with its contents afterwards, so the
// tests can reuse file names such as t.chd.
class ChdDiscTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_dir("chd-disc"); }
  void TearDown() override { run("rm -rf '" + dir_ + "'"); }

  // Writes the image into the test's folder, then opens it by path. The result is null on failure,
  // with the reason in `error`.
  std::unique_ptr<Disc> open(const std::string& name, const Bytes& file, std::string& error) {
    write_file(dir_ + "/" + name, file);
    return gdrom::open_disc(dir_ + "/" + name, error);
  }

  // The table equals `want`, and each track's sectors come from the frames that follow its chd_frame.
  void expect_tracks(Disc& disc, const std::vector<Track>& want) {
    // The loop indexes both lists, so a size mismatch has to stop here. ASSERT leaves this helper
    // but not the calling test, whose later checks still run.
    ASSERT_EQ(disc.tracks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i + 1));
      const TrackRecord& t = disc.tracks[i];
      EXPECT_EQ(t.number, want[i].number);
      EXPECT_EQ(t.start, want[i].start);
      EXPECT_EQ(t.frames, want[i].frames);
      EXPECT_EQ(t.sector_size, want[i].sector_size);
      EXPECT_EQ(bool(t.is_data), want[i].is_data);
      // Runs over the frame count the disc reports; a wrong count has already been recorded above.
      // A track with no frames reads nothing, which lets a row name a chd_frame beyond the end of
      // the image.
      for (uint32_t k = 0; k < t.frames; ++k) {
        uint8_t out[kCdSectorBytes];
        ASSERT_TRUE(disc.read_sector(t.start + k, out));
        for (uint32_t b = 0; b < t.sector_size; ++b) {
          const uint32_t src = t.is_data ? b : b ^ 1;  // audio comes out byte-swapped in pairs
          ASSERT_EQ(out[b], pattern(want[i].chd_frame + k, src)) << "sector " << k << " byte " << b;
        }
      }
    }
  }

  std::string dir_;
};

constexpr uint32_t CHT2 = CDROM_TRACK_METADATA2_TAG;

// Traces for the less obvious rows. With PAD, FRAMES:10 PAD:6 leaves 4 readable frames, yet track
// 2 starts at LBA 10 and CHD frame 12. Its FRAMES:44990 puts track 3 at LBA 10 + 44990 = 45000
// and, rounded up to 44992, at CHD frame 12 + 44992 = 45004. PAD:9 on 8 frames gives 0 frames
// instead of wrapping below zero.
TEST_F(ChdDiscTest, TrackTableFromMetadata) {
  struct Case {
    const char* name;
    // Frames really stored in the image; the metadata may claim far more.
    uint32_t frames;
    // Entries need not be in track order: one case lists track 2 first. Its entry without TRACK
    // adds no row, and the lowercase track:7 does not change the number. Digits with other
    // characters after them still parse, so 8xyz counts as 8.
    std::vector<std::pair<uint32_t, std::string>> meta;
    std::vector<Track> want;
    uint32_t type;
  };
  // A PGTYPE starting with V means the pregap is stored and counted in FRAMES: FRAMES:12 PREGAP:4
  // gives 8 readable frames from CHD frame 8 + 4 = 12, and the next track follows at 8 + 12 = 20.
  // Otherwise the gap takes up LBAs alone: 8 frames, POSTGAP:3 and PREGAP:5 put track 2 at LBA 16,
  // while its data stays at CHD frame 8.
  const Case cases[] = {
      {"frames rounded up to 4 in the CHD", 40,
       {{CHT2, "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:7 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {CHT2, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:20 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"}},
       {{1, 0, 7, 2352, true, 0}, {2, 7, 20, 2352, false, 8}}, 0x20},
      {"LBA 9 lies in hunk 1, frame 1", 24, {{CHT2, "TRACK:1 TYPE:MODE1_RAW FRAMES:24"}}, {{1, 0, 24, 2352, true, 0}}, 0x20},
      {"stored pregap", 40,
       {{CHT2, "TRACK:1 TYPE:MODE1 FRAMES:8 PREGAP:0 PGTYPE:MODE1"},
        {CHT2, "TRACK:2 TYPE:AUDIO FRAMES:12 PREGAP:4 PGTYPE:VAUDIO"},
        {CHT2, "TRACK:3 TYPE:MODE1 FRAMES:4"}},
       {{1, 0, 8, 2048, true, 0}, {2, 8, 8, 2352, false, 12}, {3, 20, 4, 2048, true, 20}}, 0x20},
      {"pregap not stored, postgap", 40,
       {{CHT2, "TRACK:1 TYPE:MODE1 FRAMES:8 POSTGAP:3"}, {CHT2, "TRACK:2 TYPE:AUDIO FRAMES:12 PREGAP:5 PGTYPE:MODE1"}},
       {{1, 0, 8, 2048, true, 0}, {2, 16, 12, 2352, false, 8}}, 0x20},
      {"entries sorted, unnumbered ones dropped, unknown keys ignored", 40,
       {{CHT2, "TRACK:2 TYPE:AUDIO FRAMES:4 COLOR:blue"}, {CHT2, "TYPE:AUDIO FRAMES:99"},
        {CHT2, "  TRACK:1\tTYPE:MODE2/2336 FRAMES:8 track:7 junk"}},
       {{1, 0, 8, 2336, true, 0}, {2, 8, 4, 2352, false, 8}}, 0x20},
      {"PAD frames at a track's end, GD-ROM area", 48,
       {{GDROM_TRACK_METADATA_TAG, "TRACK:1 TYPE:MODE1_RAW FRAMES:10 PAD:6 PREGAP:0 PGTYPE:MODE1"},
        {GDROM_TRACK_METADATA_TAG, "TRACK:2 TYPE:AUDIO FRAMES:44990 PAD:44989 PREGAP:0 PGTYPE:MODE1"},
        {GDROM_TRACK_METADATA_TAG, "TRACK:3 TYPE:MODE1_RAW FRAMES:8 PAD:9"}},
       {{1, 0, 4, 2352, true, 0}, {2, 10, 1, 2352, false, 12}, {3, 45000, 0, 2352, true, 45004}}, 0x80},
      {"old tags and trailing characters", 40,
       {{CDROM_TRACK_METADATA_TAG, "TRACK:1 TYPE:MODE2_RAW FRAMES:8xyz"},
        {GDROM_OLD_METADATA_TAG, "TRACK:2 TYPE:MODE1/2048 FRAMES:+4"}},
       {{1, 0, 8, 2352, true, 0}, {2, 8, 4, 2048, true, 8}}, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // `disc` lives for one pass of the loop, so the previous image is closed before t.chd is
    // written again.
    std::unique_ptr<Disc> disc = open("t.chd", make_chd(c.frames, c.meta), error);
    ASSERT_NE(disc, nullptr) << error;
    expect_tracks(*disc, c.want);
    EXPECT_EQ(disc->type, c.type);
    EXPECT_EQ(disc->path, dir_ + "/t.chd");
  }
}

// Types the loader does not recognise, the empty one included, are expected to become 2,048-byte
// data tracks and not to fail the open.
TEST_F(ChdDiscTest, SectorSizeFromType) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"MODE1", 2048}, {"MODE1_RAW", 2352}, {"MODE2_RAW", 2352}, {"MODE1/2048", 2048}, {"MODE2/2336", 2336},
      {"MODE2/2352", 2352}, {"M1", 2048}, {"", 2048}, {"XYZ", 2048}, {"MODE2_FORM2", 2048}, {"RAW", 2352},
  };
  for (const auto& [type, size] : cases) {
    std::string error;
    std::unique_ptr<Disc> disc =
        open("t.chd", make_chd(8, {{CHT2, std::string("TRACK:1 FRAMES:8 TYPE:") + type}}), error);
    ASSERT_NE(disc, nullptr) << error;
    EXPECT_EQ(disc->tracks[0].sector_size, size) << type;
    EXPECT_TRUE(disc->tracks[0].is_data);
  }
}

// Opens must fail with these exact texts. An entry without a track number is dropped, which leaves
// no tracks and so gives the same message as no metadata. The 1,224-byte hunk case has usable
// metadata, so the hunk size alone makes it fail. 4294967296 is the first value that does not fit
// in 32 bits.
TEST_F(ChdDiscTest, OpenFailures) {
  const struct {
    const char* name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"no metadata", make_chd(8, {}), "CHD has no CD track metadata"},
      {"other tags only", make_chd(8, {{chd_make_tag('Z', 'Z', 'Z', 'Z'), "TRACK:1 FRAMES:8"}}),
       "CHD has no CD track metadata"},
      {"no track number", make_chd(8, {{CHT2, "TYPE:MODE1 FRAMES:8"}}), "CHD has no CD track metadata"},
      {"not a number", make_chd(8, {{CHT2, "TRACK:1 TYPE:MODE1 FRAMES:abc"}}),
       "CHD track metadata has a bad FRAMES value: abc"},
      {"beyond 32 bits", make_chd(8, {{CHT2, "TRACK:1 TYPE:MODE1 PREGAP:4294967296"}}),
       "CHD track metadata has a bad PREGAP value: 4294967296"},
      {"negative", make_chd(8, {{CHT2, "TRACK:-1 TYPE:MODE1"}}), "CHD track metadata has a bad TRACK value: -1"},
      {"empty", make_chd(8, {{CHT2, "TRACK:1 PAD: FRAMES:8"}}), "CHD track metadata has a bad PAD value: "},
      {"control bytes shown escaped", make_chd(8, {{CHT2, "TRACK:1 POSTGAP:\x1b"}}),
       "CHD track metadata has a bad POSTGAP value: \\x1B"},
      {"hunk smaller than a frame", make_chd(8, {{CHT2, "TRACK:1 FRAMES:8"}}, 1224, 1224),
       "CHD hunk smaller than one CD frame"},
      {"not a CHD", Bytes(300, 'x'), "chd_open: invalid file"},
  };
  for (const auto& c : cases) {
    // Starts out non-empty to show that a failure replaces the text and does not append to it.
    std::string error = "old text";
    EXPECT_EQ(open("t.chd", c.file, error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  std::string error;
  EXPECT_EQ(gdrom::open_disc(dir_ + "/missing.chd", error), nullptr);
  EXPECT_EQ(error, "chd_open: file not found");
}

// Track 1 covers LBA 0 to 7 and its postgap 8 and 9, so track 2 starts at LBA 10 and CHD frame 8.
// The image stores 16 frames, so LBA 30 would need frame 28: inside the track by its metadata, but
// not in the file. LBA 1000 is past the claimed end at 50.
TEST_F(ChdDiscTest, ReadsOutsideTracksFail) {
  std::string error;
  std::unique_ptr<Disc> disc =
      open("t.chd", make_chd(16, {{CHT2, "TRACK:1 TYPE:MODE1 FRAMES:8 POSTGAP:2"}, {CHT2, "TRACK:2 TYPE:MODE1 FRAMES:40"}}),
           error);
  ASSERT_NE(disc, nullptr) << error;
  uint8_t out[kCdSectorBytes];
  EXPECT_FALSE(disc->read_sector(8, out));    // postgap: no track
  EXPECT_TRUE(disc->read_sector(10, out));    // track 2, CHD frame 8
  EXPECT_FALSE(disc->read_sector(10 + 20, out));  // track 2 claims frames beyond the CHD's end
  EXPECT_FALSE(disc->read_sector(1000, out));
}

// chdman images of a CUE sheet (data, audio with a stored pregap, cooked data, audio with a PREGAP
// command) and of a GD-ROM GDI sheet, read sector for sector through the disc.
TEST_F(ChdDiscTest, ChdmanImagesReadLikeTheirSources) {
  // The cooked track has 2,048-byte sectors, the others 2,352. In the second track the 30 pregap
  // sectors are part of its 200; the 75 of the last track are not in its data.
  const std::vector<SourceTrack> cue_tracks = {data_track(300, 0, 41), audio_track(200, 30, 0, 42),
                                               cooked_track(50, 43), audio_track(90, 0, 75, 44)};
  const std::string cue = write_cue(dir_, "cd", cue_tracks);
  // Source sector of each track's first LBA, and the expected table.
  const std::vector<uint32_t> skip = {0, 30, 0, 0};
  // Track 2 keeps 200 - 30 = 170 sectors, and track 3 still starts at 300 + 200 = 500. Track 4
  // starts at 500 + 50 + 75 = 625. In the CHD its data begins at 552, which is 550 rounded up to a
  // multiple of 4. This test compares sectors with the source data, so chd_frame is not checked
  // here.
  const std::vector<Track> cue_want = {{1, 0, 300, 2352, true, 0},
                                       {2, 300, 170, 2352, false, 330},
                                       {3, 500, 50, 2048, true, 500},
                                       {4, 625, 90, 2352, false, 552}};
  std::vector<SourceTrack> gd_tracks = {data_track(300, 0, 45), audio_track(150, 0, 0, 46), data_track(400, 45000, 47)};
  for (size_t i = 0; i < gd_tracks.size(); ++i) write_file(dir_ + "/gd_t" + std::to_string(i + 1) + ".bin", gd_tracks[i].data);
  // Track 1 has 300 sectors but track 2 starts at LBA 450. The gap must not show up in the frame
  // count: the table below expects 300, with LBA 300 to 449 in no track.
  write_text(dir_ + "/gd.gdi", "3\n1 0 4 2352 gd_t1.bin 0\n2 450 0 2352 gd_t2.bin 0\n3 45000 4 2352 gd_t3.bin 0\n");
  const std::vector<Track> gd_want = {{1, 0, 300, 2352, true, 0}, {2, 450, 150, 2352, false, 452},
                                      {3, 45000, 400, 2352, true, 45004}};

  // One chdman run and what its disc must look like. `tracks` and `want` point at the vectors
  // above; `skip` gives, per track, the source sector that the first LBA must return.
  struct Image {
    const char* name;
    std::string source, options;
    const std::vector<SourceTrack>* tracks;
    const std::vector<Track>* want;
    std::vector<uint32_t> skip;
    uint32_t type;
  };
  // The hunk sizes cover 1 frame (2,448 bytes) and 27 frames (66,096 bytes) besides chdman's
  // default, and the codecs include general ones (huff, flac) as well as the CD ones.
  const Image images[] = {
      {"cd_default", cue, "", &cue_tracks, &cue_want, skip, 0x20},
      {"cd_cdfl_1", cue, "-c cdfl -hs 2448", &cue_tracks, &cue_want, skip, 0x20},
      {"cd_cdlz_27", cue, "-c cdlz -hs 66096", &cue_tracks, &cue_want, skip, 0x20},
      {"cd_none", cue, "-c none", &cue_tracks, &cue_want, skip, 0x20},
      {"cd_huff", cue, "-c huff", &cue_tracks, &cue_want, skip, 0x20},
      {"cd_flac_27", cue, "-c flac -hs 66096", &cue_tracks, &cue_want, skip, 0x20},
      {"gd_huff_flac", dir_ + "/gd.gdi", "-c huff,flac", &gd_tracks, &gd_want, {0, 0, 0}, 0x80},
      {"gd_default", dir_ + "/gd.gdi", "", &gd_tracks, &gd_want, {0, 0, 0}, 0x80},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.name);
    const std::string chd_path = dir_ + "/" + im.name + ".chd";
    run(chdman() + " createcd -f -i '" + im.source + "' -o '" + chd_path + "' " + im.options);
    std::string error;
    std::unique_ptr<Disc> disc = gdrom::open_disc(chd_path, error);
    ASSERT_NE(disc, nullptr) << error;
    EXPECT_EQ(disc->type, im.type);
    ASSERT_EQ(disc->tracks.size(), im.want->size());
    for (size_t i = 0; i < im.want->size(); ++i) {
      const TrackRecord& t = disc->tracks[i];
      const Track& w = (*im.want)[i];
      EXPECT_EQ(t.number, w.number);
      EXPECT_EQ(t.start, w.start);
      EXPECT_EQ(t.frames, w.frames);
      EXPECT_EQ(t.sector_size, w.sector_size);
      EXPECT_EQ(bool(t.is_data), w.is_data);
      const SourceTrack& src = (*im.tracks)[i];
      for (uint32_t k = 0; k < t.frames; ++k) {
        uint8_t out[kCdSectorBytes];
        ASSERT_TRUE(disc->read_sector(t.start + k, out)) << "track " << i + 1 << " sector " << k;
        // Source offsets use the source's own sector size. For track 2 of the CUE disc, k = 0 is
        // compared with source sector 30, just past the stored pregap.
        ASSERT_EQ(0, std::memcmp(out, &src.data[size_t(k + im.skip[i]) * src.sector_bytes], t.sector_size))
            << "track " << i + 1 << " sector " << k;
      }
    }
    ASSERT_NE(disc->boot_track(), nullptr);
    // A GD-ROM boots from the track at LBA 45000, a CD here from its first data track.
    EXPECT_EQ(disc->boot_track()->start, im.type == 0x80 ? 45000u : 0u);
    uint8_t user[2048];
    ASSERT_TRUE(disc->read_user_data(disc->boot_track()->start + 3, user));
    // User data follows 12 sync and 4 header bytes in a raw mode-1 sector, so sector 3 has it at 3
    // * 2352 + 16 = 7072. Index 2 is the GD-ROM's third track.
    EXPECT_EQ(0, std::memcmp(user, &(*im.tracks)[im.type == 0x80 ? 2 : 0].data[3 * 2352 + 16], 2048));
  }
}

// A file whose codec we do not read still gets the message of a check that needs no hunk: a raw image
// without CD metadata, or with hunks smaller than a frame, is named as such; only a CD image gets the
// codec error. The files are chdman's with the codec slot renamed to the A/V codec.
TEST_F(ChdDiscTest, CodecErrorComesAfterTheChecksThatNeedNoHunk) {
  // 4,608-byte hunks are larger than a 2,448-byte frame, so the "raw" case passes the size check
  // and fails on metadata; the 1,024-byte hunks of "small" fail on size.
  Bytes raw(40 * 4608);
  // 200 of every 251 bytes take just seven values, which gives Huffman coding something to
  // shorten.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i % 251 < 200 ? i % 7 : i * 13);
  write_file(dir_ + "/src.raw", raw);
  const std::string cue = write_cue(dir_, "cd", {data_track(200, 0, 51)});  // 10 hunks at least
  struct Case {
    const char* name;
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"raw", "createraw -hs 4608 -us 512 -c huff -i '" + dir_ + "/src.raw'", "CHD has no CD track metadata"},
      {"small", "createraw -hs 1024 -us 512 -c huff -i '" + dir_ + "/src.raw'", "CHD hunk smaller than one CD frame"},
      {"cd", "createcd -c huff -i '" + cue + "'", "chd_open: unsupported compression format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name + ".chd";
    run(chdman() + " " + c.command + " -f -o '" + path + "'");
    std::string error;
    // With the codec we read, the raw images fail on their layout and the CD image opens.
    std::unique_ptr<Disc> disc = gdrom::open_disc(path, error);
    if (std::string(c.name) == "cd") {
      EXPECT_NE(disc, nullptr) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // The first codec slot is at header offset 16. The assertion makes sure chdman really put
    // Huffman there before the slot is overwritten.
    Bytes file = read_file(path);
    ASSERT_EQ(get_be(file, 16, 4), CHD_CODEC_HUFFMAN);
    put_be(file, 16, CHD_CODEC_AVHUFF, 4);
    error.clear();
    // Goes to a second file name because `disc` may still have the chdman image open.
    EXPECT_EQ(open("renamed.chd", file, error), nullptr);
    EXPECT_EQ(error, c.error);
    // The same file at the CHD level: a plain open refuses it, while CHD_OPEN_DEFER_CODECS gives a
    // usable handle and header. The codec error is then available from chd_codec_error and comes
    // back from the first hunk read. This is what lets the disc loader check layout and metadata
    // first.
    chd_file* f = nullptr;
    EXPECT_EQ(chd_open_file(dir_ + "/renamed.chd", CHD_OPEN_READ, nullptr, &f), CHDERR_UNSUPPORTED_FORMAT);
    ASSERT_EQ(chd_open_file(dir_ + "/renamed.chd", CHD_OPEN_READ | CHD_OPEN_DEFER_CODECS, nullptr, &f), CHDERR_NONE);
    EXPECT_EQ(chd_codec_error(f), CHDERR_UNSUPPORTED_FORMAT);
    Bytes hunk(chd_get_header(f)->hunkbytes);
    EXPECT_EQ(chd_read(f, 0, hunk.data()), CHDERR_UNSUPPORTED_FORMAT);
    chd_close(f);
  }
}

// A FIFO named like an image would block its open forever: it is refused at once, as a disc and as a
// CHD (a parent is opened the same way). The open runs in a child with an alarm, so a regression fails
// instead of hanging the run.
TEST_F(ChdDiscTest, FifoIsRefusedWithoutBlocking) {
  const std::string fifo = dir_ + "/f.chd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string disc_error;
  // The verdict is the child's return value, since a failed EXPECT inside a child process would
  // not reach the test in the parent. A status of SIGALRM + 128 means the alarm ended it.
  const int status = run_with_alarm(5, [&] {
    std::string error;
    const bool refused = gdrom::open_disc(fifo, error) == nullptr &&
                         error == "cannot open " + fifo + " (not a regular file)";
    chd_file* f = nullptr;
    const bool chd_refused = chd_open_file(fifo, CHD_OPEN_READ, nullptr, &f) == CHDERR_INVALID_FILE && !f;
    return refused && chd_refused ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << (status == SIGALRM + 128 ? "the open blocked" : "not refused as expected");
}

// A hunk that fails its check must not leave the previous hunk's number cached over the buffer it has
// overwritten.
TEST_F(ChdDiscTest, FailedHunkReadDoesNotPoisonTheCache) {
  // One frame per hunk, hunk h filled with the byte h; hunk 5 damaged.
  const Bytes file = build_chd(std::vector<Hunk>(12, Hunk{kMapUncompressed, 0}),
                               [](Bytes& b) { b[kFirstOffset + 5 * kHunkBytes + 100] ^= 1; }, 0, kFirstOffset,
                               "TRACK:1 TYPE:MODE1_RAW FRAMES:12");
  std::string error;
  std::unique_ptr<Disc> disc = open("bad.chd", file, error);
  ASSERT_NE(disc, nullptr) << error;
  uint8_t out[kCdSectorBytes];
  // Loads hunk 0 into the cache, so that the failing read of hunk 5 has something to displace.
  ASSERT_TRUE(disc->read_sector(0, out));
  EXPECT_FALSE(disc->read_sector(5, out));
  // If hunk 0 still counted as cached, this read would return what hunk 5 left in the buffer,
  // bytes of value 5, and would still report success. Hence the check of the content and not just
  // of the result.
  ASSERT_TRUE(disc->read_sector(0, out));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2351], 0);
  ASSERT_TRUE(disc->read_sector(6, out));
  EXPECT_EQ(out[0], 6);
}

// The same disc through its sheet and through the CHD chdman makes of it: equal track tables, equal
// sectors at every LBA, and the same file read from the ISO9660 file system that genisoimage wrote.
TEST_F(ChdDiscTest, SameDiscAsItsSheet) {
  run("mkdir -p '" + dir_ + "/iso'");
  Bytes boot(300000);
  // i * 31 repeats every 256 bytes, so without the i >> 11 term all 2,048-byte sectors would look
  // alike and a read from the wrong sector could pass. The length, 300,000, is no multiple of
  // 2,048: the last of 147 sectors holds 992 bytes.
  for (size_t i = 0; i < boot.size(); ++i) boot[i] = uint8_t(i * 31 + (i >> 11));
  write_file(dir_ + "/iso/BKDC.BIN", boot);
  run(std::string(GENISOIMAGE) + " -quiet -V CHDTEST -o '" + dir_ + "/data.iso' '" + dir_ + "/iso'");
  const Bytes iso = read_file(dir_ + "/data.iso");
  const uint32_t iso_sectors = uint32_t(iso.size() / 2048);
  // The CUE sheet gets the image as raw mode-1 sectors: the CUE loader counts every file in 2,352-byte
  // sectors.
  Bytes raw(size_t(iso_sectors) * kCdSectorBytes);
  Rng rng{1};
  for (uint32_t lba = 0; lba < iso_sectors; ++lba) {
    uint8_t* s = &raw[size_t(lba) * kCdSectorBytes];
    // The order matters: the sector is built first, the ISO data then replaces its user data at
    // byte 16, and the error correction codes, which cover that data, are generated last.
    make_raw_sector(s, lba, 1, rng);
    std::memcpy(s + 16, &iso[size_t(lba) * 2048], 2048);
    cd_ecc_generate(s);
  }
  write_file(dir_ + "/data.bin", raw);
  // Two seconds of 16-bit stereo at 44,100 Hz are 352,800 bytes, exactly 150 sectors of 2,352, so
  // no partial sector has to be padded.
  run(std::string(SOX) + " -n -r 44100 -b 16 -c 2 -e signed-integer -L -t raw '" + dir_ +
      "/audio.raw' synth 2.0 sine 440 sine 661 gain -6");
  write_file(dir_ + "/hd.bin", data_track(120, 45000, 61).data);
  write_text(dir_ + "/cd.cue",
             "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
             "FILE \"audio.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  // Rounds iso_sectors + 10 up to a multiple of 4, which leaves 10 to 13 LBAs without a track
  // after the ISO. For example, 325 sectors give 338 / 4 * 4 = 336.
  const uint32_t audio_lba = (iso_sectors + 10 + 3) / 4 * 4;
  write_text(dir_ + "/gd.gdi", "3\n1 0 4 2048 data.iso 0\n2 " + std::to_string(audio_lba) +
                                   " 0 2352 audio.raw 0\n3 45000 4 2352 hd.bin 0\n");

  for (const char* sheet : {"cd.cue", "gd.gdi"}) {
    SCOPED_TRACE(sheet);
    const std::string chd_path = dir_ + "/" + sheet + ".chd";
    run(chdman() + " createcd -f -i '" + dir_ + "/" + sheet + "' -o '" + chd_path + "'");
    std::string error;
    std::unique_ptr<Disc> from_sheet = gdrom::open_disc(dir_ + "/" + sheet, error);
    ASSERT_NE(from_sheet, nullptr) << error;
    std::unique_ptr<Disc> from_chd = gdrom::open_disc(chd_path, error);
    ASSERT_NE(from_chd, nullptr) << error;
    EXPECT_EQ(from_chd->type, from_sheet->type);
    ASSERT_EQ(from_chd->tracks.size(), from_sheet->tracks.size());
    for (size_t i = 0; i < from_chd->tracks.size(); ++i) {
      const TrackRecord &a = from_chd->tracks[i], &b = from_sheet->tracks[i];
      EXPECT_EQ(a.number, b.number);
      EXPECT_EQ(a.start, b.start);
      EXPECT_EQ(a.frames, b.frames);
      EXPECT_EQ(a.sector_size, b.sector_size);
      EXPECT_EQ(a.is_data, b.is_data);
    }
    // Walks the gaps too, where both discs must refuse the read. The buffers are zeroed for each
    // LBA so that whole buffers can be compared even after a refused read or a 2,048-byte sector,
    // which leaves the tail unwritten.
    for (uint32_t lba = 0; lba < from_sheet->end_lba(); ++lba) {
      uint8_t x[kCdSectorBytes] = {}, y[kCdSectorBytes] = {};
      const bool in_sheet = from_sheet->read_sector(lba, y);
      ASSERT_EQ(from_chd->read_sector(lba, x), in_sheet) << lba;
      ASSERT_EQ(0, std::memcmp(x, y, sizeof x)) << lba;
    }
    uint8_t toc_chd[408], toc_sheet[408];
    for (uint32_t area : {0u, 1u}) {
      from_chd->build_toc(area, toc_chd);
      from_sheet->build_toc(area, toc_sheet);
      EXPECT_EQ(0, std::memcmp(toc_chd, toc_sheet, sizeof toc_chd)) << "area " << area;
    }
    // In the CUE disc the ISO image is the boot track. The GDI disc boots from hd.bin at LBA
    // 45000, which is generated sector data and not the genisoimage file system.
    if (std::string(sheet) == "cd.cue") {
      std::vector<uint8_t> file;
      ASSERT_TRUE(from_chd->read_boot_file("BKDC.BIN", file));
      EXPECT_TRUE(file == boot);
    }
  }
}

// Bounded random metadata: texts built from the keys and values the loader knows, plus junk. Opening
// either succeeds or names the fault; reads near every track's ends return a sector or false.
TEST_F(ChdDiscTest, RandomMetadata) {
  const char* keys[] = {"TRACK", "TYPE", "FRAMES", "PAD", "PREGAP", "PGTYPE", "POSTGAP", "track", "X"};
  const char* values[] = {"0", "1", "2", "7", "45000", "4294967295", "4294967296", "-3", "", "AUDIO", "MODE1_RAW",
                          "VAUDIO", "V", "12abc", "\x01", "99999999999999999999"};
  // The fixed seed gives the same sequence of random numbers on each run, so a failure can be
  // repeated.
  Rng rng{77};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<uint32_t, std::string>> meta;
    const uint32_t tags[] = {CHT2, GDROM_TRACK_METADATA_TAG, CDROM_TRACK_METADATA_TAG, chd_make_tag('A', 'B', 'C', 'D')};
    const uint32_t entries = rng.next() % 5;
    for (uint32_t e = 0; e < entries; ++e) {
      std::string text;
      for (uint32_t t = rng.next() % 8; t > 0; --t) {
        // The moduli 9 and 16 are the lengths of the two arrays above and must change with them.
        // One pair in eight, on average, loses its colon.
        text += std::string(keys[rng.next() % 9]) + (rng.next() % 8 ? ":" : "") + values[rng.next() % 16];
        text += rng.next() % 6 ? " " : "\t";
      }
      meta.push_back({tags[rng.next() % 4], text});
    }
    std::string error;
    std::unique_ptr<Disc> disc = open("r.chd", make_chd(24, meta), error);
    // A refused image is a valid outcome, but it has to come with a message.
    if (!disc) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    uint8_t out[kCdSectorBytes];
    for (const TrackRecord& t : disc->tracks) {
      // 23 and 24 lie on either side of the end of a 24-frame image, and the last two values on
      // either side of the track's own end. With no frames, t.frames - 1 wraps to 4294967295, so
      // the sum may wrap as well. The results are ignored: the calls have to return without
      // crashing.
      for (uint32_t k : {0u, 1u, 23u, 24u, t.frames - 1, t.frames}) (void)disc->read_sector(t.start + k, out);
    }
    uint8_t toc[408];
    // The table of contents is built from whatever tracks the random texts produced. Its content
    // is not compared.
    disc->build_toc(0, toc);
    disc->build_toc(1, toc);
  }
}

}  // namespace
}  // namespace vorda::chd::test
