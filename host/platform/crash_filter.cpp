/*
 * Turns a fatal signal into one line on stderr and a minidump, then lets the signal end the
 * process. Installation sets one handler for the whole process, while alternate stacks belong to
 * single threads, so start_thread sets one up before its body runs. The handler works from fixed
 * storage, and an atomic flag admits one report.
 */
#include "host/platform/crash_filter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/platform/minidump.hpp"
#include "host/platform/process_maps.hpp"
#include "host/platform/safe_io.hpp"

namespace vorda::host {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr size_t kFolderMax = 4096;

std::atomic<int> crash_flag{0};
char dump_folder[kFolderMax] = "logs/";
// Static, so the handler needs no room for it on the small signal stack.
ProcessMaps maps;
constexpr size_t kSignalStackSize = 64 * 1024;
alignas(16) char signal_stack[kSignalStackSize];

// A thread's own signal stack, released when the thread ends.
struct ThreadSignalStack {
  void* memory = nullptr;
  // The stack is disabled before it is unmapped; otherwise a later signal on this thread would run
  // on freed memory.
  ~ThreadSignalStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, kSignalStackSize);
  }
};
thread_local ThreadSignalStack thread_signal_stack;

void crash_handler(int sig, siginfo_t* info, void* raw) {
  // Only another thread can get here: a fault inside the handler hits a blocked signal, and the
  // kernel then ends the process.
  if (crash_flag.exchange(1) != 0) {
    // The first report is being written; it ends the process.
    for (;;) pause();
  }
  const auto* uc = static_cast<const ucontext_t*>(raw);
  const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
#if defined(__x86_64__)
  const uint64_t pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  const uint64_t err = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
#else
  const uint64_t pc = 0, err = 0;
#endif
  bool have_maps = maps.load();
  LoadedModule module;
  bool found = have_maps && maps.module_of(pc, module);

  safe::Text line;
  line.str("\ncrash: exception 0x").hex(static_cast<uint64_t>(sig), 8, true).str(" at ").ptr(pc).str(" (");
  if (found) {
    line.str(module.path, module.path_len).str(" + 0x").hex(pc - module.bias);
  } else {
    line.str("? + 0x0");
  }
  line.str(") on thread ").dec(tid);
  // Bit 1 of the x86 page-fault error code is set for a write. A positive si_code means the kernel
  // raised the signal, so si_addr holds an address.
  if ((sig == SIGSEGV || sig == SIGBUS) && info->si_code > 0) {  // a fault, not a sent signal
    line.str(", ").str(err & 2 ? "write" : "read").str(" of ").ptr(reinterpret_cast<uint64_t>(info->si_addr));
  }
  line.str("\n");
  line.write(STDERR_FILENO);

  safe::Text path;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  path.str(dump_folder).str("crash-").dec(static_cast<uint64_t>(now.tv_sec)).str(".dmp");
  int fd = ::open(path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    bool written = have_maps && write_minidump(fd, info, uc, tid, maps);
    ::close(fd);
    if (written) {
      safe::Text done;
      done.str("crash: minidump written to ").str(path.data()).str("\n");
      done.write(STDERR_FILENO);
    }
  }

  // End by the signal's own default action: a fault re-faults on return, a
  // sent signal is sent again.
  struct sigaction dfl {};
  // The default action must be back before the handler returns, or the repeated fault would enter
  // the handler again and wait there forever.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Returning would not raise these again: a sent signal has no faulting instruction, and a
  // breakpoint trap resumes after it. The new signal stays blocked until the handler returns, then
  // ends the process.
  if (info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP) {
    syscall(SYS_tgkill, getpid(), tid, sig);
  }
}

}  // namespace

void install_crash_filter() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  prepare_minidump_system_info();
  stack_t ss{};
  ss.ss_sp = signal_stack;
  ss.ss_size = kSignalStackSize;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // Each of these signals is blocked while the handler runs, so a second one cannot nest on the
  // same signal stack.
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void install_crash_stack_for_thread() {
  if (thread_signal_stack.memory) return;
  void* memory = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kSignalStackSize;
  // On failure memory stays null, so the destructor has nothing to release and a later call can
  // try again.
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(memory, kSignalStackSize);
    return;
  }
  thread_signal_stack.memory = memory;
}

std::thread start_thread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    install_crash_stack_for_thread();
    body();
  });
}

void set_crash_dump_path(const std::string& crash_dmp_path) {
  // "/data/logs/crash.dmp" gives "/data/logs/". A folder too long for the buffer becomes empty,
  // which means the current directory.
  size_t cut = crash_dmp_path.find_last_of("/\\");
  size_t n = cut == std::string::npos ? 0 : cut + 1;
  if (n >= kFolderMax) n = 0;
  std::memcpy(dump_folder, crash_dmp_path.data(), n);
  dump_folder[n] = 0;
}

std::string crash_dump_folder() { return dump_folder; }

bool crash_in_progress() { return crash_flag.load() != 0; }

}  // namespace vorda::host
