// The live shell's arithmetic: render sizes, texture invalidation over page runs, pacing,
// display sync, the present-rate limiter, the unlocked line period, clamps and controller words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/live/rules.hpp"

namespace vorda::host::live {
namespace {

TEST(LiveRules, RenderAndWindowSizes) {
  struct Case {
    int height;
    uint32_t scale;
    float aspect;
    Size render, window;
  } cases[] = {
      {0, 1, 0, {640, 480}, {960, 720}},
      {0, 3, 0, {1920, 1440}, {960, 720}},
      {0, 2, 1.77777778f, {1707, 960}, {1280, 720}},
      {1080, 1, 0, {1440, 1080}, {960, 720}},
      {1080, 4, 16.0f / 9.0f, {1920, 1080}, {1280, 720}},
      {720, 1, -1.0f, {960, 720}, {960, 720}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_size(c.height, c.scale, c.aspect), c.render) << c.height << " " << c.scale << " " << c.aspect;
    EXPECT_EQ(window_size(c.aspect), c.window) << c.aspect;
  }
}

std::vector<std::pair<uint32_t, uint32_t>> runs_of(const std::set<uint32_t>& pages) {
  uint64_t map[2048 / 64] = {};
  for (uint32_t p : pages) map[p / 64] |= uint64_t{1} << (p % 64);
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for_each_page_run(map, 2048, [&](uint32_t s, uint32_t e) { runs.emplace_back(s, e); });
  return runs;
}

TEST(LiveRules, InvalidationCoversMaximalPageRuns) {
  using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::set<uint32_t> pages;
    Runs runs;
  } cases[] = {
      {{}, {}},
      {{0, 1, 2, 3, 2047}, {{0, 16384}, {8384512, 8388608}}},
      {{63, 64}, {{63 * 4096, 65 * 4096}}},  // a run across two map words is one run
      {{5, 7}, {{5 * 4096, 6 * 4096}, {7 * 4096, 8 * 4096}}},
      {{127, 128, 129, 1000}, {{127 * 4096, 130 * 4096}, {1000 * 4096, 1001 * 4096}}},
  };
  for (const Case& c : cases) EXPECT_EQ(runs_of(c.pages), c.runs);
  std::set<uint32_t> all;
  for (uint32_t p = 0; p < 2048; ++p) all.insert(p);
  EXPECT_EQ(runs_of(all), (Runs{{0, 8388608}}));
}

TEST(LiveRules, PeriodSmoothingAndThePacingClock) {
  EXPECT_DOUBLE_EQ(smooth_period(0, 0.016), 0.016);
  EXPECT_DOUBLE_EQ(smooth_period(0.016, 0.036), 0.05 * 0.036 + 0.95 * 0.016);
  struct Case {
    int64_t next, now, period, expected;
  } cases[] = {
      {0, 5'000'000'000, 16'683'000, 5'000'000'000},                  // starts at now
      {1'000'000'000, 1'010'000'000, 16'683'000, 1'016'683'000},      // one period on, ahead of now
      {1'000'000'000, 1'066'683'000, 16'683'000, 1'016'683'000},      // 50 ms behind: keeps catching up
      {1'000'000'000, 1'066'683'001, 16'683'000, 1'066'683'001},      // more than 50 ms: jumps to now
      {1'000'000'000, 1'500'000'000, 16'683'000, 1'500'000'000},      // a host stall
  };
  for (const Case& c : cases) EXPECT_EQ(advance_pacing(c.next, c.now, c.period), c.expected) << c.now;
}

TEST(LiveRules, DisplaySyncAcceptance) {
  const double guest = 1.0 / 59.94;
  struct Case {
    double display_hz;
    bool synced;
  } cases[] = {
      {59.94, true}, {59.94 * 1.003, true}, {59.94 * 0.996, true},
      {59.94 * 1.005, false}, {59.94 * 0.9949, false}, {75.0, false}, {0.0, false},
  };
  for (const Case& c : cases) {
    double factor = 1.0;
    EXPECT_EQ(display_sync_factor(c.display_hz, guest, factor), c.synced) << c.display_hz;
    if (c.synced) {
      EXPECT_NEAR(factor, 0.9999 * c.display_hz * guest, 1e-12);
    }
  }
  double factor = 1.0;
  EXPECT_FALSE(display_sync_factor(60.0, 0.0, factor));  // no guest period yet
}

TEST(LiveRules, PresentRateLimiter) {
  // A 50 Hz display and a 60 Hz guest: 5 of every 6 frames.
  double credit = 0;
  int presented = 0;
  for (int i = 0; i < 600; ++i) presented += present_credit_step(credit, 50.0, 1.0 / 60.0);
  EXPECT_EQ(presented, 500);
  // Fast displays, unknown rates and pause passes (0 seconds) present every call and reset the credit.
  for (double hz : {59.9, 144.0, 0.0, 0.5}) {
    credit = 0.7;
    EXPECT_TRUE(present_credit_step(credit, hz, 1.0 / 60.0)) << hz;
    EXPECT_EQ(credit, 0.0);
  }
  credit = 0.7;
  EXPECT_TRUE(present_credit_step(credit, 50.0, 0));
  EXPECT_EQ(credit, 0.0);
}

TEST(LiveRules, UnlockedLinePeriodSteering) {
  const int64_t hw = 12711;
  const uint32_t lines = 263;
  // Floor on a 144 Hz display: a guest frame lasts 1.001 refreshes.
  const double floor144 = 200e6 * 1.001 / (144.0 * lines);
  struct Case {
    uint64_t current;
    double display_hz, host_s;
    uint64_t expected;
  } cases[] = {
      // A fast host on 144 Hz: the goal is the floor; from hardware the period falls by 8% of the gap.
      {0, 144.0, 0.001, uint64_t(hw + (floor144 - hw) * 0.08 + 0.5)},
      // Below the floor: raised to it at once, not by a step.
      {5000, 144.0, 0.001, uint64_t(floor144 + 0.5)},
      // A slow host wants more than the hardware period: capped at hardware.
      {6000, 144.0, 0.030, uint64_t(6000 + (hw - 6000) * 0.22 + 0.5)},
      // No display rate: the floor is 1 line cycle and the goal follows the host time.
      {0, 0.0, 0.004, uint64_t(hw + (200e6 * 0.004 * 1.08 / lines - hw) * 0.08 + 0.5)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unlocked_line_period(c.current, hw, lines, c.display_hz, c.host_s), c.expected) << c.current;
  // Many steps approach the floor, and never go below it nor above the hardware period.
  uint64_t period = 0;
  for (int i = 0; i < 500; ++i) {
    period = unlocked_line_period(period, hw, lines, 144.0, 0.0);
    EXPECT_GE(double(period), floor144);
    EXPECT_LE(period, uint64_t(hw));
  }
  EXPECT_NEAR(double(period), floor144, 6.25);  // rounding stops the 8% steps inside 6.25 cycles
}

TEST(LiveRules, HostServiceClamps) {
  struct Volume {
    float in;
    uint32_t percent;
  } volumes[] = {{0.996f, 100}, {1.5f, 100}, {-0.2f, 0}, {0.5f, 50}, {0.004f, 0}, {0.005f, 1}};
  for (const Volume& v : volumes) EXPECT_EQ(volume_percent(v.in), v.percent) << v.in;
  struct Scale {
    unsigned in, out;
  } scales[] = {{0, 1}, {1, 1}, {5, 5}, {8, 8}, {12, 8}};
  for (const Scale& s : scales) EXPECT_EQ(clamp_render_scale(s.in), s.out) << s.in;
  EXPECT_EQ(clamp_rumble(-1.0f), 0.0f);
  EXPECT_EQ(clamp_rumble(0.25f), 0.25f);
  EXPECT_EQ(clamp_rumble(3.0f), 1.0f);
  EXPECT_FLOAT_EQ(aspect_of(1280, 720), 1.7777778f);
  EXPECT_EQ(aspect_of(1280, 0), 0.0f);
}

TEST(LiveRules, BenchmarkInput) {
  struct Case {
    uint64_t frame;
    uint8_t trigger, x, y;
  } cases[] = {
      {1900 + 10, 0xFF, 128, 48}, {1900 + 150, 0, 128, 128}, {1900 + 170, 0, 190, 128},
      {1900 + 480, 0xFF, 128, 48}, {1900 + 59, 0xFF, 128, 48}, {1900 + 60, 0, 128, 48}, {1900 + 210, 0xFF, 128, 128},
  };
  for (const Case& c : cases) {
    const BenchmarkInput in = benchmark_input(c.frame);
    EXPECT_EQ(in.right_trigger, c.trigger) << c.frame;
    EXPECT_EQ(in.stick_x, c.x) << c.frame;
    EXPECT_EQ(in.stick_y, c.y) << c.frame;
  }
}

TEST(LiveRules, ControllerWord) {
  struct Case {
    int pressed;  // index into a, b, x, y, start, up, down, left, right; -1 none
    uint16_t word;
  } cases[] = {{-1, 0xFFFF}, {0, 0xFFFB}, {1, 0xFFFD}, {2, 0xFBFF}, {3, 0xFDFF}, {4, 0xFFF7},
               {5, 0xFFEF},  {6, 0xFFDF}, {7, 0xFFBF}, {8, 0xFF7F}};
  for (const Case& c : cases) {
    bool down[9] = {};
    if (c.pressed >= 0) down[c.pressed] = true;
    EXPECT_EQ(controller_buttons(down), c.word) << c.pressed;
  }
  bool all[9] = {true, true, true, true, true, true, true, true, true};
  EXPECT_EQ(controller_buttons(all), 0xF901);
}

TEST(LiveRules, FileNumbering) {
  std::set<std::string> present = {"screenshot-000.ppm", "screenshot-001.ppm", "capture-000.ta",
                                   "capture-001.vram.regs"};
  auto exists = [&](const std::string& n) { return present.count(n) != 0; };
  auto shot = [](uint32_t k) {
    char b[32];
    std::snprintf(b, sizeof b, "screenshot-%03u.ppm", k);
    return std::vector<std::string>{b};
  };
  uint32_t counter = 0;
  EXPECT_EQ(next_free_number(counter, shot, exists), 2u);
  EXPECT_EQ(next_free_number(counter, shot, exists), 3u);  // numbers used in this run are not tried again
  auto capture = [](uint32_t k) {
    char b[32];
    std::snprintf(b, sizeof b, "capture-%03u", k);
    const std::string base = b;
    return std::vector<std::string>{base + ".ppm", base + ".txt", base + ".vram", base + ".ta"};
  };
  counter = 0;
  // 000 is taken by its lone .ta; a lone .vram.regs does not block 001.
  EXPECT_EQ(next_free_number(counter, capture, exists), 1u);
}

TEST(LiveRules, PpmLayout) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const uint32_t pixels[2] = {0xFF332211, 0x00CCBBAA};
  ASSERT_TRUE(write_ppm(f, 2, 1, pixels));
  std::rewind(f);
  unsigned char bytes[64];
  const size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  const std::string text(reinterpret_cast<char*>(bytes), n);
  EXPECT_EQ(text, std::string("P6\n2 1\n255\n\x11\x22\x33\xAA\xBB\xCC", 17));
  // A 640 x 480 picture is the 15-byte header and 921,600 bytes.
  std::FILE* g = std::tmpfile();
  std::vector<uint32_t> frame(640 * 480, 0xFF0000FF);
  ASSERT_TRUE(write_ppm(g, 640, 480, frame.data()));
  EXPECT_EQ(std::ftell(g), 15 + 921600);
  std::fclose(g);
}

TEST(LiveRules, EnvironmentTexts) {
  EXPECT_EQ(env_ms_as_ns(nullptr, 3000000), 3000000);
  EXPECT_EQ(env_ms_as_ns("1.5", 3000000), 1500000);
  EXPECT_EQ(env_ms_as_ns("junk", 3000000), 0);
  for (const char* on : {"1", "yes"}) EXPECT_TRUE(switch_on(on)) << on;
  for (const char* off : {"", "0", "0x1"}) EXPECT_FALSE(switch_on(off)) << off;
  EXPECT_FALSE(switch_on(nullptr));
}

}  // namespace
}  // namespace vorda::host::live
