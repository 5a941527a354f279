#include "host/console/thread_cycles.hpp"

#include <time.h>

namespace vorda::host {

uint64_t game_thread_cycles = 0;

uint64_t thread_cycle_time() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

}  // namespace vorda::host
