/*
 * Runs the guest, translated or interpreted, and turns every StopRun or standard exception that
 * ends it into a stop reason. Limits, interrupts and per-frame hash lines are handled by a
 * scheduler event that rearms itself and ends the run by throwing StopRun, which run_body catches.
 * A second event of the same kind collects CPU samples. The pacer holds frames to the guest clock,
 * and the range parser selects which guest code is interpreted.
 */
#include "host/console/run_control.hpp"

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "host/console/stop_run.hpp"
#include "host/console/thread_cycles.hpp"
#include "host/live/rules.hpp"
#include "host/platform/precise_sleep.hpp"
#include "host/platform/host_profiler.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace vorda::host {
namespace {

constexpr uint64_t kCyclesPerSecond = 200000000;
// The HLE BIOS's system-call entries stay translated in an interpreted run.
constexpr uint32_t kBiosCallsLo = 0x8C001000;
constexpr uint32_t kBiosCallsHi = 0x8C00100C;

// Interprets until the guest returns for good. A NonLocalReturn abandons the current interpret
// call, and the loop resumes at its target; target 0 ends the run. StopRun isn't caught here and
// passes on to run_body.
void interpret_from(System& system, uint32_t entry) {
  system.interpret_handlers = true;
  sh4::Context& cpu = system.cpu;
  cpu.pc = entry;
  sh4::InterpretOptions options;
  options.call_any_translated = 0;
  options.translated_lo = kBiosCallsLo;
  options.translated_hi = kBiosCallsHi;
  options.catch_nonlocal_return = 0;
  options.instruction_limit = 0;
  for (;;) {
    try {
      sh4::interpret(cpu, system.memory, 0, &options, nullptr);
      return;
    } catch (const sh4::NonLocalReturn& r) {
      if (r.target == 0) return;
      cpu.pc = r.target;
    }
  }
}

// strtoul in base 0 that reports whether the text started with a number.
bool read_number(const std::string& text, uint32_t& value) {
  // strtoul gives 0 for text that isn't a number, so the first digit is checked to tell that apart
  // from a real 0. Signs and leading spaces are refused too.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  value = uint32_t(std::strtoul(text.c_str(), nullptr, 0));
  return true;
}

}  // namespace

void run_body(RunParams& params) {
  System& system = *params.system;
  const bool profiled = !params.profile_path.empty();
  if (profiled) HostProfiler::start(params.profile_path, params.profile_interval);
  // Declared outside the try block, so its destructor runs on every way out, after a handler has
  // finished. The work is read before the profiler stops, which keeps the cost of stopping out of
  // the figure.
  struct EndOfBody {
    bool profiled;
    ThreadWorkMeter meter;
    ~EndOfBody() {
      game_thread_work = meter.read();
      if (profiled) HostProfiler::stop();
    }
  } end_of_body{profiled, {}};
  // A StopRun sets only the reason and leaves the exit code alone; another standard exception
  // gives "fault" and exit code 1. A plain return changes neither.
  try {
    if (params.interpret)
      interpret_from(system, params.entry);
    else
      sh4::run_guest_at(system.cpu, system.memory, params.entry);
  } catch (const StopRun& stop) {
    *params.stop_reason = stop.reason;
  } catch (const std::exception& e) {
    *params.stop_reason = "fault";
    std::fprintf(params.err, "fault: %s (hooks at fault: %p, system: %p)\n", e.what(),
                 static_cast<void*>(sh4::hooks()), static_cast<void*>(&system));
    *params.exit_code = 1;
  }
}

void GuestClockPacer::frame(uint64_t cycles) {
  // A last count of 0 means there is no earlier frame to measure from, so the first call only
  // records its count. A count that hasn't advanced is not paced either.
  if (last_cycles_ != 0 && cycles > last_cycles_) {
    // Guest cycles divided by the guest clock rate, scaled to nanoseconds of host time.
    const int64_t period = int64_t(double(cycles - last_cycles_) / live::kGuestHz * 1e9);
    const int64_t now = steady_now_ns();
    next_ = live::advance_pacing(next_, now, period);
    if (now < next_) sleep_until(next_);
  }
  last_cycles_ = cycles;
}

uint32_t add_watchdog(System& system, Instrumentation& state, WatchdogLimits limits, std::FILE* err) {
  // At least 1, so the event never rearms itself with a zero delay.
  const uint64_t period = uint64_t(system.spg.line_period > 0 ? system.spg.line_period : 1);
  sched::Scheduler& scheduler = system.scheduler;
  // Taken before the event is added because the callback needs its own id to rearm. This holds
  // only while add_event appends to the list.
  const uint32_t id = uint32_t(scheduler.events.size());  // the index add_event hands out
  scheduler.add_event("watchdog", [&system, &state, limits, period, err, id](uint64_t now, uint64_t) {
    mem::DcMemory& memory = system.memory;
    const uint64_t frame = system.spg.frames;
    // One line at the first tick of each new frame, written ahead of the stop checks so a stopping
    // tick still records it. The initial last_hash_frame is all ones, so frame 0 gets a line too.
    if (state.hash_file && frame != state.last_hash_frame) {
      write_hash_line(state.hash_file, frame, now, memory.store_hash, memory.store_count);
      state.last_hash_frame = frame;
    }
    // Covers runs where the unmapped hook isn't installed. The fault is noticed at a later tick,
    // so the registers shown are those of the tick and not of the access.
    if (!state.unmapped_reported && memory.faults.total != 0) {
      state.unmapped_reported = true;
      const sh4::Context& cpu = system.cpu;
      std::fprintf(err, "first unmapped access by frame %llu (%.3f guest s): pc 0x%08x pr 0x%08x r15 0x%08x\n",
                   (unsigned long long)frame, double(now) / double(kCyclesPerSecond), cpu.pc, cpu.pr, cpu.r[15]);
      print_registers(err, cpu);
      for (const mem::FaultLog::Entry& e : memory.faults.entries())
        std::fprintf(err, "  %s%u 0x%08x x%llu\n", e.is_write ? "write" : "read", e.size, e.address,
                     (unsigned long long)e.count);
      if (state.stop_on_unmapped) throw StopRun{"first unmapped memory access"};
    }
    if (interrupt_requested()) throw StopRun{"interrupted"};
    // A limit of 0 means none. With a limit of 5 seconds, cycle 999,999,999 divides to 4 and goes
    // on, while 1,000,000,000 gives 5 and stops.
    if (limits.max_frames != 0 && frame >= limits.max_frames) throw StopRun{"frame limit"};
    // now >= S x 200,000,000 without overflowing for a large S.
    if (limits.max_seconds != 0 && now / kCyclesPerSecond >= limits.max_seconds) throw StopRun{"time limit"};
    // Reached only when nothing above has thrown, so a stopped run leaves the watchdog unarmed.
    system.scheduler.schedule(id, period);
  });
  scheduler.schedule(id, period);
  return id;
}

// The callback appends to samples by reference, so the vector must outlive the scheduler's use of
// the event. Interval 0 adds no event.
void add_sampler(System& system, uint64_t interval, std::vector<CpuSample>& samples) {
  if (interval == 0) return;
  sched::Scheduler& scheduler = system.scheduler;
  const uint32_t id = uint32_t(scheduler.events.size());
  scheduler.add_event("sampler", [&system, &samples, interval, id](uint64_t now, uint64_t) {
    const sh4::Context& cpu = system.cpu;
    // The T flag is kept apart in cpu.t, so it replaces bit 0 of sr: sr 0x40000001 with t 0 is
    // stored as 0x40000000.
    samples.push_back({now, cpu.pc, cpu.r[15], cpu.r[10], (cpu.sr & ~1u) | (cpu.t & 1), cpu.pr});
    system.scheduler.schedule(id, interval);
  });
  scheduler.schedule(id, interval);
}

void apply_interpreter_ranges(const char* range, const char* funcs, std::FILE* out) {
  if (range) {
    // A range without a colon is ignored.
    const char* colon = std::strchr(range, ':');
    if (colon) {
      const uint32_t lo = uint32_t(std::strtoul(range, nullptr, 0));
      const uint32_t hi = uint32_t(std::strtoul(colon + 1, nullptr, 0));
      sh4::set_interpret_range(lo, hi);
    }
  }
  if (funcs) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::string text = funcs;
    size_t pos = 0;
    for (;;) {
      const size_t comma = text.find(',', pos);
      const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      const size_t colon = item.find(':');
      uint32_t start = 0;
      // Parsing ends at the first item that isn't a number, and the ranges before it still apply:
      // "0x8C010000:0x8C010100,foo,0x8C020000" yields one range.
      if (!read_number(item.substr(0, colon), start)) break;
      uint32_t end = start;
      if (colon != std::string::npos) {
        if (!read_number(item.substr(colon + 1), end)) break;
      } else {
        // A bare start stands for the translated function that begins there.
        const sh4::TranslatedFunction* f = sh4::find_containing_function(start, nullptr);
        // The function must begin exactly at start, compared as physical addresses; otherwise end
        // stays equal to start. The address bits outside kPhysMask are copied from start, so both
        // ends lie in the same region.
        if (f && f->guest_start == (start & sh4::kPhysMask) && f->guest_end > f->guest_start)
          end = (start & ~sh4::kPhysMask) | f->guest_end;
      }
      ranges.emplace_back(start, end);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    sh4::set_interpret_ranges(ranges);
    std::fprintf(out, "interpreting %zu named functions\n", ranges.size());
  }
}

}  // namespace vorda::host
