#include "host/console/thread_cycles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using vorda::host::thread_cycle_time;

// The count follows the calling thread's own work, not the wall clock.
TEST(ThreadCycles, CountsThisThreadsWorkOnly) {
  // Work until 5 ms of this thread's time have passed (bounded, should the count stand still).
  const uint64_t before = thread_cycle_time();
  volatile uint64_t sink = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (thread_cycle_time() - before < 5'000'000u && std::chrono::steady_clock::now() < give_up) sink = sink + 1;
  EXPECT_GE(thread_cycle_time() - before, 5'000'000u);

  const uint64_t asleep = thread_cycle_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(thread_cycle_time() - asleep, 50'000'000u);  // sleeping is not work
}

}  // namespace
