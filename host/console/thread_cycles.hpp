#pragma once
// The work of the thread that runs the guest: host CPU cycles where the host
// counts them for one thread, else the thread's CPU time.

#include <cstdint>

namespace vorda::host {

struct ThreadWork {
  uint64_t amount = 0;  // 0: not measured
  bool cycles = false;  // true: CPU cycles; false: nanoseconds of CPU time
};

// CPU time used by the calling thread, in nanoseconds.
uint64_t thread_cpu_time_ns();

// Measures the calling thread from its construction to `read`, which must be
// called on the same thread.
class ThreadWorkMeter {
 public:
  ThreadWorkMeter();
  ~ThreadWorkMeter();
  ThreadWorkMeter(const ThreadWorkMeter&) = delete;
  ThreadWorkMeter& operator=(const ThreadWorkMeter&) = delete;
  ThreadWork read() const;

 private:
  int counter_ = -1;  // the thread's cycle counter, or -1 where the host has none
  uint64_t cpu_ns_at_start_ = 0;
};

// Set by the run body when it ends (nothing measured until then).
extern ThreadWork game_thread_work;

}  // namespace vorda::host
