#pragma once
// Running the guest: the run body (translated, or interpreted with only the
// BIOS calls translated), the "watchdog" and "sampler" events and the
// interpreter-range switches.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/console/instrumentation.hpp"
#include "host/platform/stop_signals.hpp"
#include "sh4/system.hpp"

namespace vorda::host {

struct CpuSample {
  uint64_t cycles;
  uint32_t pc, r15, r10, sr, pr;
};

struct RunParams {
  std::string profile_path;         // --profile; empty: no sampling
  uint32_t profile_interval = 1000;  // --profile-interval, microseconds
  System* system = nullptr;
  uint32_t entry = 0;
  bool interpret = false;
  const char** stop_reason = nullptr;
  int* exit_code = nullptr;
  std::FILE* err = stderr;
};

// Runs the guest once; every end (return, StopRun, fault) comes back here.
void run_body(RunParams& params);

struct WatchdogLimits {
  uint64_t max_frames = 0;
  uint64_t max_seconds = 0;
};

// Keeps the frames of a headless run with sound to the guest clock, as the
// window's "original" pacing does: each frame waits until the host has spent
// the guest time since the previous one, so the audio device gets every batch.
class GuestClockPacer {
 public:
  void frame(uint64_t cycles);

 private:
  uint64_t last_cycles_ = 0;
  int64_t next_ = 0;
};

// Adds and arms the "watchdog" event with the video timing's line period.
uint32_t add_watchdog(System& system, Instrumentation& state, WatchdogLimits limits, std::FILE* err);

// Adds the "sampler" event every `interval` cycles; nothing for 0.
void add_sampler(System& system, uint64_t interval, std::vector<CpuSample>& samples);

// VORDA_INTERP_RANGE ("LO:HI") and VORDA_INTERP_FUNCS ("START[:END],..."; a
// bare START names the whole translated function that begins there).
void apply_interpreter_ranges(const char* range, const char* funcs, std::FILE* out);

}  // namespace vorda::host
