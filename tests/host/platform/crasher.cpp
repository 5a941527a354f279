// Crashes in the way its argument names, with the crash filter installed.
// Prints "tid N" for the thread that crashes first, then crashes.

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/platform/crash_filter.hpp"

namespace {

// Null accesses are made in assembly, which the sanitizers cannot see
// coming: the fault itself must happen.
int* volatile null_pointer = nullptr;

void say_tid() { std::printf("tid %ld\n", static_cast<long>(syscall(SYS_gettid))); }

__attribute__((noinline)) void crash_null_read() {
  say_tid();
  int v;
  asm volatile("movl (%1), %0" : "=r"(v) : "r"(null_pointer) : "memory");
  std::printf("%d\n", v);
}

__attribute__((noinline)) void crash_null_write() {
  say_tid();
  asm volatile("movl $1, (%0)" : : "r"(null_pointer) : "memory");
}

__attribute__((noinline)) void crash_jump() {
  say_tid();
  auto target = reinterpret_cast<void (*)()>(uintptr_t{0xDEAD0000});
  target();
}

__attribute__((noinline)) void crash_illegal() {
  say_tid();
  asm volatile("ud2");
}

__attribute__((noinline)) void crash_abort() {
  say_tid();
  std::abort();
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int overflow(int n) {
  volatile char pad[256];
  pad[0] = static_cast<char>(n);
  return overflow(n + 1) + pad[0];
}

void crash_overflow() {
  say_tid();
  overflow(0);
}

// A second thread crashes first; this thread crashes while that report is
// being written.
void crash_two_threads() {
  std::thread first([] { crash_null_write(); });
  while (!vorda::host::crash_in_progress()) {
  }
  asm volatile("movl $2, (%0)" : : "r"(null_pointer) : "memory");
  first.join();
}

}  // namespace

int main(int argc, char** argv) {
  vorda::host::install_crash_filter();
  if (argc > 2) vorda::host::set_crash_dump_path(argv[2]);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "null-read") crash_null_read();
  if (mode == "reinstalled") {
    // Every start in one process installs the filter again.
    for (int i = 0; i < 100; ++i) vorda::host::install_crash_filter();
    crash_null_read();
  }
  if (mode == "null-write") crash_null_write();
  if (mode == "jump") crash_jump();
  if (mode == "abort") crash_abort();
  if (mode == "illegal") crash_illegal();
  if (mode == "two-threads") crash_two_threads();
  if (mode == "overflow") crash_overflow();
  if (mode == "thread-overflow") {
    std::thread t = vorda::host::start_thread(crash_overflow);
    t.join();
  }
  std::printf("no crash\n");
  return 0;
}
