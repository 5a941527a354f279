#pragma once
// Guest time in SH-4 cycles (200 MHz) and the named device events that run
// when the CPU's time passes their deadlines.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorda::sched {

inline constexpr uint64_t kUnscheduled = ~uint64_t{0};

struct Event {
  std::string name;
  std::function<void(uint64_t now, uint64_t late)> callback;
  uint64_t host_ns = 0;  // host time spent in timed calls
  uint64_t calls = 0;    // timed calls
};

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Set-up only: never from inside a callback, the event array may move.
  uint32_t add_event(std::string name, std::function<void(uint64_t, uint64_t)> callback);

  // Deadline = now + delay; a delay of kUnscheduled unschedules the event.
  // The earliest deadline is kept: only moving the earliest event later scans.
  void schedule(uint32_t event, uint64_t delay) {
    const uint64_t d = delay == kUnscheduled ? kUnscheduled : now + delay;
    const uint64_t old = deadlines[event];
    deadlines[event] = d;
    if (d < earliest_)
      earliest_ = d;
    else if (old == earliest_ && d != old)
      earliest_ = scan();
  }

  // The earliest deadline, kUnscheduled when nothing is scheduled.
  uint64_t next_deadline() const { return earliest_; }

  // Runs every event due at or before t in deadline order (ties: lower index
  // first), then moves now up to t. Re-entrant from callbacks.
  void advance_to(uint64_t t) {
    if (t < earliest_) [[likely]] {  // nothing due
      if (now < t) now = t;
      return;
    }
    run_due(t);
  }

  bool profiling = false;     // time outermost callbacks on the host clock
  uint32_t depth = 0;         // callbacks currently running
  std::vector<Event> events;  // index = event id, never changes
  std::vector<uint64_t> deadlines;  // parallel to events; kUnscheduled = not scheduled; written by schedule only
  uint64_t now = 0;

 private:
  void run_due(uint64_t t);
  uint64_t scan() const {
    uint64_t best = kUnscheduled;
    for (uint64_t d : deadlines) best = d < best ? d : best;
    return best;
  }
  void run(uint32_t index, uint64_t late);
  void run_timed(uint32_t index, uint64_t late);

  uint64_t earliest_ = kUnscheduled;  // the minimum of `deadlines`
};

}  // namespace vorda::sched
