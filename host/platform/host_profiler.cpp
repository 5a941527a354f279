/*
 * Samples one thread's call stack at intervals and also formats a table of host time per event.
 * The sampler thread sends a signal to the target, whose handler walks its own interrupted stack
 * into shared buffers and posts a semaphore; the sampler then names the frames and counts equal
 * stacks. sample_state decides who may touch those buffers. start must run on the thread to be
 * sampled, and stop joins the sampler before it writes the counts.
 */
#include "host/platform/host_profiler.hpp"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "host/platform/crash_filter.hpp"

namespace vorda::host {

namespace {

constexpr int kSampleSignal = SIGPROF;

// The request the sampler hands to the target's signal handler.
enum : int { kIdle, kRequested, kWalking, kDone };
// Goes from kIdle to kRequested by the sampler, then to kWalking and kDone by the handler, and
// back to kIdle once the sampler has copied the frames. A request that times out goes straight
// back to kIdle.
std::atomic<int> sample_state{kIdle};
sem_t sample_done;
// Written by the handler while the state is kWalking and read by the sampler after the semaphore,
// so no lock is needed.
uint64_t sample_frames[HostProfiler::kMaxFrames];
unsigned sample_count;
// Both stay 0 if the bounds cannot be read; the check in walk then fails and the walk ends at the
// first frame without unwind data.
uint64_t stack_lo, stack_hi;  // the target thread's stack

std::unique_ptr<HostProfiler> profiler;

// libunwind, loaded privately: linked in, its _Unwind_* functions would take
// over every C++ exception of the program from the compiler's own unwinder.
struct Unwinder {
  // Null here means that no unwinder is available; walk tests only this pointer.
  decltype(&unw_init_local2) init_local2 = nullptr;
  decltype(&unw_step) step = nullptr;
  decltype(&unw_get_reg) get_reg = nullptr;
  decltype(&unw_get_proc_info) get_proc_info = nullptr;

  bool load() {
    // The handle is never closed, since the function pointers must stay valid for later signals.
    void* lib = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto set_caching = reinterpret_cast<decltype(&unw_set_caching_policy)>(dlsym(lib, "_ULx86_64_set_caching_policy"));
    auto* space = static_cast<unw_addr_space_t*>(dlsym(lib, "_ULx86_64_local_addr_space"));
    init_local2 = reinterpret_cast<decltype(init_local2)>(dlsym(lib, "_ULx86_64_init_local2"));
    step = reinterpret_cast<decltype(step)>(dlsym(lib, "_ULx86_64_step"));
    get_reg = reinterpret_cast<decltype(get_reg)>(dlsym(lib, "_ULx86_64_get_reg"));
    get_proc_info = reinterpret_cast<decltype(get_proc_info)>(dlsym(lib, "_ULx86_64_get_proc_info"));
    if (!set_caching || !space || !init_local2 || !step || !get_reg || !get_proc_info) {
      // Clears a partly successful load, so walk does not call the other pointers.
      init_local2 = nullptr;
      return false;
    }
    set_caching(*space, UNW_CACHE_PER_THREAD);
    return true;
  }
};
Unwinder unwinder;

#if defined(__x86_64__)
// libunwind's register numbers and where the signal context keeps them.
constexpr struct {
  int unw;
  int greg;
} kRegisters[] = {
    {UNW_X86_64_RAX, REG_RAX}, {UNW_X86_64_RDX, REG_RDX}, {UNW_X86_64_RCX, REG_RCX},
    {UNW_X86_64_RBX, REG_RBX}, {UNW_X86_64_RSI, REG_RSI}, {UNW_X86_64_RDI, REG_RDI},
    {UNW_X86_64_RBP, REG_RBP}, {UNW_X86_64_RSP, REG_RSP}, {UNW_X86_64_R8, REG_R8},
    {UNW_X86_64_R9, REG_R9},   {UNW_X86_64_R10, REG_R10}, {UNW_X86_64_R11, REG_R11},
    {UNW_X86_64_R12, REG_R12}, {UNW_X86_64_R13, REG_R13}, {UNW_X86_64_R14, REG_R14},
    {UNW_X86_64_R15, REG_R15}, {UNW_X86_64_RIP, REG_RIP},
};
#endif

// Walks the interrupted stack: a frame with unwind data is unwound by it; one
// without (a leaf) returns through the address at the top of its stack.
// Without libunwind only the interrupted frame is known.
unsigned walk(ucontext_t* uc, uint64_t* frames) {
  unsigned n = 0;
#if defined(__x86_64__)
  if (!unwinder.init_local2) {
    frames[0] = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    return frames[0] ? 1 : 0;
  }
  const Unwinder& u = unwinder;
  unw_cursor_t cursor;
  // The flag says that the first address is the interrupted instruction itself, not a return
  // address, which changes how its unwind data is looked up.
  if (u.init_local2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) < 0) return 0;
  ucontext_t resumed;
  while (n < HostProfiler::kMaxFrames) {
    unw_word_t ip = 0;
    if (u.get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
    frames[n++] = ip;
    unw_proc_info_t info;
    // The address must lie inside the procedure found and the procedure must have unwind data;
    // otherwise the frame is treated as a leaf.
    if (u.get_proc_info(&cursor, &info) == 0 && info.start_ip <= ip && ip < info.end_ip &&
        info.unwind_info_size > 0) {
      if (u.step(&cursor) <= 0) break;
      continue;
    }
    unw_word_t sp = 0;
    // The eight bytes at sp must lie inside the target's stack before they are read, or a wrong
    // guess could fault inside the handler.
    if (u.get_reg(&cursor, UNW_REG_SP, &sp) < 0 || sp < stack_lo || sp + 8 > stack_hi) break;
    std::memcpy(&resumed, uc, sizeof resumed);
    for (const auto& r : kRegisters) {
      unw_word_t v = 0;
      u.get_reg(&cursor, r.unw, &v);
      resumed.uc_mcontext.gregs[r.greg] = static_cast<greg_t>(v);
    }
    // Does what a return instruction would: the address at sp becomes the next instruction, and sp
    // moves up by 8.
    resumed.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(*reinterpret_cast<const uint64_t*>(sp));
    resumed.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp + 8);
    // No signal flag this time, because the address is now a return address.
    if (u.init_local2(&cursor, reinterpret_cast<unw_context_t*>(&resumed), 0) < 0) break;
  }
#else
  (void)uc, (void)frames;
#endif
  return n;
}

void sample_handler(int, siginfo_t*, void* raw) {
  int expected = kRequested;
  // A signal that arrives after its request was withdrawn finds no kRequested and leaves the
  // buffers alone.
  if (!sample_state.compare_exchange_strong(expected, kWalking)) return;
  // The interrupted code may be about to read errno, which the walk and sem_post can change.
  int saved = errno;
  sample_count = walk(static_cast<ucontext_t*>(raw), sample_frames);
  sample_state.store(kDone);
  sem_post(&sample_done);
  errno = saved;
}

void install_sample_handler() {
  // The static initialiser runs once, so profiling again after stop reuses the handler, semaphore
  // and library.
  static bool installed = [] {
    sem_init(&sample_done, 0, 0);
    if (!unwinder.load()) {
      const char* why = dlerror();
      std::fprintf(stderr, "profile: libunwind.so.8 cannot be loaded (%s); sampling the interrupted frame only\n",
                   why ? why : "functions missing");
    }
    struct sigaction sa {};
    sa.sa_sigaction = sample_handler;
    // SA_RESTART resumes many interrupted system calls of the target instead of failing them with
    // EINTR.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // Stays installed: a request the sampler gave up on may still arrive.
    return sigaction(kSampleSignal, &sa, nullptr) == 0;
  }();
  (void)installed;
}

// Names addresses by module, with a cache of the modules seen.
class ModuleNames {
 public:
  std::string frame(uint64_t addr) {
    char text[300];
    const Module* m = find(addr);
    if (m) {
      // The name is cut to 259 characters, so with "+" and at most 16 hex digits the text needs
      // 276 of the 300 bytes.
      std::snprintf(text, sizeof text, "%s+%llx", m->name.c_str(),
                    static_cast<unsigned long long>(addr - m->bias));
    } else {
      std::snprintf(text, sizeof text, "?+%llx", static_cast<unsigned long long>(addr));
    }
    return text;
  }

 private:
  struct Module {
    // Covers one loaded segment, lo included and hi not. Offsets are taken from bias, the module's
    // load address, so they do not change from run to run.
    uint64_t lo, hi, bias;
    std::string name;
  };

  const Module* find(uint64_t addr) {
    for (const Module& m : cache_) {
      if (m.lo <= addr && addr < m.hi) return &m;
    }
    struct Search {
      uint64_t addr = 0;
      bool found = false;
      Module module;
    } search;
    search.addr = addr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          auto* s = static_cast<Search*>(data);
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD) continue;
            uint64_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
            if (s->addr < lo || s->addr >= hi) continue;
            s->found = true;
            s->module = {lo, hi, info->dlpi_addr, info->dlpi_name ? info->dlpi_name : ""};
            // A nonzero result ends the iteration at the first match.
            return 1;
          }
          return 0;
        },
        &search);
    if (!search.found) return nullptr;
    std::string path = search.module.name;
    // The main program is listed with an empty name, so its path comes from /proc.
    if (path.empty()) {
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "?";
    }
    size_t slash = path.find_last_of('/');
    search.module.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (search.module.name.size() > 259) search.module.name.resize(259);
    cache_.push_back(std::move(search.module));
    // The pointer holds only until the next addition to the cache; frame uses it at once.
    return &cache_.back();
  }

  std::vector<Module> cache_;
};

// Joins the frames in walk order, innermost first. The text is the key under which equal stacks
// are counted.
std::string join_frames(ModuleNames& names, const uint64_t* frames, unsigned count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) {
    if (i) text += ';';
    text += names.frame(frames[i]);
  }
  return text;
}

}  // namespace

std::string HostProfiler::fold(const uint64_t* frames, unsigned count) {
  ModuleNames names;
  return join_frames(names, frames, count);
}

void HostProfiler::start(const std::string& path, uint32_t interval_us) {
  // A second start is ignored until stop has cleared the profiler.
  if (profiler) return;
  install_sample_handler();
  profiler.reset(new HostProfiler);
  HostProfiler& p = *profiler;
  // Shorter intervals are raised to the minimum.
  p.interval = std::max(interval_us, kMinInterval);
  p.path = path;
  p.start_time = std::chrono::steady_clock::now();
  p.target_tid = static_cast<pid_t>(syscall(SYS_gettid));
  p.target_thread = pthread_self();
  pthread_attr_t attr;
  // The bounds are stored before the sampler thread starts, so no walk sees them half set.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    stack_lo = reinterpret_cast<uint64_t>(base);
    stack_hi = stack_lo + size;
    pthread_attr_destroy(&attr);
  }
  // The reference stays valid because stop joins this thread before it destroys the profiler.
  p.sampler = start_thread([&p] { p.sample_loop(); });
  std::printf("profile: sampling the game thread every %u us into %s\n", p.interval, p.path.c_str());
}

bool HostProfiler::running() { return profiler != nullptr; }

bool HostProfiler::take_sample(uint64_t* frames, unsigned& count) {
  // Set before the signal is sent; a handler that ran first would find no request and ignore it.
  sample_state.store(kRequested);
  if (syscall(SYS_tgkill, getpid(), target_tid, kSampleSignal) != 0) {
    sample_state.store(kIdle);
    return false;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  // Allows 200 ms. From 900000000 ns the sum is 1100000000, which carries into the next second and
  // leaves 100000000.
  deadline.tv_nsec += 200 * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  while (sem_timedwait(&sample_done, &deadline) != 0) {
    if (errno == EINTR) continue;
    // Both sides race for the request. If the sampler wins, the late signal is ignored; if the
    // handler has already begun, its post must be consumed here, or the next sample would be taken
    // as finished too early.
    int expected = kRequested;
    if (sample_state.compare_exchange_strong(expected, kIdle)) return false;  // never stopped
    while (sem_wait(&sample_done) != 0) {
    }
    break;
  }
  count = sample_count;
  std::memcpy(frames, sample_frames, count * sizeof frames[0]);
  // Only after the copy, since the next request lets the handler overwrite the buffers.
  sample_state.store(kIdle);
  return true;
}

void HostProfiler::sample_loop() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  // Real-time priority helps the sampler wake on time beside a busy target. The result is ignored:
  // without the permission it runs at normal priority.
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  ModuleNames names;
  uint64_t frames[kMaxFrames];
  while (!stop_flag.load()) {
    // 2500000 us becomes 2 s and 500000000 ns.
    timespec wait{static_cast<time_t>(interval / 1000000), static_cast<long>(interval % 1000000) * 1000};
    int rc;
    // An interrupted wait writes its remainder back into wait, so the loop sleeps only what is
    // left.
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait)) == EINTR) {
    }
    // If the wait is refused, a 1 ms pause keeps the loop from running without rest.
    if (rc != 0) {
      timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
    unsigned count = 0;
    if (!take_sample(frames, count) || count == 0) {
      ++failed;
      continue;
    }
    ++counts[join_frames(names, frames, count)];
    ++samples;
  }
}

void HostProfiler::stop() {
  if (!profiler) return;
  HostProfiler& p = *profiler;
  p.stop_flag.exchange(true);
  // After the join nothing else touches the counts, so they are read without a lock. The wait can
  // last a whole interval plus a pending sample.
  p.sampler.join();
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start_time).count();
  std::FILE* f = std::fopen(p.path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "profile: cannot write %s (%llu samples lost)\n", p.path.c_str(),
                 static_cast<unsigned long long>(p.samples));
  } else {
    std::fprintf(f, "# vordacomp host profile: %llu samples over %.2f s, interval %u us, %llu failed\n",
                 static_cast<unsigned long long>(p.samples), elapsed, p.interval,
                 static_cast<unsigned long long>(p.failed));
    // One line per distinct stack, its count first and then the frames.
    for (const auto& [stack, count] : p.counts) {
      std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(count), stack.c_str());
    }
    std::fclose(f);
    std::printf("profile: %llu samples (%.0f per second, %llu failed) written to %s\n",
                static_cast<unsigned long long>(p.samples), elapsed > 0 ? p.samples / elapsed : 0.0,
                static_cast<unsigned long long>(p.failed), p.path.c_str());
  }
  profiler.reset();
}

// Only the first character counts: "1" and "yes" are on; null, "", "0" and "01" are off.
bool env_switch_on(const char* value) { return value && value[0] != 0 && value[0] != '0'; }

std::vector<HostProfileRow> host_profile_rows(const sched::Scheduler& scheduler, uint64_t render_ns,
                                              uint64_t render_calls) {
  std::vector<HostProfileRow> rows;
  for (const sched::Event& e : scheduler.events) {
    // Events that were never called get no row; times turn from nanoseconds into seconds.
    if (e.calls != 0) rows.push_back({e.name, e.host_ns * 1e-9, e.calls});
  }
  if (render_calls != 0) rows.push_back({"pvr render (TA list -> GPU)", render_ns * 1e-9, render_calls});
  return rows;
}

void sort_host_profile(std::vector<HostProfileRow>& rows) {
  std::sort(rows.begin(), rows.end(),
            [](const HostProfileRow& a, const HostProfileRow& b) { return a.seconds > b.seconds; });
}

// The rows are taken by value, so sorting them leaves the caller's order alone.
std::string format_host_profile(double host_seconds, std::vector<HostProfileRow> rows) {
  sort_host_profile(rows);
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "host profile (%.2f s):\n", host_seconds);
  out += line;
  double accounted = 0;
  for (const HostProfileRow& r : rows) {
    accounted += r.seconds;
    std::snprintf(line, sizeof line, "  %6.1f%%  %8.3f s  %10llu calls  %s\n", r.seconds * 100 / host_seconds,
                  r.seconds, static_cast<unsigned long long>(r.calls), r.name.c_str());
    out += line;
  }
  // What the rows do not account for: with 10 s in total and rows of 6 s and 3 s, this prints
  // 10.0% and 1.000 s.
  std::snprintf(line, sizeof line, "  %6.1f%%  %8.3f s  %10s        guest code, interrupts, HLE (the rest)\n",
                (host_seconds - accounted) * 100 / host_seconds, host_seconds - accounted, "");
  out += line;
  return out;
}

}  // namespace vorda::host
