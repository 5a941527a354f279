#include "host/console/thread_cycles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using vorda::host::thread_cpu_time_ns;
using vorda::host::ThreadWork;
using vorda::host::ThreadWorkMeter;

// The count follows the calling thread's own work, not the wall clock.
TEST(ThreadCycles, CountsThisThreadsWorkOnly) {
  // Work until 5 ms of this thread's time have passed (bounded, should the count stand still).
  const uint64_t before = thread_cpu_time_ns();
  volatile uint64_t sink = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (thread_cpu_time_ns() - before < 5'000'000u && std::chrono::steady_clock::now() < give_up) sink = sink + 1;
  EXPECT_GE(thread_cpu_time_ns() - before, 5'000'000u);

  const uint64_t asleep = thread_cpu_time_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(thread_cpu_time_ns() - asleep, 50'000'000u);  // sleeping is not work
}

// The meter gives cycles where the host counts them, else CPU time, and only
// the work done since it was made: never one number under the other's unit.
TEST(ThreadCycles, TheMeterCountsFromItsStartInOneUnit) {
  volatile uint64_t sink = 0;
  const uint64_t before = thread_cpu_time_ns();
  while (thread_cpu_time_ns() - before < 20'000'000u) sink = sink + 1;  // work before the meter
  ThreadWorkMeter meter;
  const uint64_t start = thread_cpu_time_ns();
  while (thread_cpu_time_ns() - start < 5'000'000u) sink = sink + 1;
  const uint64_t worked_ns = thread_cpu_time_ns() - start;
  const ThreadWork work = meter.read();
  ASSERT_NE(work.amount, 0u);
  if (work.cycles) {
    // Above 100 MHz and below 10 GHz over the meter's span.
    EXPECT_GT(work.amount, worked_ns / 10);
    EXPECT_LT(work.amount, (worked_ns + 1'000'000u) * 10);
  } else {
    EXPECT_GE(work.amount, worked_ns);
    EXPECT_LT(work.amount, 20'000'000u);  // the earlier work is not counted
  }
}

}  // namespace
