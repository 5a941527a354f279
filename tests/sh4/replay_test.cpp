/*
 * Tests the replay recorder, which captures a translated SH-4 call, runs the same call again as a
 * reference and compares registers and stores. Tests load the guest routines into RAM, set the
 * registers with prepare, install a Recorder, make the call and then read its counters, its
 * disagreements and the guest state, which has to be what the translated run left. One group runs
 * on a full System; the other uses a bare Context and Memory with hooks that raise on request. The
 * installed recorder is global, so it must be removed before the Recorder object goes away.
 */
#include "sh4/replay.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "mem/dc_memory.hpp"
#include "mem/mmio.hpp"
#include "replay_fixture.hpp"
#include "sh4/runtime.hpp"
#include "sh4/system.hpp"
#include "tools/elf_image.hpp"

namespace {

using namespace vorda;
using namespace replay_fixture;
using replay::Recorder;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// R6 points here, so results land at kData and the three words after it, away from the input
// array, the interrupt counter and the stack, which grows down from kStack.
constexpr uint32_t kData = 0x8C0F0000;
constexpr uint32_t kArray = 0x8C0E0000;
constexpr uint32_t kStack = 0x8C0FFF00;
constexpr uint32_t kReturn = 0x8C0FFFF0;
constexpr uint32_t kVbr = 0x8C050000;
constexpr uint32_t kIrqCount = 0x8C0F8000;

// Copies the segments byte by byte into guest memory, where the interpreter fetches its
// instructions, and returns the function symbols so that their addresses can be checked.
std::map<std::string, uint32_t> load_fixture(mem::DcMemory& m) {
  const tools::ElfImage image = tools::read_elf(REPLAY_FIXTURE_ELF, tools::kElfMachineSh);
  for (const auto& seg : image.segments)
    for (size_t i = 0; i < seg.bytes.size(); ++i) m.write8(uint32_t(seg.address + i), seg.bytes[i]);
  std::map<std::string, uint32_t> symbols;
  for (const auto& f : image.functions) symbols[f.name] = f.address;
  return symbols;
}

// Sets only these registers. T, GBR, SR, FPSCR, the cycle count and the deadline keep what the
// previous call left, so a test that depends on them sets them itself.
void prepare(sh4::Context& c) {
  c.r[4] = 0x11223344;
  c.r[5] = 0x01020304;
  c.r[6] = kData;
  c.r[7] = kData + 8;
  c.r[15] = kStack;
  c.pr = kReturn;
  c.vbr = kVbr;
}

std::vector<uint8_t> ram_of(const mem::DcMemory& m) {
  return {m.main_ram.get(), m.main_ram.get() + mem::kRamSize};
}

// Copies straight into RAM, past the write functions, so a rewind reaches neither the journal nor
// a device. The snapshot must come from ram_of, which fixes its size.
void set_ram(mem::DcMemory& m, const std::vector<uint8_t>& ram) {
  std::memcpy(m.main_ram.get(), ram.data(), ram.size());
}

// Compares bytes, so the cycle count and the exact bits of the floating-point registers count too:
// 0.0 and -0.0 differ.
bool same_context(const sh4::Context& a, const sh4::Context& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The recorder is back to idle with the journal off and inline stores on again.
void expect_idle(const Recorder& r) {
  EXPECT_EQ(r.active, 0u);
  EXPECT_EQ(r.replaying, 0u);
  EXPECT_FALSE(r.pending);
  EXPECT_EQ(r.memory.journal_enabled, 0u);
  EXPECT_TRUE(r.memory.journal.empty());
  EXPECT_EQ(r.memory.fast_writes, 1u);
}

// A translation is tied to its routine by address alone. If a routine moved in the assembly
// source, the reference run would interpret something else, and the tests below would fail for a
// misleading reason.
TEST(ReplayFixture, EveryTranslationNamesTheAddressOfItsGuestRoutine) {
  mem::DcMemory m;
  const auto symbols = load_fixture(m);
  const std::map<std::string, uint32_t> want = {{"sum", kSum},
                                                {"leaf", kLeaf},
                                                {"rec", kRec},
                                                {"pr_change", kPrChange},
                                                {"ret_leaf", kRetLeaf},
                                                {"leave", kLeave},
                                                {"touch_device", kTouchDevice},
                                                {"tick", kTick},
                                                {"fill", kFill},
                                                {"spin", kSpin},
                                                {"rte_fn", kRteFn},
                                                {"ldtlb_fn", kLdtlbFn},
                                                {"mode_fn", kModeFn},
                                                {"drift", kDrift},
                                                {"irq", kVbr + 0x600}};
  for (const auto& [name, address] : want) {
    ASSERT_TRUE(symbols.count(name)) << name;
    EXPECT_EQ(symbols.at(name), address) << name;
  }
  // The copies of `wrong` are not in the list above. The sixth instruction of the last one, at
  // 0x8C040540 + 10, stands for their spacing.
  EXPECT_EQ(m.read16(wrong_address(kWrongCount - 1) + 10), 0x2741u)
      << "the last copy of `wrong` ends in MOV.W R4,@R7";
}

TEST(ReplayText, FormatDifferenceZeroExtendsBothValues) {
  EXPECT_EQ(replay::format_difference("r3", 0x80000000u, 1),
            "r3: translated 0000000080000000, interpreted 0000000000000001");
  EXPECT_EQ(replay::format_difference("fpscr", ~uint64_t{0}, 0),
            "fpscr: translated ffffffffffffffff, interpreted 0000000000000000");
}

// Guest writes here acknowledge TMU0's interrupt.
struct AckDevice : mem::MmioHandler {
  sh4::Intc* intc = nullptr;
  uint32_t read(uint32_t, uint32_t) override { return 0; }
  // Any write clears the request, whatever its address or value. Without this the interrupt would
  // still be pending when the handler returns.
  void write(uint32_t, uint32_t, uint32_t) override { intc->set_pending(sh4::Intc::kTuni0, false); }
};

class ReplayOnSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // These clock settings are globals, so they are reset to keep one test's cycle accounting from
    // reaching the next.
    cpu_clock_divisor = 1;
    cpu_clock_remainder = 0;
    sys.install();
    register_once();
    load_fixture(sys.memory);
    ack.intc = &sys.intc;
    sys.memory.map(0x005F7000, 0x005F7004, &ack);
    prepare(sys.cpu);
  }
  // Runs before the members are destroyed, so the global pointer does not outlive `rec`, even when
  // a test ends with a capture open.
  void TearDown() override { replay::set_recorder(nullptr); }

  void call(uint32_t function) {
    sh4::run_guest(sys.cpu, sys.memory, sh4::find_entry(function, &sys.memory));
  }
  uint32_t word(uint32_t a) { return sys.memory.read32(a); }

  System sys;
  AckDevice ack;
  // Declared after `sys` because it refers to the processor, the memory and the interrupt count
  // inside it; members are built in order and destroyed in reverse.
  Recorder rec{sys.cpu, sys.memory, &sys.interrupts};
};

TEST_F(ReplayOnSystem, AnAgreeingCallIsComparedAndChangesNothingVisible) {
  // The words are 3, 13, 23, 33 and 43: sum stores 115, and leaf stores 2 x 115 + 1 = 231.
  for (uint32_t i = 0; i < 5; ++i) sys.memory.write32(kArray + 4 * i, 10 * i + 3);
  sys.cpu.r[4] = kArray;
  sys.cpu.r[5] = 5;
  const sh4::Context start = sys.cpu;
  const std::vector<uint8_t> start_ram = ram_of(sys.memory);
  call(kSum);
  const sh4::Context plain = sys.cpu;
  const std::vector<uint8_t> plain_ram = ram_of(sys.memory);
  EXPECT_EQ(word(kData), 115u);
  EXPECT_EQ(word(kData + 4), 231u);
  EXPECT_EQ(sys.cpu.fr[2], 231.0f);

  // The second call has to start from the same registers and RAM as the first, or a difference
  // from `plain` would not point to the recorder.
  sys.cpu = start;
  set_ram(sys.memory, start_ram);
  replay::set_recorder(&rec);
  CaptureStderr();
  call(kSum);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(rec.compared, 1u);  // leaf, called inside, is part of the capture
  EXPECT_TRUE(rec.disagreements.empty());
  EXPECT_EQ(rec.skipped_device + rec.skipped_interrupted + rec.skipped_nonlocal + rec.skipped_too_long, 0u);
  EXPECT_EQ(rec.depth, 0u);
  EXPECT_TRUE(same_context(sys.cpu, plain));
  EXPECT_TRUE(ram_of(sys.memory) == plain_ram);
  expect_idle(rec);
}

TEST_F(ReplayOnSystem, OnlyTheNamedFunctionsAreCaptured) {
  struct Case {
    std::vector<uint32_t> only;
    uint32_t function;
    uint64_t compared;
    uint32_t captured_pr;  // PR at the captured call's entry
  } cases[] = {
      {{kLeaf}, kSum, 1, 0x8C040012},  // leaf alone, inside sum
      {{kSum}, kSum, 1, kReturn},      // leaf belongs to sum's capture
      {{}, kSum, 1, kReturn},
      {{kSum}, wrong_address(kWrongRegister), 0, 0},  // not named: no disagreement either
  };
  for (const Case& c : cases) {
    Recorder r{sys.cpu, sys.memory, &sys.interrupts};
    r.only = c.only;
    r.print_disagreements = 1;
    prepare(sys.cpu);
    sys.cpu.r[4] = kArray;
    sys.cpu.r[5] = 2;
    replay::set_recorder(&r);
    call(c.function);
    replay::set_recorder(nullptr);
    EXPECT_EQ(r.compared, c.compared) << std::hex << c.function;
    EXPECT_TRUE(r.disagreements.empty());
    if (c.compared) {
      // The PR at entry tells which call was captured: 0x8C040012 is the return address inside
      // sum, so that capture is leaf's.
      EXPECT_EQ(r.entry_snapshot.pr, c.captured_pr);
    }
    // An empty list selects every function, so kSum is selected in all cases but the first.
    EXPECT_EQ(r.selected(kSum), c.only.empty() || c.only[0] == kSum);
  }
}

TEST_F(ReplayOnSystem, SkippedCallsKeepTheTranslatedStores) {
  struct Case {
    const char* what;
    uint32_t function;
    std::function<void(System&)> setup;
    uint64_t Recorder::*counter;
    uint32_t stored;
  } cases[] = {
      {"an interrupt during the call", kTick,
       [](System& s) {
         s.cpu.sr = 0x40000000;  // BL clear, IMASK 0
         s.cpu.deadline = 0;
         // The top four bits give TMU0 priority 5, above IMASK 0, so the interrupt is accepted
         // when the prologue polls.
         s.intc.ipra = 0x5000;
         s.intc.set_pending(sh4::Intc::kTuni0, true);
       },
       &Recorder::skipped_interrupted, 0x11223344},
      {"a device read", kTouchDevice, [](System&) {}, &Recorder::skipped_device, 0},
      {"a return elsewhere than to the caller", kPrChange,
       [](System& s) {
         // pr_change stores R2 and jumps to ret_leaf with PR = R5. The call therefore ends with a
         // PR other than kReturn, which it was entered with.
         s.cpu.r[1] = kRetLeaf;
         s.cpu.r[2] = 0x5678;
         s.cpu.r[5] = 0x8C0FFFE0;
       },
       &Recorder::skipped_nonlocal, 0x5678},
  };
  for (const Case& c : cases) {
    Recorder r{sys.cpu, sys.memory, &sys.interrupts};
    prepare(sys.cpu);
    // A value that none of the cases stores, so the 0 from the device read can be told from a
    // missing store.
    sys.memory.write32(kData, 0xFFFFFFFF);
    c.setup(sys);
    const uint64_t interrupts = sys.interrupts;
    replay::set_recorder(&r);
    call(c.function);
    replay::set_recorder(nullptr);
    EXPECT_EQ(r.*c.counter, 1u) << c.what;
    EXPECT_EQ(r.skipped_device + r.skipped_interrupted + r.skipped_nonlocal + r.skipped_too_long, 1u)
        << c.what;
    EXPECT_EQ(r.compared, 0u) << c.what;
    EXPECT_EQ(word(kData), c.stored) << c.what;
    expect_idle(r);
    if (c.counter == &Recorder::skipped_interrupted) {
      EXPECT_EQ(sys.interrupts, interrupts + 1);
      EXPECT_EQ(word(kIrqCount), 1u) << "the handler's store stays too";
    }
  }
}

TEST_F(ReplayOnSystem, ACallLeftByANonLocalReturnKeepsItsCaptureOpen) {
  replay::set_recorder(&rec);
  sys.cpu.r[5] = 0x8C0FFFE0;
  try {
    // Called directly and not through run_guest, so that the exception reaches this test.
    fn_8c040140(sys.cpu, sys.memory);
    ADD_FAILURE() << "no non-local return";
  } catch (const sh4::NonLocalReturn& n) {
    EXPECT_EQ(n.target, 0x8C0FFFE0u);
  }
  EXPECT_EQ(rec.active, kLeave);
  EXPECT_EQ(sys.memory.journal_enabled, 1u);
  EXPECT_EQ(sys.memory.fast_writes, 0u);

  // Later calls belong to the open capture.
  sys.cpu.r[4] = kArray;
  // One pass over a zero word: the sum is 0, so leaf stores 1 at kData + 4, the value checked
  // below.
  sys.cpu.r[5] = 1;
  sys.cpu.pr = kReturn;
  fn_8c040000(sys.cpu, sys.memory);
  EXPECT_EQ(rec.active, kLeave);
  EXPECT_EQ(rec.compared, 0u);
  EXPECT_FALSE(sys.memory.journal.empty());

  // A matching exit ends it; its PR is not the one of the first entry.
  sys.cpu.pr = sys.cpu.r[5] = 0x8C0FFFD0;
  fn_8c040140(sys.cpu, sys.memory);
  EXPECT_EQ(rec.skipped_nonlocal, 1u);
  EXPECT_EQ(rec.compared, 0u);
  EXPECT_EQ(rec.depth, 1u) << "the unwound call never exited";
  EXPECT_EQ(word(kData + 4), 1u) << "the absorbed call's stores stay";
  expect_idle(rec);
}

// The capture opens at the outermost call, but the first exit of the same function is the
// innermost one, with PR 0x8C04008A instead of kReturn, so it counts as a non-local return. The
// outer exits find no capture open, hence one skip at depth 3 as well. At depth 0 the only exit
// matches the entry.
TEST_F(ReplayOnSystem, ARecursiveCallEndsTheCaptureAtItsInnerExit) {
  struct Case {
    uint32_t depth;
    uint64_t compared, nonlocal;
  } cases[] = {{0, 1, 0}, {1, 0, 1}, {3, 0, 1}};
  for (const Case& c : cases) {
    Recorder r{sys.cpu, sys.memory, &sys.interrupts};
    prepare(sys.cpu);
    sys.cpu.r[4] = c.depth;
    replay::set_recorder(&r);
    call(kRec);
    replay::set_recorder(nullptr);
    EXPECT_EQ(r.compared, c.compared) << c.depth;
    EXPECT_EQ(r.skipped_nonlocal, c.nonlocal) << c.depth;
    EXPECT_EQ(r.depth, 0u);
    EXPECT_EQ(sys.cpu.r[15], kStack);
    EXPECT_EQ(sys.cpu.r[4], 0u);
    expect_idle(r);
  }
}

// The limit takes effect when a further guarded function is entered, not at the store that passes
// it: in the first case leaf's own store is entry 20,001, and fill is still compared. In the
// second case the journal is already over the limit when leaf is entered.
TEST_F(ReplayOnSystem, ACaptureBeyondTheJournalLimitIsAbandonedForGood) {
  // fill makes 1 + n stores before it calls leaf.
  struct Case {
    uint32_t n;
    uint64_t compared_first, compared_second, too_long;
  } cases[] = {
      {replay::kJournalLimit - 1, 1, 2, 0},  // 20,000 entries: leaf joins fill's capture
      {replay::kJournalLimit, 1, 2, 1},      // 20,001: fill is dropped, leaf captured alone
  };
  for (const Case& c : cases) {
    Recorder r{sys.cpu, sys.memory, &sys.interrupts};
    replay::set_recorder(&r);
    // The second round shows that the drop is remembered: fill is not captured again, so
    // `too_long` stays at 1 while leaf adds another comparison.
    for (uint64_t want : {c.compared_first, c.compared_second}) {
      prepare(sys.cpu);
      sys.cpu.r[5] = c.n;
      call(kFill);
      EXPECT_EQ(r.compared, want) << c.n;
      EXPECT_EQ(word(kData), 1u);
      EXPECT_EQ(word(kData + 4), 1u);
      expect_idle(r);
    }
    replay::set_recorder(nullptr);
    EXPECT_EQ(r.skipped_too_long, c.too_long) << c.n;
    EXPECT_EQ(r.too_long.count(kFill), c.too_long);
    EXPECT_TRUE(r.disagreements.empty());
  }
}

// Registers are reported one line each, but stores stop at the first difference: two wrong stores
// give one line, for store 1. An extra store shows up as a different count. The message text is
// kept in `disagreements` whether or not it is printed.
TEST_F(ReplayOnSystem, DeliberatelyWrongTranslationsPrintExactlyTheirDisagreements) {
  // R4 = 0x11223344, R5 = 0x01020304: the routine makes R3 = 0x12243648 and
  // stores 0x11223344, 0x01020304 and 0x3344 (16 bits).
  struct Case {
    int wrong;
    std::vector<std::string> lines;
  } cases[] = {
      {kWrongRegister, {"r3: translated 0000000012243649, interpreted 0000000012243648"}},
      {kWrongStore,
       {"store 1: translated 4 bytes of 0000000001020204 to 8c0f0004, interpreted 4 bytes of 0000000001020304 to "
        "8c0f0004"}},
      {kTwoWrongStores,
       {"store 1: translated 4 bytes of 0000000001020204 to 8c0f0004, interpreted 4 bytes of 0000000001020304 to "
        "8c0f0004"}},
      {kExtraStore, {"store count: translated 4, interpreted 3"}},
      {kWrongSize,
       {"store 2: translated 4 bytes of 0000000011223344 to 8c0f0008, interpreted 2 bytes of 0000000000003344 to "
        "8c0f0008"}},
      {kThreeRegisters,
       {"r3: translated 0000000012243649, interpreted 0000000012243648",
        "t: translated 0000000000000001, interpreted 0000000000000000",
        "gbr: translated 0000000000000010, interpreted 0000000000000000"}},
  };
  for (const Case& c : cases) {
    for (uint8_t print : {1, 0}) {
      Recorder r{sys.cpu, sys.memory, &sys.interrupts};
      r.print_disagreements = print;
      prepare(sys.cpu);
      // kThreeRegisters toggles T and GBR and prepare does not reset them, so without this its
      // second pass would start from 1 and 0x10 and give other lines.
      sys.cpu.t = 0;
      sys.cpu.gbr = 0;
      // The routine's last store is 16 bits wide. The upper half of that word must be 0 for the
      // 32-bit read below to give 0x3344.
      for (uint32_t a = kData; a < kData + 16; a += 4) sys.memory.write32(a, 0);
      const uint32_t f = wrong_address(c.wrong);
      replay::set_recorder(&r);
      CaptureStderr();
      call(f);
      const std::string printed = GetCapturedStderr();
      replay::set_recorder(nullptr);

      std::string want;
      if (print) {
        char head[128];
        std::snprintf(head, sizeof head,
                      "replay: fn_%08x disagrees with the interpreter (entry fpscr 00040001, pr=0 sz=0)\n",
                      f);
        want = head;
        for (const std::string& l : c.lines) want += "  " + l + "\n";
      }
      EXPECT_EQ(printed, want) << c.wrong;
      ASSERT_EQ(r.disagreements.size(), c.lines.size()) << c.wrong;
      for (size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(r.disagreements[i].function, f);
        EXPECT_EQ(r.disagreements[i].text, c.lines[i]);
      }
      EXPECT_EQ(r.compared, 1u);
      expect_idle(r);
      // The translated run's result stands.
      EXPECT_EQ(sys.cpu.r[3],
                (c.wrong == kWrongRegister || c.wrong == kThreeRegisters) ? 0x12243649u : 0x12243648u);
      EXPECT_EQ(word(kData + 4),
                (c.wrong == kWrongStore || c.wrong == kTwoWrongStores) ? 0x01020204u : 0x01020304u);
      EXPECT_EQ(word(kData + 8), c.wrong == kWrongSize        ? 0x11223344u
                                 : c.wrong == kTwoWrongStores ? 0x3345u
                                                              : 0x3344u);
    }
  }
}

TEST_F(ReplayOnSystem, AModeMismatchIsCountedPerCallAndPrintedOncePerFunction) {
  replay::set_recorder(&rec);
  CaptureStderr();
  // FPSCR.PR is bit 19, set only in 0x000C0001, so the first two calls mismatch and the third does
  // not. A mismatch does not stop the comparison.
  for (uint32_t fpscr : {0x00040001u, 0x00040001u, 0x000C0001u}) {
    prepare(sys.cpu);
    sys.cpu.fpscr = fpscr;
    call(kModeFn);
  }
  EXPECT_EQ(GetCapturedStderr(), "replay: fn_8c040300 compiled for pr=1 sz=0, entered with pr=0 sz=0\n");
  EXPECT_EQ(rec.mode_mismatches, 2u);
  EXPECT_EQ(rec.mode_mismatch_functions, std::vector<uint32_t>{kModeFn});
  EXPECT_EQ(rec.compared, 3u);
}

TEST_F(ReplayOnSystem, TheModeTestComparesOnlyTheFixedBits) {
  constexpr uint32_t PR = sh4::kFpscrPr, SZ = sh4::kFpscrSz;
  struct Case {
    // In fp_mode, 1 means PR is fixed and 2 gives its value; 4 and 8 do the same for SZ. A value
    // counts only with its fixed bit, and a bit that is not fixed prints as 0: 0xC with PR entered
    // fails over SZ alone, though its line says pr=0.
    uint32_t fp_mode, fpscr;
    const char* line;  // null: no mismatch
  } cases[] = {
      {0, PR | SZ, nullptr},
      {1, 0, nullptr},
      {1, PR, "compiled for pr=0 sz=0, entered with pr=1 sz=0"},
      {3, 0, "compiled for pr=1 sz=0, entered with pr=0 sz=0"},
      {3, PR | SZ, nullptr},
      {4, SZ, "compiled for pr=0 sz=0, entered with pr=0 sz=1"},
      {0xC, PR, "compiled for pr=0 sz=1, entered with pr=1 sz=0"},
      {0xC, SZ, nullptr},
      {5, 0, nullptr},
      {5, PR, "compiled for pr=0 sz=0, entered with pr=1 sz=0"},
      {0xF, PR | SZ, nullptr},
      {0xF, PR, "compiled for pr=1 sz=1, entered with pr=1 sz=0"},
  };
  for (const Case& c : cases) {
    for (uint8_t replaying : {0, 1}) {
      Recorder r{sys.cpu, sys.memory, &sys.interrupts};
      r.only = {1};  // nothing is captured
      // Entries made during a reference run must not be counted, or one guest call would report
      // its mismatch twice.
      r.replaying = replaying;
      sys.cpu.fpscr = c.fpscr;
      CaptureStderr();
      r.enter_checked(0x8C012340, c.fp_mode);
      const std::string printed = GetCapturedStderr();
      const bool mismatch = c.line && !replaying;
      EXPECT_EQ(r.mode_mismatches, mismatch ? 1u : 0u) << c.fp_mode << " " << c.fpscr;
      EXPECT_EQ(printed, mismatch ? std::string("replay: fn_8c012340 ") + c.line + "\n" : "");
      EXPECT_EQ(r.active, 0u);
    }
  }
}

TEST_F(ReplayOnSystem, TheSelfCheckRunsTheTranslatedCodeAgain) {
  rec.self_check = 1;
  rec.print_disagreements = 1;
  replay::set_recorder(&rec);
  CaptureStderr();
  sys.cpu.r[4] = kArray;
  sys.cpu.r[5] = 3;
  call(kSum);
  prepare(sys.cpu);
  call(wrong_address(kWrongRegister));  // wrong, but the same twice
  prepare(sys.cpu);
  call(kModeFn);  // PR = 0: one mismatch, none counted again by the re-run
  EXPECT_EQ(GetCapturedStderr(), "replay: fn_8c040300 compiled for pr=1 sz=0, entered with pr=0 sz=0\n");
  EXPECT_EQ(rec.compared, 3u);
  EXPECT_TRUE(rec.disagreements.empty());
  EXPECT_EQ(rec.mode_mismatches, 1u);

  // Code that computes something else each time it runs.
  prepare(sys.cpu);
  // The translated run stores R4 + d and the run that checks it R4 + d + 1. The counter is read
  // first because earlier runs in the same process have moved it.
  const uint32_t d = drift_runs;
  CaptureStderr();
  call(kDrift);
  char want[256];
  std::snprintf(
      want, sizeof want,
      "replay: fn_8c040340 disagrees with the interpreter (entry fpscr 00040001, pr=0 sz=0)\n"
      "  store 0: translated 4 bytes of %016x to 8c0f0000, interpreted 4 bytes of %016x to 8c0f0000\n",
      0x11223344u + d, 0x11223344u + d + 1);
  EXPECT_EQ(GetCapturedStderr(), want);
  // The first run's store stays in memory; that of the check is undone.
  EXPECT_EQ(word(kData), 0x11223344u + d);

  // A guarded call without a registered entry cannot be re-run.
  { replay::CallScope scope(0x8C04F000, 0); }
  EXPECT_EQ(rec.skipped_nonlocal, 1u);
  EXPECT_EQ(rec.compared, 4u);
  expect_idle(rec);
}

// An entry as the translator writes it: the guard line, then the body.
constexpr uint32_t kGuarded = 0x8C04F100;
int guarded_runs = 0;
bool guarded_leaves = false;  // the body leaves by a non-local return
void guarded_entry(sh4::Context& ctx, Memory& mem) {
  // A true result means the guard has already run the body, through the entry passed to it as the
  // last argument. Falling through would then run the body a further time.
  if (replay::guard(ctx, mem, kGuarded, 0, guarded_entry)) return;
  ++guarded_runs;
  mem.write32(kData, ctx.r[4]);
  ctx.r[0] = ctx.r[4] + 1;
  if (guarded_leaves) throw sh4::NonLocalReturn{kReturn};
}
const sh4::TranslatedFunction kGuardedTable[] = {{kGuarded, guarded_entry, nullptr, 0, kGuarded + 2, nullptr}};

TEST_F(ReplayOnSystem, TheEntryGuardRunsItsBodyOnceAndOnceMoreForTheCheck) {
  static const bool registered = (sh4::register_functions(kGuardedTable, 1), true);
  (void)registered;
  // The check runs translated code again, so this test needs no guest routine at kGuarded.
  rec.self_check = 1;
  // One recorder serves all the cases, so `compared` is a running total, while `runs` is counted
  // afresh for each case.
  const struct {
    const char* name;
    bool recorder, leaves;
    int runs;
    uint64_t compared;
  } cases[] = {
      {"no recorder", false, false, 1, 0},
      {"captured and run again", true, false, 2, 1},
      {"left by a non-local return", true, true, 1, 1},
      {"the next call is guarded again", true, false, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replay::set_recorder(c.recorder ? &rec : nullptr);
    guarded_runs = 0;
    guarded_leaves = c.leaves;
    sys.cpu.r[4] = 0x1234;
    sys.cpu.r[0] = 0;
    if (c.leaves) {
      EXPECT_THROW(guarded_entry(sys.cpu, sys.memory), sh4::NonLocalReturn);
      rec.abandon_capture();  // the guard saw the exception: no exit
    } else {
      guarded_entry(sys.cpu, sys.memory);
    }
    EXPECT_EQ(guarded_runs, c.runs);
    EXPECT_EQ(rec.compared, c.compared);
    EXPECT_EQ(sys.cpu.r[0], 0x1235u);
    EXPECT_EQ(word(kData), 0x1234u);
    EXPECT_TRUE(rec.disagreements.empty());
    expect_idle(rec);
  }
}

TEST_F(ReplayOnSystem, TheHostShellLines) {
  struct Case {
    std::vector<uint32_t> only;
    uint8_t self_check;
    const char* banner;
  } cases[] = {
      {{}, 0, "replay: comparing every function against the interpreter\n"},
      {{kSum}, 0, "replay: comparing the named functions against the interpreter\n"},
      {{}, 1, "replay: comparing every function against the translated code again (self-check)\n"},
      {{kSum, kLeaf},
       1,
       "replay: comparing the named functions against the translated code again (self-check)\n"},
  };
  for (const Case& c : cases) {
    rec.only = c.only;
    rec.self_check = c.self_check;
    EXPECT_EQ(rec.banner(), c.banner);
  }
  rec.only.clear();
  rec.self_check = 0;
  EXPECT_EQ(
      rec.report(),
      "replay: 0 calls compared, 0 skipped (device writes 0, interrupts 0, non-local returns 0, too long 0), 0 "
      "disagreements\n"
      "replay: 0 calls entered in a floating-point mode the emitter did not compile for, in 0 functions\n");

  // The wrong copy is compared and disagrees, mode_fn is compared with a mode mismatch, and
  // touch_device is skipped: 2 compared, 1 skipped. The report counts its device read under
  // "device writes".
  replay::set_recorder(&rec);
  CaptureStderr();
  call(wrong_address(kWrongRegister));
  prepare(sys.cpu);
  call(kModeFn);
  prepare(sys.cpu);
  call(kTouchDevice);
  GetCapturedStderr();
  EXPECT_EQ(
      rec.report(),
      "replay: 2 calls compared, 1 skipped (device writes 1, interrupts 0, non-local returns 0, too long 0), 1 "
      "disagreements\n"
      "replay: 1 calls entered in a floating-point mode the emitter did not compile for, in 1 functions\n"
      "  fn_8c040300\n"
      "  fn_8c040400: r3: translated 0000000012243649, interpreted 0000000012243648\n");
}

// The host shell's run-ending exception, as far as these tests need it.
struct TestStop {
  std::string reason;
};

// A console stand-in whose poll raises, on request, what a real poll may
// raise: a non-local return (a task-switching handler), a stop of the run, a
// device fault; separately for the translated run and the reference run.
struct ScriptedHooks : sh4::Hooks {
  enum Raise { kNothing, kNonLocal, kStop, kFault };
  Raise in_reference = kNothing, in_translated = kNothing;
  bool poll_always = false;  // leave the deadline at 0

  uint64_t poll(sh4::Context& ctx, Memory&) override {
    const Recorder* r = replay::recorder();
    // The recorder's flag tells the two runs apart. With no recorder installed, a poll counts as
    // one of the translated run.
    const Raise raise = r && r->replaying ? in_reference : in_translated;
    // Set before the raise, so the exception leaves with the new deadline in place. Unless
    // poll_always is set, a run polls once, at its start, and then no more.
    ctx.deadline = poll_always ? 0 : sh4::kNoDeadline;
    switch (raise) {
      case kNothing: break;
      case kNonLocal: throw sh4::NonLocalReturn{0x8C0FFFC0};
      case kStop: throw TestStop{"frame limit"};
      case kFault: throw std::runtime_error("device fault");
    }
    return ctx.deadline;
  }
  uint64_t trapa(sh4::Context&, Memory&, uint32_t) override { throw std::runtime_error("no traps here"); }
  void rte(sh4::Context& ctx, Memory&) override {
    // Context keeps T apart from SR, so bit 0 of SSR goes to ctx.t: 0x40000001 restores T = 1.
    ctx.t = ctx.ssr & 1;
    ctx.sr = ctx.ssr & sh4::kSrWriteMask;
    ctx.pc = ctx.spc;
  }
  void call_untranslated(sh4::Context&, Memory&, uint32_t target) override {
    throw std::runtime_error("untranslated " + sh4::hex32(target));
  }
};

class ReplayFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    register_once();
    load_fixture(memory);
    sh4::set_hooks(&hooks);
    ctx.sr = sh4::kResetSr;
    ctx.fpscr = sh4::kResetFpscr;
    ctx.deadline = 0;  // the prologue polls, and so does the reference run
    prepare(ctx);
    for (uint32_t i = 0; i < 4; ++i) memory.write32(kArray + 4 * i, i + 1);
    ctx.r[4] = kArray;
    ctx.r[5] = 4;
    // Taken last, so the snapshot holds the fixture, the array and the deadline of 0 that makes
    // both runs poll.
    start = ctx;
    start_ram = ram_of(memory);
  }
  void TearDown() override {
    replay::set_recorder(nullptr);
    sh4::set_hooks(nullptr);
  }

  void call(uint32_t function) { sh4::run_guest(ctx, memory, sh4::find_entry(function, &memory)); }
  // What the translated call leaves without a recorder.
  void run_plain(uint32_t function) {
    // Without a recorder the hooks follow in_translated, so this run completes even when
    // in_reference is set to raise.
    call(function);
    plain = ctx;
    plain_ram = ram_of(memory);
    ctx = start;
    set_ram(memory, start_ram);
  }
  // The message of whatever the call let through, or "" when it returned.
  std::string outcome(uint32_t function) {
    try {
      call(function);
    } catch (const TestStop& s) {
      return "stop: " + s.reason;
    } catch (const std::exception& e) {
      return std::string("fault: ") + e.what();
    }
    return "";
  }

  ScriptedHooks hooks;
  mem::DcMemory memory;
  sh4::Context ctx{};
  sh4::Context start{}, plain{};
  std::vector<uint8_t> start_ram, plain_ram;
  Recorder rec{ctx, memory};
};

// In each case the translated call succeeds and only the reference run fails, so nothing can be
// compared and the guest must keep the translated result. For spin, limit / 2 + 1 passes of two
// instructions exceed the interpreter's limit, while the translated loop has none.
TEST_F(ReplayFailures, AFailedReferenceRunIsSkippedAsNonLocalAndRestoresTheTranslatedState) {
  struct Case {
    const char* what;
    uint32_t function;
    std::function<void(sh4::Context&, ScriptedHooks&)> setup;
  } cases[] = {
      {"the instruction limit (result 2)", kSpin,
       [](sh4::Context& c, ScriptedHooks&) { c.r[5] = replay::kReferenceInstructionLimit / 2 + 1; }},
      {"an RTE that ends the exception (result 1)", kRteFn,
       [](sh4::Context& c, ScriptedHooks&) {
         c.ssr = 0x40000001;
         c.spc = 0x8C0FFFB0;
       }},
      {"a non-local return out of its poll", kSum,
       [](sh4::Context&, ScriptedHooks& h) { h.in_reference = ScriptedHooks::kNonLocal; }},
  };
  for (const Case& c : cases) {
    Recorder r{ctx, memory};
    ctx = start;
    set_ram(memory, start_ram);
    c.setup(ctx, hooks);
    // The snapshot takes in the set-up because run_plain rewinds to it. The set-up therefore
    // carries over into later cases.
    start = ctx;
    run_plain(c.function);
    replay::set_recorder(&r);
    EXPECT_EQ(outcome(c.function), "") << c.what;
    replay::set_recorder(nullptr);
    EXPECT_EQ(r.skipped_nonlocal, 1u) << c.what;
    EXPECT_EQ(r.compared, 0u) << c.what;
    EXPECT_TRUE(same_context(ctx, plain)) << c.what;
    EXPECT_TRUE(ram_of(memory) == plain_ram) << c.what;
    expect_idle(r);
    // Clears in_reference, so a raise does not carry over into another case.
    hooks = ScriptedHooks{};
  }
}

// Unlike a non-local return, these exceptions are passed on to the caller, but only after
// registers and RAM hold the translated result again. For ldtlb_fn no hook raises: the interpreter
// itself rejects the instruction that the translation leaves out.
TEST_F(ReplayFailures, AStopOrFaultOfTheReferenceRunReachesItsCatcherAfterTheRestore) {
  struct Case {
    uint32_t function;
    ScriptedHooks::Raise raise;
    const char* outcome;
  } cases[] = {
      {kSum, ScriptedHooks::kStop, "stop: frame limit"},
      {kSum, ScriptedHooks::kFault, "fault: device fault"},
      {kLdtlbFn, ScriptedHooks::kNothing, "fault: unimplemented instruction 0x0038 at 0x8c0402c2"},
  };
  for (const Case& c : cases) {
    Recorder r{ctx, memory};
    ctx = start;
    set_ram(memory, start_ram);
    run_plain(c.function);
    hooks.in_reference = c.raise;
    replay::set_recorder(&r);
    EXPECT_EQ(outcome(c.function), c.outcome);
    EXPECT_EQ(r.skipped_nonlocal, 1u) << c.outcome;
    EXPECT_EQ(r.compared, 0u);
    EXPECT_TRUE(same_context(ctx, plain)) << c.outcome;
    EXPECT_TRUE(ram_of(memory) == plain_ram) << c.outcome;
    expect_idle(r);

    // The recorder goes on working.
    hooks.in_reference = ScriptedHooks::kNothing;
    ctx = start;
    EXPECT_EQ(outcome(kSum), "");
    EXPECT_EQ(r.compared, 1u);
    replay::set_recorder(nullptr);
  }
}

TEST_F(ReplayFailures, AStopOfANestedReferenceRunLeavesThroughItsCallers) {
  // leaf alone is captured; its reference run polls and stops. The stop
  // leaves leaf at its return and passes through sum, whose rest never runs.
  hooks.poll_always = true;
  // poll_always, set above, is needed here: otherwise the poll in sum's prologue would clear the
  // deadline, and leaf's reference run would not reach the hook.
  hooks.in_reference = ScriptedHooks::kStop;
  rec.only = {kLeaf};
  replay::set_recorder(&rec);
  EXPECT_EQ(outcome(kSum), "stop: frame limit");
  EXPECT_EQ(rec.skipped_nonlocal, 1u);
  EXPECT_EQ(ctx.r[0], 21u) << "leaf's result: 2 x (1 + 2 + 3 + 4) + 1";
  EXPECT_EQ(ctx.fr[2], 21.0f);
  EXPECT_EQ(ctx.pr, 0x8C040012u) << "leaf returned to sum";
  EXPECT_EQ(ctx.r[15], kStack - 4) << "sum did not pop its PR";
  // sum's own stores from before the call to leaf stay: 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(memory.read32(kData), 10u);
  EXPECT_EQ(memory.read32(kData + 4), 21u);
  EXPECT_EQ(memory.read32(kStack - 4), kReturn);
  expect_idle(rec);
}

TEST_F(ReplayFailures, AStopInTheTranslatedRunLeavesItsCaptureUntilTheRecorderIsRemoved) {
  hooks.in_translated = ScriptedHooks::kStop;
  replay::set_recorder(&rec);
  // The stop comes from the poll in the prologue, after the scope has opened and before sum's
  // first store. So a capture is left open while RAM is unchanged.
  EXPECT_EQ(outcome(kSum), "stop: frame limit");
  EXPECT_EQ(rec.active, kSum);
  EXPECT_EQ(memory.journal_enabled, 1u);
  // Removing the recorder closes the open capture, switches the journal off and turns inline
  // stores on again.
  replay::set_recorder(nullptr);
  expect_idle(rec);
  EXPECT_TRUE(ram_of(memory) == start_ram);
}

}  // namespace
