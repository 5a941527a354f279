// CD audio end to end: a sox-made audio track on a GDI, started, paused,
// repeated and stopped through the GD-ROM drive, reaches the sound chip's
// output samples, sample for sample.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aica/aica.hpp"
#include "tests/gdrom/support.hpp"
#include "tests/hle/support.hpp"

namespace vorda::hle {
namespace {

namespace fs = std::filesystem;
using gdrom::test::quote;
using gdrom::test::ScratchDir;

constexpr uint32_t kSectors = 12;
constexpr uint32_t kFrames = kSectors * 588;  // stereo samples in the track

using Frame = std::pair<int16_t, int16_t>;

struct CdConsole : test::Console {
  aica::Aica aica{sys->scheduler, sys->holly_intc, sys->memory};
  std::vector<Frame> out;

  CdConsole() {
    aica.sink = [this](int16_t l, int16_t r) { out.push_back({l, r}); };
    aica.set_reg16(0x2800, 15);      // MVOL 15
    aica.set_reg16(0x2040, 0x0F1F);  // CD left: full level, right pan 15 = left only
    aica.set_reg16(0x2044, 0x0F0F);  // CD right: full level, left pan 15 = right only
  }
  // A drive command through the system call, run to completion.
  void command(uint32_t cmd, std::vector<uint32_t> params) {
    const uint32_t id = send(cmd, params);
    call(2);
    ASSERT_EQ(call(1, id, 0), 2u) << cmd;
  }
  // Runs n more sample ticks, leaving the samples in `out`.
  void ticks(size_t n) {
    const uint64_t next = sys->scheduler.deadlines[uint32_t(aica.sample_event)];
    sys->scheduler.advance_to(next + (n - 1) * aica::kSamplePeriod);
    if (cpu().cycles < sys->scheduler.now) cpu().cycles = sys->scheduler.now;
  }
  // Mixes n more samples and returns them.
  std::vector<Frame> samples(size_t n) {
    out.clear();
    const uint64_t now = sys->scheduler.now;
    const uint64_t next = sys->scheduler.deadlines[uint32_t(aica.sample_event)];
    sys->scheduler.advance_to(next + (n - 1) * aica::kSamplePeriod);
    if (cpu().cycles < sys->scheduler.now) cpu().cycles = sys->scheduler.now;
    EXPECT_EQ(out.size(), n) << "from " << now;
    return out;
  }
};

class CddaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(SOX).empty()) GTEST_SKIP() << "sox is needed";
    gdrom::test::write_file(dir / "t1.bin", gdrom::test::to_raw(gdrom::test::pattern(2048 * 300, 1), 0));
    gdrom::test::run(std::string(SOX) + " -q -r 44100 -c 2 -n -b 16 -e signed-integer -t raw " +
                     quote(dir / "t2.raw") + " synth " + std::to_string(kFrames) +
                     "s sine 300 sine 1000 vol 0.8");
    const auto raw = gdrom::test::read_file(dir / "t2.raw");
    ASSERT_EQ(raw.size(), size_t{kFrames} * 4);
    for (size_t i = 0; i < raw.size(); i += 4)
      track.push_back({int16_t(raw[i] | raw[i + 1] << 8), int16_t(raw[i + 2] | raw[i + 3] << 8)});
    gdrom::test::write_text(dir / "disc.gdi", "2\n1 0 4 2352 t1.bin 0\n2 450 0 2352 t2.raw 0\n");
    std::string error;
    disc = gdrom::open_disc(dir / "disc.gdi", error);
    ASSERT_NE(disc, nullptr) << error;
    m.bios->disc = disc.get();
  }
  // The track's samples from frame `from`, n of them, wrapping at its end.
  std::vector<Frame> expected(size_t from, size_t n) const {
    std::vector<Frame> v;
    for (size_t i = 0; i < n; ++i) v.push_back(track[(from + i) % kFrames]);
    return v;
  }

  ScratchDir dir;
  std::unique_ptr<gdrom::Disc> disc;
  std::vector<Frame> track;
  CdConsole m;
};

TEST_F(CddaTest, ARepeatCountOfOnePlaysTheTrackTwiceThenStops) {
  testing::internal::CaptureStdout();
  m.command(20, {2, 0, 1, 0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CDDA: playing track 2 (12 sectors)\n");
  EXPECT_EQ(m.samples(2 * kFrames), expected(0, 2 * kFrames));
  EXPECT_EQ(cdda.track, nullptr) << "stopped at the end of the second pass";
  EXPECT_EQ(cdda.disc, nullptr);
  EXPECT_EQ(m.samples(100), std::vector<Frame>(100, Frame{0, 0}));
}

TEST_F(CddaTest, RepeatFifteenLoopsForever) {
  m.command(20, {2, 0, 15, 0});
  EXPECT_EQ(m.samples(3 * kFrames + 500), expected(0, 3 * kFrames + 500));
  EXPECT_NE(cdda.track, nullptr);
  EXPECT_EQ(cdda.repeat, 15u);
}

TEST_F(CddaTest, PauseKeepsThePlaceAndStopSilences) {
  m.command(20, {2, 0, 0, 0});
  EXPECT_EQ(m.samples(1000), expected(0, 1000));
  m.command(22, {});
  EXPECT_EQ(m.samples(300), std::vector<Frame>(300, Frame{0, 0}));
  m.command(23, {});
  EXPECT_EQ(m.samples(1000), expected(1000, 1000));
  m.command(21, {});
  EXPECT_EQ(m.samples(300), std::vector<Frame>(300, Frame{0, 0}));
  EXPECT_EQ(cdda.track, nullptr);
}

// Mixing in blocks, the samples held when a command comes are mixed before it.
TEST_F(CddaTest, BlocksHearEachCommandAtItsOwnSample) {
  m.aica.set_batch(aica::kMaxRun);
  m.command(20, {2, 0, 0, 0});
  m.ticks(1000);
  m.command(22, {});
  m.ticks(300);
  m.command(23, {});
  m.ticks(1001);
  m.command(21, {});
  m.ticks(300);
  m.aica.flush();
  std::vector<Frame> want = expected(0, 1000);
  want.resize(1300, Frame{0, 0});
  for (const Frame& f : expected(1000, 1001)) want.push_back(f);
  want.resize(2601, Frame{0, 0});
  EXPECT_EQ(m.out, want);
}

TEST_F(CddaTest, TheSamplesFeedTheDspInputAtAnyLevel) {
  m.aica.set_reg16(0x2040, 0);  // EFSDL 0: the direct outputs are silent
  m.aica.set_reg16(0x2044, 0);
  m.command(20, {2, 0, 0, 0});
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.samples(1)[0], Frame(0, 0)) << i;
    EXPECT_EQ(int16_t(m.aica.reg16(0x45C0)), track[i].first) << i;
    EXPECT_EQ(int16_t(m.aica.reg16(0x45C4)), track[i].second) << i;
    EXPECT_EQ(m.aica.reg16(0x45C2), 0u);
  }
}

TEST(CddaInput, AnUnreadableSectorStopsPlaybackWithALine) {
  test::Console c;
  aica::Aica aica{c.sys->scheduler, c.sys->holly_intc, c.sys->memory};
  test::TableDisc disc({{1, 0, 300, 2352, 1}, {2, 450, 4, 2352, 0}});
  disc.bad.insert(452);
  c.bios->disc = &disc;
  testing::internal::CaptureStdout();
  const uint32_t id = c.send(20, {2, 0, 15, 0});
  c.call(2);
  c.call(1, id, 0);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStderr();
  c.sys->scheduler.advance_to(c.sys->scheduler.now + 4 * 588 * aica::kSamplePeriod);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDDA: cannot read track 2 sector 452\n");
  EXPECT_EQ(cdda.track, nullptr);
  EXPECT_EQ(cdda.disc, nullptr);
  EXPECT_EQ(cdda.paused, 0);
}

}  // namespace
}  // namespace vorda::hle
