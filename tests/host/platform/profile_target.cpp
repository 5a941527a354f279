// Profiles itself running code of a known shape:
//   profile_target recursion|leaf|deep PROFILE INTERVAL_US
// recursion: main -> run_recursion -> alpha -> beta -> gamma -> alpha ...
//            (three rounds) -> burn;
// leaf:      main -> run_leaf -> with_leaf -> leaf_spin, a function without
//            unwind data;
// deep:      main -> run_deep -> deep x 100 -> burn;
// throw:     exceptions thrown and caught all the time.

#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/platform/host_profiler.hpp"

extern "C" void leaf_spin(uint64_t n);

// A loop with no unwind data and no frame of its own.
asm(R"(
  .text
  .globl leaf_spin
  .type leaf_spin, @function
leaf_spin:
1:
  dec %rdi
  jnz 1b
  ret
  .size leaf_spin, .-leaf_spin
)");

// Each function of a shape keeps a frame of its own: never inlined, and its
// calls never tail calls (clang has no noipa).
#if defined(__clang__)
#define OWN_FRAME __attribute__((noinline, disable_tail_calls))
#else
#define OWN_FRAME __attribute__((noipa))
#endif

namespace {

volatile uint64_t sink;
// Each mode runs for 400 ms of the thread's own CPU time, not of the clock,
// so a loaded machine gives it as many samples as a quiet one.
uint64_t until_ns;
uint64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
bool running() { return thread_cpu_ns() < until_ns; }

OWN_FRAME int burn() {
  while (running()) {
    for (int i = 0; i < 100000; ++i) sink = sink + 1;
  }
  return 1;
}

OWN_FRAME int alpha(int n);

OWN_FRAME int gamma(int n) {
  int r = n > 0 ? alpha(n - 1) : burn();
  sink = sink + 1;
  return r + 1;
}

OWN_FRAME int beta(int n) {
  int r = gamma(n);
  sink = sink + 1;
  return r + 1;
}

OWN_FRAME int alpha(int n) {
  int r = beta(n);
  sink = sink + 1;
  return r + 1;
}

OWN_FRAME int run_recursion() {
  int r = alpha(2);
  sink = sink + 1;
  return r;
}

OWN_FRAME int with_leaf() {
  while (running()) leaf_spin(2000000);
  sink = sink + 1;
  return 1;
}

OWN_FRAME int run_leaf() {
  int r = with_leaf();
  sink = sink + 1;
  return r;
}

OWN_FRAME int deep(int n) {
  int r = n > 0 ? deep(n - 1) : burn();
  sink = sink + 1;
  return r + 1;
}

OWN_FRAME int run_deep() {
  int r = deep(100);
  sink = sink + 1;
  return r;
}

OWN_FRAME void thrower(int n) {
  if (n == 0) throw std::runtime_error("unwound");
  thrower(n - 1);
  sink = sink + 1;
}

OWN_FRAME int run_throw() {
  int caught = 0;
  while (running()) {
    try {
      thrower(10);
    } catch (const std::runtime_error&) {
      ++caught;
    }
  }
  return caught > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[1];
  vorda::host::HostProfiler::start(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
  until_ns = thread_cpu_ns() + 400000000u;
  if (mode == "recursion") run_recursion();
  if (mode == "leaf") run_leaf();
  if (mode == "deep") run_deep();
  int rc = mode == "throw" ? run_throw() : 0;
  vorda::host::HostProfiler::stop();
  return rc;
}
