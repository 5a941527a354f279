/*
 * Logs each callback as the scheduler runs it and compares the log with a hand-written list, along
 * with the clock, the nesting depth and the stored deadlines. Events are added first, then given a
 * delay counted from `now`, and run only when advance_to is called. Because callbacks may
 * schedule, advance again or throw, the later tests check that the scheduler's state holds up when
 * it is changed from inside its own loop. One test replaces the fixed lists with random operations
 * and a brute-force minimum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "sched/scheduler.hpp"

namespace {

using vorda::sched::kUnscheduled;
using vorda::sched::Scheduler;

// One callback run as seen from inside it. depth is 1 when the outermost advance_to made the call
// and 2 when an advance from within a callback did.
struct Call {
  std::string name;
  uint64_t now;
  uint64_t late;
  uint32_t depth;
  // Whole vectors of runs are compared with this, so a missing, extra or misplaced call fails as
  // well as a wrong time.
  bool operator==(const Call&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints readable runs when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Call& r) {
  return os << r.name << "@" << r.now << " late " << r.late << " depth " << r.depth;
}

// A scheduler whose events record every call; `then` runs inside the callback.
struct Recorder {
  Scheduler s;
  std::vector<Call> runs;

  // The callback keeps `this`, so the Recorder must stay where it is for as long as its scheduler
  // may run events. The returned index is the one schedule takes.
  uint32_t add(const std::string& name, std::function<void(uint64_t)> then = {}) {
    return s.add_event(name, [this, name, then](uint64_t now, uint64_t late) {
      // Logged before `then` runs, so an outer event comes ahead of the nested ones it sets off,
      // and a callback that throws still leaves its entry.
      runs.push_back({name, now, late, s.depth});
      if (then) then(now);
    });
  }
};

TEST(Scheduler, NewEventsStartUnscheduledWithIndicesInOrder) {
  Scheduler s;
  EXPECT_EQ(s.add_event("a", [](uint64_t, uint64_t) {}), 0u);
  EXPECT_EQ(s.add_event("b", [](uint64_t, uint64_t) {}), 1u);
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[1].name, "b");
  EXPECT_EQ(s.deadlines, (std::vector<uint64_t>{kUnscheduled, kUnscheduled}));
  EXPECT_EQ(s.next_deadline(), kUnscheduled);
  EXPECT_EQ(s.now, 0u);
}

TEST(Scheduler, RunsDueEventsInDeadlineOrderTiesByIndex) {
  struct Case {
    const char* what;
    std::vector<uint64_t> delays;  // per event a..d; kUnscheduled = not scheduled
    uint64_t advance;
    std::vector<Call> expected;
    uint64_t now_after;
  };
  const std::vector<Case> cases = {
      {"deadline order", {30, 10, 20, kUnscheduled}, 100,
       {{"b", 10, 0, 1}, {"c", 20, 0, 1}, {"a", 30, 0, 1}}, 100},
      {"ties run lowest index first", {20, 20, 10, 20}, 20,
       {{"c", 10, 0, 1}, {"a", 20, 0, 1}, {"b", 20, 0, 1}, {"d", 20, 0, 1}}, 20},
      {"due at t runs, due after t waits", {50, 51, kUnscheduled, kUnscheduled}, 50,
       {{"a", 50, 0, 1}}, 50},
      {"delay 0 is due at once", {0, kUnscheduled, kUnscheduled, kUnscheduled}, 0, {{"a", 0, 0, 1}}, 0},
      {"nothing scheduled only moves now", {kUnscheduled, kUnscheduled, kUnscheduled, kUnscheduled}, 77, {}, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    for (const char* name : {"a", "b", "c", "d"}) r.add(name);
    // `now` is still 0 here, so each delay equals the absolute deadline. kUnscheduled is passed on
    // as it is and must leave the event without a deadline.
    for (uint32_t i = 0; i < c.delays.size(); ++i) r.s.schedule(i, c.delays[i]);
    r.s.advance_to(c.advance);
    EXPECT_EQ(r.runs, c.expected);
    EXPECT_EQ(r.s.now, c.now_after);
    EXPECT_EQ(r.s.depth, 0u);
  }
}

TEST(Scheduler, ScheduleReplacesAndAllOnesUnschedules) {
  Recorder r;
  const uint32_t a = r.add("a");
  const uint32_t b = r.add("b");
  r.s.schedule(a, 40);
  r.s.schedule(b, 60);
  r.s.schedule(a, 80);  // replaces the earlier deadline: an event is due at most once
  EXPECT_EQ(r.s.next_deadline(), 60u);
  // Removes the event that is currently earliest, so next_deadline has to fall back to the
  // remaining one at 80.
  r.s.schedule(b, kUnscheduled);
  EXPECT_EQ(r.s.next_deadline(), 80u);
  r.s.advance_to(1000);
  EXPECT_EQ(r.runs, (std::vector<Call>{{"a", 80, 0, 1}}));
  EXPECT_EQ(r.s.next_deadline(), kUnscheduled);
}

// The kept earliest deadline against the minimum of the array, through random
// schedules, unschedules and reschedules (of the earliest event too), from
// outside and from callbacks, with nested advances.
TEST(Scheduler, NextDeadlineIsAlwaysTheEarliestScheduled) {
  Scheduler s;
  // The fixed seed lets a failure be repeated with the same build.
  std::mt19937 rng(48);
  // kUnscheduled is all ones, the largest uint64_t, so the plain minimum also gives the right
  // answer when no event is scheduled.
  auto check = [&s] {
    const uint64_t expected = *std::min_element(s.deadlines.begin(), s.deadlines.end());
    ASSERT_EQ(s.next_deadline(), expected);
  };
  // Unscheduling and a delay of 0 each get a share of their own, one draw in eight, so these edge
  // cases turn up often among the delays below 200.
  auto random_delay = [&rng]() -> uint64_t {
    const uint32_t k = rng() % 8;
    return k == 0 ? kUnscheduled : k == 1 ? 0 : rng() % 200;
  };
  constexpr uint32_t kEvents = 16;
  std::vector<uint64_t> ran_at;
  for (uint32_t i = 0; i < kEvents; ++i) {
    s.add_event("e", [&, i](uint64_t now, uint64_t) {
      ran_at.push_back(now);
      check();
      for (uint32_t n = rng() % 3; n > 0; --n) {
        const uint64_t delay = random_delay();
        // A delay of 0 would make the event due again within the same advance. Raising it to 1
        // makes every reschedule from a callback move time forward.
        s.schedule(rng() % kEvents, delay == 0 ? 1 : delay);
        check();
      }
      if (rng() % 16 == 0) s.advance_to(now + rng() % 50);
      check();
    });
  }
  for (int round = 0; round < 3000; ++round) {
    if (rng() % 4 == 0) {
      ran_at.clear();
      const uint64_t before = s.now;
      s.advance_to(s.now + rng() % 100);
      check();
      for (size_t k = 1; k < ran_at.size(); ++k) ASSERT_GE(ran_at[k], std::min(ran_at[k - 1], before));
    } else {
      s.schedule(rng() % kEvents, random_delay());
      check();
    }
  }
}

TEST(Scheduler, PeriodicEventKeepsItsPeriodAndDelayZeroRunsAfterEarlierEvents) {
  Recorder r;
  // The callbacks hold these by reference because add returns an index only after its callback has
  // been built.
  uint32_t tick = 0, zero = 0;
  // The first run of "zero" lowers this to 1 and reschedules, the second lowers it to 0 and stops.
  // Without the limit a delay of 0 would keep the advance from ending.
  int zero_left = 2;
  // Inside the callback `now` is the event's own deadline, not the target of the advance, so the
  // runs fall at 25 and 50 and the next is set for 75.
  tick = r.add("tick", [&](uint64_t) { r.s.schedule(tick, 25); });
  zero = r.add("zero", [&](uint64_t) {
    if (--zero_left > 0) r.s.schedule(zero, 0);  // again in the same advance
  });
  r.add("other", [&](uint64_t) { r.s.schedule(zero, 0); });
  r.s.schedule(tick, 25);
  r.s.schedule(2, 50);  // "other", due together with the second tick
  r.s.advance_to(60);
  // At 50 "tick" goes before "other" by index. "zero" has a lower index than "other" but gets its
  // deadline only from that callback, so it follows.
  EXPECT_EQ(r.runs, (std::vector<Call>{{"tick", 25, 0, 1},
                                      {"tick", 50, 0, 1},
                                      {"other", 50, 0, 1},
                                      {"zero", 50, 0, 1},
                                      {"zero", 50, 0, 1}}));
  EXPECT_EQ(r.s.deadlines[tick], 75u);
  EXPECT_EQ(r.s.now, 60u);
}

TEST(Scheduler, LateEventsReportLatenessAndLeaveNowAlone) {
  // Deadlines behind `now`: time that moved past them without running them.
  struct Case {
    uint64_t deadline_a, deadline_b, now, advance;
    std::vector<Call> expected;
    uint64_t now_after;
  };
  // In the second row the clock is at 50 and the target is 40: a is 50 - 10 = 40 late, b is 50 -
  // 30 = 20 late, and `now` stays at 50 instead of going back. In the first row b waits, since 30
  // lies after the target of 20.
  const std::vector<Case> cases = {
      {10, 30, 50, 20, {{"a", 50, 40, 1}}, 50},                     // t below now: only past deadlines
      {10, 30, 50, 40, {{"a", 50, 40, 1}, {"b", 50, 20, 1}}, 50},
      {10, 70, 50, 100, {{"a", 50, 40, 1}, {"b", 70, 0, 1}}, 100},  // late, then on time
  };
  for (const Case& c : cases) {
    Recorder r;
    r.add("a");
    r.add("b");
    r.s.schedule(0, c.deadline_a);
    r.s.schedule(1, c.deadline_b);
    // Set after the schedule calls, which add to `now`. Done earlier, the deadlines would land at
    // 60 and beyond and nothing would be late.
    r.s.now = c.now;
    r.s.advance_to(c.advance);
    EXPECT_EQ(r.runs, c.expected);
    EXPECT_EQ(r.s.now, c.now_after);
  }
}

TEST(Scheduler, CallbacksMayAdvanceAgain) {
  // "outer" (due 10) advances to 35 from inside its callback, as a device
  // access's sync would; the outer loop then continues with what is left.
  Recorder r;
  uint32_t inner = 0;
  r.add("outer", [&](uint64_t) {
    r.s.schedule(inner, 5);  // due 15, inside the nested advance
    r.s.advance_to(35);
  });
  inner = r.add("inner");
  r.add("mid");
  r.add("late");
  r.s.schedule(0, 10);
  r.s.schedule(2, 30);
  r.s.schedule(3, 40);
  r.s.advance_to(100);
  // The nested advance to 35 takes the events at 15 and 30, hence depth 2. The one at 40 lies past
  // it and is left to the outer loop, which still finishes at 100.
  EXPECT_EQ(r.runs, (std::vector<Call>{{"outer", 10, 0, 1},
                                      {"inner", 15, 0, 2},
                                      {"mid", 30, 0, 2},
                                      {"late", 40, 0, 1}}));
  EXPECT_EQ(r.s.now, 100u);
  EXPECT_EQ(r.s.depth, 0u);
}

TEST(Scheduler, ThrowingCallbackLeavesAtOnceWithDepthRestored) {
  struct Case {
    const char* what;
    bool reschedule_before_throw;
    uint64_t own_deadline_after;
  };
  for (const Case& c : {Case{"stays unscheduled", false, kUnscheduled}, Case{"keeps its new deadline", true, 45}}) {
    SCOPED_TRACE(c.what);
    Recorder r;
    uint32_t boom = 0;
    r.add("first");
    boom = r.add("boom", [&](uint64_t) {
      // Counted from `now` = 20, so the new deadline is 45. The old one is already cleared when
      // the callback starts, which is why the other case ends unscheduled.
      if (c.reschedule_before_throw) r.s.schedule(boom, 25);
      throw std::runtime_error("stop");
    });
    r.add("after");
    r.s.schedule(0, 10);
    r.s.schedule(boom, 20);
    r.s.schedule(2, 30);
    r.s.profiling = true;
    EXPECT_THROW(r.s.advance_to(100), std::runtime_error);
    EXPECT_EQ(r.s.depth, 0u);
    EXPECT_EQ(r.s.now, 20u);  // the throwing event's time
    EXPECT_EQ(r.s.deadlines[boom], c.own_deadline_after);
    EXPECT_EQ(r.s.deadlines[2], 30u);  // not run
    EXPECT_EQ(r.s.events[boom].calls, 1u);  // the timed call is counted although it threw
    EXPECT_EQ(r.runs.size(), 2u);
  }
}

// The exception leaves through two advance_to calls, and each must undo its own step of depth. The
// clock stays at 20, the time of the event that threw.
TEST(Scheduler, ThrowFromNestedAdvanceRestoresEveryLevel) {
  Recorder r;
  r.add("outer", [&](uint64_t) { r.s.advance_to(50); });
  r.add("inner", [](uint64_t) { throw std::runtime_error("inner"); });
  r.s.schedule(0, 10);
  r.s.schedule(1, 20);
  EXPECT_THROW(r.s.advance_to(100), std::runtime_error);
  EXPECT_EQ(r.s.depth, 0u);
  EXPECT_EQ(r.s.now, 20u);
}

TEST(Scheduler, EmptyCallbackThrowsBadFunctionCall) {
  Scheduler s;
  s.add_event("empty", {});
  s.schedule(0, 5);
  // Calling an empty std::function throws by itself. The deadline is cleared before the call, so
  // the event is not tried again.
  EXPECT_THROW(s.advance_to(5), std::bad_function_call);
  EXPECT_EQ(s.depth, 0u);
  EXPECT_EQ(s.deadlines[0], kUnscheduled);
}

TEST(Scheduler, ProfilingCountsOutermostCallsOnly) {
  for (bool profiling : {false, true}) {
    SCOPED_TRACE(profiling);
    Recorder r;
    r.add("outer", [&](uint64_t) { r.s.advance_to(30); });
    r.add("inner");
    r.add("plain");
    r.s.schedule(0, 10);
    r.s.schedule(1, 20);
    r.s.schedule(2, 40);
    r.s.profiling = profiling;
    r.s.advance_to(50);
    ASSERT_EQ(r.runs.size(), 3u);
    EXPECT_EQ(r.s.events[0].calls, profiling ? 1u : 0u);
    EXPECT_EQ(r.s.events[1].calls, 0u);  // its time counts inside "outer"
    EXPECT_EQ(r.s.events[1].host_ns, 0u);
    EXPECT_EQ(r.s.events[2].calls, profiling ? 1u : 0u);
    // Host time is checked only with profiling off, where it must be exactly 0. A measured time
    // varies from run to run.
    if (!profiling) {
      EXPECT_EQ(r.s.events[0].host_ns, 0u);
    }
  }
}

}  // namespace
