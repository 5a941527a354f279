// Disc images made to cost a reader time (tests/chd/hostile_discs.py): each is refused, or read, with
// work that follows what a disc can hold rather than what the file claims.
#include <gtest/gtest.h>

#include "chd/chd.hpp"
#include "gdrom/disc.hpp"
#include "gdrom/iso9660.hpp"
#include "tests/chd/chd_fixture.hpp"

namespace vorda::chd::test {
namespace {

constexpr uint64_t kMaxDiscFrames = 1u << 20;

class HostileDisc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(temp_dir("hostile-disc"));
    run(std::string(PYTHON) + " '" + HOSTILE_DISCS + "' '" + *dir_ + "'");
  }
  static void TearDownTestSuite() {
    run("rm -rf '" + *dir_ + "'");
    delete dir_;
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }
  static std::string open_error(const std::string& file) {
    std::string error;
    EXPECT_EQ(gdrom::open_disc(file, error), nullptr) << file;
    return error;
  }
  static std::string* dir_;
};
std::string* HostileDisc::dir_;

// A map that claims millions of hunks is refused by the header's logical size: the message comes from
// before the map is read. At the largest size a disc can have the map is decoded, and its CRC fails.
TEST_F(HostileDisc, HunkCountsNoDiscHolds) {
  for (const char* name : {"map-100k.chd", "map-1m.chd"}) {
    chd_header h;
    ASSERT_EQ(chd_read_header(path(name), &h), CHDERR_NONE) << name;
    ASSERT_GT(h.totalhunks, 10000000u) << name;
    EXPECT_EQ(open_error(path(name)), "CHD claims " + std::to_string(h.logicalbytes / kCdFrameBytes) +
                                          " frames, more than a CD or GD-ROM holds: " + path(name));
  }
  EXPECT_EQ(open_error(path("map-at-limit.chd")), "chd_open: invalid file");
  // The reader alone, which knows no disc, decodes such maps by their runs and refuses them by the CRC.
  for (const char* name : {"map-1m.chd", "map-at-limit.chd"}) {
    chd_file* f = nullptr;
    EXPECT_EQ(chd_open_file(path(name), CHD_OPEN_READ, nullptr, &f), CHDERR_INVALID_FILE) << name;
  }

  // Its logical size moved to the limit, past it, and with hunks of less than a frame: only the first is
  // decoded.
  struct Case {
    const char* name;
    uint64_t logical;
    uint32_t hunk;
    std::string error;
  } cases[] = {
      {"exactly the limit", kMaxDiscFrames * kCdFrameBytes, kCdFrameBytes, "chd_open: invalid file"},
      {"one frame more", (kMaxDiscFrames + 1) * kCdFrameBytes, kCdFrameBytes,
       "CHD claims " + std::to_string(kMaxDiscFrames + 1) + " frames, more than a CD or GD-ROM holds: "},
      {"hunk of half a frame", kMaxDiscFrames * kCdFrameBytes, kCdFrameBytes / 2, "CHD hunk smaller than one CD frame"},
  };
  const Bytes base = read_file(path("map-at-limit.chd"));
  for (const Case& c : cases) {
    Bytes b = base;
    put_be(b, 32, c.logical, 8);
    put_be(b, 56, c.hunk, 4);
    put_be(b, 60, c.hunk, 4);
    write_file(path("patched.chd"), b);
    const std::string want = c.error.back() == ' ' ? c.error + path("patched.chd") : c.error;
    EXPECT_EQ(open_error(path("patched.chd")), want) << c.name;
  }
}

TEST_F(HostileDisc, TrackCountsNoDiscHolds) {
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {{"tracks-65535.chd", "CHD"}, {"tracks-1m.chd", "CHD"}, {"tracks-36000.gdi", "GDI"},
               {"tracks-18000.cue", "cue"}};
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(path(c.name)), std::string(c.prefix) + " lists more than 99 tracks: " + path(c.name));
  }
}

// The data track of the many-track image alone opens; its root directory of 128 MiB is walked to its end
// (65,536 sectors, all empty after the first), and the boot file is not in it.
TEST_F(HostileDisc, RootDirectoryOf128MiB) {
  std::string error;
  const std::unique_ptr<gdrom::Disc> disc = gdrom::open_disc(path("root-128m.chd"), error);
  ASSERT_NE(disc, nullptr) << error;
  ASSERT_EQ(disc->tracks.size(), 1u);
  std::vector<gdrom::IsoEntry> entries;
  EXPECT_TRUE(gdrom::list_iso9660(*disc, entries));
  EXPECT_TRUE(entries.empty());
  std::vector<uint8_t> file;
  EXPECT_FALSE(disc->read_boot_file("BKDC.BIN", file));
}

}  // namespace
}  // namespace vorda::chd::test
