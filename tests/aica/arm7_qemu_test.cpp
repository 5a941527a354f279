// The sound CPU against qemu-arm, instruction by instruction: compiled test
// programs and random instruction streams.
//
// Where qemu-arm and the core are meant to differ, neither the programs nor
// the streams go: unaligned word, SWP, LDM and STM accesses (the core rotates
// or ignores the low bits, qemu-arm does not or faults), r15 stored by STM or
// used with a register-specified shift (+12 against +8), STM writeback with the
// base in the list above the lowest register, condition NV, empty register
// lists, BX and the unsigned halfword transfers (undefined here), MOVS pc,
// LDM/STM with ^ and MRS SPSR (privileged). Those cases are checked against
// hand-derived results in arm7_test.cpp.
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

std::string work_dir() {
  std::string dir = std::filesystem::current_path().string() + "/aica_arm7_qemu";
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
