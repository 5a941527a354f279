#pragma once
// CPU time used by the calling thread. This platform offers no per-thread
// cycle counter, so the count is the thread's CPU time in nanoseconds.

#include <cstdint>

namespace vorda::host {

uint64_t thread_cycle_time();

// Set by the run body when it ends (0 until then).
extern uint64_t game_thread_cycles;

}  // namespace vorda::host
