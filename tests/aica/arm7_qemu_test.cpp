// The sound CPU against qemu-arm, instruction by instruction: compiled test
// programs and random instruction streams.
//
// Known, intended differences. qemu-arm models a Linux process on an ARMv4
// StrongARM; the core models the AICA's ARM7 with its own bus. Neither the
// programs nor the streams contain these cases; arm7_test.cpp checks them
// against hand-derived results instead.
//   unaligned LDR            core: aligned word rotated (ARM7 bus)    qemu: unaligned bytes
//   unaligned STR            core: address bits 1-0 ignored           qemu: unaligned store
//   unaligned SWP, LDM, STM  core: bits 1-0 ignored                   qemu: SIGBUS
//   STM of r15, r15 with a register-specified shift
//                            core: + 12 (ARM7 pipeline)               qemu: + 8
//   STM writeback, base in the list above the lowest register
//                            core: the written-back base (ARM7)       qemu: the old base
//   condition NV             core: never executes (ARMv4)             qemu: SIGILL
//   empty register list      core: no operation                       qemu: SIGILL
//   BX, LDRH, STRH           core: undefined (no Thumb, no halfword   qemu: executes them
//                            transfers on this core)
//   MOVS pc, LDM^/STM^ and MRS SPSR in user mode
//                            core: defined                            qemu: SIGILL
// The streams also leave out what the architecture leaves unpredictable:
// r15 as a destination or in register-specified shifts, MUL with Rd = Rm,
// long multiplies with RdHi = RdLo or either = Rm, writeback with Rd = Rn,
// LDM with writeback and the base in the list, and post-indexed signed loads
// with W set. qemu-arm also refuses non-zero should-be-zero fields (MOV's Rn,
// MUL's Rn), so the streams keep them zero.
//
// VORDA_ARM7_STREAMS sets the number of random streams (default 200);
// VORDA_ARM7_STREAM_LENGTH their length in instructions (default 10,000).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/aica/arm_oracle.hpp"
#include "tests/aica/arm_stream_gen.hpp"

namespace vorda::aica::test {
namespace {

std::vector<std::string> program_names() {
  std::vector<std::string> names;
  std::stringstream list(VORDA_ARM_PROGRAMS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

uint32_t env_number(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// In the build tree whatever folder the test is started from.
std::string work_dir() {
  std::string dir = VORDA_ARM_WORK_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

class CompiledProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(CompiledProgram, MatchesQemuAfterEveryInstruction) {
  std::string elf = std::string(VORDA_ARM_PROGRAM_DIR) + "/" + GetParam() + ".elf";
  LockstepResult r = run_lockstep(VORDA_QEMU_ARM, elf, work_dir());
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_GT(r.steps, 50u);
  EXPECT_FALSE(r.output.empty());
  std::printf("%s: %llu instructions compared\n", GetParam().c_str(), static_cast<unsigned long long>(r.steps));
}

INSTANTIATE_TEST_SUITE_P(Arm7, CompiledProgram, ::testing::ValuesIn(program_names()),
                         [](const auto& info) { return info.param; });

TEST(Arm7Streams, RandomStreamsMatchQemuAfterEveryInstruction) {
  uint32_t streams = env_number("VORDA_ARM7_STREAMS", 200);
  uint32_t length = env_number("VORDA_ARM7_STREAM_LENGTH", 10000);
  std::string dir = work_dir();
  uint64_t steps = 0;
  uint32_t failures = 0;
  for (uint32_t seed = 1; seed <= streams && failures < 5; ++seed) {
    std::string base = dir + "/stream" + std::to_string(seed);
    {
      std::ofstream out(base + ".S");
      out << random_stream_program(seed, length);
    }
    ASSERT_TRUE(run_command(std::string(VORDA_ARM_GCC) + " " + VORDA_ARM_CFLAGS + " -o " + base + ".elf " + base +
                            ".S"))
        << "cannot assemble stream " << seed;
    LockstepResult r = run_lockstep(VORDA_QEMU_ARM, base + ".elf", dir);
    steps += r.steps;
    if (!r.ok) {
      ++failures;
      ADD_FAILURE() << "stream " << seed << ": " << r.message;
      continue;
    }
    EXPECT_EQ(r.output.size(), 4096u) << "stream " << seed;
    std::filesystem::remove(base + ".S");
    std::filesystem::remove(base + ".elf");
    std::filesystem::remove(base + ".elf.out");
  }
  std::printf("%u streams, %llu instructions compared\n", streams, static_cast<unsigned long long>(steps));
}

}  // namespace
}  // namespace vorda::aica::test
