/*
 * Provides small SH-4 routines as C++ functions and a table that registers them with the runtime.
 * An entry calls its body with resume 0; the body opens a guard scope, polls for events, jumps to
 * the label for `resume`, works on the registers in Context and on guest Memory, and adds its
 * cycles. Nested calls between the routines are plain C++ calls whose values pass in guest
 * registers. register_once has to run before a routine is looked up by address.
 */
#pragma once
// Guest functions hand-written in the generated form (entry, body with
// prologue, cycle adds, deadline tests, resume switch and RTS check) that open
// a replay guard first thing in their bodies. Each translates the routine of
// guest/replay_fixture.S at the same address, which the reference run
// interprets; the `wrong_*` functions differ from their routine on purpose.

#include <cstdint>

#include "mem/memory.hpp"
#include "sh4/registry.hpp"
#include "sh4/replay.hpp"
#include "sh4/runtime.hpp"

namespace replay_fixture {

using vorda::Memory;
using vorda::replay::CallScope;
using vorda::sh4::Context;

// The starts lie 0x40 bytes apart. A guard scope identifies a routine by this address, so a
// changed value must change in the assembly source and in kTable's ranges too.
constexpr uint32_t kSum = 0x8C040000, kLeaf = 0x8C040040, kRec = 0x8C040080, kPrChange = 0x8C0400C0,
                   kRetLeaf = 0x8C040100, kLeave = 0x8C040140, kTouchDevice = 0x8C040180, kTick = 0x8C0401C0,
                   kFill = 0x8C040200, kSpin = 0x8C040240, kRteFn = 0x8C040280, kLdtlbFn = 0x8C0402C0,
                   kModeFn = 0x8C040300, kDrift = 0x8C040340;
// The copies of the routine `wrong`, by the difference their translation has.
enum Wrong {
  kWrongRegister,
  kWrongStore,
  kTwoWrongStores,
  kExtraStore,
  kWrongSize,
  kThreeRegisters,
  kWrongCount
};
constexpr uint32_t wrong_address(int w) { return 0x8C040400 + 0x40 * uint32_t(w); }

inline uint32_t ld32(Memory& m, uint32_t a) { return vorda::mem::read32_fast(m, a, &Memory::read32); }
inline void st32(Memory& m, uint32_t a, uint32_t v) { vorda::mem::write32_fast(m, a, v, &Memory::write32); }
inline void st16(Memory& m, uint32_t a, uint16_t v) { vorda::mem::write16_fast(m, a, v, &Memory::write16); }

// The PC is written before check_events so that event handling knows where the guest goes on.
// Equality counts as due, so a deadline of 0 forces a poll at any cycle count.
inline void deadline_test(Context& ctx, Memory& mem, uint32_t pc) {
  if (ctx.cycles >= ctx.deadline) {
    ctx.pc = pc;
    vorda::sh4::check_events(ctx, mem);
  }
}
// Prologue of a body whose only resume point is its start; false when the resume failed.
inline bool start_only_prologue(Context& ctx, Memory& mem, uint32_t start, uint32_t resume) {
  // A fresh call (resume 0) polls at the start address. On a false result the caller must return
  // at once, before it changes guest state.
  deadline_test(ctx, mem, resume ? resume : start);
  if (resume != 0 && resume != start) {
    vorda::sh4::resume_failed(ctx, mem, resume);
    return false;
  }
  return true;
}
// Only a fresh call can be judged: a body resumed after its inner call is entered with whatever PR
// holds then, not with its caller's address. In a fresh call, a different target means the guest
// is not returning to its caller, so a plain C++ return would continue in the wrong place.
inline void rts_check(Context& ctx, Memory& mem, uint32_t resume, uint32_t target, uint32_t pr_at_entry) {
  if (resume == 0 && target != pr_at_entry) vorda::sh4::nonlocal_return(ctx, mem, target);
}

// leaf [0x8C040040, 0x8C04004C)
inline void fn_8c040040_body(Context& ctx, Memory& mem, uint32_t resume) {
  // The scope opens before the deadline test, so an interrupt taken in the prologue falls inside
  // the captured call.
  CallScope scope(kLeaf, 0);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kLeaf, resume)) return;
  ctx.r[0] += ctx.r[0];
  ctx.r[0] += 1;
  st32(mem, ctx.r[6] + 4, ctx.r[0]);
  ctx.fpul = ctx.r[0];
  // RTS fixes its target before its delay slot runs, so PR is read ahead of the conversion to FR2.
  const uint32_t target = ctx.pr;
  ctx.cycles += 6;
  ctx.fr[2] = float(int32_t(ctx.fpul));
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c040040(Context& ctx, Memory& mem) { fn_8c040040_body(ctx, mem, 0); }

// sum [0x8C040000, 0x8C040018)
inline void fn_8c040000_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kSum, 0);
  const uint32_t pr_at_entry = ctx.pr;
  deadline_test(ctx, mem, resume ? resume : kSum);
  // Execution can re-enter at the start, the loop head, the loop exit and the return address of
  // the call to leaf. Code before the chosen label is not repeated.
  switch (resume) {
    case 0:
    case 0x8C040000: goto L_8c040000;
    case 0x8C040004: goto L_8c040004;
    case 0x8C04000C: goto L_8c04000c;
    case 0x8C040012: goto L_8c040012;
    default: vorda::sh4::resume_failed(ctx, mem, resume); return;
  }
L_8c040000:
  ctx.r[15] -= 4;
  st32(mem, ctx.r[15], ctx.pr);
  ctx.r[0] = 0;
  ctx.cycles += 2;
L_8c040004:
  ctx.r[1] = ld32(mem, ctx.r[4]);
  ctx.r[4] += 4;
  ctx.r[0] += ctx.r[1];
  ctx.r[5] -= 1;
  ctx.t = ctx.r[5] == 0;
  if (!ctx.t) {
    // One cycle per instruction and one more for a taken branch: four instructions cost 5 here and
    // 4 on the last pass.
    ctx.cycles += 5;
    // Polling on the back edge keeps a long loop interruptible; the registers are up to date here,
    // so the loop head is a valid resume point.
    deadline_test(ctx, mem, 0x8C040004);
    goto L_8c040004;
  }
  ctx.cycles += 4;
L_8c04000c:
  st32(mem, ctx.r[6], ctx.r[0]);
  ctx.cycles += 3;
  ctx.pr = 0x8C040012;
  st32(mem, ctx.r[6] + 8, ctx.r[5]);
  ctx.pc = 0x8C04000E;
  fn_8c040040(ctx, mem);
L_8c040012:
  ctx.pr = ld32(mem, ctx.r[15]);
  ctx.r[15] += 4;
  {
    const uint32_t target = ctx.pr;
    ctx.cycles += 3;
    rts_check(ctx, mem, resume, target, pr_at_entry);
  }
}
inline void fn_8c040000(Context& ctx, Memory& mem) { fn_8c040000_body(ctx, mem, 0); }

// rec [0x8C040080, 0x8C040090)
inline void fn_8c040080(Context& ctx, Memory& mem);
// R4 is the recursion depth: with 3 the body runs four times, and the last run finds 0 and skips
// to the epilogue. Every level pushes and pops one word, so R15 ends where it began.
inline void fn_8c040080_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kRec, 0);
  const uint32_t pr_at_entry = ctx.pr;
  deadline_test(ctx, mem, resume ? resume : kRec);
  switch (resume) {
    case 0:
    case 0x8C040080: goto L_8c040080;
    case 0x8C040086: goto L_8c040086;
    case 0x8C04008A: goto L_8c04008a;
    default: vorda::sh4::resume_failed(ctx, mem, resume); return;
  }
L_8c040080:
  ctx.r[15] -= 4;
  st32(mem, ctx.r[15], ctx.pr);
  ctx.t = ctx.r[4] == 0;
  if (ctx.t) {
    ctx.cycles += 4;
    goto L_8c04008a;
  }
  ctx.cycles += 3;
L_8c040086:
  ctx.cycles += 2;
  ctx.pr = 0x8C04008A;
  ctx.r[4] -= 1;
  ctx.pc = 0x8C040086;
  fn_8c040080(ctx, mem);
L_8c04008a:
  ctx.pr = ld32(mem, ctx.r[15]);
  ctx.r[15] += 4;
  {
    const uint32_t target = ctx.pr;
    ctx.cycles += 3;
    rts_check(ctx, mem, resume, target, pr_at_entry);
  }
}
inline void fn_8c040080(Context& ctx, Memory& mem) { fn_8c040080_body(ctx, mem, 0); }

// pr_change [0x8C0400C0, 0x8C0400C8): a jump through the runtime with a new PR.
inline void fn_8c0400c0_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kPrChange, 0);
  if (!start_only_prologue(ctx, mem, kPrChange, resume)) return;
  st32(mem, ctx.r[6], ctx.r[2]);
  ctx.pr = ctx.r[5];
  const uint32_t target = ctx.r[1];
  ctx.cycles += 4;
  ctx.pc = 0x8C0400C4;
  vorda::sh4::call_dynamic(ctx, mem, target);
}
inline void fn_8c0400c0(Context& ctx, Memory& mem) { fn_8c0400c0_body(ctx, mem, 0); }

// ret_leaf [0x8C040100, 0x8C040104)
inline void fn_8c040100_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kRetLeaf, 0);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kRetLeaf, resume)) return;
  const uint32_t target = ctx.pr;
  ctx.cycles += 2;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c040100(Context& ctx, Memory& mem) { fn_8c040100_body(ctx, mem, 0); }

// leave [0x8C040140, 0x8C040146): returns to R5.
inline void fn_8c040140_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kLeave, 0);
  // Must be read before PR is replaced. The routine returns normally only if R5 equals this value.
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kLeave, resume)) return;
  ctx.pr = ctx.r[5];
  const uint32_t target = ctx.pr;
  ctx.cycles += 3;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c040140(Context& ctx, Memory& mem) { fn_8c040140_body(ctx, mem, 0); }

// touch_device [0x8C040180, 0x8C04018A)
inline void fn_8c040180_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kTouchDevice, 0);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kTouchDevice, resume)) return;
  ctx.r[1] = 0xFFD80004;
  ctx.r[0] = uint32_t(int32_t(int8_t(vorda::mem::read8_fast(mem, ctx.r[1]))));
  st32(mem, ctx.r[6], ctx.r[0]);
  const uint32_t target = ctx.pr;
  ctx.cycles += 5;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c040180(Context& ctx, Memory& mem) { fn_8c040180_body(ctx, mem, 0); }

// tick [0x8C0401C0, 0x8C0401C6); drift is the same routine, translated with a
// host counter that makes every run store something else.
inline void fn_8c0401c0_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kTick, 0);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kTick, resume)) return;
  st32(mem, ctx.r[6], ctx.r[4]);
  const uint32_t target = ctx.pr;
  ctx.cycles += 3;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c0401c0(Context& ctx, Memory& mem) { fn_8c0401c0_body(ctx, mem, 0); }

// Lives outside Context and Memory, so putting the guest state back does not rewind it: two runs
// from the same state store values that differ by 1.
inline uint32_t drift_runs = 0;
inline void fn_8c040340_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kDrift, 0);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kDrift, resume)) return;
  st32(mem, ctx.r[6], ctx.r[4] + drift_runs++);
  const uint32_t target = ctx.pr;
  ctx.cycles += 3;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c040340(Context& ctx, Memory& mem) { fn_8c040340_body(ctx, mem, 0); }

// fill [0x8C040200, 0x8C040212)
inline void fn_8c040200_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kFill, 0);
  const uint32_t pr_at_entry = ctx.pr;
  deadline_test(ctx, mem, resume ? resume : kFill);
  switch (resume) {
    case 0:
    case 0x8C040200: goto L_8c040200;
    case 0x8C040202: goto L_8c040202;
    case 0x8C040208: goto L_8c040208;
    case 0x8C04020C: goto L_8c04020c;
    default: vorda::sh4::resume_failed(ctx, mem, resume); return;
  }
L_8c040200:
  ctx.r[15] -= 4;
  st32(mem, ctx.r[15], ctx.pr);
  ctx.cycles += 1;
L_8c040202:
  st32(mem, ctx.r[6], ctx.r[5]);
  ctx.r[5] -= 1;
  ctx.t = ctx.r[5] == 0;
  if (!ctx.t) {
    ctx.cycles += 4;
    deadline_test(ctx, mem, 0x8C040202);
    goto L_8c040202;
  }
  ctx.cycles += 3;
L_8c040208:
  ctx.cycles += 2;
  ctx.pr = 0x8C04020C;
  ctx.r[0] = 0;
  ctx.pc = 0x8C040208;
  fn_8c040040(ctx, mem);
L_8c04020c:
  ctx.pr = ld32(mem, ctx.r[15]);
  ctx.r[15] += 4;
  {
    const uint32_t target = ctx.pr;
    ctx.cycles += 3;
    rts_check(ctx, mem, resume, target, pr_at_entry);
  }
}
inline void fn_8c040200(Context& ctx, Memory& mem) { fn_8c040200_body(ctx, mem, 0); }

// spin [0x8C040240, 0x8C040248)
inline void fn_8c040240_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kSpin, 0);
  const uint32_t pr_at_entry = ctx.pr;
  deadline_test(ctx, mem, resume ? resume : kSpin);
  switch (resume) {
    case 0:
    case 0x8C040240: goto L_8c040240;
    case 0x8C040244: goto L_8c040244;
    default: vorda::sh4::resume_failed(ctx, mem, resume); return;
  }
L_8c040240:
  ctx.r[5] -= 1;
  ctx.t = ctx.r[5] == 0;
  if (!ctx.t) {
    ctx.cycles += 3;
    deadline_test(ctx, mem, 0x8C040240);
    goto L_8c040240;
  }
  ctx.cycles += 2;
L_8c040244 : {
  const uint32_t target = ctx.pr;
  ctx.cycles += 2;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
}
inline void fn_8c040240(Context& ctx, Memory& mem) { fn_8c040240_body(ctx, mem, 0); }

// rte_fn [0x8C040280, 0x8C040284)
inline void fn_8c040280_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kRteFn, 0);
  if (!start_only_prologue(ctx, mem, kRteFn, resume)) return;
  ctx.cycles += 2;
  ctx.pc = 0x8C040280;
  // A true result ends the call like a return. Otherwise the target is the PC as it stands after
  // rte, not PR, so this body keeps no copy of PR.
  if (vorda::sh4::rte(ctx, mem)) return;
  vorda::sh4::nonlocal_return(ctx, mem, ctx.pc);
}
inline void fn_8c040280(Context& ctx, Memory& mem) { fn_8c040280_body(ctx, mem, 0); }

// ldtlb_fn [0x8C0402C0, 0x8C0402C8): without an MMU, LDTLB translates to nothing.
inline void fn_8c0402c0_body(Context& ctx, Memory& mem, uint32_t resume) {
  CallScope scope(kLdtlbFn, 0);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kLdtlbFn, resume)) return;
  st32(mem, ctx.r[6], ctx.r[4]);
  const uint32_t target = ctx.pr;
  ctx.cycles += 4;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c0402c0(Context& ctx, Memory& mem) { fn_8c0402c0_body(ctx, mem, 0); }

// mode_fn [0x8C040300, 0x8C040306), compiled for FPSCR.PR = 1.
inline void fn_8c040300_body(Context& ctx, Memory& mem, uint32_t resume) {
  // The first flag says the code depends on FPSCR.PR, the second that it expects 1. A call entered
  // with PR = 0 still runs.
  CallScope scope(kModeFn, vorda::replay::kModePrFixed | vorda::replay::kModePrValue);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, kModeFn, resume)) return;
  ctx.r[0] = 1;
  const uint32_t target = ctx.pr;
  ctx.cycles += 3;
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
inline void fn_8c040300(Context& ctx, Memory& mem) { fn_8c040300_body(ctx, mem, 0); }

// The copies of `wrong` [start, start + 0xC): R3 = R4 + R5; stores R4 at @R6,
// R5 at @(4,R6) and the low half of R4 at @R7; each translation differs.
template <int W>
void wrong_body(Context& ctx, Memory& mem, uint32_t resume) {
  constexpr uint32_t start = wrong_address(W);
  CallScope scope(start, 0);
  const uint32_t pr_at_entry = ctx.pr;
  if (!start_only_prologue(ctx, mem, start, resume)) return;
  ctx.r[3] = ctx.r[4];
  ctx.r[3] += ctx.r[5];
  if (W == kWrongRegister || W == kThreeRegisters) ctx.r[3] += 1;
  st32(mem, ctx.r[6], ctx.r[4]);
  st32(mem, ctx.r[6] + 4, (W == kWrongStore || W == kTwoWrongStores) ? ctx.r[5] ^ 0x100 : ctx.r[5]);
  const uint32_t target = ctx.pr;
  ctx.cycles += 6;
  // This store follows the read of the target because it sits in the delay slot. In the wrong-size
  // copy the store count and address still match; width and value differ.
  if (W == kWrongSize)
    st32(mem, ctx.r[7], ctx.r[4]);
  else
    st16(mem, ctx.r[7], uint16_t(W == kTwoWrongStores ? ctx.r[4] ^ 1 : ctx.r[4]));
  if (W == kExtraStore) st32(mem, ctx.r[6] + 12, ctx.r[3]);
  // The XORs make T and GBR differ whatever they held before: from 0 they become 1 and 0x10.
  if (W == kThreeRegisters) {
    ctx.t ^= 1;
    ctx.gbr ^= 0x10;
  }
  rts_check(ctx, mem, resume, target, pr_at_entry);
}
template <int W>
void wrong_entry(Context& ctx, Memory& mem) {
  wrong_body<W>(ctx, mem, 0);
}

template <int W>
constexpr vorda::sh4::TranslatedFunction wrong_record() {
  return {wrong_address(W), wrong_entry<W>, nullptr, 0, wrong_address(W) + 0xC, wrong_body<W>};
}

// A row gives the start, the entry for a fresh call, the exclusive end and the body that accepts a
// resume address. The end follows the routine's length: sum has 12 two-byte instructions, so it
// ends at 0x8C040018.
inline const vorda::sh4::TranslatedFunction kTable[] = {
    {kSum, fn_8c040000, nullptr, 0, 0x8C040018, fn_8c040000_body},
    {kLeaf, fn_8c040040, nullptr, 0, 0x8C04004C, fn_8c040040_body},
    {kRec, fn_8c040080, nullptr, 0, 0x8C040090, fn_8c040080_body},
    {kPrChange, fn_8c0400c0, nullptr, 0, 0x8C0400C8, fn_8c0400c0_body},
    {kRetLeaf, fn_8c040100, nullptr, 0, 0x8C040104, fn_8c040100_body},
    {kLeave, fn_8c040140, nullptr, 0, 0x8C040146, fn_8c040140_body},
    {kTouchDevice, fn_8c040180, nullptr, 0, 0x8C04018A, fn_8c040180_body},
    {kTick, fn_8c0401c0, nullptr, 0, 0x8C0401C6, fn_8c0401c0_body},
    {kFill, fn_8c040200, nullptr, 0, 0x8C040212, fn_8c040200_body},
    {kSpin, fn_8c040240, nullptr, 0, 0x8C040248, fn_8c040240_body},
    {kRteFn, fn_8c040280, nullptr, 0, 0x8C040284, fn_8c040280_body},
    {kLdtlbFn, fn_8c0402c0, nullptr, 0, 0x8C0402C8, fn_8c0402c0_body},
    {kModeFn, fn_8c040300, nullptr, 0, 0x8C040306, fn_8c040300_body},
    {kDrift, fn_8c040340, nullptr, 0, 0x8C040346, fn_8c040340_body},
    wrong_record<kWrongRegister>(),
    wrong_record<kWrongStore>(),
    wrong_record<kTwoWrongStores>(),
    wrong_record<kExtraStore>(),
    wrong_record<kWrongSize>(),
    wrong_record<kThreeRegisters>(),
};

// The local static registers the table on the first call, so test fixtures can call this in every
// SetUp without registering it twice.
inline void register_once() {
  static const bool done = [] {
    vorda::sh4::register_functions(kTable, sizeof kTable / sizeof kTable[0]);
    return true;
  }();
  (void)done;
}

}  // namespace replay_fixture
