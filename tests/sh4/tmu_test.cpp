/*
 * Checks the three-channel timer against a simple model that steps one cycle at a time. Rig joins
 * a scheduler, an interrupt controller and the timer; tests program registers through it, advance
 * the scheduler, and compare counts, flags, requests and the next deadline with SteppedTimer's.
 * Counts fall at multiples of the prescaler period in absolute time, not at a fixed distance from
 * the start, so many cases begin off such a multiple. An extra event registered ahead of the
 * timer's own lets tests act at the very cycle of an underflow, before the timer has handled it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"
#include "sh4/tmu.hpp"

namespace {

using vorda::sched::kUnscheduled;
using vorda::sched::Scheduler;
using vorda::sh4::Intc;
using vorda::sh4::Tmu;

constexpr uint32_t kTocr = 0xFFD80000, kTstr = 0xFFD80004;
constexpr uint32_t tcor(uint32_t c) { return 0xFFD80008 + 12 * c; }
constexpr uint32_t tcnt(uint32_t c) { return 0xFFD8000C + 12 * c; }
constexpr uint32_t tcr(uint32_t c) { return 0xFFD80010 + 12 * c; }
// UNF is the underflow flag and UNIE its interrupt enable; a request needs both.
constexpr uint32_t kUnf = 0x100, kUnie = 0x20;
// Cycles per count, indexed by the low three bits of TCR.
constexpr uint32_t kPeriodByTpsc[8] = {16, 64, 256, 1024, 4096, 16, 16, 16};

// The timer stepped the slow way, one cycle at a time: the count drops by one
// whenever the cycle reaches a multiple of the prescaler period.
struct SteppedTimer {
  // Signed, because an underflow is the step from 0 to -1.
  int64_t count;
  uint64_t at;
  uint32_t period;

  void run_to(uint64_t t) {
    for (; at < t;) {
      // Time moves before the test, so a timer started exactly on a multiple waits a full period:
      // from cycle 0 with period 16 the first drop is at 16.
      ++at;
      if (at % period == 0) --count;
    }
  }
  // Steps a copy until the count goes below 0, leaving the model where it was. A count of 2 from
  // cycle 0 with period 64 drops at 64, 128 and 192, so the answer is 192.
  uint64_t underflow_cycle() const {
    SteppedTimer copy = *this;
    while (copy.count >= 0) copy.run_to(copy.at + 1);
    return copy.at;
  }
};

// The timer with its scheduler and interrupt controller; `early` is
// registered before the timer's events, so at an equal deadline it runs first.
struct Rig {
  Scheduler s;
  Intc intc;
  // Must be set before the early event is scheduled, since calling an empty std::function throws.
  std::function<void()> early_action;
  // Members are initialised in declaration order, so this has to stay after the scheduler and
  // before the timer to get the first event slot.
  uint32_t early = s.add_event("early", [this](uint64_t, uint64_t) { early_action(); });
  Tmu tmu{s, intc};

  uint32_t r(uint32_t address) { return tmu.read(address, 4); }
  void w(uint32_t address, uint32_t value) { tmu.write(address, value, 4); }
  // The channels' requests are bits 3, 4 and 5 of the pending sources.
  bool requested(uint32_t c) const { return (intc.pending_sources >> (3 + c)) & 1; }

  // Channel c counting from `count` with TCOR `reload`, started at the current time.
  void start(uint32_t c, uint32_t tpsc, uint32_t count, uint32_t reload, uint32_t tcr_bits = kUnie) {
    // TSTR comes last so that the channel starts with its reload, prescaler and count in place;
    // the OR keeps other channels running.
    w(tcor(c), reload);
    w(tcr(c), tpsc | tcr_bits);
    w(tcnt(c), count);
    w(kTstr, r(kTstr) | (1u << c));
  }
};

TEST(Tmu, ResetState) {
  Rig rig;
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(rig.r(tcnt(c)), 0xFFFFFFFFu);
    EXPECT_EQ(rig.r(tcor(c)), 0xFFFFFFFFu);
    EXPECT_EQ(rig.r(tcr(c)), 0u);
  }
  EXPECT_EQ(rig.r(kTstr), 0u);
  EXPECT_EQ(rig.r(kTocr), 0u);
  EXPECT_EQ(rig.s.next_deadline(), kUnscheduled);
  // The early event and one event for each channel.
  ASSERT_EQ(rig.s.events.size(), 4u);
  EXPECT_EQ(rig.s.events[1].name, "tmu0");
  EXPECT_EQ(rig.s.events[3].name, "tmu2");

  // A running, underflowed timer is back to the same state after reset.
  rig.start(1, 0, 0, 5);
  // A count of 0 underflows at the first multiple of 16.
  rig.s.advance_to(16);
  ASSERT_TRUE(rig.requested(1));
  rig.w(kTocr, 1);
  rig.tmu.reset();
  EXPECT_FALSE(rig.requested(1));
  EXPECT_EQ(rig.r(tcnt(1)), 0xFFFFFFFFu);
  EXPECT_EQ(rig.r(tcr(1)), 0u);
  EXPECT_EQ(rig.r(kTstr), 0u);
  EXPECT_EQ(rig.r(kTocr), 0u);
  EXPECT_EQ(rig.s.next_deadline(), kUnscheduled);
}

TEST(Tmu, RegisterDecoding) {
  Rig rig;
  rig.w(kTocr, 0xFF);
  EXPECT_EQ(rig.r(kTocr), 1u);
  // Bits 3 to 7 belong to no channel and read back as 0.
  rig.w(kTstr, 0xF8);
  EXPECT_EQ(rig.r(kTstr), 0u);
  rig.w(tcor(0) + 1, 0x1234);  // one byte into TCOR0
  rig.w(tcor(0) + 2, 0x1234);
  EXPECT_EQ(rig.r(tcor(0)), 0xFFFFFFFFu);
  EXPECT_EQ(rig.r(tcor(0) + 1), 0u);
  rig.w(0xFFD8002C, 0x1234);  // TCPR2
  EXPECT_EQ(rig.r(0xFFD8002C), 0u);
  rig.w(tcor(2), 0xCAFE);
  EXPECT_EQ(rig.r(tcor(2)), 0xCAFEu);
  EXPECT_EQ(rig.r(tcor(1)), 0xFFFFFFFFu);
  rig.w(tcr(0), 0x2FF);
  rig.w(tcr(2), 0x2FF);
  EXPECT_EQ(rig.r(tcr(0)), 0xFFu);   // UNF and bit 9 not writable as 1
  EXPECT_EQ(rig.r(tcr(2)), 0x2FFu);  // TCR2 keeps bit 9
}

TEST(Tmu, UnderflowAtTheExactCycleForEveryPrescalerAndPhase) {
  const uint32_t counts[] = {0, 1, 9};
  uint32_t case_number = 0;
  for (uint32_t tpsc = 0; tpsc < 8; ++tpsc) {
    const uint32_t period = kPeriodByTpsc[tpsc];
    for (uint64_t start : {uint64_t{0}, uint64_t{1}, uint64_t{period - 1}, uint64_t{3 * period + 5}}) {
      for (uint32_t count : counts) {
        // The channel rotates from case to case, so the three share the 96 combinations.
        const uint32_t c = case_number++ % 3;
        SCOPED_TRACE(testing::Message() << "tpsc " << tpsc << " start " << start << " count " << count << " ch " << c);
        Rig rig;
        rig.s.advance_to(start);
        rig.start(c, tpsc, count, 4);
        const uint64_t due = SteppedTimer{count, start, period}.underflow_cycle();
        EXPECT_EQ(rig.s.next_deadline(), due);

        // One cycle early the count is still 0, with neither flag nor request.
        rig.s.advance_to(due - 1);
        EXPECT_EQ(rig.r(tcnt(c)), 0u);
        EXPECT_EQ(rig.r(tcr(c)) & kUnf, 0u);
        EXPECT_FALSE(rig.requested(c));

        rig.s.advance_to(due);
        EXPECT_EQ(rig.r(tcr(c)) & kUnf, kUnf);
        EXPECT_EQ(rig.r(tcnt(c)), 4u);  // reloaded from TCOR
        EXPECT_TRUE(rig.requested(c));
        // The new period starts at the underflow itself, which lies on a multiple, so a reload of
        // 4 is due five periods later.
        EXPECT_EQ(rig.s.next_deadline(), (SteppedTimer{4, due, period}.underflow_cycle()));
      }
    }
  }
}

TEST(Tmu, CountFollowsTheSteppedTimerAcrossPrescalerChanges) {
  Rig rig;
  rig.s.advance_to(3);
  rig.start(0, 0, 1000, 7);
  SteppedTimer model{1000, 3, 16};
  struct Step {
    uint64_t at;
    int tpsc;  // -1: no change
  };
  // The first stop at 1007 follows 62 drops, the last at 992, leaving 938. Period 256 then takes
  // over at that same cycle, and the next drop comes at 1024, so 1262 and 1263 both read 937.
  const std::vector<Step> steps = {{1007, -1}, {1007, 2}, {1262, -1}, {1263, -1}, {5000, 1},
                                   {5001, -1}, {9000, 4}, {20000, -1}, {30001, 0}, {30020, -1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    rig.s.advance_to(step.at);
    model.run_to(step.at);
    const uint32_t before = rig.r(tcnt(0));
    EXPECT_EQ(before, static_cast<uint32_t>(model.count));
    if (step.tpsc >= 0) {
      rig.w(tcr(0), static_cast<uint32_t>(step.tpsc) | kUnie);
      model.period = kPeriodByTpsc[step.tpsc];
      EXPECT_EQ(rig.r(tcnt(0)), before);  // the count does not jump
      EXPECT_EQ(rig.s.next_deadline(), model.underflow_cycle());
    }
  }
  const uint64_t due = model.underflow_cycle();
  rig.s.advance_to(due - 1);
  EXPECT_EQ(rig.r(tcr(0)) & kUnf, 0u);
  rig.s.advance_to(due);
  EXPECT_EQ(rig.r(tcr(0)) & kUnf, kUnf);
  EXPECT_EQ(rig.r(tcnt(0)), 7u);
}

TEST(Tmu, StoppedChannelFreezesAndResumesFromItsCount) {
  Rig rig;
  rig.start(1, 0, 100, 0xFFFFFFFF);
  rig.s.advance_to(500);
  // 500 / 16 gives 31 drops, leaving 69.
  EXPECT_EQ(rig.r(tcnt(1)), 100u - 500 / 16);
  rig.w(kTstr, 0);
  EXPECT_EQ(rig.s.next_deadline(), kUnscheduled);
  rig.s.advance_to(100000);
  EXPECT_EQ(rig.r(tcnt(1)), 100u - 500 / 16);

  rig.w(tcnt(1), 50);  // while stopped: sets the frozen value, schedules nothing
  EXPECT_EQ(rig.s.next_deadline(), kUnscheduled);
  rig.s.advance_to(100003);
  EXPECT_EQ(rig.r(tcnt(1)), 50u);

  // Restarting at 100,003 keeps to absolute multiples: the first drop is at 100,016 and the
  // underflow, 51 drops on, at 100,816.
  rig.w(kTstr, 2);
  EXPECT_EQ(rig.s.next_deadline(), (SteppedTimer{50, 100003, 16}.underflow_cycle()));
  rig.s.advance_to(100003 + 16 * 10);
  EXPECT_EQ(rig.r(tcnt(1)), static_cast<uint32_t>((SteppedTimer{50, 100003, 16}.count) - 10));
}

TEST(Tmu, UnderflowFlagAndInterruptRequest) {
  Rig rig;
  rig.w(tcr(0), kUnf | kUnie);  // UNF cannot be set by the guest
  EXPECT_EQ(rig.r(tcr(0)), kUnie);
  EXPECT_FALSE(rig.requested(0));

  struct Case {
    const char* what;
    uint32_t tcr_at_underflow;
    bool requested_at_underflow;
    uint32_t tcr_write;
    uint32_t tcr_after;
    bool requested_after;
  };
  // A 0 written to UNF clears it, while a 1 leaves it as it was. The request follows UNF and UNIE
  // together, so changing either one can raise or withdraw it.
  const std::vector<Case> cases = {
      {"write 0 to UNF clears and withdraws", kUnie, true, kUnie, kUnie, false},
      {"writing UNF as 1 keeps it", kUnie, true, kUnf | kUnie, kUnf | kUnie, true},
      {"clearing UNIE withdraws, UNF stays", kUnie, true, kUnf, kUnf, false},
      {"UNF without UNIE requests nothing", 0, false, kUnf, kUnf, false},
      {"setting UNIE later requests", 0, false, kUnf | kUnie, kUnf | kUnie, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.start(0, 0, 0, 3, c.tcr_at_underflow);
    r.s.advance_to(16);
    EXPECT_EQ(r.r(tcr(0)), kUnf | c.tcr_at_underflow);
    EXPECT_EQ(r.requested(0), c.requested_at_underflow);
    r.w(tcr(0), c.tcr_write);
    EXPECT_EQ(r.r(tcr(0)), c.tcr_after);
    EXPECT_EQ(r.requested(0), c.requested_after);
  }
}

TEST(Tmu, CountReadThatFindsAnUnprocessedUnderflowPerformsItFirst) {
  // Another device's event due at the same cycle runs before the timer's own.
  Rig rig;
  rig.start(2, 1, 2, 9);
  const uint64_t due = SteppedTimer{2, 0, 64}.underflow_cycle();
  uint32_t seen = 0;
  // At cycle 192 this read runs before the timer's event and finds the count at -1. It must do the
  // underflow itself and return the reloaded 9.
  rig.early_action = [&] { seen = rig.r(tcnt(2)); };
  rig.s.schedule(rig.early, due);
  rig.s.advance_to(due);
  EXPECT_EQ(seen, 9u);
  EXPECT_EQ(rig.r(tcr(2)) & kUnf, kUnf);
  EXPECT_TRUE(rig.requested(2));
  EXPECT_EQ(rig.r(tcnt(2)), 9u);  // exactly one underflow
  EXPECT_EQ(rig.s.next_deadline(), (SteppedTimer{9, due, 64}.underflow_cycle()));
}

TEST(Tmu, LongOverdueCountProcessesOneUnderflow) {
  struct Case {
    uint64_t now;  // how far time has moved without the event running
    uint32_t tcnt_read;
  };
  // TCNT 0, TCOR 10, period 16: the count is -(now / 16) when read.
  for (const Case& c : {Case{16, 10}, Case{80, 6}, Case{320, 0}}) {
    SCOPED_TRACE(c.now);
    Rig rig;
    rig.start(0, 0, 0, 10);
    // Setting the time directly skips event processing, which advance_to would have done.
    rig.s.now = c.now;
    EXPECT_EQ(rig.r(tcnt(0)), c.tcnt_read);
    EXPECT_EQ(rig.r(tcr(0)) & kUnf, kUnf);
  }
}

TEST(Tmu, FarUnderflowIsCappedAndReArmed) {
  Rig rig;
  rig.start(0, 4, 50000, 1);  // due at 50,001 x 4,096 = 204,804,096
  EXPECT_EQ(rig.s.next_deadline(), Tmu::kMaxDelay);
  // The event at the cap finds no underflow yet. It sets no flag and arms itself again for the
  // rest: 48,828 drops leave 1,172, due at 204,804,096.
  rig.s.advance_to(Tmu::kMaxDelay);
  EXPECT_EQ(rig.r(tcr(0)) & kUnf, 0u);
  EXPECT_EQ(rig.r(tcnt(0)), 50000u - 200000000u / 4096);
  EXPECT_EQ(rig.s.next_deadline(), 204804096u);
  rig.s.advance_to(204804095);
  EXPECT_EQ(rig.r(tcr(0)) & kUnf, 0u);
  rig.s.advance_to(204804096);
  EXPECT_EQ(rig.r(tcr(0)) & kUnf, kUnf);

  Rig full;
  // The largest count at the slowest prescaler is far beyond the cap, so one wake-up is followed
  // by another a full cap later.
  full.start(1, 4, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(full.s.next_deadline(), Tmu::kMaxDelay);
  full.s.advance_to(Tmu::kMaxDelay);
  EXPECT_EQ(full.s.next_deadline(), 2 * Tmu::kMaxDelay);
}

TEST(Tmu, OverdueUnderflowFiresAtOnceNeverBehindTheCap) {
  // The count reaches -1 while an earlier event at the same cycle changes the
  // channel; the underflow is then due already and must not wait 200,000,000
  // cycles for the cap.
  struct Case {
    const char* what;
    uint32_t tpsc, count;                    // started at 0
    std::function<void(Rig&)> at_underflow;  // run by the early event
    uint64_t later;                          // 0: nothing more; else advance here and ...
    std::function<void(Rig&)> then;          // ... do this
    uint32_t period_after;
  };
  // The first three cases change the prescaler when the count is already -1, and the underflow
  // still happens in that cycle. The last two stop the channel there instead, so the underflow
  // waits for the restart and is then due at once, even at 1003, which is no multiple of 16.
  const std::vector<Case> cases = {
      {"prescaler raised at the underflow cycle", 0, 2, [](Rig& r) { r.w(tcr(0), 1 | kUnie); }, 0, {}, 64},
      {"prescaler raised further", 0, 2, [](Rig& r) { r.w(tcr(0), 4 | kUnie); }, 0, {}, 4096},
      {"prescaler lowered at the underflow cycle", 2, 0, [](Rig& r) { r.w(tcr(0), 0 | kUnie); }, 0, {}, 16},
      {"stopped below 0, restarted later off the step", 0, 0, [](Rig& r) { r.w(kTstr, 0); }, 1003,
       [](Rig& r) { r.w(kTstr, 1); }, 16},
      {"stopped below 0, prescaler changed, restarted", 0, 0, [](Rig& r) { r.w(kTstr, 0); }, 5000,
       [](Rig& r) {
         r.w(tcr(0), 4 | kUnie);
         r.w(kTstr, 1);
       },
       4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.start(0, c.tpsc, c.count, 6);
    const uint64_t due = SteppedTimer{c.count, 0, kPeriodByTpsc[c.tpsc]}.underflow_cycle();
    rig.early_action = [&] { c.at_underflow(rig); };
    rig.s.schedule(rig.early, due);
    rig.s.advance_to(due);
    uint64_t underflow_at = due;
    // An empty function means that the underflow is already handled by the advance above.
    if (c.then) {
      EXPECT_EQ(rig.r(tcr(0)) & kUnf, 0u);  // frozen below 0, not yet processed
      rig.s.advance_to(c.later);
      c.then(rig);
      EXPECT_EQ(rig.s.next_deadline(), c.later);  // due at once
      rig.s.advance_to(c.later);
      underflow_at = c.later;
    }
    EXPECT_EQ(rig.r(tcr(0)) & kUnf, kUnf);
    EXPECT_TRUE(rig.requested(0));
    EXPECT_EQ(rig.r(tcnt(0)), 6u);
    // The reloaded count runs from the cycle where the underflow was handled, at the new
    // prescaler. In the second case, 6 reloaded at cycle 48 with period 4,096 is due at 7 * 4,096
    // = 28,672.
    EXPECT_EQ(rig.s.next_deadline(), (SteppedTimer{6, underflow_at, c.period_after}.underflow_cycle()));
  }
}

}  // namespace
