#pragma once
// Lock-step comparison of the sound CPU with qemu-arm: a Linux user-mode ARM
// program runs under `qemu-arm -cpu sa1110 -singlestep -d cpu,nochain`, whose
// trace gives the registers before every instruction, and on the core over a
// test bus; registers and flags must agree after every instruction.

#include <cstdint>
#include <string>
#include <vector>

#include "aica/arm7.hpp"
#include "tests/aica/arm_test_bus.hpp"

namespace vorda::aica::test {

struct TraceState {
  uint32_t r[16];  // r15 is the address of the instruction about to run
  uint32_t psr;
};

// Runs a shell command; true when it exits with status 0.
bool run_command(const std::string& command);
std::string read_text(const std::string& path);

// Parses a qemu `-d cpu` log. Throws std::runtime_error on a malformed log.
std::vector<TraceState> parse_trace(const std::string& path);

// Copies the PT_LOAD segments of a 32-bit little-endian ARM ELF into the bus's
// RAM at address & 0x1FFFFF and returns the entry point. Throws on a bad file.
uint32_t load_elf(const std::string& path, TestBus& bus);

struct LockstepResult {
  bool ok = false;
  std::string message;   // the first mismatch, or why the run could not be made
  uint64_t steps = 0;    // instructions compared
  std::string output;    // what the program wrote with the write system call
  std::string qemu_output;
};

// Runs `elf` under qemu-arm (trace and stdout next to it, in `work_dir`) and on
// the core, comparing after every instruction.
LockstepResult run_lockstep(const std::string& qemu, const std::string& elf, const std::string& work_dir);

}  // namespace vorda::aica::test
