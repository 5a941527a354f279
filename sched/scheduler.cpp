#include "sched/scheduler.hpp"

#include <chrono>

namespace vorda::sched {

namespace {

struct DepthGuard {
  uint32_t& depth;
  explicit DepthGuard(uint32_t& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// Adds the elapsed host time to the event's profile, also when the callback throws.
struct ProfileGuard {
  Event& event;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  explicit ProfileGuard(Event& e) : event(e) {}
  ~ProfileGuard() {
    auto elapsed = std::chrono::steady_clock::now() - start;
    event.host_ns += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    event.calls += 1;
  }
  ProfileGuard(const ProfileGuard&) = delete;
  ProfileGuard& operator=(const ProfileGuard&) = delete;
};

}  // namespace

uint32_t Scheduler::add_event(std::string name, std::function<void(uint64_t, uint64_t)> callback) {
  events.push_back(Event{std::move(name), std::move(callback), 0, 0});
  deadlines.push_back(kUnscheduled);
  return static_cast<uint32_t>(events.size() - 1);
}

void Scheduler::run_due(uint64_t t) {
  for (;;) {
    // Re-read on every pass: callbacks schedule events and nested advances run some.
    // Nothing due is one compare; the index is looked up only when an event is due.
    const uint64_t due = earliest_;
    if (due == kUnscheduled || t < due) break;
    size_t index = 0;
    while (deadlines[index] != due) ++index;

    uint64_t late = 0;
    if (due < now) {
      late = now - due;
    } else {
      now = due;
    }
    deadlines[index] = kUnscheduled;
    earliest_ = scan();
    DepthGuard guard(depth);
    if (profiling && depth == 1) {
      run_timed(static_cast<uint32_t>(index), late);
    } else {
      run(static_cast<uint32_t>(index), late);
    }
  }
  if (now < t) now = t;
}

void Scheduler::run(uint32_t index, uint64_t late) {
  // Called by reference: no copy of the function object on the hot path.
  const auto& callback = events[index].callback;
  callback(now, late);
}

void Scheduler::run_timed(uint32_t index, uint64_t late) {
  ProfileGuard profile(events[index]);
  events[index].callback(now, late);
}

}  // namespace vorda::sched
