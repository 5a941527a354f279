#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "mem/bare_memory.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace {

using namespace vorda::sh4;
using vorda::Memory;
using vorda::mem::BareMemory;

constexpr uint32_t kBase = 0x8C010000;
constexpr uint32_t kStop = 0x8C0F0000;

// Hand-encoded words.
constexpr uint16_t NOP = 0x0009, RTS = 0x000B, RTE = 0x002B, SETT = 0x0018, CLRT = 0x0008, SLEEP = 0x001B,
                   SETS = 0x0058;
constexpr uint16_t mov_imm(int n, int imm) { return uint16_t(0xE000 | (n << 8) | (imm & 0xFF)); }
constexpr uint16_t bt(int disp) { return uint16_t(0x8900 | (disp & 0xFF)); }
constexpr uint16_t bra(int disp) { return uint16_t(0xA000 | (disp & 0xFFF)); }
constexpr uint16_t bsr(int disp) { return uint16_t(0xB000 | (disp & 0xFFF)); }
constexpr uint16_t jsr(int m) { return uint16_t(0x400B | (m << 8)); }
constexpr uint16_t jmp(int m) { return uint16_t(0x402B | (m << 8)); }
constexpr uint16_t sts_pr(int n) { return uint16_t(0x002A | (n << 8)); }
constexpr uint16_t mac_w(int n, int m) { return uint16_t(0x400F | (n << 8) | (m << 4)); }
constexpr uint16_t ftrc(int n) { return uint16_t(0xF03D | (n << 8)); }

class Interp : public ::testing::Test {
 protected:
  void SetUp() override {
    set_hooks(nullptr);
    ctx.sr = 0x600000F0;  // MD, RB; BL clear
    ctx.pc = kBase;
    ctx.deadline = kNoDeadline;
  }
  void code(std::initializer_list<uint16_t> words, uint32_t at = kBase) {
    for (uint16_t w : words) mem.write16(at, w), at += 2;
  }
  int run(uint32_t stop = kStop, uint64_t limit = 0) {
    InterpretOptions o{};
    o.call_any_translated = 1;
    o.instruction_limit = limit;
    return interpret(ctx, mem, stop, &o, &stats);
  }
  std::string error_of(uint32_t stop = kStop) {
    try {
      run(stop);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no error)";
  }
  Context ctx{};
  BareMemory mem;
  InterpretStats stats;
};

TEST_F(Interp, TakenBtToTheStopAddressCostsTwoCyclesAndLeavesPcAtTheBranch) {
  code({SETT, bt(0)});  // BT at kBase+2 targets kBase+2+4
  EXPECT_EQ(run(kBase + 6), kInterpretStopped);
  EXPECT_EQ(ctx.pc, kBase + 2);
  EXPECT_EQ(ctx.cycles, 3u);  // SETT 1, taken BT 2
  EXPECT_EQ(stats.instructions, 2u);
}

TEST_F(Interp, BraToTheStopAddressRunsItsSlot) {
  code({bra(0), mov_imm(1, 42)});
  EXPECT_EQ(run(kBase + 4), kInterpretStopped);
  EXPECT_EQ(ctx.r[1], 42u);
  EXPECT_EQ(ctx.cycles, 2u);
  EXPECT_EQ(ctx.pc, kBase);
}

TEST_F(Interp, FallingOntoTheStopAddressDoesNotStop) {
  code({NOP, NOP, mov_imm(1, 9), RTS, NOP});
  ctx.pr = kBase + 2;  // only the RTS back to the stop address ends the run
  EXPECT_EQ(run(kBase + 2), kInterpretStopped);
  EXPECT_EQ(ctx.r[1], 9u);
  EXPECT_EQ(ctx.pc, kBase + 6);
  EXPECT_EQ(ctx.cycles, 5u);
}

TEST_F(Interp, RteToTheStopAddressGoesOn) {
  const uint32_t target = kBase + 0x100;
  code({RTE, mov_imm(2, 1)});
  code({mov_imm(1, 5), RTS, NOP}, target);
  ctx.ssr = 0x600000F1;
  ctx.spc = target;
  ctx.pr = target;
  EXPECT_EQ(run(target), kInterpretStopped);  // not at the RTE: only at the RTS back to the target
  EXPECT_EQ(ctx.r[1], 5u);
  EXPECT_EQ(ctx.r[2], 1u);  // the RTE's slot ran
  EXPECT_EQ(ctx.t, 1u);
  EXPECT_EQ(ctx.pc, target + 2);
}

int g_calls = 0;
uint32_t g_seen_pc = 0;
void translated_leaf(Context& c, Memory&) {
  ++g_calls;
  g_seen_pc = c.pc;
  c.r[3] = 77;
  c.pr = c.r[9];  // the callee leaves whatever PR it likes
}
const TranslatedFunction kLeaf[] = {{0x8C020000, translated_leaf, nullptr, 0, 0x8C020010, nullptr}};

TEST_F(Interp, CallsAndJumpsIntoTranslatedEntries) {
  static bool registered = [] {
    register_functions(kLeaf, 1);
    return true;
  }();
  (void)registered;
  g_calls = 0;
  // JSR: the entry sees the JSR's address; execution continues at JSR + 4 whatever PR holds.
  code({jsr(8), NOP, mov_imm(1, 1), RTS, NOP});
  ctx.r[8] = 0x8C020000;
  ctx.r[9] = 0x8C0DEAD0;
  ctx.pr = kStop;
  // After the call PR is 0x8C0DEAD0, so the RTS leaves for there: stop there.
  EXPECT_EQ(run(0x8C0DEAD0), kInterpretStopped);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_seen_pc, kBase);
  EXPECT_EQ(ctx.r[1], 1u);
  EXPECT_EQ(stats.translated_calls, 1u);

  // JMP: a tail call; the PR the callee leaves is where execution goes, and
  // equal to the stop address it returns 0.
  ctx = Context{};
  ctx.pc = kBase + 0x40;
  ctx.deadline = kNoDeadline;
  code({jmp(8), NOP}, kBase + 0x40);
  ctx.r[8] = 0xAC020000;  // a mirror of the entry
  ctx.r[9] = kStop;
  EXPECT_EQ(run(kStop), kInterpretStopped);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_seen_pc, 0xAC020000u);
}

TEST_F(Interp, BranchesInDelaySlotsAreIllegal) {
  for (uint16_t slot : {bsr(4), bra(-2), RTS, bt(1)}) {
    ctx.pc = kBase;
    code({bra(10), slot});
    char want[80];
    std::snprintf(want, sizeof want, "unimplemented instruction 0x%04x at 0x%08x", slot, kBase + 2);
    EXPECT_EQ(error_of(), want);
    EXPECT_EQ(ctx.pc, kBase + 2);
  }
}

TEST_F(Interp, InstructionLimitCountsASlotWithItsBranch) {
  code({bra(0x40), mov_imm(1, 3), mov_imm(2, 4)});
  EXPECT_EQ(run(kStop, 1), kInterpretLimit);
  EXPECT_EQ(stats.instructions, 2u);
  EXPECT_EQ(ctx.r[1], 3u);
  ctx.pc = kBase + 4;
  InterpretStats fresh;
  InterpretOptions o{};
  o.instruction_limit = 1;
  EXPECT_EQ(interpret(ctx, mem, kStop, &o, &fresh), kInterpretLimit);
  EXPECT_EQ(fresh.instructions, 1u);
  EXPECT_EQ(fresh.runs, 1u);
}

// A compare and the conditional branch after it (DT + BF back, CMP/PZ + BT/S
// with its slot) stop at every instruction limit between and after them as
// one instruction at a time would.
TEST_F(Interp, CompareAndBranchStopAtEveryInstructionLimit) {
  const std::initializer_list<uint16_t> program = {
      mov_imm(1, 3),
      0x4110,                      // DT R1
      uint16_t(0x8B00 | 0xFD),     // BF to the DT
      0x4111,                      // CMP/PZ R1
      uint16_t(0x8D00 | 2),        // BT/S to kBase + 16
      uint16_t(0x7101),            // ADD #1, R1 (its slot)
  };
  struct Case {
    uint64_t limit;
    uint32_t pc;  // the next instruction
    uint32_t r1;
  };
  const Case cases[] = {{1, 2, 3}, {2, 4, 2}, {3, 2, 2}, {4, 4, 1}, {5, 2, 1}, {6, 4, 0}, {7, 6, 0}, {8, 8, 0}};
  for (const Case& k : cases) {
    ctx = {};
    SetUp();
    stats = {};
    code(program);
    EXPECT_EQ(run(kBase + 16, k.limit), kInterpretLimit) << k.limit;
    EXPECT_EQ(stats.instructions, k.limit);
    EXPECT_EQ(ctx.pc, kBase + k.pc) << k.limit;
    EXPECT_EQ(ctx.r[1], k.r1) << k.limit;
  }
  ctx = {};
  SetUp();
  stats = {};
  code(program);
  EXPECT_EQ(run(kBase + 16), kInterpretStopped);
  EXPECT_EQ(stats.instructions, 10u);
  EXPECT_EQ(ctx.r[1], 1u);
  EXPECT_EQ(ctx.cycles, 12u);  // the taken BFs cost 2 each
}

TEST_F(Interp, SleepWithNothingScheduledIsFatal) {
  code({NOP, SLEEP});
  EXPECT_EQ(error_of(), "unimplemented instruction 0x001b at 0x8c010002");
}

struct CountingHooks : Hooks {
  int polls = 0;
  uint64_t poll(Context& c, Memory&) override {
    ++polls;
    return c.deadline = c.cycles + 100;
  }
  uint64_t trapa(Context& c, Memory&, uint32_t) override { return c.deadline; }
  void rte(Context&, Memory&) override {}
  void call_untranslated(Context&, Memory&, uint32_t) override {}
};

TEST_F(Interp, SleepRaisesTheCounterToTheDeadlineAndPolls) {
  CountingHooks h;
  set_hooks(&h);
  code({SLEEP, RTS, NOP});
  ctx.pr = kStop;
  ctx.deadline = 1000;
  EXPECT_EQ(run(), kInterpretStopped);
  set_hooks(nullptr);
  EXPECT_EQ(h.polls, 1);
  EXPECT_EQ(ctx.cycles, 1002u);  // raised to 1000 by SLEEP, then RTS and its slot
}

TEST_F(Interp, PollsOnlyAtBackwardBranchesReturnsAndCalls) {
  CountingHooks h;
  set_hooks(&h);
  // r1 = 3; loop: dt r1; bf loop (backward: polls each time it is taken)
  code({mov_imm(1, 3), 0x4110 /* dt r1 */, 0x8BFD /* bf -3 */, RTS, NOP});
  ctx.pr = kStop;
  ctx.deadline = 0;
  EXPECT_EQ(run(), kInterpretStopped);
  set_hooks(nullptr);
  // Entry poll (deadline 0), then the loop's taken branches find the deadline
  // 100 cycles ahead and do not poll again.
  EXPECT_EQ(h.polls, 1);
  EXPECT_EQ(ctx.cycles, 1u + 3 + 2 * 2 + 1 + 2);  // mov, 3 dt, 2 taken bf, 1 not taken, rts + slot
}

TEST_F(Interp, MacW) {
  struct Case {
    int16_t a, b;
    uint32_t macl;
    uint32_t want_macl, want_mach;
    bool s = true;
  } cases[] = {
      {0x7FFF, 0x7FFF, 0x7FFF0000, 0x7FFFFFFF, 0x00000001},
      {int16_t(0x8000), 0x7FFF, 0x80000000, 0x80000000, 0x00000001},
      {2, 3, 10, 16, 0},
      {0x7FFF, 0x7FFF, 0x7FFF0000, 0xBFFE0001, 0x00000000, false},  // without S: a 64-bit sum
      {-2, 3, 0, 0xFFFFFFFA, 0xFFFFFFFF, false},                    // the product sign-extended
  };
  for (const auto& c : cases) {
    ctx = Context{};
    ctx.deadline = kNoDeadline;
    ctx.pc = kBase;
    ctx.sr = c.s ? 0x2 : 0;
    ctx.macl = c.macl;
    mem.write16(0x8C030000, uint16_t(c.a));
    mem.write16(0x8C030010, uint16_t(c.b));
    ctx.r[4] = 0x8C030000;
    ctx.r[5] = 0x8C030010;
    ctx.pr = kStop;
    code({mac_w(4, 5), RTS, NOP});
    EXPECT_EQ(run(), kInterpretStopped);
    EXPECT_EQ(ctx.macl, c.want_macl);
    EXPECT_EQ(ctx.mach, c.want_mach);
    EXPECT_EQ(ctx.r[4], 0x8C030002u);
    EXPECT_EQ(ctx.r[5], 0x8C030012u);
  }
}

TEST_F(Interp, OverflowAndRotateFlags) {
  constexpr uint16_t ADDV_R1_R2 = 0x321F, SUBV_R1_R2 = 0x321B, ROTL_R2 = 0x4204, ROTR_R2 = 0x4205;
  struct Case {
    uint16_t op;
    uint32_t r2, r1;
    uint32_t want_r2, want_t;
  } cases[] = {
      {ADDV_R1_R2, 0x7FFFFFFF, 1, 0x80000000, 1}, {ADDV_R1_R2, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, 1},
      {ADDV_R1_R2, 5, 0xFFFFFFFE, 3, 0},          {SUBV_R1_R2, 0x80000000, 1, 0x7FFFFFFF, 1},
      {SUBV_R1_R2, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 1}, {SUBV_R1_R2, 3, 5, 0xFFFFFFFE, 0},
      {ROTL_R2, 0x80000001, 0, 0x00000003, 1},    {ROTL_R2, 0x40000000, 0, 0x80000000, 0},
      {ROTR_R2, 0x00000001, 0, 0x80000000, 1},    {ROTR_R2, 0x00000002, 0, 0x00000001, 0},
  };
  for (const auto& c : cases) {
    ctx.pc = kBase;
    ctx.pr = kStop;
    ctx.r[1] = c.r1;
    ctx.r[2] = c.r2;
    ctx.t = 1 - c.want_t;
    code({c.op, RTS, NOP});
    EXPECT_EQ(run(), kInterpretStopped);
    EXPECT_EQ(ctx.r[2], c.want_r2) << std::hex << c.op << " " << c.r2;
    EXPECT_EQ(ctx.r[1], c.r1) << "Rm is never written";
    EXPECT_EQ(ctx.t, c.want_t) << std::hex << c.op << " " << c.r2;
  }
}

TEST_F(Interp, MacLSaturates) {
  constexpr uint16_t MAC_L_R4_R5 = 0x045F;  // mac.l @r5+,@r4+
  struct Case {
    uint32_t a, b;
    uint64_t mac;
    bool s;
    uint64_t want;
  } cases[] = {
      {0x7FFFFFFF, 0x7FFFFFFF, 0, true, 0x00007FFFFFFFFFFFull},         // clamps to 2^47 - 1
      {0x80000000, 0x7FFFFFFF, 0, true, 0xFFFF800000000000ull},         // clamps to -2^47
      {3, 4, 0x0000123400000000ull, true, 0x000012340000000Cull},       // in range: whole sum
      {0x7FFFFFFF, 0x7FFFFFFF, 0, false, 0x3FFFFFFF00000001ull},        // without S: 64-bit sum
      {2, 3, 0x0000800000000005ull, true, 0xFFFF80000000000Bull},       // MAC sign-extended from 48 bits
  };
  for (const auto& c : cases) {
    ctx.pc = kBase;
    ctx.pr = kStop;
    ctx.sr = c.s ? 0x2 : 0;
    ctx.mach = uint32_t(c.mac >> 32);
    ctx.macl = uint32_t(c.mac);
    mem.write32(0x8C030000, c.a);
    mem.write32(0x8C030010, c.b);
    ctx.r[4] = 0x8C030000;
    ctx.r[5] = 0x8C030010;
    code({MAC_L_R4_R5, RTS, NOP});
    EXPECT_EQ(run(), kInterpretStopped);
    EXPECT_EQ((uint64_t(ctx.mach) << 32) | ctx.macl, c.want) << std::hex << c.a << " " << c.b;
  }
}

TEST_F(Interp, FtrcSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float v;
    uint32_t want;
  } cases[] = {{inf, 0x7FFFFFFF}, {-inf, 0x80000000}, {nan, 0x80000000}, {3e9f, 0x7FFFFFFF}, {-2.9f, 0xFFFFFFFE}};
  for (const auto& c : cases) {
    ctx.pc = kBase;
    ctx.pr = kStop;
    ctx.fr[2] = c.v;
    code({ftrc(2), RTS, NOP});
    EXPECT_EQ(run(), kInterpretStopped);
    EXPECT_EQ(ctx.fpul, c.want) << c.v;
  }
}

TEST_F(Interp, FsrraIsTwoSinglePrecisionSteps) {
  // 1 / sqrt(1 + 2^-23): one double rounding gives 0x3F7FFFFF, sqrtf then 1.0f / s gives 1.0.
  constexpr uint16_t FSRRA_FR3 = 0xF37D;
  const uint32_t in = 0x3F800001, want = 0x3F800000;
  std::memcpy(&ctx.fr[3], &in, 4);
  ctx.pr = kStop;
  code({FSRRA_FR3, RTS, NOP});
  EXPECT_EQ(run(), kInterpretStopped);
  uint32_t out;
  std::memcpy(&out, &ctx.fr[3], 4);
  EXPECT_EQ(out, want);
}

TEST_F(Interp, JsrSlotSeesTheReturnAddress) {
  code({jsr(8), sts_pr(2)});
  code({RTS, NOP}, kBase + 0x200);
  ctx.r[8] = kBase + 0x200;
  EXPECT_EQ(run(kBase + 4), kInterpretStopped);  // the callee's RTS returns to JSR + 4
  EXPECT_EQ(ctx.r[2], kBase + 4);
}

TEST_F(Interp, UnknownWordNamesItsAddress) {
  code({NOP, 0xFFFD});
  EXPECT_EQ(error_of(), "unimplemented instruction 0xfffd at 0x8c010002");
  code({0x403A});  // LDC R0,SGR
  ctx.pc = kBase;
  EXPECT_EQ(error_of(), "unimplemented instruction 0x403a at 0x8c010000");
}

// A memory whose stores take the slow way, recording what a device sees of the
// context at each one; a store to kClockStep moves the cycle counter the way
// the console's clock step does.
class WatchedMemory : public BareMemory {
 public:
  static constexpr uint32_t kClockStep = 0x8C0E0000;
  struct Seen {
    uint32_t address, pc;
    uint64_t cycles, instructions;
    bool operator==(const Seen&) const = default;
  };
  WatchedMemory(const Context& ctx, InterpretStats& stats) : ctx_(ctx), stats_(stats) { fast_writes = 0; }
  void write32(uint32_t address, uint32_t value) override {
    seen.push_back({address, ctx_.pc, ctx_.cycles, stats_.instructions});
    if (address == kClockStep) const_cast<Context&>(ctx_).cycles += 100;
    BareMemory::write32(address, value);
  }
  std::vector<Seen> seen;

 private:
  const Context& ctx_;
  InterpretStats& stats_;
};

TEST_F(Interp, SlowAccessesSeeTheContextAsTheInstructionLeavesIt) {
  WatchedMemory watched(ctx, stats);
  auto put = [&](std::initializer_list<uint16_t> words, uint32_t at) {
    for (uint16_t w : words) watched.write16(at, w), at += 2;
  };
  constexpr uint16_t store_r1_at_r2 = 0x2212, store_r1_at_r3 = 0x2312, store_r1_at_r4 = 0x2412;
  // A store, a store in a BRA's slot, a taken BT, a store that steps the
  // clock, then a JSR whose slot stores and an RTS back to the stop address.
  put({mov_imm(1, 7), store_r1_at_r2, bra(1), store_r1_at_r3, NOP, SETT, bt(0), NOP, store_r1_at_r4, jsr(5),
       store_r1_at_r2},
      kBase);
  put({RTS, NOP}, kBase + 0x100);
  ctx.r[2] = kBase + 0x1000;
  ctx.r[3] = kBase + 0x1004;
  ctx.r[4] = WatchedMemory::kClockStep;
  ctx.r[5] = kBase + 0x100;
  ctx.pr = kStop;
  InterpretOptions o{};
  o.call_any_translated = 1;
  EXPECT_EQ(interpret(ctx, watched, kBase + 0x16, &o, &stats), kInterpretStopped);
  using Seen = WatchedMemory::Seen;
  const std::vector<Seen> want = {
      {kBase + 0x1000, kBase + 2, 2, 2},                     // counted before it runs
      {kBase + 0x1004, kBase + 4, 4, 4},                     // in a slot: PC holds the branch
      {WatchedMemory::kClockStep, kBase + 0x10, 8, 7},       // the taken BT cost one more
      {kBase + 0x1000, kBase + 0x12, 100 + 10, 9},           // the clock step kept
  };
  EXPECT_EQ(watched.seen, want);
  EXPECT_EQ(stats.instructions, 11u);
  EXPECT_EQ(ctx.cycles, 100u + 12);
  EXPECT_EQ(ctx.pc, kBase + 0x100);  // the RTS that reached the stop address
}

}  // namespace
