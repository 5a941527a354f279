#pragma once
// The shell's memory diagnostics: stop at the first unmapped access, the
// per-frame write hash, the write log, the write watch, and the register dump
// they share with the watchdog.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/command_line.hpp"
#include "sh4/context.hpp"
#include "sh4/system.hpp"

namespace vorda::host {

struct Instrumentation {
  std::string hash_path;
  std::FILE* hash_file = nullptr;
  std::string log_path;
  std::FILE* log_file = nullptr;
  bool unmapped_reported = false;
  bool stop_on_unmapped = false;
  uint64_t last_hash_frame = ~uint64_t{0};
};

// The sixteen general registers as four lines.
void print_registers(std::FILE* stream, const sh4::Context& cpu);

// One "frame cycles hash writes" line of the hash file.
void write_hash_line(std::FILE* file, uint64_t frame, uint64_t cycles, uint64_t hash, uint64_t writes);

// The unmapped-access hook (with VORDA_STOP_ON_UNMAPPED), the hash and the
// log files. Returns the exit code when a file cannot be created.
std::optional<int> install_instrumentation(System& system, const Options& options, bool stop_on_unmapped,
                                           Instrumentation& state, std::FILE* err);

// VORDA_WATCH_WRITE: ADDRESS[:SIZE]; null or empty installs nothing.
void install_write_watch(System& system, const char* value, std::FILE* err);

// End of run: the hash file's last line and both files closed, each announced
// only when everything written reached the file.
void finish_instrumentation(System& system, Instrumentation& state, std::FILE* out, std::FILE* err);

}  // namespace vorda::host
