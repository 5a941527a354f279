/*
 * Waits for a moment of the steady clock in up to two stages: a coarse wait on the calling
 * thread's timerfd, then a busy loop for the rest. The wait logic reaches clock and timer only
 * through a table of function pointers, which the last wrapper fills with the real calls. Those
 * share one thread-local timer, so have_timer must succeed before arm and wait touch its
 * descriptor. Without a timer, or when arming fails, a plain nanosleep loop takes over.
 */
#include "host/platform/precise_sleep.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace vorda::host {

namespace {

// One timerfd per thread; closed when the thread ends.
struct ThreadTimer {
  PreciseTimerState state;
  int fd = -1;

  bool get() {
    if (!state.created) {
      // Set before the attempt, so a failed creation is not retried and this thread keeps using
      // the fallback sleep.
      state.created = true;
      fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
      state.usable = fd >= 0;
    }
    return state.usable;
  }
  ~ThreadTimer() {
    if (fd >= 0) close(fd);
  }
};

thread_local ThreadTimer thread_timer;

int64_t real_now(void*) { return steady_now_ns(); }
bool real_have_timer(void*) { return thread_timer.get(); }

bool real_arm(void*, int64_t due_100ns) {
  int64_t ns = -due_100ns * 100;
  // A zero value would disarm a timerfd; the shortest due time fires at once.
  if (ns <= 0) ns = 1;
  itimerspec spec{};
  // Split because timerfd_settime rejects a tv_nsec of a full second or more.
  spec.it_value.tv_sec = ns / 1000000000;
  spec.it_value.tv_nsec = ns % 1000000000;
  ++thread_timer.state.arms;
  return timerfd_settime(thread_timer.fd, 0, &spec, nullptr) == 0;
}

void real_wait(void*) {
  uint64_t expirations;
  // Blocks until the timer expires; a signal only restarts the read.
  while (read(thread_timer.fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
}

void real_sleep_until(void*, int64_t deadline_ns) { sleep_until(deadline_ns); }

}  // namespace

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleep_until(int64_t deadline_ns) {
  int64_t now = steady_now_ns();
  if (now >= deadline_ns) return;
  int64_t left = deadline_ns - now;
  timespec request{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1) {
    if (errno != EINTR) return;
    request = remaining;
  }
}

int64_t spin_microseconds_from(const char* text) {
  if (!text) return 0;
  return static_cast<int64_t>(std::atof(text) * 1000.0);
}

void precise_sleep(int64_t deadline_ns, int64_t spin_us, const PreciseSleepOps& ops) {
  auto timed_wait = [&](int64_t until) {
    int64_t now = ops.now(ops.self);
    if (now >= until) return;
    if (!ops.have_timer(ops.self)) {
      ops.sleep_until(ops.self, until);
      return;
    }
    // Division truncates: 1,234,567 ns left arms 12,345 units, and the last 67 ns are spun.
    if (ops.arm(ops.self, -((until - now) / 100))) {
      ops.wait(ops.self);
      // The due time was cut to whole 100 ns: spin what was cut off.
      while (ops.now(ops.self) < until) {
      }
      return;
    }
    if (ops.now(ops.self) < until) ops.sleep_until(ops.self, until);
  };
  if (spin_us > 0) {
    // With spin_us 500 and 2 ms left, the timer covers 1.5 ms and the loop the last 0.5 ms; a
    // deadline inside the window is spun entirely.
    int64_t spin_from = deadline_ns - spin_us * 1000;
    if (ops.now(ops.self) < spin_from) timed_wait(spin_from);
    while (ops.now(ops.self) < deadline_ns) {
    }
    return;
  }
  timed_wait(deadline_ns);
}

void sleep_until_precise(int64_t deadline_ns) {
  // Read once per process, so later changes to the variable have no effect.
  static const int64_t spin_us = spin_microseconds_from(std::getenv("VORDA_SPIN_MS"));
  static const PreciseSleepOps ops{real_now, real_have_timer, real_arm, real_wait, real_sleep_until,
                                   nullptr};
  precise_sleep(deadline_ns, spin_us, ops);
}

PreciseTimerState precise_timer_state() { return thread_timer.state; }

}  // namespace vorda::host
