/*
 * Attaches diagnostics to guest memory through its hooks and writes what they catch to the error
 * stream or to files. Installation fills the Instrumentation state, which the unmapped-access hook
 * shares with the watchdog in run_control.cpp. The hooks capture the System, and the unmapped one
 * also the state, by reference, so both must outlive the guest run. Finishing belongs after the
 * guest has stopped: it adds the closing hash line, closes the files and nulls their handles.
 */
#include "host/console/instrumentation.hpp"

#include <cstdlib>

#include "host/console/stop_run.hpp"

namespace vorda::host {
namespace {

// Length of the logged span, in stores, when the options give a count of 0.
constexpr uint64_t kDefaultLogStores = 1000000;

// Closes a file we wrote; false when any write or the close failed.
bool close_written(std::FILE*& file) {
  // The error flag has to be read first, because the stream is gone after fclose. The close is
  // checked as well, since it flushes buffered data and can fail by itself, for instance on a full
  // disk.
  const bool failed = std::ferror(file) != 0;
  const bool closed = std::fclose(file) == 0;
  // Cleared through the reference, so a second finish skips this file.
  file = nullptr;
  return !failed && closed;
}

}  // namespace

void print_registers(std::FILE* stream, const sh4::Context& cpu) {
  for (unsigned row = 0; row < 4; ++row) {
    const unsigned n = row * 4;
    std::fprintf(stream, "  r%-2u %08x  r%-2u %08x  r%-2u %08x  r%-2u %08x\n", n, cpu.r[n], n + 1, cpu.r[n + 1],
                 n + 2, cpu.r[n + 2], n + 3, cpu.r[n + 3]);
  }
}

void write_hash_line(std::FILE* file, uint64_t frame, uint64_t cycles, uint64_t hash, uint64_t writes) {
  std::fprintf(file, "%llu %llu %016llx %llu\n", (unsigned long long)frame, (unsigned long long)cycles,
               (unsigned long long)hash, (unsigned long long)writes);
}

std::optional<int> install_instrumentation(System& system, const Options& options, bool stop_on_unmapped,
                                           Instrumentation& state, std::FILE* err) {
  mem::DcMemory& memory = system.memory;
  state.stop_on_unmapped = stop_on_unmapped;
  if (stop_on_unmapped) {
    // Reports one access, then throws from inside it; run_body catches the StopRun and records the
    // reason. The flag is set before anything is printed and is shared with the watchdog, which
    // then doesn't report the same fault again.
    memory.unmapped_hook = [&system, &state, err](uint32_t address, uint32_t size, bool is_write) {
      if (state.unmapped_reported) return;
      state.unmapped_reported = true;
      const sh4::Context& cpu = system.cpu;
      std::fprintf(err, "unmapped %s%u of 0x%08x at frame %llu: pc 0x%08x pr 0x%08x r15 0x%08x\n",
                   is_write ? "write" : "read", size * 8, address, (unsigned long long)system.spg.frames, cpu.pc,
                   cpu.pr, cpu.r[15]);
      print_registers(err, cpu);
      std::fprintf(err, "  guest call chain: not available on this platform\n");
      throw StopRun{"first unmapped memory access"};
    };
  }
  // Both files share the store numbering of the running hash.
  auto open_hashed = [&](const std::string& path, std::string& kept, std::FILE*& file) {
    // The path is kept for the messages printed when the file is closed.
    kept = path;
    file = std::fopen(path.c_str(), "w");
    if (!file) {
      std::fprintf(err, "cannot write %s\n", path.c_str());
      return false;
    }
    // Set for the log too, so a log without a hash file still turns hashing on.
    memory.hash_enabled = 1;
    memory.mask_segment = options.mask_segment ? 1 : 0;
    return true;
  };
  if (!options.write_hash.empty()) {
    if (!open_hashed(options.write_hash, state.hash_path, state.hash_file)) return 2;
    std::fputs("# frame cycles hash writes\n", state.hash_file);
  }
  if (!options.write_log.empty()) {
    if (!open_hashed(options.write_log, state.log_path, state.log_file)) return 2;
    const uint64_t count = options.write_log_count ? options.write_log_count : kDefaultLogStores;
    memory.log_start = options.write_log_start;
    // A sum that wraps becomes the largest index: start 2^64 - 10 with count 100 adds up to 90,
    // which is below start, so the log runs to the end.
    memory.log_end = options.write_log_start + count < options.write_log_start ? ~uint64_t{0}
                                                                               : options.write_log_start + count;
    // The hook holds its own copy of the handle, so nulling state.log_file doesn't reach it.
    std::FILE* file = state.log_file;
    memory.log_hook = [file, &system](uint64_t index, uint32_t address, uint64_t value, uint32_t size) {
      std::fprintf(file, "%llu %08x %u %016llx pc %08x pr %08x\n", (unsigned long long)index, address, size,
                   (unsigned long long)value, system.cpu.pc, system.cpu.pr);
    };
  }
  return std::nullopt;
}

void install_write_watch(System& system, const char* value, std::FILE* err) {
  if (!value || !*value) return;
  char* end = nullptr;
  // Base 0 accepts decimal and 0x forms. The mask drops the top three address bits, so 0x8C001000
  // is watched as 0x0C001000.
  const uint32_t address = uint32_t(std::strtoul(value, &end, 0)) & 0x1FFFFFFFu;
  uint32_t size = 4;
  // Without ":SIZE" four bytes are watched; "0x8C001000:8" covers 0x0C001000 up to 0x0C001008.
  if (end && *end == ':') size = uint32_t(std::strtoul(end + 1, nullptr, 0));
  mem::DcMemory& memory = system.memory;
  memory.watch_start = address;
  // An oversized SIZE would wrap below the start, so the end is pinned to the top of the address
  // space.
  memory.watch_end = address + size < address ? 0xFFFFFFFFu : address + size;
  memory.watch_hook = [&system, err](uint32_t at, uint32_t stored, uint32_t bytes) {
    const sh4::Context& cpu = system.cpu;
    std::fprintf(err, "watch: write%u 0x%08x = 0x%08x at pc 0x%08x pr 0x%08x r15 0x%08x frame %llu\n", bytes * 8,
                 at, stored, cpu.pc, cpu.pr, cpu.r[15], (unsigned long long)system.spg.frames);
  };
}

void finish_instrumentation(System& system, Instrumentation& state, std::FILE* out, std::FILE* err) {
  mem::DcMemory& memory = system.memory;
  if (state.hash_file) {
    // Records the totals at the point where the run ended. Its frame number can repeat that of the
    // watchdog's last line.
    write_hash_line(state.hash_file, system.spg.frames, system.cpu.cycles, memory.store_hash, memory.store_count);
    if (close_written(state.hash_file))
      std::fprintf(out, "wrote %s: %llu writes hashed\n", state.hash_path.c_str(),
                   (unsigned long long)memory.store_count);
    else
      std::fprintf(err, "cannot write %s\n", state.hash_path.c_str());
  }
  if (state.log_file) {
    // Removed before the close, as the hook would otherwise print to a closed stream.
    memory.log_hook = nullptr;
    if (close_written(state.log_file))
      std::fprintf(out, "wrote %s\n", state.log_path.c_str());
    else
      std::fprintf(err, "cannot write %s\n", state.log_path.c_str());
  }
}

}  // namespace vorda::host
