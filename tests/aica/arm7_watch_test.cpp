// VORDA_ARM7_WATCH, read once per process: ctest runs this once per setting.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "aica/arm7.hpp"
#include "tests/aica/arm_asm.hpp"
#include "tests/aica/arm_test_bus.hpp"

namespace vorda::aica {
namespace {

// The search restarts one character past each hit, so overlapping matches count too.
size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The CPU stays stopped while the program is stored, so the first run() starts on code already in
// RAM.
struct Core {
  explicit Core(const char* source) {
    cpu.init(&bus);
    cpu.reset();
    cpu.set_running(false);
    test::place(bus, source);
    cpu.set_running(true);
  }
  test::TestBus bus;
  Arm7 cpu;
};

// The MSR clears the F bit, so the FIQ is taken at the branch at address 4. The link register is
// then 4 + 4 = 8, the r14 value expected below, and SUBS goes back to 4 to be interrupted again.
TEST(Arm7Watch, DumpsTheFirstEightFiqEntries) {
  const char* watch = std::getenv("VORDA_ARM7_WATCH");
  if (!watch || std::string(watch) != "0x1c") GTEST_SKIP() << "needs VORDA_ARM7_WATCH=0x1c";
  // The FIQ is never acknowledged, so every return takes it again.
  Core core("msr cpsr_c, #0x13\n b .\n .org 0x1C\n subs pc, lr, #4");
  core.cpu.set_fiq_line(true, 1);
  testing::internal::CaptureStderr();
  while (core.cpu.fiq_count < 12) core.cpu.run(6);
  std::string text = testing::internal::GetCapturedStderr();
  // At least twelve entries were taken, so eight lines show the dump stopping at its limit, not
  // the run ending early.
  EXPECT_EQ(count(text, "arm7 @"), 8u);
  EXPECT_EQ(count(text, "arm7 @0000001c:"), 8u);
  std::string first = text.substr(0, text.find('\n') + 1);
  EXPECT_EQ(first,
            "arm7 @0000001c: r0=00000000 r1=00000000 r2=00000000 r3=00000000 r4=00000000 r5=00000000 "
            "r6=00000000 r7=00000000 r8=00000000 r9=00000000 r10=00000000 r11=00000000 r12=00000000 "
            "r13=00000000 r14=00000008 mode=11\n");
}

TEST(Arm7Watch, CountAfterTheComma) {
  const char* watch = std::getenv("VORDA_ARM7_WATCH");
  if (!watch || std::string(watch) != "0x100,2") GTEST_SKIP() << "needs VORDA_ARM7_WATCH=0x100,2";
  Core core("mov r7, #0x700\n b target\n .org 0x100\ntarget:\n b .");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) core.cpu.run(9);
  std::string text = testing::internal::GetCapturedStderr();
  // The branch to itself reaches 0x100 again and again during the twenty runs, yet two dumps are
  // expected. r7 shows that the MOV ran before the first one.
  EXPECT_EQ(count(text, "arm7 @"), 2u);
  EXPECT_EQ(count(text, "arm7 @00000100: r0=00000000"), 2u);
  EXPECT_EQ(count(text, " r7=00000700 "), 2u);
  EXPECT_EQ(count(text, " r13=03007f00 r14=00000000 mode=13\n"), 2u);
}

}  // namespace
}  // namespace vorda::aica
