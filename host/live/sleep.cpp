/*
 * Waits for moments of a single clock, steady_clock in nanoseconds. sleep_until turns the deadline
 * into a relative sleep; sleep_until_precise waits for an absolute time and can spin over the last
 * stretch. The absolute wait falls back to the relative one when it fails for a reason other than
 * a signal.
 */
#include "host/live/sleep.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace vorda::host::live {

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleep_until(int64_t deadline) {
  const int64_t now = steady_ns();
  if (now >= deadline) return;
  const int64_t wait = deadline - now;
  timespec request{time_t(wait / 1000000000), long(wait % 1000000000)};
  // nanosleep stores the unslept remainder here, so a signal does not lengthen the wait.
  timespec left{};
  while (nanosleep(&request, &left) == -1 && errno == EINTR) request = left;
}

// "1.5" gives 1500; text that does not start with a number gives 0, which turns spinning off.
int64_t spin_microseconds(const char* text) { return text ? int64_t(std::atof(text) * 1000.0) : 0; }

namespace {
// steady_clock is CLOCK_MONOTONIC here, so its deadlines arm an absolute monotonic wait, the
// high-resolution timer of this platform.
void timer_wait(int64_t deadline) {
  if (steady_ns() >= deadline) return;
  const timespec at{time_t(deadline / 1000000000), long(deadline % 1000000000)};
  int result;
  do {
    result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  } while (result == EINTR);
  if (result != 0) sleep_until(deadline);
}
}  // namespace

void sleep_until_precise(int64_t deadline) {
  static const int64_t spin_us = spin_microseconds(std::getenv("VORDA_SPIN_MS"));
  if (spin_us > 0) {
    const int64_t s = deadline - spin_us * 1000;
    if (steady_ns() < s) timer_wait(s);
    while (steady_ns() < deadline) {
    }
    return;
  }
  timer_wait(deadline);
}

}  // namespace vorda::host::live
