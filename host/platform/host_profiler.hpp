#pragma once
// The sampling profiler of the thread that runs the guest, and the host
// profile table.
//
// A sampler thread of its own wakes every interval (a high-resolution
// clock_nanosleep) and stops the target thread with a signal; the target's
// handler walks its own stack from the interrupted registers (libunwind) and
// hands the addresses back, then resumes. The sampler names the frames by
// module file name and offset from the module's load base ("vorda+1a2b3c",
// "?+7f00dead" outside every file; addr2line takes the offset) and counts
// identical stacks, innermost frame first, joined by ";". stop writes them as
// a folded-stack file; tools/profile.py names the frames.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include "sched/scheduler.hpp"

namespace vorda::host {

class HostProfiler {
 public:
  static constexpr unsigned kMaxFrames = 64;
  static constexpr uint32_t kMinInterval = 100;

  // For the calling thread; does nothing while a profiler exists.
  static void start(const std::string& path, uint32_t interval_us);
  // Ends sampling and writes the file; does nothing without a profiler.
  static void stop();
  static bool running();

  void sample_loop();

  // Folded-stack text of raw addresses, innermost first.
  static std::string fold(const uint64_t* frames, unsigned count);

 private:
  HostProfiler() = default;
  bool take_sample(uint64_t* frames, unsigned& count);

  pid_t target_tid = 0;
  pthread_t target_thread{};
  std::thread sampler;
  std::atomic<bool> stop_flag{false};
  uint32_t interval = 0;
  std::string path;
  std::unordered_map<std::string, uint64_t> counts;
  uint64_t samples = 0;
  uint64_t failed = 0;
  std::chrono::steady_clock::time_point start_time;
};

// One row of the host profile table.
struct HostProfileRow {
  std::string name;
  double seconds = 0;
  uint64_t calls = 0;
};

// VORDA_PROFILE and the like: set, not empty and not beginning with "0".
bool env_switch_on(const char* value);

// The scheduler's timed events with calls, then the render hand-off row when
// it was called.
std::vector<HostProfileRow> host_profile_rows(const sched::Scheduler& scheduler, uint64_t render_ns,
                                              uint64_t render_calls);
// Largest first.
void sort_host_profile(std::vector<HostProfileRow>& rows);
// The table with its header and the rest line; rows are sorted here.
std::string format_host_profile(double host_seconds, std::vector<HostProfileRow> rows);

}  // namespace vorda::host
