// CHD files written by chdman from generated CUE and GDI sources decode to exactly those sources, and
// their header and metadata match what chdman reports.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#include "chd/chd.hpp"
#include "tests/chd/chd_fixture.hpp"

namespace vorda::chd::test {
namespace {

struct Closer {
  void operator()(chd_file* f) const { chd_close(f); }
};
using ChdPtr = std::unique_ptr<chd_file, Closer>;

ChdPtr open_chd(const std::string& path, chd_file* parent = nullptr) {
  chd_file* f = nullptr;
  const chd_error err = chd_open_file(path, CHD_OPEN_READ, parent, &f);
  if (err != CHDERR_NONE) throw std::runtime_error(path + ": " + chd_error_string(err));
  return ChdPtr(f);
}

std::vector<SourceTrack> cue_tracks() {
  return {data_track(300, 0, 11), audio_track(200, 30, 0, 12), cooked_track(50, 13),
          audio_track(90, 0, 75, 14)};
}

// What `chdman info -v` reports: header fields and every metadata entry.
struct Info {
  std::map<std::string, std::string> fields;
  struct Meta {
    std::string tag;
    uint32_t index, length;
    std::string text;
  };
  std::vector<Meta> meta;
};

uint64_t number(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return std::stoull(s);
}

// Lines "Name:   value", and per entry "Metadata:     Tag='CHT2'  Index=0  Length=89 bytes" followed by a
// line with the text.
Info chdman_info(const std::string& path) {
  Info info;
  std::istringstream in(run(chdman() + " info -v -i '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || line[0] == ' ') continue;
    const std::string key = line.substr(0, colon);
    const size_t value_at = line.find_first_not_of(' ', colon + 1);
    const std::string value = value_at == std::string::npos ? "" : line.substr(value_at);
    if (key != "Metadata") {
      info.fields[key] = value;
      continue;
    }
    const size_t tag = value.find("Tag='"), index = value.find("Index="), length = value.find("Length=");
    if (tag == std::string::npos || index == std::string::npos || length == std::string::npos)
      throw std::runtime_error("unexpected line: " + line);
    std::string text;
    std::getline(in, text);
    text = text.substr(text.find_first_not_of(' '));
    info.meta.push_back({value.substr(tag + 5, 4), uint32_t(std::stoul(value.substr(index + 6))),
                         uint32_t(number(value.substr(length + 7, value.find(' ', length) - length - 7))), text});
  }
  return info;
}

std::string tag_text(uint32_t tag) {
  return {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

// Header and metadata equal chdman's report; returns the metadata texts in chain order.
std::vector<std::string> check_against_info(chd_file* chd, const std::string& path) {
  const Info info = chdman_info(path);
  const chd_header* h = chd_get_header(chd);
  EXPECT_EQ(h->version, number(info.fields.at("File Version")));
  EXPECT_EQ(h->logicalbytes, number(info.fields.at("Logical size")));
  EXPECT_EQ(h->hunkbytes, number(info.fields.at("Hunk Size")));
  EXPECT_EQ(h->totalhunks, number(info.fields.at("Total Hunks")));
  EXPECT_EQ(h->unitbytes, number(info.fields.at("Unit Size")));
  EXPECT_EQ(h->unitcount, number(info.fields.at("Total Units")));
  if (info.fields.count("Data SHA1")) {
    EXPECT_EQ(hex(h->rawsha1, 20), info.fields.at("Data SHA1"));
  }
  if (info.fields.count("SHA1")) {
    EXPECT_EQ(hex(h->sha1, 20), info.fields.at("SHA1"));
  }

  std::vector<std::string> texts;
  EXPECT_FALSE(info.meta.empty());
  for (size_t i = 0; i < info.meta.size(); ++i) {
    char buf[512] = {};
    uint32_t len = 0, tag = 0;
    uint8_t flags = 0;
    // Every entry by its position in the chain (wildcard tag), then by its own tag and index.
    EXPECT_EQ(chd_get_metadata(chd, CHDMETATAG_WILDCARD, uint32_t(i), buf, 511, &len, &tag, &flags), CHDERR_NONE)
        << i;
    EXPECT_EQ(tag_text(tag), info.meta[i].tag);
    EXPECT_EQ(len, info.meta[i].length);
    EXPECT_EQ(flags, 1);
    char again[512] = {};
    uint32_t len2 = 0;
    EXPECT_EQ(chd_get_metadata(chd, tag, info.meta[i].index, again, 511, &len2, nullptr, nullptr), CHDERR_NONE);
    EXPECT_EQ(std::string(buf, len), std::string(again, len2));
    // chdman prints the terminating NUL as a dot.
    std::string shown(buf, std::min<uint32_t>(len, 511));
    for (char& c : shown)
      if (c == '\0') c = '.';
    EXPECT_EQ(shown, info.meta[i].text);
    texts.push_back(std::string(buf, strnlen(buf, 511)));
  }
  EXPECT_EQ(chd_get_metadata(chd, CHDMETATAG_WILDCARD, uint32_t(info.meta.size()), nullptr, 0, nullptr, nullptr,
                             nullptr),
            CHDERR_METADATA_NOT_FOUND);
  return texts;
}

class ChdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(temp_dir("chd"));
    tracks_ = new std::vector<SourceTrack>(cue_tracks());
    cue_ = new std::string(write_cue(*dir_, "disc", *tracks_));
  }
  static void TearDownTestSuite() {
    run("rm -rf '" + *dir_ + "'");
    delete dir_;
    delete tracks_;
    delete cue_;
  }
  static std::string create(const std::string& name, const std::string& options) {
    const std::string out = *dir_ + "/" + name + ".chd";
    run(chdman() + " createcd -f -i '" + *cue_ + "' -o '" + out + "' " + options);
    return out;
  }

  static std::string* dir_;
  static std::vector<SourceTrack>* tracks_;
  static std::string* cue_;
};
std::string* ChdTest::dir_;
std::vector<SourceTrack>* ChdTest::tracks_;
std::string* ChdTest::cue_;

struct Variant {
  const char* name;
  const char* codecs;  // chdman -c argument, empty for its default mix
  uint32_t hunk_bytes; // 0 for chdman's default
};

class ChdVariant : public ChdTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(ChdVariant, DecodesToTheSourcesAndMatchesChdmanInfo) {
  const Variant v = GetParam();
  std::string options;
  if (*v.codecs) options += std::string(" -c ") + v.codecs;
  if (v.hunk_bytes) options += " -hs " + std::to_string(v.hunk_bytes);
  const std::string path = create(v.name, options);
  ChdPtr chd = open_chd(path);
  const chd_header* h = chd_get_header(chd.get());
  EXPECT_EQ(h->hunkbytes, v.hunk_bytes ? v.hunk_bytes : 19584u);
  EXPECT_EQ(h->unitbytes, kCdFrameBytes);

  const Bytes expected = expected_logical(*tracks_);
  const Bytes got = read_all(chd.get());
  ASSERT_EQ(got.size(), expected.size());
  for (size_t f = 0; f < got.size() / kCdFrameBytes; ++f)
    ASSERT_EQ(0, std::memcmp(&got[f * kCdFrameBytes], &expected[f * kCdFrameBytes], kCdFrameBytes)) << "frame " << f;

  const std::vector<std::string> meta = check_against_info(chd.get(), path);
  ASSERT_EQ(meta.size(), 4u);
  EXPECT_EQ(meta[0], "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:300 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");
  EXPECT_EQ(meta[1], "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:200 PREGAP:30 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0");
  EXPECT_EQ(meta[2], "TRACK:3 TYPE:MODE1 SUBTYPE:NONE FRAMES:50 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");
  EXPECT_EQ(meta[3], "TRACK:4 TYPE:AUDIO SUBTYPE:NONE FRAMES:90 PREGAP:75 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");

  // Compressed files carry the SHA-1 of their logical data; chdman leaves it zero in uncompressed ones.
  if (h->compression[0] != 0) {
    EXPECT_EQ(hex(h->rawsha1, 20), sha1_hex(*dir_, got));
  }
  // The hunks past the logical end decode as zeros.
  Bytes last(h->hunkbytes);
  ASSERT_EQ(chd_read(chd.get(), h->totalhunks - 1, last.data()), CHDERR_NONE);
  const size_t used = size_t(h->logicalbytes - uint64_t(h->totalhunks - 1) * h->hunkbytes);
  for (size_t i = used; i < last.size(); ++i) ASSERT_EQ(last[i], 0) << i;
  EXPECT_EQ(chd_read(chd.get(), h->totalhunks, last.data()), CHDERR_HUNK_OUT_OF_RANGE);
}

// Every CD codec chdman writes, its default mix, whole-hunk codecs and no compression, at several hunk
// sizes (8 frames is the default; 27 frames and more need a 3-byte length field).
INSTANTIATE_TEST_SUITE_P(
    Codecs, ChdVariant,
    ::testing::Values(Variant{"default", "", 0}, Variant{"default_1", "", 2448}, Variant{"default_4", "", 9792},
                      Variant{"default_27", "", 66096}, Variant{"default_40", "", 97920},
                      Variant{"none", "none", 0}, Variant{"none_27", "none", 66096},
                      Variant{"cdzl", "cdzl", 0}, Variant{"cdzl_1", "cdzl", 2448}, Variant{"cdzl_27", "cdzl", 66096},
                      Variant{"cdlz", "cdlz", 0}, Variant{"cdlz_4", "cdlz", 9792}, Variant{"cdlz_27", "cdlz", 66096},
                      Variant{"cdfl", "cdfl", 0}, Variant{"cdfl_1", "cdfl", 2448}, Variant{"cdfl_27", "cdfl", 66096},
                      Variant{"cdfl_cdzl", "cdfl,cdzl", 0}, Variant{"all", "cdzl,cdlz,cdfl,zlib", 9792},
                      Variant{"zlib", "zlib", 0}, Variant{"lzma", "lzma", 66096}, Variant{"huff", "huff", 0},
                      Variant{"flac", "flac", 0}, Variant{"huff_flac_27", "huff,flac", 66096}),
    [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

// A GD-ROM image from a GDI sheet: the high-density track at LBA 45,000, CHGD metadata with PAD frames
// filling the gap, and mostly self references for the zero gap.
TEST_F(ChdTest, GdiImageWithHighDensityArea) {
  std::vector<SourceTrack> tracks = {data_track(300, 0, 21), audio_track(150, 0, 0, 22), data_track(400, 45000, 23)};
  for (size_t i = 0; i < tracks.size(); ++i)
    write_file(*dir_ + "/gd_t" + std::to_string(i + 1) + ".bin", tracks[i].data);
  write_text(*dir_ + "/gd.gdi", "3\n1 0 4 2352 gd_t1.bin 0\n2 450 0 2352 gd_t2.bin 0\n3 45000 4 2352 gd_t3.bin 0\n");
  const std::string path = *dir_ + "/gd.chd";
  run(chdman() + " createcd -f -i '" + *dir_ + "/gd.gdi' -o '" + path + "'");
  ChdPtr chd = open_chd(path);
  const Bytes expected = expected_logical(tracks, {150, 45000 - 450 - 150, 0});
  const Bytes got = read_all(chd.get());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  const std::vector<std::string> meta = check_against_info(chd.get(), path);
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta[0], "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PAD:150 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");
  EXPECT_EQ(meta[1], "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:44550 PAD:44400 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");
  EXPECT_EQ(meta[2], "TRACK:3 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:400 PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");
  EXPECT_EQ(hex(chd_get_header(chd.get())->rawsha1, 20), sha1_hex(*dir_, got));
}

// A child CHD stores only what differs from its parent; the rest is copied from the parent, also when
// the child's data lies shifted by one frame against the parent's hunks.
TEST_F(ChdTest, ChildReadsThroughItsParent) {
  const std::string parent_path = create("parent", "");
  struct Case {
    const char* name;
    std::vector<SourceTrack> tracks;
  };
  std::vector<Case> cases;
  {
    std::vector<SourceTrack> changed = *tracks_;
    changed[0].data[2352 * 100 + 500] ^= 0xFF;  // one sector differs
    cases.push_back({"changed", changed});
  }
  {
    std::vector<SourceTrack> shifted = *tracks_;
    shifted[0].data.insert(shifted[0].data.begin(), shifted[0].data.begin(), shifted[0].data.begin() + 2352);
    cases.push_back({"shifted", shifted});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cue = write_cue(*dir_, c.name, c.tracks);
    const std::string child_path = *dir_ + "/" + c.name + ".chd";
    run(chdman() + " createcd -f -i '" + cue + "' -o '" + child_path + "' -op '" + parent_path + "'");
    ChdPtr parent = open_chd(parent_path);
    ChdPtr child = open_chd(child_path, parent.get());
    EXPECT_TRUE(read_all(child.get()) == expected_logical(c.tracks));

    chd_file* f = nullptr;
    EXPECT_EQ(chd_open_file(child_path, CHD_OPEN_READ, nullptr, &f), CHDERR_REQUIRES_PARENT);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(chd_open_file(child_path, CHD_OPEN_READ, child.get(), &f), CHDERR_INVALID_PARENT);
  }
}

// chdman leaves out sync and parity only of sectors whose parity it finds correct, so a file of sectors
// with our parity must come out much smaller than one of the same sectors with one parity byte broken.
// Reading it back then shows that the left-out bytes are rebuilt exactly.
TEST_F(ChdTest, ParityOfEverySectorModeIsLeftOutAndRebuilt) {
  for (uint8_t mode : {uint8_t(1), uint8_t(2), uint8_t(0x41)}) {
    SCOPED_TRACE(int(mode));
    SourceTrack good{"MODE1/2352", 2352, 0, 0, Bytes(size_t(200) * 2352)};
    Rng rng{mode};
    for (uint32_t f = 0; f < 200; ++f) make_raw_sector(&good.data[size_t(f) * 2352], f, mode, rng);
    SourceTrack bad = good;
    for (uint32_t f = 0; f < 200; ++f) bad.data[size_t(f) * 2352 + 0x8C8 + f % 104] ^= 0x01;
    uint64_t sizes[2];
    for (int i = 0; i < 2; ++i) {
      const std::string name = std::string(i ? "bad" : "good") + std::to_string(mode);
      const std::vector<SourceTrack> tracks = {i ? bad : good};
      const std::string chd_path = *dir_ + "/" + name + ".chd";
      run(chdman() + " createcd -f -c cdzl -i '" + write_cue(*dir_, name, tracks) + "' -o '" + chd_path + "'");
      sizes[i] = read_file(chd_path).size();
      ChdPtr chd = open_chd(chd_path);
      EXPECT_TRUE(read_all(chd.get()) == expected_logical(tracks));
    }
    EXPECT_GT(sizes[1], sizes[0] + 200 * 250);
  }
}

// The hunk count `chdman info -v` gives a codec, from its lines "    21    52.5%  Huffman".
uint64_t hunks_using(const std::string& info, const std::string& codec) {
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string count, percent, name;
    if (words >> count >> percent >> name && name == codec && !percent.empty() && percent.back() == '%')
      return number(count);
  }
  return 0;
}

// The general codecs on a layout that is no CD: raw images of 512-byte units whose hunks hold text,
// zeros, 16-bit stereo sound (both byte orders) and noise, so that each codec has hunks it wins.
TEST_F(ChdTest, RawImagesWithGeneralCodecsDecodeToTheirSource) {
  Rng rng{77};
  Bytes source;
  for (int hunk = 0; hunk < 48; ++hunk) {
    Bytes b(8192);
    switch (hunk % 5) {
      case 0:
        for (uint8_t& c : b) c = uint8_t(" etaoinshrdlu\n"[rng.next() % 14]);
        break;
      case 1: break;  // zeros
      case 2:
      case 3:
        for (size_t i = 0; i < b.size() / 4; ++i) {
          const double t = double(hunk * 2048 + int(i));
          const int16_t l = int16_t(9000 * std::sin(t / 11.0) + int(rng.next() % 64));
          const int16_t r = int16_t(7000 * std::sin(t / 17.0));
          const bool big = hunk % 5 == 3;
          for (int ch = 0; ch < 2; ++ch) {
            const uint16_t v = uint16_t(ch ? r : l);
            b[i * 4 + size_t(ch) * 2] = uint8_t(big ? v >> 8 : v);
            b[i * 4 + size_t(ch) * 2 + 1] = uint8_t(big ? v : v >> 8);
          }
        }
        break;
      default:
        for (uint8_t& c : b) c = uint8_t(rng.next());
        break;
    }
    source.insert(source.end(), b.begin(), b.end());
  }
  source.resize(source.size() - 1536);  // the last hunk only partly used
  const std::string raw = *dir_ + "/general.raw";
  write_file(raw, source);

  struct Case {
    const char* codecs;
    std::vector<const char*> used;  // codec names chdman's info must count hunks for
  };
  const Case cases[] = {
      {"huff", {"Huffman"}},
      {"flac", {"FLAC"}},
      {"huff,flac,zlib", {"Huffman", "FLAC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codecs);
    const std::string path = *dir_ + "/general_" + std::to_string(&c - cases) + ".chd";
    run(chdman() + " createraw -f -hs 8192 -us 512 -c " + c.codecs + " -i '" + raw + "' -o '" + path + "'");
    const std::string info = run(chdman() + " info -v -i '" + path + "'");
    for (const char* name : c.used) EXPECT_GT(hunks_using(info, name), 0u) << info;
    ChdPtr chd = open_chd(path);
    const chd_header* h = chd_get_header(chd.get());
    EXPECT_EQ(h->unitbytes, 512u);
    const Bytes got = read_all(chd.get());
    ASSERT_EQ(got.size(), source.size());
    for (size_t u = 0; u < got.size() / 512; ++u)
      ASSERT_EQ(0, std::memcmp(&got[u * 512], &source[u * 512], 512)) << "unit " << u;
    EXPECT_EQ(hex(h->rawsha1, 20), sha1_hex(*dir_, got));
  }
}

TEST_F(ChdTest, OpenFailuresHaveErrorTexts) {
  chd_file* f = nullptr;
  EXPECT_EQ(chd_open_file(*dir_ + "/missing.chd", CHD_OPEN_READ, nullptr, &f), CHDERR_FILE_NOT_FOUND);
  EXPECT_STREQ(chd_error_string(CHDERR_FILE_NOT_FOUND), "file not found");
  EXPECT_EQ(chd_open_file(*cue_, CHD_OPEN_READ, nullptr, &f), CHDERR_INVALID_FILE);
  EXPECT_EQ(f, nullptr);
  const std::string path = create("modes", "");
  EXPECT_EQ(chd_open_file(path, 2, nullptr, &f), CHDERR_FILE_NOT_WRITEABLE);
  for (int e = CHDERR_NONE; e <= CHDERR_FILE_NOT_WRITEABLE; ++e) EXPECT_STRNE(chd_error_string(chd_error(e)), "");
}

}  // namespace
}  // namespace vorda::chd::test
