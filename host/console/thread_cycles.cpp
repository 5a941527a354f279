/*
 * Measures how much work the guest's thread does. The constructor opens a Linux perf counter of
 * user-mode cycles for the calling thread and also notes its CPU time, so read can fall back to
 * nanoseconds whenever the counter did not open or gives no full value.
 */
#include "host/console/thread_cycles.hpp"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace vorda::host {

ThreadWork game_thread_work;

uint64_t thread_cpu_time_ns() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

ThreadWorkMeter::ThreadWorkMeter() : cpu_ns_at_start_(thread_cpu_time_ns()) {
  perf_event_attr attr;
  // The kernel refuses attributes with unknown bits set, so the structure starts as zeros.
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_CPU_CYCLES;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  // pid 0, any CPU: the calling thread only.
  counter_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

ThreadWorkMeter::~ThreadWorkMeter() {
  if (counter_ >= 0) ::close(counter_);
}

ThreadWork ThreadWorkMeter::read() const {
  uint64_t count = 0;
  if (counter_ >= 0 && ::read(counter_, &count, sizeof count) == ssize_t(sizeof count)) return {count, true};
  return {thread_cpu_time_ns() - cpu_ns_at_start_, false};
}

}  // namespace vorda::host
