// tests/hle/guest/disc_read.c on the real System: guest code finds a file in
// the ISO9660 directory of a disc and reads it through GD-ROM commands alone,
// from a GDI and from a CHD that chdman made of it; the SHA-1 it prints is
// sha1sum's of the source file.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gdrom/iso9660.hpp"
#include "tests/gdrom/support.hpp"
#include "tests/hle/guest_run.hpp"

namespace vorda::hle {
namespace {

namespace fs = std::filesystem;
using gdrom::test::quote;
using gdrom::test::ScratchDir;

constexpr uint32_t kFileBytes = 150001;  // 74 sectors: six reads of 12, one of 2

std::string hex8(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

class DiscReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(GENISOIMAGE).empty() || std::string(SOX).empty() || std::string(CHDMAN).empty())
      GTEST_SKIP() << "genisoimage, sox and chdman are needed";
    const fs::path src = dir / "src";
    gdrom::test::write_file(src / "README.TXT", gdrom::test::pattern(3000, 8));
    gdrom::test::write_file(src / "SUB" / "DEEP.BIN", gdrom::test::pattern(5000, 9));
    gdrom::test::write_file(src / "DATA.BIN", gdrom::test::pattern(kFileBytes, 7));
    gdrom::test::write_file(src / "ZZZ.BIN", gdrom::test::pattern(4096, 10));
    const auto iso = gdrom::test::make_iso(src, dir / "area1.iso", "-C 0,45000");
    gdrom::test::write_file(dir / "t3.bin", gdrom::test::to_raw(iso, 45000));
    gdrom::test::write_file(dir / "t1.bin", gdrom::test::to_raw(gdrom::test::pattern(2048 * 300, 1), 0));
    gdrom::test::run(std::string(SOX) + " -q -r 44100 -c 2 -n -b 16 -e signed-integer -t raw " +
                     quote(dir / "t2.raw") + " synth 88200s sine 440 vol 0.5");
    gdrom::test::write_text(dir / "disc.gdi",
                            "3\n1 0 4 2352 t1.bin 0\n2 450 0 2352 t2.raw 0\n3 45000 4 2352 t3.bin 0\n");
    gdrom::test::run(std::string(CHDMAN) + " createcd -f -i " + quote(dir / "disc.gdi") + " -o " +
                     quote(dir / "disc.chd") + " >/dev/null 2>&1");
    sha1 = gdrom::test::capture("sha1sum " + quote(src / "DATA.BIN")).substr(0, 40);
    ASSERT_EQ(sha1.size(), 40u);
  }

  ScratchDir dir;
  std::string sha1;
};

TEST_F(DiscReadTest, GuestFindsAndReadsAFileFromGdiAndChd) {
  for (const char* image : {"disc.gdi", "disc.chd"}) {
    std::string error;
    auto disc = gdrom::open_disc(dir / image, error);
    ASSERT_NE(disc, nullptr) << error;
    std::vector<gdrom::IsoEntry> entries;
    ASSERT_TRUE(gdrom::list_iso9660(*disc, entries));
    const gdrom::IsoEntry* file = nullptr;
    for (const auto& e : entries)
      if (e.path == "DATA.BIN" || e.path == "/DATA.BIN") file = &e;
    ASSERT_NE(file, nullptr);

    uint64_t cycles[2] = {};
    for (bool interpreted : {true, false}) {
      const std::string what = std::string(image) + (interpreted ? ", interpreted" : ", translated");
      test::GuestMachine m(DISC_READ_ELF);
      m.bios->disc = disc.get();
      // Every transfer step: its deadline and the sectors it moved.
      std::vector<std::pair<uint64_t, uint32_t>> steps;
      auto& event = m.sys->scheduler.events[uint32_t(m.bios->event)];
      event.callback = [&, step = event.callback](uint64_t now, uint64_t late) {
        const uint32_t before = m.bios->remaining;
        step(now, late);
        steps.push_back({now - late, before - m.bios->remaining});
      };
      const test::GuestRun r = m.run(interpreted);
      EXPECT_EQ(r.r0, 0u) << what << "\n" << r.text;
      std::istringstream lines(r.text);
      std::vector<std::string> got;
      for (std::string line; std::getline(lines, line);) got.push_back(line);
      ASSERT_EQ(got.size(), 6u) << what << "\n" << r.text;
      EXPECT_EQ(got[0], "track fad=" + hex8(45000 + 150)) << what;
      EXPECT_EQ(got[2], "file lba=" + hex8(file->lba)) << what;
      EXPECT_EQ(got[3], "file size=" + hex8(kFileBytes)) << what;
      EXPECT_EQ(got[4], "reads=" + hex8(7)) << what;
      EXPECT_EQ(got[5], "sha1 " + sha1) << what;
      // The volume descriptor, one root directory sector and the file's 74.
      EXPECT_EQ(m.bios->sectors_read, 1u + 1u + 74u) << what;
      EXPECT_EQ(m.bios->counters.count("gdrom.read_miss"), 0u) << what;
      EXPECT_EQ(r.interpreted_runs > 0, interpreted) << what;
      // One sector each for the descriptor and the directory, then six reads
      // of 12 sectors (5 after 1,000,000 cycles, 5 after 1,000,000 more, 2
      // after 8,192) and the last 2 sectors.
      ASSERT_EQ(steps.size(), 2u + 6u * 3u + 1u) << what;
      EXPECT_EQ(steps[0].second, 1u);
      EXPECT_EQ(steps[1].second, 1u);
      for (size_t k = 0; k < 6; ++k) {
        const auto* s = &steps[2 + 3 * k];
        EXPECT_EQ(s[0].second, 5u) << what << " read " << k;
        EXPECT_EQ(s[1].second, 5u) << what << " read " << k;
        EXPECT_EQ(s[2].second, 2u) << what << " read " << k;
        EXPECT_EQ(s[1].first - s[0].first, 1000000u) << what << " read " << k;
        EXPECT_EQ(s[2].first - s[1].first, 8192u) << what << " read " << k;
      }
      EXPECT_EQ(steps.back().second, 2u);
      cycles[interpreted] = r.cycles;
    }
    EXPECT_EQ(cycles[0], cycles[1]) << image << ": the same guest time both ways";
  }
}

}  // namespace
}  // namespace vorda::hle
