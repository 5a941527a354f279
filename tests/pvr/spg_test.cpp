#include <gtest/gtest.h>

#include <vector>

#include "holly/intc.hpp"
#include "pvr/spg.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"

namespace {

using vorda::pvr::Spg;
using vorda::sched::Scheduler;

constexpr uint32_t kIstnrm = 0x005F6900;
constexpr uint32_t kVblankIn = 3, kVblankOut = 4, kHblankIn = 5, kFrameHook = 100;
constexpr uint32_t kVsync = 0x2000, kBlank = 0x0800, kOddField = 0x0400;

struct Entry {
  uint64_t cycle;
  uint32_t line;
  uint32_t what;  // Holly interrupt id or kFrameHook
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.cycle << ", line " << e.line << ", " << e.what << "}";
}

struct OverrideGuard {
  explicit OverrideGuard(uint64_t v) { vorda::pvr::line_period_override = v; }
  ~OverrideGuard() { vorda::pvr::line_period_override = 0; }
};

// The video timing in a console of its own. The spy plays a guest handler:
// after every line event (and inside the frame hook) it records the video
// interrupts raised and clears them.
struct Rig {
  Scheduler s;
  vorda::sh4::Intc sh4;
  vorda::holly::Intc holly{sh4};
  Spg spg{s, holly};
  std::vector<Entry> timeline;
  std::vector<uint32_t> status_by_line;  // SPG_STATUS after each line event

  Rig() {
    spg.frame_hook = [this] {
      collect();
      timeline.push_back({s.now, spg.line, kFrameHook});
    };
  }

  void collect() {
    const uint32_t raised = holly.read(kIstnrm, 4) & 0x38;
    for (uint32_t id : {kVblankIn, kVblankOut, kHblankIn}) {
      if (raised & (1u << id)) timeline.push_back({s.now, spg.line, id});
    }
    holly.write(kIstnrm, raised, 4);
  }

  void run_lines(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      s.advance_to(s.next_deadline());
      collect();
      status_by_line.push_back(spg.read(Spg::kStatus, 4));
    }
  }
};

// The timeline the registers call for: `count` lines of `period` cycles from `start`.
std::vector<Entry> expected_timeline(Spg& spg, uint64_t start, uint64_t period, uint64_t count) {
  const uint32_t load = spg.read(Spg::kLoad, 4);
  const uint32_t vblank_int = spg.read(Spg::kVblankInt, 4);
  const uint32_t hblank_int = spg.read(Spg::kHblankInt, 4);
  const uint32_t lines = ((load >> 16) & 0x3FF) + 1;
  const uint32_t mode = (hblank_int >> 12) & 3;
  std::vector<Entry> out;
  for (uint64_t k = 1; k <= count; ++k) {
    const uint32_t line = k % lines;
    const uint64_t at = start + k * period;
    if (line == (vblank_int & 0x3FF)) out.push_back({at, line, kVblankIn});
    if (line == ((vblank_int >> 16) & 0x3FF)) {
      out.push_back({at, line, kVblankOut});
      out.push_back({at, line, kFrameHook});
    }
    if ((mode == 0 && line == ((hblank_int >> 16) & 0x3FF)) || mode == 2) out.push_back({at, line, kHblankIn});
  }
  return out;
}

TEST(Spg, ResetRegistersAndFirstLine) {
  Rig rig;
  struct Reg {
    uint32_t address, value;
  };
  const Reg regs[] = {{Spg::kHblankInt, 0x031D0000}, {Spg::kVblankInt, 0x00150104}, {Spg::kControl, 0},
                      {Spg::kHblank, 0x007E0345},    {Spg::kLoad, 0x01060359},      {Spg::kVblank, 0x00150104},
                      {Spg::kWidth, 0x07F1933F}};
  for (const Reg& r : regs) EXPECT_EQ(rig.spg.read(r.address, 4), r.value) << std::hex << r.address;
  EXPECT_EQ(rig.spg.read(Spg::kStatus, 4), 0u);
  EXPECT_EQ(rig.spg.line_period, 12711);
  EXPECT_EQ(rig.s.events[rig.spg.line_event].name, "spg-line");
  EXPECT_EQ(rig.s.next_deadline(), 12711u);
  EXPECT_EQ(rig.spg.read(0x005F80E4, 4), 0u);
  EXPECT_EQ(rig.spg.read(0x005F80C9, 1), 0u);
}

TEST(Spg, ThreeFramesAtResetFollowTheRegisters) {
  Rig rig;
  const uint64_t count = 3 * 263;
  rig.run_lines(count);
  const std::vector<Entry> expected = expected_timeline(rig.spg, 0, 12711, count);
  EXPECT_EQ(rig.timeline, expected);
  // The registers at reset: VBlank-in at line 260, VBlank-out and the hook at 21, no HBlank-in.
  ASSERT_EQ(expected.size(), 9u);
  EXPECT_EQ(expected[0], (Entry{21 * 12711, 21, kVblankOut}));
  EXPECT_EQ(expected[1], (Entry{21 * 12711, 21, kFrameHook}));
  EXPECT_EQ(expected[2], (Entry{260 * 12711, 260, kVblankIn}));
  EXPECT_EQ(expected[3], (Entry{(263 + 21) * 12711, 21, kVblankOut}));
  EXPECT_EQ(expected[8], (Entry{(2 * 263 + 260) * 12711, 260, kVblankIn}));
  EXPECT_EQ(rig.spg.frames, 3u);
  EXPECT_EQ(rig.spg.line, 0u);
  EXPECT_EQ(rig.s.next_deadline(), (count + 1) * 12711);

  // SPG_STATUS through the second frame: active from line 21, blank with vsync from 260.
  const auto status_at = [&](uint32_t line) { return rig.status_by_line[263 + line - 1]; };
  EXPECT_EQ(status_at(0), 0u | kVsync | kBlank);
  EXPECT_EQ(status_at(20), 20u | kVsync | kBlank);
  EXPECT_EQ(status_at(21), 21u);
  EXPECT_EQ(status_at(259), 259u);
  EXPECT_EQ(status_at(260), 260u | kVsync | kBlank);
  EXPECT_EQ(status_at(262), 262u | kVsync | kBlank);
}

TEST(Spg, PixelClockAndInterlaceSetTheLinePeriod) {
  struct Case {
    const char* what;
    bool clock_27mhz;
    uint32_t control;
    int64_t period;
  };
  const std::vector<Case> cases = {
      {"13.5 MHz", false, 0, 12711},
      {"27 MHz", true, 0, 6355},
      {"interlaced", false, 0x10, 6355},
      {"27 MHz interlaced", true, 0x10, 3177},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.s.advance_to(1000);  // within the first line, which the change restarts
    rig.spg.write(Spg::kControl, c.control, 4);
    rig.spg.set_pixel_clock(c.clock_27mhz);
    EXPECT_EQ(rig.spg.line_period, c.period);
    EXPECT_EQ(rig.s.next_deadline(), 1000 + static_cast<uint64_t>(c.period));
    const uint64_t count = 3 * 263;
    rig.run_lines(count);
    EXPECT_EQ(rig.timeline, expected_timeline(rig.spg, 1000, c.period, count));
    EXPECT_EQ(rig.spg.frames, 3u);

    // The field bit toggles at every wrap to line 0 when interlaced, else stays 0.
    for (uint32_t frame = 1; frame <= 3; ++frame) {
      const uint32_t status = rig.status_by_line[frame * 263 - 1];
      EXPECT_EQ(status & 0x3FF, 0u);
      EXPECT_EQ(status & kOddField, c.control && frame % 2 ? kOddField : 0u) << "frame " << frame;
    }
  }
}

TEST(Spg, OddFieldInVblankSetsBitsTenElevenAndThirteen) {
  Rig rig;
  rig.spg.write(Spg::kControl, 0x10, 4);
  rig.run_lines(263 + 5);  // into the second frame, odd field, still in vblank
  EXPECT_EQ(rig.spg.read(Spg::kStatus, 4), 5u | kOddField | kBlank | kVsync);
}

TEST(Spg, LinePeriodOverrideChangesOnlyTheDelay) {
  Rig reference;
  reference.run_lines(2 * 263);

  OverrideGuard guard(1000);
  Rig fast;
  fast.spg.write(Spg::kLoad, fast.spg.read(Spg::kLoad, 4), 4);  // reschedules with the override
  EXPECT_EQ(fast.spg.line_period, 12711);
  EXPECT_EQ(fast.s.next_deadline(), 1000u);
  fast.run_lines(2 * 263);
  EXPECT_EQ(fast.status_by_line, reference.status_by_line);
  ASSERT_EQ(fast.timeline.size(), reference.timeline.size());
  for (size_t i = 0; i < fast.timeline.size(); ++i) {
    const Entry& r = reference.timeline[i];
    EXPECT_EQ(fast.timeline[i], (Entry{r.cycle / 12711 * 1000, r.line, r.what}));
  }
}

TEST(Spg, HblankInterruptByMode) {
  struct Case {
    uint32_t hblank_int;
    std::vector<uint32_t> lines;  // lines of the first 263 that raise HBlank-in
  };
  std::vector<uint32_t> all;
  for (uint32_t l = 1; l <= 263; ++l) all.push_back(l % 263);
  const std::vector<Case> cases = {
      {0x031D0000, {}},     // mode 0, line 797: never reached
      {0x00640000, {100}},  // mode 0, line 100
      {0x00641000, {}},     // mode 1
      {0x00642000, all},    // mode 2: every line
      {0x00643000, {}},     // mode 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hblank_int);
    Rig rig;
    rig.spg.write(Spg::kHblankInt, c.hblank_int, 4);
    rig.run_lines(263);
    std::vector<uint32_t> lines;
    for (const Entry& e : rig.timeline) {
      if (e.what == kHblankIn) lines.push_back(e.line);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(Spg, WritesStoreAndTimingWritesRestartTheLine) {
  Rig rig;
  rig.s.advance_to(5000);
  rig.spg.write(Spg::kStatus, 0xFFFFFFFF, 4);
  EXPECT_EQ(rig.spg.read(Spg::kStatus, 4), 0u);
  rig.spg.write(Spg::kWidth, 0x1234, 4);
  rig.spg.write(Spg::kHblank, 0x5678, 4);
  rig.spg.write(Spg::kVblank, 0x9ABC, 4);
  rig.spg.write(Spg::kVblankInt, 0xDEF0, 4);
  EXPECT_EQ(rig.s.next_deadline(), 12711u);  // none of those touches the timing
  EXPECT_EQ(rig.spg.read(Spg::kWidth, 4), 0x1234u);
  EXPECT_EQ(rig.spg.read(Spg::kVblank, 4), 0x9ABCu);

  rig.spg.write(Spg::kLoad, 0x01060000 | 428, 4);  // half the clocks per line
  EXPECT_EQ(rig.spg.line_period, 429 * 200000000LL / 13500000);
  EXPECT_EQ(rig.s.next_deadline(), 5000u + 6355);
}

TEST(Spg, LineStateUsesSpgVblankAsItStoodBeforeTheHook) {
  // The hook rewrites SPG_VBLANK on the VBlank-out line (21); the start and end checks of that line still
  // compare with the old start 260 and end 21.
  struct Case {
    const char* what;
    uint32_t new_vblank;
    uint32_t status;  // at line 21 of the second frame
  };
  const Case cases[] = {
      {"end moved from 21 to 30", (30u << 16) | 260, 21u},
      {"start moved to 21, end to 300", (300u << 16) | 21, 21u | kBlank},  // not below the new start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.spg.frame_hook = [&] {
      if (rig.spg.frames == 1) rig.spg.write(Spg::kVblank, c.new_vblank, 4);
    };
    rig.run_lines(263 + 21);  // through the second frame's VBlank-out line
    EXPECT_EQ(rig.spg.line, 21u);
    EXPECT_FALSE(rig.spg.in_vblank);
    EXPECT_EQ(rig.spg.read(Spg::kStatus, 4), c.status);
  }
}

TEST(Spg, ResetRestoresTimingButKeepsTheClock) {
  Rig rig;
  rig.spg.set_pixel_clock(true);
  rig.spg.write(Spg::kLoad, 0x00FF0100, 4);
  rig.spg.write(Spg::kControl, 0x10, 4);
  rig.run_lines(300);
  ASSERT_GT(rig.spg.frames, 0u);
  const uint64_t now = rig.s.now;
  rig.spg.reset();
  EXPECT_EQ(rig.spg.read(Spg::kLoad, 4), 0x01060359u);
  EXPECT_EQ(rig.spg.read(Spg::kControl, 4), 0u);
  EXPECT_EQ(rig.spg.line, 0u);
  EXPECT_EQ(rig.spg.frames, 0u);
  EXPECT_FALSE(rig.spg.in_vblank);
  EXPECT_FALSE(rig.spg.odd_field);
  EXPECT_TRUE(rig.spg.clock_27mhz);
  EXPECT_EQ(rig.spg.line_period, 6355);
  EXPECT_EQ(rig.s.next_deadline(), now + 6355);
}

}  // namespace
