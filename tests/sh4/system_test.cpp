/*
 * Runs small guest programs from an ELF fixture on a System and checks how traps, interrupts,
 * returns from exceptions, the clock divisor and reset behave. The fixture loads the image into
 * guest memory, maps a device that guest handlers write to acknowledge interrupts, and sets the
 * vector base and stack. Tests then set SR, priorities and the deadline, enter the guest by
 * symbol, and compare the words the handlers recorded with the System's counters and logs. The
 * clock divisor and its remainder are globals shared by the tests, so SetUp puts them back to 1
 * and 0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mem/mmio.hpp"
#include "sh4/helpers.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/runtime.hpp"
#include "sh4/system.hpp"
#include "tools/elf_image.hpp"

namespace {

using namespace vorda;
using sh4::Context;

// The vector base, the block of words the guest's trap handler fills, and the tick count 0x100
// bytes into that block.
constexpr uint32_t kVbr = 0x0C020000;
constexpr uint32_t kRec = 0x0C030000;
constexpr uint32_t kTicks = 0x0C030100;

// Guest writes of an INTEVT code here acknowledge the matching source.
struct AckDevice : mem::MmioHandler {
  // Must be set before a guest writes a code found in source_of, because write() goes through it;
  // SetUp does so.
  sh4::Intc* intc = nullptr;
  std::map<uint32_t, uint32_t> source_of;  // INTEVT -> source cleared on acknowledge
  std::vector<uint32_t> seen;
  uint32_t read(uint32_t, uint32_t) override { return 0; }
  void write(uint32_t, uint32_t value, uint32_t) override {
    // The value is recorded even if it matches no source. With source_of left empty the device
    // logs the writes and the source stays pending, which the 65-interrupt test depends on.
    seen.push_back(value);
    auto it = source_of.find(value);
    if (it != source_of.end()) intc->set_pending(it->second, false);
  }
};

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_clock_divisor = 1;
    cpu_clock_remainder = 0;
    // Makes this System the runtime's hooks, which the free functions in sh4 call back into when a
    // test enters guest code through them.
    sys.install();
    image = tools::read_elf(SYSTEM_FIXTURE_ELF, tools::kElfMachineSh);
    for (const auto& seg : image.segments)
      for (size_t i = 0; i < seg.bytes.size(); ++i) sys.memory.write8(uint32_t(seg.address + i), seg.bytes[i]);
    for (const auto& f : image.functions) symbols[f.name] = f.address;
    ack.intc = &sys.intc;
    // Four bytes of device space; a guest store here reaches ack.write with the stored value.
    sys.memory.map(0x005F7000, 0x005F7004, &ack);
    sys.cpu.vbr = kVbr;
    sys.cpu.r[15] = 0x0C0F0000;
  }

  uint32_t word(uint32_t a) { return sys.memory.read32(a); }

  // The interpret-only game loop: restarts at every non-local return, ends at 0.
  void interpret_only(uint32_t entry) {
    sys.interpret_handlers = true;
    sys.cpu.pc = entry;
    // The guest's last return goes to PR, so 0 here is the target that ends the loop below.
    sys.cpu.pr = 0;
    sh4::InterpretOptions o{};
    o.translated_lo = 0x8C001000;
    o.translated_hi = 0x8C00100C;
    for (;;) {
      try {
        sh4::interpret(sys.cpu, sys.memory, 0, &o, nullptr);
        return;
      } catch (const sh4::NonLocalReturn& n) {
        if (n.target == 0) return;
        // A return to another address has unwound the interpreter, so the run is taken up again
        // there with the registers as they stand.
        sys.cpu.pc = n.target;
      }
    }
  }

  System sys;
  tools::ElfImage image;
  std::map<std::string, uint32_t> symbols;
  AckDevice ack;
};

TEST_F(SystemTest, TrapaEntersAtVbrPlus0x100WithTheSpecifiedState) {
  for (uint32_t rb : {0u, 1u}) {
    // RB is bit 29, so the two passes start from 0x40000001 and 0x60000001.
    sys.cpu.sr = 0x40000001u | (rb << 29);  // MD, T, RB as given
    sys.cpu.t = 1;
    // Each banked register gets its own value, so the recorded word shows whether the handler saw
    // R0_BANK (0xBB00) or the interrupted R0 (0x1234).
    for (int i = 0; i < 8; ++i) sys.cpu.r_bank[i] = 0xBB00 + i;
    interpret_only(symbols["trap_main"]);
    const uint32_t trap_at = symbols["trap_main"] + 4;
    EXPECT_EQ(word(kRec + 0), 0x40000001u | (rb << 29)) << "SSR with T folded in";
    EXPECT_EQ(word(kRec + 4), trap_at) << "SPC is the TRAPA's own address";
    EXPECT_EQ(word(kRec + 8), 0x0C0F0000u) << "SGR";
    // TRA holds the trap number times four: 0x23 << 2 = 0x8C.
    EXPECT_EQ(word(kRec + 12), 0x8Cu) << "TRA of #0x23";
    EXPECT_EQ(word(kRec + 16), 0x160u) << "EXPEVT";
    // With RB = 0 the banks swap and the interrupted R0 is R0_BANK; with RB = 1 they do not.
    EXPECT_EQ(word(kRec + 20), rb ? 0xBB00u : 0x1234u);
    EXPECT_EQ(word(kRec + 24), 0x70000001u) << "MD, RB and BL set, T kept";
    EXPECT_EQ(word(kRec + 0x40), rb ? 0x0C030000u : 0x1234u) << "R0 after the trap";
    // The counters run on over both passes, giving 1 after the first and 2 after the second.
    EXPECT_EQ(sys.traps, rb + 1u);
    EXPECT_EQ(sys.nesting, 0u);
    EXPECT_EQ(sys.task_switches, rb + 1u);  // the handler returns past the trap: another SPC
  }
  ASSERT_EQ(sys.rte_log.size(), 2u);
  // The handler was entered with SPC at the TRAPA, 4 bytes into trap_main, and returned to the
  // next 2-byte instruction at 6. That difference is what makes the return count as a task switch.
  EXPECT_EQ(sys.rte_log[0].entered_spc, symbols["trap_main"] + 4);
  EXPECT_EQ(sys.rte_log[0].spc, symbols["trap_main"] + 6);
}

TEST_F(SystemTest, TaskSwitchLogKeepsTheFirstEight) {
  for (int i = 0; i < 10; ++i) {
    sys.cpu.sr = 0x40000000;
    interpret_only(symbols["trap_main"]);
  }
  // The counter goes on to 10 while the log stops growing at 8 entries.
  EXPECT_EQ(sys.task_switches, 10u);
  EXPECT_EQ(sys.rte_log.size(), 8u);
  EXPECT_EQ(sys.report_lines()[1], "task-switching RTEs: 10");
  // These addresses place trap_main at 0x0C010000: the trap is at +4 and the return goes to +6, on
  // an unchanged stack.
  EXPECT_EQ(sys.report_lines()[2], "  rte from pc 0x0c010004 sp 0x0c0f0000 -> pc 0x0c010006 sp 0x0c0f0000");
}

TEST_F(SystemTest, AFaultInsideAHandlerLeavesTheFrame) {
  sys.cpu.vbr = 0x0C040000;  // VBR + 0x100 holds no valid instruction
  sys.memory.write16(0x0C040100, 0xFFFD);
  sys.cpu.sr = 0x40000000;
  try {
    interpret_only(symbols["trap_main"]);
    FAIL() << "no fault";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unimplemented instruction 0xfffd at 0x0c040100");
  }
  // No RTE ran, so it is the exception passing through the handler's frame that must undo the
  // nesting and pop both stacks. The maximum of 1 below shows that the handler had been entered.
  EXPECT_EQ(sys.nesting, 0u);
  EXPECT_TRUE(sys.spc_stack.empty());
  EXPECT_TRUE(sys.r15_stack.empty());
  EXPECT_EQ(sys.max_nesting, 1u);
}

TEST_F(SystemTest, TheFixedResumeCaseStopsAtItsReturnAddress) {
  // At 0x8C188BA0: mov.l @(4,pc),r1; jmp @r1; nop; with 0x8C07B73A as the literal.
  const uint16_t code[] = {0xD101, 0x412B, 0x0009, 0x0009};
  for (int i = 0; i < 4; ++i) sys.memory.write16(0x8C188BA0 + 2 * i, code[i]);
  // The load reads from (PC & ~3) + 4 + 1 * 4 = 0x8C188BA8, right after the four instruction
  // words.
  sys.memory.write32(0x8C188BA8, 0x8C07B73A);
  // R14 and R15 both point at the frame whose word at offset 200 is the marker for the fixed case.
  sys.cpu.r[14] = sys.cpu.r[15] = 0x8C0F0000;
  sys.memory.write32(0x8C0F0000 + 200, 0x8C07B73A);
  sys.resume_untranslated(sys.cpu, sys.memory, 0x8C188BA0);
  EXPECT_EQ(sys.cpu.pc, 0x8C188BA2u);  // stopped at the jump, before PC moved on
  // The load, the jump and the NOP in the jump's delay slot.
  EXPECT_EQ(sys.interp_instructions, 3u);
  // Without the marker word the run goes on past 0x8C07B73A (here into an empty word).
  sys.memory.write32(0x8C0F0000 + 200, 0);
  EXPECT_THROW(sys.resume_untranslated(sys.cpu, sys.memory, 0x8C188BA0), std::runtime_error);
}

TEST_F(SystemTest, InterruptsReturnFromTheirNestedCallInPriorityOrder) {
  // Two sources pending at once: TMU2 (level 3) and TMU1 (level 9).
  sys.intc.ipra = 0x0930;
  ack.source_of = {{0x0440, sh4::Intc::kTuni0 + 2}, {0x0420, sh4::Intc::kTuni0 + 1}};
  sys.intc.set_pending(sh4::Intc::kTuni0 + 1, true);
  sys.intc.set_pending(sh4::Intc::kTuni0 + 2, true);
  sys.cpu.sr = 0x40000000;  // bank 0, BL clear, IMASK 0
  sys.cpu.r[5] = 3;
  // A deadline of 0 has already passed, so the guest's first cycle check polls for interrupts.
  sys.cpu.deadline = 0;
  sys.cpu.pr = 0x0C0FFFF0;
  sh4::run_guest_at(sys.cpu, sys.memory, symbols["count_main"]);
  EXPECT_EQ(ack.seen, (std::vector<uint32_t>{0x0420, 0x0440}));
  EXPECT_EQ(sys.interrupts, 2u);
  // The second interrupt is taken after the first handler has returned, not inside it, so the
  // nesting never gets past 1.
  EXPECT_EQ(sys.max_nesting, 1u);
  EXPECT_EQ(sys.nesting, 0u);
  EXPECT_EQ(sys.task_switches, 0u);
  EXPECT_EQ(sys.cpu.r[5], 0u);  // the interrupted loop went on
  // The mask picks MD, RB, BL and IMASK, which must be back at their values from before the
  // interrupts.
  EXPECT_EQ(sys.cpu.sr & 0x700000F0u, 0x40000000u);
}

TEST_F(SystemTest, APollDeliversAtMost65Interrupts) {
  sys.intc.ipra = 0x0300;  // TMU1: never acknowledged
  sys.intc.set_pending(sh4::Intc::kTuni0 + 1, true);
  sys.cpu.sr = 0x40000000;
  // The value returned is the next deadline. Being equal to the current cycle count, it makes the
  // next check poll again, so the limit delays the remaining interrupts without losing them.
  EXPECT_EQ(sys.poll(sys.cpu, sys.memory), sys.cpu.cycles);  // still deliverable: poll again at once
  EXPECT_EQ(sys.interrupts, 65u);
  EXPECT_EQ(ack.seen.size(), 65u);
}

TEST_F(SystemTest, AnUntranslatedCallIsCountedOnce) {
  sys.cpu.r[5] = 2;
  sys.cpu.pr = 0x0C0FFFF0;
  // The log entry must carry this PC as the place the call came from.
  sys.cpu.pc = 0x0C0000AA;
  sh4::call_dynamic(sys.cpu, sys.memory, symbols["count_main"]);
  EXPECT_EQ(sys.untranslated_targets.total, 1u);
  ASSERT_EQ(sys.untranslated_log.size(), 1u);
  EXPECT_EQ(sys.untranslated_log[0].target, symbols["count_main"]);
  EXPECT_EQ(sys.untranslated_log[0].pc, 0x0C0000AAu);
  EXPECT_EQ(sys.interp_runs, 1u);
  // Two instructions per round for the two rounds in R5, plus two outside the loop: 6.
  EXPECT_EQ(sys.interp_instructions, 2u * 2 + 2);
}

// Elapsed CPU cycles plus the old remainder are divided by the divisor, and the CPU count is
// pulled back to device time. With divisor 3, 10 cycles give 3 and leave 1, while an old remainder
// of 2 makes it 12 / 3 = 4 with none left. A CPU count behind the scheduler, such as 990 against
// 1000, changes neither clock.
TEST_F(SystemTest, ClockDivisorSteps) {
  struct Case {
    uint32_t divisor, remainder;
    uint64_t now, cycles;
    uint64_t want_cycles, want_now;
    uint32_t want_remainder;
  } cases[] = {
      {3, 0, 1000, 1010, 1003, 1003, 1},
      {3, 2, 1000, 1010, 1004, 1004, 0},
      {1, 0, 1000, 1000, 1000, 1000, 0},  // at the scheduler's time: nothing advances
      {1, 0, 1000, 990, 990, 1000, 0},
      {7, 0, 500, 400, 400, 500, 0},
  };
  for (const auto& c : cases) {
    cpu_clock_divisor = c.divisor;
    cpu_clock_remainder = c.remainder;
    sys.scheduler.now = c.now;
    sys.cpu.cycles = c.cycles;
    sys.poll(sys.cpu, sys.memory);
    EXPECT_EQ(sys.cpu.cycles, c.want_cycles) << c.divisor << " " << c.cycles;
    EXPECT_EQ(sys.scheduler.now, c.want_now);
    EXPECT_EQ(cpu_clock_remainder, c.want_remainder);
  }
  // The divisor outlives the fixture, so it is put back for whatever runs next.
  cpu_clock_divisor = 1;
}

TEST_F(SystemTest, ASyncFromAnEventInsideAPollDoesNotDivideTwice) {
  cpu_clock_divisor = 3;
  cpu_clock_remainder = 0;
  sys.scheduler.now = 1000;
  sys.cpu.cycles = 1030;
  uint32_t touches = 0;
  uint32_t event = sys.scheduler.add_event("touch", [&](uint64_t, uint64_t) {
    ++touches;
    sys.memory.read32(0xFFD80004);  // a device access: the sync hook runs
  });
  // The event falls due before the poll reaches 1010, so its device access calls the sync hook
  // while the poll is still advancing time.
  sys.scheduler.schedule(event, 5);
  sys.poll(sys.cpu, sys.memory);
  EXPECT_EQ(touches, 1u);
  EXPECT_EQ(sys.cpu.cycles, 1010u);  // 30 CPU cycles are 10 device cycles, once
  EXPECT_EQ(sys.scheduler.now, 1010u);
  cpu_clock_divisor = 1;
}

TEST_F(SystemTest, TimerInterruptsDriveAGuestProgram) {
  // TMU0: 1,000 counts per underflow at 16 cycles a count, 5 ticks wanted.
  sys.memory.write32(0x0C030108, 5);
  sys.intc.ipra = 0x5000;
  // A count of 999 underflows after 1,000 steps, and the same reload value keeps the later periods
  // equal.
  sys.memory.write32(0xFFD80008, 999);  // TCOR0
  sys.memory.write32(0xFFD8000C, 999);  // TCNT0
  sys.memory.write16(0xFFD80010, 0x20); // TCR0: UNIE, Pphi/4
  sys.memory.write8(0xFFD80004, 1);     // TSTR: start channel 0
  sys.cpu.sr = 0x40000000;
  sys.cpu.pr = 0x0C0FFFF0;
  sh4::run_guest_at(sys.cpu, sys.memory, symbols["spin_main"]);
  EXPECT_EQ(word(kTicks), 5u);
  EXPECT_EQ(sys.interrupts, 5u);
  // The fifth underflow is at 5 x 16,000 cycles; the loop leaves soon after it.
  EXPECT_GE(sys.cpu.cycles, 80000u);
  EXPECT_LT(sys.cpu.cycles, 80000u + 40);
  const uint32_t per_iteration = 5;  // add, mov.l, tst, bt taken (+1)
  // Taking five handler runs of 17 cycles from 80,000 leaves 79,915 cycles, or 15,983 rounds of 5;
  // the tolerance covers the partial rounds around the interrupts.
  EXPECT_NEAR(double(sys.cpu.r[1]), (80000.0 - 5 * 17) / per_iteration, 20.0);
}

TEST_F(SystemTest, RteWithNothingEnteredRestoresAndReportsNoException) {
  sys.cpu.sr = 0x70000000;
  sys.cpu.ssr = 0x40000001;
  sys.cpu.spc = 0x0C012340;
  EXPECT_FALSE(sh4::rte(sys.cpu, sys.memory));
  EXPECT_EQ(sys.cpu.pc, 0x0C012340u);
  EXPECT_EQ(sys.cpu.sr, 0x40000001u);
  EXPECT_EQ(sys.cpu.t, 1u);
  // The restored SR may let a waiting interrupt through, so the deadline drops to 0 to force a
  // poll at the next check.
  EXPECT_EQ(sys.cpu.deadline, 0u);
  EXPECT_EQ(sys.task_switches, 0u);
}

TEST_F(SystemTest, ResetKeepsLogsAndRestoresTheCpu) {
  sys.task_switches = 3;
  sys.interrupts = 9;
  sys.cpu.r[3] = 7;
  sys.reset();
  EXPECT_EQ(sys.task_switches, 3u);
  EXPECT_EQ(sys.interrupts, 0u);
  EXPECT_EQ(sys.cpu.r[3], 0u);
  // MD, RB and BL set with IMASK at 15, so nothing maskable is delivered until the guest lowers
  // them.
  EXPECT_EQ(sys.cpu.sr, 0x700000F0u);
  EXPECT_EQ(sys.cpu.fpscr, 0x00040001u);
  EXPECT_EQ(sh4::host_fp_mode(), 0x0101);
  // The host's floating-point mode belongs to the thread, not to the System, and would otherwise
  // carry over into later tests.
  sh4::reset_host_fp_mode();
}

// The trace switch is read once per process: the lines are checked in a child
// run of this test with the switch set.
TEST_F(SystemTest, IrqTraceLines) {
  if (!std::getenv("VORDA_TRACE_NONLOCAL")) {
    std::string out = ::testing::TempDir() + "irq_trace.txt";
    // The path names this process by number because /proc/self would mean the shell that
    // std::system starts, not the test binary.
    std::string cmd = "VORDA_TRACE_NONLOCAL=1 /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=SystemTest.IrqTraceLines >/dev/null 2>" + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "irq: vector 0x600 at pc 0x0c01002c pr 0x0c0ffff0 r15 0x0c0f0000 nesting 1\n"
              "irq done: pr 0x0c0ffff0 -> 0x0c0ffff0, r15 0x0c0f0000 -> 0x0c0f0000\n");
    return;
  }
  // The child's half: a single acknowledged interrupt gives one entry line and one completion line
  // on stderr, which the parent compares as a whole.
  sys.intc.ipra = 0x0300;
  ack.source_of = {{0x0420, sh4::Intc::kTuni0 + 1}};
  sys.intc.set_pending(sh4::Intc::kTuni0 + 1, true);
  sys.cpu.sr = 0x40000000;
  sys.cpu.r[5] = 1;
  sys.cpu.deadline = 0;
  sys.cpu.pr = 0x0C0FFFF0;
  sh4::run_guest_at(sys.cpu, sys.memory, symbols["count_main"]);
  EXPECT_EQ(sys.interrupts, 1u);
}

TEST(SystemLifetime, DestructionClearsTheHooksOnlyWhenInstalled) {
  {
    System a;
    a.install();
    EXPECT_EQ(sh4::hooks(), &a);
    { System b; }
    // Destroying b, which was never installed, must leave a's registration in place.
    EXPECT_EQ(sh4::hooks(), &a);
  }
  EXPECT_EQ(sh4::hooks(), nullptr);
}

}  // namespace
