#pragma once
// Sleeping to a moment of the steady clock. sleep_until is a plain sleep;
// sleep_until_precise waits on a high-resolution timer of the calling thread
// (a timerfd on CLOCK_MONOTONIC, created on the thread's first timed wait and
// kept until the thread ends) and can finish the wait by spinning for the
// last VORDA_SPIN_MS milliseconds.

#include <cstdint>

namespace vorda::host {

// Nanoseconds of the steady clock (std::chrono::steady_clock, CLOCK_MONOTONIC).
int64_t steady_now_ns();

// Returns once the steady clock has reached deadline (at once when it has).
// Interrupted sleeps continue with the time that was left.
void sleep_until(int64_t deadline_ns);
void sleep_until_precise(int64_t deadline_ns);

// VORDA_SPIN_MS as whole microseconds: the text read as decimal milliseconds
// (atof) times 1000, truncated; null or no number gives 0.
int64_t spin_microseconds_from(const char* text);

// What sleep_until_precise does, over replaceable clock and timer calls.
struct PreciseSleepOps {
  int64_t (*now)(void* self);
  // Creates the thread's timer on first use; false when there is none.
  bool (*have_timer)(void* self);
  // Arms the timer once, relative, due in units of 100 ns (a negative count as
  // the waitable-timer form has it); false when arming failed.
  bool (*arm)(void* self, int64_t due_100ns);
  void (*wait)(void* self);
  void (*sleep_until)(void* self, int64_t deadline_ns);
  void* self;
};
void precise_sleep(int64_t deadline_ns, int64_t spin_us, const PreciseSleepOps& ops);

// The calling thread's timer: whether it was created, and how often it was armed.
struct PreciseTimerState {
  bool created = false;
  bool usable = false;
  uint64_t arms = 0;
};
PreciseTimerState precise_timer_state();

}  // namespace vorda::host
