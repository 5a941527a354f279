/*
 * Checks the SH-4 runtime layer that carries control between translated functions: computed calls,
 * resumes into the middle of a body, the outer guest loop, exception return, traps and trace
 * output. The Bare tests drive a fresh Context and memory against fixture functions and read the
 * outcome from registers, PC, PR or the text of a thrown error. Hooks and interpret ranges are
 * process-wide state, so a test that sets them puts them back before it ends. The Trace tests run
 * a child process instead and compare what it writes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sh4/guest_fixture.hpp"

namespace {

using namespace vorda::sh4;
using vorda::Memory;
using vorda::mem::BareMemory;

// Non-local returns must pass through every runtime frame.
static_assert(!noexcept(call_dynamic(std::declval<Context&>(), std::declval<Memory&>(), 0)));
static_assert(!noexcept(resume(std::declval<Context&>(), std::declval<Memory&>(), 0)));
static_assert(!noexcept(resume_failed(std::declval<Context&>(), std::declval<Memory&>(), 0)));
static_assert(!noexcept(check_events(std::declval<Context&>(), std::declval<Memory&>())));
static_assert(!noexcept(rte(std::declval<Context&>(), std::declval<Memory&>())));
static_assert(!noexcept(trapa(std::declval<Context&>(), std::declval<Memory&>(), 0)));
static_assert(!noexcept(run_guest(std::declval<Context&>(), std::declval<Memory&>(), nullptr)));
// The function pointer type matters as well: a noexcept entry would call std::terminate when a
// non-local return unwound through it.
static_assert(!noexcept(std::declval<EntryFn>()(std::declval<Context&>(), std::declval<Memory&>())));

// Gives the message of a std::runtime_error, copied before the exception object dies. Other
// exception types pass through and fail the test, and the fixed text for no throw makes a missing
// error show up in the comparison.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

class Bare : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::register_once();
    // Hooks outlive a single test, so each test starts by dropping them; without hooks the runtime
    // throws where it would otherwise ask them.
    set_hooks(nullptr);
  }
  Context ctx{};
  BareMemory mem;
};

TEST_F(Bare, EventCheckSwitchesTheDeadlineOff) {
  ctx.deadline = 0;
  check_events(ctx, mem);
  // With no hooks there is nothing to poll, so the deadline moves from already due to the largest
  // value.
  EXPECT_EQ(ctx.deadline, ~uint64_t{0});
}

TEST_F(Bare, ComputedCalls) {
  ctx.pc = 0x8C000100;
  // Lookup ignores the top three address bits: 0xAC010000 and 0x8C010000 both reduce to
  // 0x0C010000.
  call_dynamic(ctx, mem, 0xAC010000);  // exact start through a mirror: the entry, PC untouched
  EXPECT_EQ(ctx.r[0], 1u);
  EXPECT_EQ(ctx.r[1], 1u);
  EXPECT_EQ(ctx.r[7], 1u);
  EXPECT_EQ(ctx.pc, 0x8C000100u);

  // r7 is bumped only on the entry path, so clearing it here proves the next call skips the entry.
  // r1 goes from 1 to 2 while r0 stays at 1, since the block at 0x10 lies past the code that
  // raises r0.
  ctx.r[7] = 0;
  call_dynamic(ctx, mem, 0x8C010010);  // into the middle: PC = target, body resumed there
  EXPECT_EQ(ctx.r[0], 1u);
  EXPECT_EQ(ctx.r[1], 2u);
  EXPECT_EQ(ctx.r[7], 0u);
  EXPECT_EQ(ctx.pc, 0x8C010010u);

  // An address within a function but not at a resume point gives a different error from one that
  // belongs to no function. The second message also names the caller's PC, hence the assignment
  // between them.
  EXPECT_EQ(error_of([&] { call_dynamic(ctx, mem, 0x8C010008); }), "cannot resume translated code at 0x8c010008");
  ctx.pc = 0x8C0000A0;
  EXPECT_EQ(error_of([&] { call_dynamic(ctx, mem, 0x8C050000); }),
            "untranslated call target 0x8c050000 from pc 0x8c0000a0");
  // An interpret range takes precedence over a translated function, so a start that was callable
  // above now counts as untranslated.
  set_interpret_range(0x8C010000, 0x8C010002);
  EXPECT_EQ(error_of([&] { call_dynamic(ctx, mem, 0x8C010000); }),
            "untranslated call target 0x8c010000 from pc 0x8c0000a0");
  set_interpret_range(0, 0);
}

TEST_F(Bare, ResumeAtAStartRunsTheEntry) {
  resume(ctx, mem, 0x8C010000);
  EXPECT_EQ(ctx.r[7], 1u);
  // Unlike call_dynamic, resume writes the target to PC even when it lands on a function start.
  EXPECT_EQ(ctx.pc, 0x8C010000u);
  ctx.r[7] = 0;
  resume(ctx, mem, 0x8C010010);
  EXPECT_EQ(ctx.r[7], 0u);
  EXPECT_EQ(ctx.r[1], 2u);
  EXPECT_EQ(error_of([&] { resume(ctx, mem, 0x8C0100F0); }), "cannot resume translated code at 0x8c0100f0");
  // The range covers the resume point that worked a few lines earlier, and resume now refuses it.
  set_interpret_ranges({{0x8C010000, 0x8C010020}});
  EXPECT_EQ(error_of([&] { resume(ctx, mem, 0x8C010010); }), "cannot resume translated code at 0x8c010010");
  set_interpret_ranges({});
}

TEST_F(Bare, RunGuestAbsorbsANonLocalReturnToItsPr) {
  ctx.pr = 0x8C0000F0;
  // r4 is where the fixture function returns to non-locally. It equals the PR held on entry, so
  // the loop stops there instead of resuming.
  ctx.r[4] = 0x8C0000F0;
  run_guest_at(ctx, mem, 0x8C010100);
  EXPECT_EQ(ctx.r[2], 1u);
  EXPECT_EQ(ctx.pc, 0x8C0000F0u);
}

TEST_F(Bare, RunGuestContinuesAtPrWhileResumedCodeReturnsElsewhere) {
  // fn_8c010100 unwinds into fn_8c010200 at 0x8C010210, which returns with
  // PR = 0x8C010310; the loop resumes there, and fn_8c010300 returns with the
  // saved PR, which ends the loop.
  ctx.pr = 0x8C0000F0;
  // r4, r5 and r6 supply the three hops in turn: the unwind target, the PR left by the second
  // function and the PR left by the third.
  ctx.r[4] = 0x8C010210;
  ctx.r[5] = 0x8C010310;
  ctx.r[6] = 0x8C0000F0;
  run_guest(ctx, mem, fixture::fn_8c010100);
  EXPECT_EQ(ctx.r[2], 1u);
  EXPECT_EQ(ctx.r[3], 0u);  // fn_8c010200 resumed past its first block
  EXPECT_EQ(ctx.r[8], 0u);  // fn_8c010300 likewise
  EXPECT_EQ(ctx.pr, 0x8C0000F0u);
  // An ordinary return leaves PC alone, so it still holds the last resume address rather than the
  // final PR.
  EXPECT_EQ(ctx.pc, 0x8C010310u);
}

TEST_F(Bare, RunGuestLetsOtherExceptionsThrough) {
  ctx.pr = 0x8C0000F0;
  ctx.r[4] = 0x8C010008;  // not a resume point
  // The loop absorbs non-local returns only; the error raised by the resume it attempts must reach
  // the caller.
  EXPECT_EQ(error_of([&] { run_guest(ctx, mem, fixture::fn_8c010100); }),
            "cannot resume translated code at 0x8c010008");
}

TEST_F(Bare, RteRestoresStateAndAsksForANonLocalReturn) {
  // Distinct values in the two banks make a swap visible: r0 reads 100 after one and 0 otherwise.
  for (int i = 0; i < 8; ++i) ctx.r[i] = i, ctx.r_bank[i] = 100 + i;
  struct Case {
    uint32_t sr, ssr;
    bool swapped;
    bool deadline_cleared;
  } cases[] = {
      {0x700000F0, 0x000000F1, true, true},    // RB, MD and BL change
      {0x600000F0, 0x600000F0, false, false},  // nothing changes
      {0x40000000, 0x400000F0, false, true},   // IMASK changes
      {0x50000000, 0x40000000, false, true},   // BL changes
  };
  for (const auto& c : cases) {
    Context x = ctx;
    x.sr = c.sr;
    // For the first case 0x0F000CF1 & 0x700083F3 leaves 0x000000F1, so the stray bits vanish.
    x.ssr = c.ssr | 0x0F000C00;  // bits outside the write mask
    x.spc = 0x8C012344;
    // An arbitrary marker. A change of BL or IMASK sets the deadline to 0, which forces an early
    // event check; an unchanged SR must leave it as it was.
    x.deadline = 12345;
    EXPECT_FALSE(rte(x, mem));
    EXPECT_EQ(x.sr, (c.ssr | 0x0F000C00) & 0x700083F3);
    // T is held in its own field as well as in SR, and both have to follow SSR.
    EXPECT_EQ(x.t, c.ssr & 1);
    EXPECT_EQ(x.pc, 0x8C012344u);
    EXPECT_EQ(x.r[0], c.swapped ? 100u : 0u);
    EXPECT_EQ(x.r_bank[7], c.swapped ? 7u : 107u);
    EXPECT_EQ(x.deadline, c.deadline_cleared ? 0u : 12345u);
  }
}

TEST_F(Bare, FatalMessages) {
  ctx.pc = 0x8C0ABCDE;
  EXPECT_EQ(error_of([&] { trapa(ctx, mem, 200); }),
            "TRAPA #200 at 0x8c0abcde (no exception model in the bare harness)");
  ctx.cycles = 77;
  EXPECT_EQ(error_of([&] { unimplemented_instruction(ctx, 0x001B, 0x8C27A940); }),
            "unimplemented instruction 0x001b at 0x8c27a940");
  // The faulting address is stored in PC before the throw, while the cycle count is untouched.
  EXPECT_EQ(ctx.pc, 0x8C27A940u);
  EXPECT_EQ(ctx.cycles, 77u);
  EXPECT_EQ(hex32(0xDEADBEEF), "0xdeadbeef");
  EXPECT_EQ(hex32(0), "0x00000000");
}

// A hooks object that records what the runtime asks of it.
struct RecordingHooks : Hooks {
  std::vector<std::string> calls;
  // Read through in_exception and cleared by rte, so a first RTE reports true and a second false.
  bool exception = true;
  uint64_t poll(Context& c, Memory&) override {
    calls.push_back("poll");
    // The new deadline is both stored and returned. poll and trapa use different values so a test
    // can tell which ran last.
    return c.deadline = 500;
  }
  uint64_t trapa(Context& c, Memory&, uint32_t imm) override {
    calls.push_back("trapa " + std::to_string(imm));
    return c.deadline = 600;
  }
  void rte(Context& c, Memory&) override {
    calls.push_back("rte");
    exception = false;
    c.pc = c.spc;
  }
  void call_untranslated(Context&, Memory&, uint32_t target) override { calls.push_back("call " + hex32(target)); }
  bool in_exception() override { return exception; }
};

TEST_F(Bare, WithHooksTheConsoleAnswers) {
  RecordingHooks h;
  set_hooks(&h);
  check_events(ctx, mem);
  trapa(ctx, mem, 7);
  EXPECT_TRUE(rte(ctx, mem));   // the exception was in progress before the RTE
  EXPECT_FALSE(rte(ctx, mem));
  call_dynamic(ctx, mem, 0x8C050000);
  resume(ctx, mem, 0x8C0100F0);  // default resume_untranslated forwards to call_untranslated
  call_dynamic(ctx, mem, 0x8C010008);  // the body's default case reaches the hooks too
  // The runtime holds a pointer to a local object, so it is detached before that object goes out
  // of scope.
  set_hooks(nullptr);
  EXPECT_EQ(ctx.deadline, 600u);
  std::vector<std::string> want = {"poll", "trapa 7", "rte", "rte", "call 0x8c050000", "call 0x8c0100f0",
                                   "call 0x8c010008"};
  EXPECT_EQ(h.calls, want);
}

// A body that rejects the address it was entered with: a computed call there
// runs as an untranslated call (to PR, with the caller's PC on record), a
// resume there as an untranslated resume.
TEST_F(Bare, ARejectedBodyEntryIsACallOrAResumeAsTheRuntimeEnteredIt) {
  struct Hooks2 : RecordingHooks {
    void resume_untranslated(Context& c, Memory&, uint32_t target) override {
      calls.push_back("resume " + hex32(target) + " pc " + hex32(c.pc));
    }
    void call_untranslated(Context& c, Memory&, uint32_t target) override {
      calls.push_back("call " + hex32(target) + " pc " + hex32(c.pc));
    }
  } h;
  set_hooks(&h);
  // The context starts with a deadline of 0, which is due at once; the largest value keeps a poll
  // from adding its own entry to the list.
  ctx.deadline = ~uint64_t{0};
  ctx.pc = 0x8C0000A0;
  call_dynamic(ctx, mem, 0x8C010008);
  resume(ctx, mem, 0x8C010008);
  // The resume above overwrote PC with its target, so the caller's address is set again for the
  // last call.
  ctx.pc = 0x8C0000B0;
  call_dynamic(ctx, mem, 0x8C050000);  // no function at all
  set_hooks(nullptr);
  std::vector<std::string> want = {"call 0x8c010008 pc 0x8c0000a0", "resume 0x8c010008 pc 0x8c010008",
                                   "call 0x8c050000 pc 0x8c0000b0"};
  EXPECT_EQ(h.calls, want);
}

// The trace switches are read once per process: each case runs in a child.
std::string run_child(const std::string& env, const std::string& scenario) {
  std::string out = ::testing::TempDir() + "trace_child_" + scenario + ".txt";
  // The first argument is a shell prefix, either an assignment or an env command. Trace text goes
  // to stderr, which is captured in a file, and stdout is dropped.
  std::string cmd = env + " " + RUNTIME_TRACE_CHILD + " " + scenario + " 2>" + out + " >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Trace, NonLocalLines) {
  // The variable is set but empty, which is enough to switch tracing on. Function starts are
  // printed in reduced form, so 0x8c010310 is shown inside 0x0c010300.
  EXPECT_EQ(run_child("VORDA_TRACE_NONLOCAL=", "nonlocal"),
            "nonlocal: rts from pc 0x8c0000aa to 0x8c010210 (r15 0x8c00fff0)\n"
            "resume: 0x8c010210 -> inside 0x0c010200 (pr 0x8c0000f0 r15 0x8c00fff0)\n"
            "run_guest: resumed code returned (pc 0x8c010210), continuing at pr 0x8c010310\n"
            "resume: 0x8c010310 -> inside 0x0c010300 (pr 0x8c010310 r15 0x8c00fff0)\n"
            "resume: 0x8c010300 -> entry 0x0c010300 (pr 0x8c0000f0 r15 0x8c00fff0)\n"
            "resume: 0x8c050000 -> untranslated 0x00000000 (pr 0x8c0000f0 r15 0x8c00fff0)\n");
  // Removing the variable explicitly keeps one inherited from the test runner's environment from
  // turning the trace on.
  EXPECT_EQ(run_child("env -u VORDA_TRACE_NONLOCAL", "nonlocal"), "");
}

TEST(Trace, ReturnLines) {
  std::string file = ::testing::TempDir() + "returns.txt";
  // This switch takes a path as its value, so the lines are read from that file and the captured
  // stderr is ignored.
  run_child("VORDA_TRACE_RETURNS=" + file, "returns");
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  // After the leading address come r0 to r15, with r15 as 8c00fff0. The last column differs
  // between the two lines only in bit 0.
  EXPECT_EQ(s.str(),
            "8c001234 00000000 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 00000009 "
            "0000000a 0000000b 0000000c 0000000d 0000000e 8c00fff0 8c005678 700000f1\n"
            "8c001236 00000000 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 00000009 "
            "0000000a 0000000b 0000000c 0000000d 0000000e 8c00fff0 8c005678 700000f0\n");
  // A file that cannot be opened leaves tracing off without a word.
  EXPECT_EQ(run_child("VORDA_TRACE_RETURNS=/nonexistent/dir/x", "returns"), "");
}

}  // namespace
