// sh4run PROGRAM.elf: runs a static SH-4 test program, serving the two
// Linux-style system calls the test programs use (write and exit), and exits
// with the guest's status. Code with a registered translated function runs
// translated; everything else runs in the interpreter.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/regular_file.hpp"
#include "host/sha1.hpp"
#include "mem/dc_memory.hpp"
#include "sh4/helpers.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
#include "tools/elf_image.hpp"
#include "tools/sh4run_main.hpp"

namespace {

using namespace vorda::sh4;
using vorda::Memory;

// Thrown by the exit system call to unwind from any depth of interpreted or translated code to the
// inner handler in sh4run_main. It does not derive from std::exception, so the handler for
// failures cannot take a normal exit for an error.
struct GuestExit {
  int status;
};

constexpr const char* kUsage =
    "usage: sh4run [--max-instructions N] [--trace] [--stats] PROGRAM.elf\n"
    "Runs a static SH-4 program (little-endian, linked inside 0x0C010000-0x0CFFFFFF) in the interpreter,\n"
    "or translated where this runner was built with translated code (see docs/translator.md).\n"
    "The program reports through TRAPA #0x13 (R3 = 4: write R6 bytes at R5 to fd R4, 1 or 2) and\n"
    "TRAPA #0x11 (R3 = 1: exit with status R4).\n"
    "  --max-instructions N  stop with status 3 after N interpreted instructions (code that runs\n"
    "                        translated is not counted and never stops)\n"
    "  --trace               trace every interpreted instruction on stderr\n"
    "  --stats               print on stderr at the end: the interpreted instructions (translated code\n"
    "                        is not counted), the cycles of both, the speed, the last PC and how often\n"
    "                        the interpreter was entered, and where (interpreter_runs, 'interpreted from')\n";

// What the runtime calls back into during a run. It keeps its own copy of the options and its own
// statistics, apart from those of the run from the entry, and report() adds the two together.
class RunnerHooks : public Hooks {
 public:
  explicit RunnerHooks(InterpretOptions options) : options_(options) {}

  // The runner has no timed events, so the deadline moves to kNoDeadline, and the assignment also
  // hands that value back as the result.
  uint64_t poll(Context& ctx, Memory&) override { return ctx.deadline = kNoDeadline; }

  // R3 selects the call and the TRAPA number must match it. Any other pair, or a write to a
  // descriptor other than 1 and 2, ends the run with an error.
  uint64_t trapa(Context& ctx, Memory& mem, uint32_t imm) override {
    const uint32_t call = ctx.r[3];
    // Only the low byte survives, as in a process exit status: 256 becomes 0 and 0xFFFFFFFF
    // becomes 255.
    if (imm == 0x11 && call == 1) throw GuestExit{int(ctx.r[4] & 0xFF)};
    if (imm == 0x13 && call == 4 && (ctx.r[4] == 1 || ctx.r[4] == 2)) {
      std::string bytes(ctx.r[6], '\0');
      for (uint32_t i = 0; i < ctx.r[6]; ++i) bytes[i] = char(mem.read8(ctx.r[5] + i));
      std::fwrite(bytes.data(), 1, bytes.size(), ctx.r[4] == 1 ? stdout : stderr);
      ctx.r[0] = ctx.r[6];
      return ctx.deadline;
    }
    throw std::runtime_error("unsupported system call: TRAPA #" + std::to_string(imm) + " with r3 " +
                             std::to_string(call) + " at " + hex32(ctx.pc));
  }

  void rte(Context& ctx, Memory&) override {
    throw std::runtime_error("RTE at " + hex32(ctx.pc) + " outside an exception");
  }

  // Reached for a target without translated code. The interpreter runs from the target until
  // control comes back to the address in PR, the caller's return address.
  void call_untranslated(Context& ctx, Memory& mem, uint32_t target) override {
    ++entered[target];
    ctx.pc = target;
    interpret(ctx, mem, ctx.pr, &options_, &stats);
  }

  bool in_exception() override { return false; }

  InterpretOptions options_;
  InterpretStats stats;
  // Ordered by address, so the report lists the lowest targets first.
  std::map<uint32_t, uint64_t> entered;  // untranslated targets and their runs
};

}  // namespace

namespace vorda::tools {

// One block copy per run inside main RAM where the inline paths may store;
// write8 elsewhere. A zero tail (.bss) is left to the RAM's zeroes on pages
// that nothing wrote before.
void load_segments(mem::DcMemory& memory, const std::vector<ElfSegment>& segments) {
  constexpr uint32_t kPage = 4096;
  std::vector<bool> written(mem::kRamSize / kPage);  // RAM pages that may hold a nonzero byte
  // Once set, zero chunks are copied too, since such a write may have left a nonzero byte on a
  // page not marked in written.
  bool any_slow = false;                              // a write8 went somewhere we cannot tell
  for (const auto& seg : segments) {
    // Length without the trailing zeros: 10 bytes whose last 4 are zero give 6.
    size_t data = seg.bytes.size();
    while (data > 0 && seg.bytes[data - 1] == 0) --data;
    for (size_t i = 0; i < seg.bytes.size();) {
      const uint32_t address = uint32_t(seg.address + i);
      // Tested again for each byte on the slow path, so a segment that enters RAM partway switches
      // to block copies there.
      if (!memory.fast_writes || !mem::in_ram<1>(address)) {
        memory.write8(address, seg.bytes[i++]);
        any_slow = true;
        continue;
      }
      const uint32_t offset = address & mem::kRamMask;
      // Cut at the end of RAM; the outer loop then looks afresh at the address that follows.
      const size_t run = std::min<size_t>(seg.bytes.size() - i, mem::kRamSize - offset);
      for (size_t k = 0; k < run;) {
        const uint32_t at = uint32_t(offset + k);
        // Chunks end at page boundaries, so one flag decides for each: at offset 4090 the first
        // chunk has 6 bytes, and later ones start on a page.
        const size_t n = std::min<size_t>(run - k, kPage - at % kPage);
        // With 10000 bytes at a page start and data = 5000, the chunks at 0 and 4096 are copied
        // whole, and only the one at 8192 counts as zero.
        const bool zeros = i + k >= data;
        // Segments are applied in order, so zeros must still overwrite what an earlier one left on
        // the page.
        if (!zeros || any_slow || written[at / kPage]) std::memcpy(memory.ram + at, seg.bytes.data() + i + k, n);
        if (!zeros) written[at / kPage] = true;
        k += n;
      }
      i += run;
    }
  }
}

// Parses the options, loads the image and runs it from its entry. Returns the guest's own status,
// 2 for bad usage, 3 at the instruction limit, 4 when the program returns to address 0 and 125 for
// a failure; a guest may exit with these numbers too.
int sh4run_main(int argc, char** argv) {
  // 0 means no limit, which is why the option refuses it.
  uint64_t max_instructions = 0;
  bool print_stats = false;
  const char* program = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--max-instructions" && i + 1 < argc) {
      char* end = nullptr;
      max_instructions = std::strtoull(argv[++i], &end, 0);
      // Base 0 above takes decimal, 0x and octal forms; a leftover character, as in "10k", is
      // refused.
      if (!end || *end || max_instructions == 0) {
        std::fprintf(stderr, "sh4run: --max-instructions needs a positive number, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--stats") {
      print_stats = true;
    } else if (a == "--trace") {
      setenv("VORDA_DEVINTERP_TRACE", "0xFFFFFFFFFFFFFFFF", 1);
    } else if (!program && a[0] != '-') {
      program = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!program) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  try {
    auto image = vorda::tools::read_elf(program, vorda::tools::kElfMachineSh);
    // Translated code runs only on the image it was translated from.
    if (!image_digests().empty()) {
      // The digest covers the whole file, not just the loaded segments, so the file is read again
      // as raw bytes.
      std::vector<uint8_t> file;
      if (vorda::host::read_regular_file(program, 1u << 30, file) != vorda::host::ReadStatus::ok)
        throw std::runtime_error(std::string("cannot read ") + program);
      const std::string wrong = image_mismatch(vorda::host::sha1_hex(file.data(), file.size()), program);
      if (!wrong.empty()) {
        std::fprintf(stderr, "sh4run: %s\n", wrong.c_str());
        return 125;
      }
    }
    // The guest memory of every run.
    vorda::mem::DcMemory mem;
    load_segments(mem, image.segments);

    Context ctx{};
    ctx.sr = kResetSr;
    ctx.fpscr = kResetFpscr;
    ctx.deadline = 0;
    apply_fpscr_mode(0x0101);
    ctx.pc = image.entry;

    InterpretOptions options{};
    options.call_any_translated = 1;
    options.instruction_limit = max_instructions;
    // The hooks copy the options, so the limit has to be set before this line. The object must
    // also outlive the run, as the runtime is given its address.
    RunnerHooks hooks(options);
    set_hooks(&hooks);
    InterpretStats stats;
    const auto started = std::chrono::steady_clock::now();
    // Captures by reference, so it shows the state at the time of the call. Guest output is
    // flushed first to come before the lines on stderr.
    auto report = [&] {
      std::fflush(stdout);
      if (!print_stats) return;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const uint64_t instructions = stats.instructions + hooks.stats.instructions;
      const uint64_t runs = stats.runs + hooks.stats.runs;
      std::fprintf(stderr, "sh4run: instructions=%llu cycles=%llu seconds=%.3f mips=%.1f pc=%s interpreter_runs=%llu\n",
                   static_cast<unsigned long long>(instructions), static_cast<unsigned long long>(ctx.cycles),
                   seconds, seconds > 0 ? instructions / seconds / 1e6 : 0.0, hex32(ctx.pc).c_str(),
                   static_cast<unsigned long long>(runs));
      // Nonzero only if the entry itself was interpreted; runs begun from translated code are
      // counted in the hooks.
      if (stats.runs) std::fprintf(stderr, "sh4run: interpreted from %s (the entry)\n", hex32(image.entry).c_str());
      size_t listed = 0;
      for (const auto& [target, count] : hooks.entered) {
        if (++listed > 32) break;
        std::fprintf(stderr, "sh4run: interpreted from %s (%llu runs)\n", hex32(target).c_str(),
                     static_cast<unsigned long long>(count));
      }
    };
    try {
      // A translated entry runs through the runtime, which falls back on call_untranslated;
      // otherwise the interpreter starts, with address 0 as its stop.
      if (find_entry(image.entry, &mem)) {
        run_guest_at(ctx, mem, image.entry);
        report();
        std::fprintf(stderr, "sh4run: the program returned to address 0 from %s\n", hex32(ctx.pc).c_str());
        return 4;
      }
      int result = interpret(ctx, mem, 0, &options, &stats);
      report();
      if (result == kInterpretLimit) {
        std::fprintf(stderr, "sh4run: stopped after %llu instructions at pc %s\n",
                     static_cast<unsigned long long>(stats.instructions), hex32(ctx.pc).c_str());
        return 3;
      }
      std::fprintf(stderr, "sh4run: the program returned to address 0 from %s\n", hex32(ctx.pc).c_str());
      return 4;
    } catch (const GuestExit& e) {
      report();
      return e.status;
    }
  } catch (const std::exception& e) {
    // Failures skip report(), so the guest's output is flushed here, ahead of the message, and no
    // statistics are printed.
    std::fflush(stdout);
    std::fprintf(stderr, "sh4run: %s\n", e.what());
    return 125;
  }
}

}  // namespace vorda::tools
