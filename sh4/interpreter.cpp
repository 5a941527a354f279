/*
 * Carries out SH-4 instructions on a Context, from its PC until the stop address, the instruction
 * limit or an exception return ends the run. Each 16-bit word fetched indexes a table of decoded
 * records, whose kind picks the handler label to jump to. A branch with a delay slot fetches the
 * slot, runs it through the slot's own handler and comes back by way of head_slow to a label that
 * finishes the branch. Jumps and calls may enter translated code, which returns here or leaves by
 * an exception. The same handlers serve execute and execute_fpu for single instructions.
 */
#include "sh4/interpreter.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sh4/disassembler.hpp"
#include "sh4/helpers.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace vorda::sh4 {

namespace {

using mem::in_ram;
using mem::kRamMask;
using mem::load_le;
using mem::store_ram;

// The variable is read on the first call and kept, so changing it later has no effect. Base 0 lets
// strtoull take decimal, 0x or octal numbers; an unset variable gives 0, which traces nothing.
uint64_t trace_limit() {
  static const uint64_t limit = [] {
    const char* v = std::getenv("VORDA_DEVINTERP_TRACE");
    return v ? std::strtoull(v, nullptr, 0) : 0ull;
  }();
  return limit;
}

// Every word decoded once, so the loop reads a finished record per fetch. A
// fixed table: the loop addresses it without a register.
Instruction g_words[65536];

// The initialiser of the local static fills the table on the first call and later calls skip it.
// The loop uses g_words directly, so this has to be called before the first lookup there.
const Instruction* decoded_words() {
  static const bool filled = [] {
    for (uint32_t w = 0; w < 65536; ++w) g_words[w] = decode(uint16_t(w));
    return true;
  }();
  (void)filled;
  return g_words;
}

inline uint32_t sext8(uint32_t v) { return uint32_t(int32_t(int8_t(v))); }
inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v))); }

// Kinds that may not sit in a delay slot: every branch, BF and BT included.
inline bool is_branch(Kind k) {
  // The subtraction wraps in 8 bits, so one comparison tests both ends of the range BF to RTS: the
  // kind just before BF gives 255, well above the 10 that RTS gives. RTE lies outside that range
  // and is tested by itself.
  return uint8_t(uint8_t(k) - uint8_t(Kind::BF)) <= uint8_t(Kind::RTS) - uint8_t(Kind::BF) || k == Kind::RTE;
}

// The same wrapping range test. FSCHG, FRCHG and the FPUL and FPSCR transfers come after FSCA in
// the order, so they do not count as FPU kinds and execute_fpu turns them down.
inline bool is_fpu(Kind k) {
  return uint8_t(uint8_t(k) - uint8_t(Kind::FLDI0)) <= uint8_t(Kind::FSCA) - uint8_t(Kind::FLDI0);
}

// Every kind in number order: the run loop's jump table.
#define VORDA_SH4_KINDS(X)                                                                                        \
  X(UNKNOWN) X(MOV_IMM) X(MOV_W_PC) X(MOV_L_PC) X(MOV) X(MOV_B_STORE) X(MOV_W_STORE) X(MOV_L_STORE)              \
  X(MOV_B_LOAD) X(MOV_W_LOAD) X(MOV_L_LOAD) X(MOV_B_STORE_DEC) X(MOV_W_STORE_DEC) X(MOV_L_STORE_DEC)             \
  X(MOV_B_LOAD_INC) X(MOV_W_LOAD_INC) X(MOV_L_LOAD_INC) X(MOV_L_STORE_DISP) X(MOV_L_LOAD_DISP)                   \
  X(MOV_B_STORE_DISP) X(MOV_W_STORE_DISP) X(MOV_B_LOAD_DISP) X(MOV_W_LOAD_DISP) X(MOV_B_STORE_R0)                \
  X(MOV_W_STORE_R0) X(MOV_L_STORE_R0) X(MOV_B_LOAD_R0) X(MOV_W_LOAD_R0) X(MOV_L_LOAD_R0) X(MOV_B_STORE_GBR)      \
  X(MOV_W_STORE_GBR) X(MOV_L_STORE_GBR) X(MOV_B_LOAD_GBR) X(MOV_W_LOAD_GBR) X(MOV_L_LOAD_GBR) X(MOVA) X(MOVT)    \
  X(SWAP_B) X(SWAP_W) X(XTRCT) X(ADD) X(ADD_IMM) X(ADDC) X(ADDV) X(CMP_EQ_IMM) X(CMP_EQ) X(CMP_HS) X(CMP_GE)     \
  X(CMP_HI) X(CMP_GT) X(CMP_PZ) X(CMP_PL) X(CMP_STR) X(DIV1) X(DIV0S) X(DIV0U) X(DMULS_L) X(DMULU_L) X(DT)       \
  X(EXTS_B) X(EXTS_W) X(EXTU_B) X(EXTU_W) X(MAC_L) X(MAC_W) X(MUL_L) X(MULS_W) X(MULU_W) X(NEG) X(NEGC) X(SUB)   \
  X(SUBC) X(SUBV) X(AND) X(AND_IMM) X(AND_B_GBR) X(NOT) X(OR) X(OR_IMM) X(OR_B_GBR) X(TAS_B) X(TST) X(TST_IMM)   \
  X(TST_B_GBR) X(XOR) X(XOR_IMM) X(XOR_B_GBR) X(ROTL) X(ROTR) X(ROTCL) X(ROTCR) X(SHAD) X(SHAL) X(SHAR) X(SHLD)  \
  X(SHLL) X(SHLL2) X(SHLL8) X(SHLL16) X(SHLR) X(SHLR2) X(SHLR8) X(SHLR16) X(BF) X(BF_S) X(BT) X(BT_S) X(BRA)     \
  X(BRAF) X(BSR) X(BSRF) X(JMP) X(JSR) X(RTS) X(CLRMAC) X(CLRS) X(CLRT) X(LDC_SR) X(LDC_GBR) X(LDC_VBR)          \
  X(LDC_SSR) X(LDC_SPC) X(LDC_DBR) X(LDC_SGR) X(LDC_BANK) X(LDC_L_SR) X(LDC_L_GBR) X(LDC_L_VBR) X(LDC_L_SSR)     \
  X(LDC_L_SPC) X(LDC_L_DBR) X(LDC_L_SGR) X(LDC_L_BANK) X(LDS_MACH) X(LDS_MACL) X(LDS_PR) X(LDS_L_MACH)           \
  X(LDS_L_MACL) X(LDS_L_PR) X(LDTLB) X(MOVCA_L) X(NOP) X(OCBI) X(OCBP) X(OCBWB) X(PREF) X(RTE) X(SETS) X(SETT)   \
  X(SLEEP) X(STC_SR) X(STC_GBR) X(STC_VBR) X(STC_SSR) X(STC_SPC) X(STC_SGR) X(STC_DBR) X(STC_BANK) X(STC_L_SR)   \
  X(STC_L_GBR) X(STC_L_VBR) X(STC_L_SSR) X(STC_L_SPC) X(STC_L_SGR) X(STC_L_DBR) X(STC_L_BANK) X(STS_MACH)        \
  X(STS_MACL) X(STS_PR) X(STS_L_MACH) X(STS_L_MACL) X(STS_L_PR) X(TRAPA) X(FLDI0) X(FLDI1) X(FMOV) X(FMOV_LOAD)  \
  X(FMOV_STORE) X(FMOV_LOAD_INC) X(FMOV_STORE_DEC) X(FMOV_LOAD_R0) X(FMOV_STORE_R0) X(FLDS) X(FSTS) X(FABS)      \
  X(FNEG) X(FADD) X(FSUB) X(FMUL) X(FDIV) X(FMAC) X(FCMP_EQ) X(FCMP_GT) X(FLOAT) X(FTRC) X(FSQRT) X(FSRRA)       \
  X(FCNVDS) X(FCNVSD) X(FIPR) X(FTRV) X(FSCA) X(FSCHG) X(FRCHG) X(LDS_FPUL) X(LDS_FPSCR) X(LDS_L_FPUL)           \
  X(LDS_L_FPSCR) X(STS_FPUL) X(STS_FPSCR) X(STS_L_FPUL) X(STS_L_FPSCR)

#define VORDA_SH4_KIND_VALUE(k) Kind::k,
// Exists for the two checks below, which tie the hand-written list to the Kind enum.
constexpr Kind kKindOrder[] = {VORDA_SH4_KINDS(VORDA_SH4_KIND_VALUE)};
#undef VORDA_SH4_KIND_VALUE
static_assert(std::size(kKindOrder) == kKindCount);
// The label table is built from the same list and indexed by the kind's number. If two names were
// swapped here, each would run the other's handler, so a mismatch has to stop the build.
static_assert([] {
  for (int i = 0; i < kKindCount; ++i)
    if (int(kKindOrder[i]) != i) return false;
  return true;
}());

// kRun goes on until something ends the run; the other two carry out one given instruction and
// return, and kExecuteFpu takes FPU kinds alone.
enum Mode { kRun, kExecute, kExecuteFpu };

// Called before the instruction runs, so the registers shown are its inputs. They live in the
// context itself, not in the loop's locals, so no write-back is needed first.
[[gnu::noinline, gnu::cold]] void trace_line(const Context& c, uint32_t address, const Instruction& in) {
  std::string text = disassemble(in, address);
  std::fprintf(stderr, "  interp %08x  %04x  %-28s r0=%08x r15=%08x pr=%08x sr=%08x spc=%08x ssr=%08x\n", address,
               in.opcode, text.c_str(), c.r[0], c.r[15], c.pr, composed_sr(c), c.spc, c.ssr);
}

}  // namespace

// The range is half open: the address translated_hi itself is outside, and equal bounds admit
// nothing unless call_any_translated is set.
bool Interpreter::may_run_translated(uint32_t target) const {
  return options_.call_any_translated || (options_.translated_lo <= target && target < options_.translated_hi);
}

// The record must not be null. A branch given here ends in UNIMPLEMENTED, and c.pc is left as the
// caller set it unless the instruction itself changes it.
void Interpreter::execute(uint32_t address, const Instruction& in) { loop<kExecute>(address, &in); }

void Interpreter::execute_fpu(uint32_t address, const Instruction& in) { loop<kExecuteFpu>(address, &in); }

// Starts at the context's PC; the address and record passed here are placeholders that kRun does
// not use.
int Interpreter::run() { return loop<kRun>(0, nullptr); }

// The run loop, threaded: every handler ends in its own fetch and dispatch.
// With kExecute or kExecuteFpu it carries out the one instruction it is given
// instead (execute, execute_fpu).
//
// The PC, the cycle counter and the instruction count live in locals; every
// call out of the loop (slow memory accesses, the event poll, traps, RTE,
// translated code, errors) first writes them back and reads them again after,
// so whatever runs outside sees the context exactly as the instruction leaves
// it. Inside a delay slot the context's PC holds the branch's address.
template <int kMode>
int Interpreter::loop(uint32_t exec_address, const Instruction* exec_in) {
  Context& c = ctx_;
  // Called for the filling alone; the loop then reads g_words by name.
  decoded_words();
  const Instruction* const words = g_words;
  if constexpr (kMode == kRun) trace_ = trace_limit();
  // A limit of 0 means none, turned into the largest count so that one comparison serves both
  // cases.
  limit_at_ = options_.instruction_limit ? options_.instruction_limit : ~uint64_t{0};

  uint32_t pc = c.pc;
  // The cycle counter is the count plus this (taken BT/BF, SLEEP, outside changes).
  uint64_t count = stats_.instructions;
  // Keeping the difference means that one increment of count advances both counters. With 1000
  // cycles and 400 instructions it is 600, and five instructions later the sum is 405 + 600 =
  // 1005. Unsigned wrapping keeps the sum right even when the count is larger than the cycles.
  uint64_t cycles_less_count = c.cycles - count;
  uint8_t* ram = mem_.ram;
  // The one threshold DISPATCH tests. At 0 every dispatch goes through head_slow, which handles
  // tracing, the end of a delay slot and the limit; otherwise the fast path runs until the limit.
  check_at_ = count < trace_ ? 0 : limit_at_;

  const Instruction* in = exec_in;   // the instruction being carried out
  uint32_t addr = exec_address;      // its address
  const Instruction* slot = nullptr;
  uint16_t word = 0;
  bool tail = false;                 // entering translated code by a jump, not a call

// Writes the locals back. The PC is left out for single instructions, where the caller's c.pc must
// stand. The current record and its address go into members because SYNC_IN fetches them from
// there, so a SYNC_IN without an earlier SYNC_OUT for the same instruction would bring back an old
// one.
#define SYNC_OUT()                                                      \
  do {                                                                  \
    if constexpr (kMode == kRun) c.pc = pc;                             \
    c.cycles = count + cycles_less_count;                               \
    stats_.instructions = count;                                        \
    in_ = in;                                                           \
    addr_ = addr;                                                       \
  } while (0)
// Takes up whatever the outside call changed. If it added 10 cycles but no instructions,
// cycles_less_count grows by 10. The RAM pointer is read again too, since the fast paths test and
// use the local copy.
#define SYNC_IN()                                                       \
  do {                                                                  \
    pc = c.pc;                                                          \
    count = stats_.instructions;                                        \
    cycles_less_count = c.cycles - count;                               \
    ram = mem_.ram;                                                     \
    in = in_;                                                           \
    addr = addr_;                                                       \
  } while (0)
  // Memory accesses: the fast paths of translated code, with the context
  // brought up to date around the slow ones.
  const auto spill = [&]() __attribute__((always_inline)) { SYNC_OUT(); };
  const auto reload = [&]() __attribute__((always_inline)) { SYNC_IN(); };
#define LD8(a) uint32_t(mem::read8_fast(mem_, a, spill, reload))
#define LD16(a) uint32_t(mem::read16_fast(mem_, a, &Memory::read16, spill, reload))
#define LD32(a) mem::read32_fast(mem_, a, &Memory::read32, spill, reload)
// The store macros cut the value to the access width, so handlers can pass whole registers.
#define ST8(a, v) mem::write8_fast(mem_, a, uint8_t(v), spill, reload)
#define ST16(a, v) mem::write16_fast(mem_, a, uint16_t(v), &Memory::write16, spill, reload)
#define ST32(a, v) mem::write32_fast(mem_, a, v, &Memory::write32, spill, reload)
// 64-bit FMOVs: the RAM path tests the RAM pointer the loop holds (reading
// the memory's fields again made block copies a fifth slower); pairs move as
// words, the registers being in memory anyway.
#define LOAD_PAIR(r, a)                                                 \
  do {                                                                  \
    const uint32_t a64_ = (a);                                          \
    if (ram && in_ram<8>(a64_)) [[likely]] {                            \
      const uint64_t v64_ = load_le<uint64_t>(ram + (a64_ & kRamMask)); \
      set_pair(c, r, (v64_ << 32) | (v64_ >> 32));                   \
    } else {                                                            \
      set_pair(c, r, read64(mem_, a64_, spill, reload));             \
    }                                                                   \
  } while (0)
// The two halves are swapped on the way to RAM, the reverse of LOAD_PAIR: a pair value of
// 0x1111111122222222 is stored as 0x2222222211111111, which puts 0x11111111 at the lower address.
// The fast path asks for fast_writes and not just a RAM pointer, so stores can be sent the slow
// way while loads stay fast.
#define STORE_PAIR(r, a)                                                \
  do {                                                                  \
    const uint32_t a64_ = (a);                                          \
    const uint64_t v64_ = get_pair(c, r);                                \
    if (mem_.fast_writes && in_ram<8>(a64_)) [[likely]]                 \
      store_ram<uint64_t>(ram + (a64_ & kRamMask), (v64_ << 32) | (v64_ >> 32)); \
    else                                                                \
      write64(mem_, a64_, v64_, spill, reload);                         \
  } while (0)

// Takes the address of each handler label, a GNU extension. The table sits inside the template
// function, so each mode has its own labels.
#define VORDA_SH4_LABEL(k) &&L_##k,
  static void* const labels[kKindCount] = {VORDA_SH4_KINDS(VORDA_SH4_LABEL)};
#undef VORDA_SH4_LABEL

// Opens a handler. Several can be stacked in front of one body, as for SHAL and SHLL.
#define H(k) L_##k:
#define RN c.r[in->n]
#define RM c.r[in->m]
// Unsigned, so that a negative displacement works by wrapping: -3 gives 2 * 0xFFFFFFFD =
// 0xFFFFFFFA, and addr + 4 plus that is addr - 2.
#define IMM uint32_t(in->imm)
// Fetch, decode and run the instruction at pc.
#define DISPATCH()                                                      \
  do {                                                                  \
    if (count >= check_at_) [[unlikely]] goto head_slow;                 \
    if (ram && in_ram<2>(pc)) [[likely]] {                              \
      in = words + load_le<uint16_t>(ram + (pc & kRamMask));            \
      addr = pc;                                                        \
      ++count;                                                          \
      goto *labels[uint8_t(in->kind)];                                  \
    }                                                                   \
    goto fetch_slow;                                                    \
  } while (0)
// The end of every instruction that is not a branch.
#define NEXT()                                                          \
  do {                                                                  \
    if constexpr (kMode != kRun) {                                      \
      goto single_done;                                                 \
    } else {                                                            \
      pc = addr + 2;                                                    \
      DISPATCH();                                                       \
    }                                                                   \
  } while (0)
// The end of an instruction that sets T: a conditional branch after it
// (the usual pair) runs without a dispatch of its own. Tracing, a limit or a
// delay slot take the ordinary path (check_at_ is then at most the count).
#define NEXT_T()                                                        \
  do {                                                                  \
    if constexpr (kMode == kRun) {                                      \
      const uint32_t next_ = addr + 2;                                  \
      if (count < check_at_ && ram && in_ram<2>(next_)) [[likely]] {    \
        const uint16_t w_ = load_le<uint16_t>(ram + (next_ & kRamMask)); \
        /* BT 89xx, BF 8Bxx, BT/S 8Dxx, BF/S 8Fxx */                    \
        if ((w_ & 0xF900u) == 0x8900u) {                                \
          in = words + w_;                                              \
          addr = next_;                                                 \
          ++count;                                                      \
          if (w_ & 0x0400u) {                                           \
            if (w_ & 0x0200u) goto L_BF_S;                              \
            goto L_BT_S;                                                \
          }                                                             \
          if ((c.t != 0) == ((w_ & 0x0200u) != 0)) NEXT();              \
          goto conditional_taken;                                       \
        }                                                               \
      }                                                                 \
    }                                                                   \
    NEXT();                                                             \
  } while (0)
// The context is written back first, so that the report is made from the current state.
#define UNIMPLEMENTED()                                                 \
  do {                                                                  \
    SYNC_OUT();                                                         \
    unimplemented_instruction(c, in->opcode, addr);                     \
  } while (0)
// A branch reaching execute(); the run loop carries branches out itself.
#define RUN_ONLY()                                                      \
  do {                                                                  \
    if constexpr (kMode != kRun) UNIMPLEMENTED();                       \
  } while (0)
// Fetches and accounts the slot of the branch at addr (before the branch
// writes PR, so the slot's trace line shows the old one).
#define FETCH_SLOT()                                                    \
  do {                                                                  \
    branch_ = addr;                                                      \
    const uint32_t sa = branch_ + 2;                                     \
    if (ram && in_ram<2>(sa)) [[likely]] {                              \
      word = load_le<uint16_t>(ram + (sa & kRamMask));                  \
    } else {                                                            \
      SYNC_OUT();                                                       \
      word = mem_.read16(sa);                                              \
      SYNC_IN();                                                        \
    }                                                                   \
    slot = words + word;                                                \
    if (count < trace_) [[unlikely]] trace_line(c, sa, *slot);              \
    ++count;                                                            \
  } while (0)
// Runs the fetched slot, then goes on at `done`.
#define RUN_SLOT(done)                                                  \
  do {                                                                  \
    if (is_branch(slot->kind)) [[unlikely]] {                           \
      SYNC_OUT();                                                       \
      unimplemented_instruction(c, slot->opcode, branch_ + 2);           \
    }                                                                   \
    in_slot_ = true;                                                     \
    check_at_ = 0;                                                       \
    slot_done_ = &&done;                                                 \
    in = slot;                                                          \
    addr = branch_ + 2;                                                  \
    goto *labels[uint8_t(in->kind)];                                    \
  } while (0)
// Due as soon as the cycle counter reaches the deadline, not one past it. SYNC_IN then reads the
// PC again, so the loop follows a PC that check_events changed.
#define POLL_IF_DUE()                                                   \
  do {                                                                  \
    if (count + cycles_less_count >= c.deadline) {                      \
      SYNC_OUT();                                                       \
      check_events(c, mem_);                                               \
      SYNC_IN();                                                        \
    }                                                                   \
  } while (0)
// Any exit from the run has to go through here, or the counts kept in locals would be lost.
#define RETURN(result)                                                  \
  do {                                                                  \
    SYNC_OUT();                                                         \
    return result;                                                      \
  } while (0)

  if constexpr (kMode != kRun) {
    // Here the record comes from the caller, so its kind is checked against the table size before
    // it is used as an index.
    if (uint8_t(in->kind) >= kKindCount) UNIMPLEMENTED();
    if (kMode == kExecuteFpu && !is_fpu(in->kind)) UNIMPLEMENTED();
    goto *labels[uint8_t(in->kind)];
  }

  // Counts calls of run; single instructions have already jumped away above.
  ++stats_.runs;
loop_head:
  // Returns and jumps that go backward or to themselves come here, so a guest loop closed by such
  // a jump meets the event poll on each turn. Forward jumps and calls into untranslated code
  // dispatch directly without it.
  POLL_IF_DUE();
  DISPATCH();

head_slow:
  // Tested before the limit, so a run cannot stop between a branch and its slot. RUN_SLOT set
  // check_at_ to 0, which is what makes the dispatch at the end of the slot's handler arrive here.
  if (in_slot_) {
    // The slot ran: the branch finishes.
    in_slot_ = false;
    // Undoes the 0 that RUN_SLOT stored; left in place it would send each later dispatch through
    // this slow path.
    check_at_ = count < trace_ ? 0 : limit_at_;
    // The slot's handler has moved pc past the slot; the finishing labels expect the branch's
    // address.
    pc = branch_;
    goto *slot_done_;
  }
  // The limit applies to the total in the stats, which may include earlier runs. It can be passed
  // by one: with a limit of 100, a BRA as the 100th instruction still runs its slot as the 101st
  // before the loop stops. The PC is then at the next instruction not yet run.
  if (options_.instruction_limit && count >= options_.instruction_limit) RETURN(kInterpretLimit);
  if (ram && in_ram<2>(pc)) {
    word = load_le<uint16_t>(ram + (pc & kRamMask));
  } else {
    SYNC_OUT();
    word = mem_.read16(pc);
    SYNC_IN();
  }
  in = words + word;
  addr = pc;
  // Traced before the count goes up, so a trace limit of 3 shows the instructions counted 0, 1 and
  // 2.
  if (count < trace_) trace_line(c, addr, *in);
  ++count;
  // Once the last traced instruction has been counted, the threshold rises to the limit and the
  // fast path takes over.
  check_at_ = count < trace_ ? 0 : limit_at_;
  goto *labels[uint8_t(in->kind)];

// The PC is outside RAM or there is no RAM pointer. DISPATCH has already tested check_at_, so
// neither tracing nor the limit needs another look here.
fetch_slow:
  SYNC_OUT();
  word = mem_.read16(pc);
  SYNC_IN();
  in = words + word;
  addr = pc;
  ++count;
  goto *labels[uint8_t(in->kind)];

  // Branches.
H(BT) {
  RUN_ONLY();
  // Not taken: goes on at the next word, with no extra cycle.
  if (c.t == 0) {
    pc = addr + 2;
    DISPATCH();
  }
  goto conditional_taken;
}
H(BF) {
  RUN_ONLY();
  if (c.t != 0) {
    pc = addr + 2;
    DISPATCH();
  }
// Shared by BT, BF and the shortcut in NEXT_T. All three arrive with addr at the branch and T
// already tested.
conditional_taken:
  // A taken branch costs one cycle more than the instruction count shows, so the difference grows
  // instead of the count.
  ++cycles_less_count;
  target_ = addr + 4 + 2 * IMM;
  // Compared before pc moves, so nothing is fetched at the stop address.
  if (target_ == stop_) RETURN(kInterpretStopped);
  pc = target_;
  // Forward targets dispatch at once; a target at or before the branch goes through the event
  // poll.
  if (target_ > addr) DISPATCH();
  goto loop_head;
}
// T is tested before the slot runs, since the slot may change it. The target and the decision are
// kept in members because the slot's handler runs before jump_done uses them.
H(BF_S) {
  RUN_ONLY();
  target_ = addr + 4 + 2 * IMM;
  taken_ = c.t == 0;
  FETCH_SLOT();
  RUN_SLOT(jump_done);
}
H(BT_S) {
  RUN_ONLY();
  target_ = addr + 4 + 2 * IMM;
  taken_ = c.t != 0;
  FETCH_SLOT();
  RUN_SLOT(jump_done);
}
// Shares jump_done with the conditional forms, so the decision has to be set to true here.
H(BRA) {
  RUN_ONLY();
  target_ = addr + 4 + 2 * IMM;
  taken_ = true;
  FETCH_SLOT();
  RUN_SLOT(jump_done);
}
// The register is read before the slot runs, so a slot that changes it does not move the target.
// The displacement counts from addr + 4.
H(BRAF) {
  RUN_ONLY();
  target_ = RM + addr + 4;
  FETCH_SLOT();
  RUN_SLOT(dynamic_jump_done);
}
H(JMP) {
  RUN_ONLY();
  target_ = RM;
  FETCH_SLOT();
  RUN_SLOT(dynamic_jump_done);
}
// PR is set before the slot runs, so a slot that reads PR sees the new return address, and one
// that loads PR has the last word. The return address skips the slot: a BSR at 0x8C001000 leaves
// 0x8C001004.
H(BSR) {
  RUN_ONLY();
  target_ = addr + 4 + 2 * IMM;
  FETCH_SLOT();
  c.pr = branch_ + 4;
  RUN_SLOT(call_done);
}
H(BSRF) {
  RUN_ONLY();
  target_ = RM + addr + 4;
  FETCH_SLOT();
  c.pr = branch_ + 4;
  RUN_SLOT(call_done);
}
// Reads the target register before the slot, as JMP does, and sets PR before the slot, as BSR
// does.
H(JSR) {
  RUN_ONLY();
  target_ = RM;
  FETCH_SLOT();
  c.pr = branch_ + 4;
  RUN_SLOT(call_done);
}
// The return address is taken before the slot runs, so a slot that loads PR from the stack affects
// the caller's PR and not this return.
H(RTS) {
  RUN_ONLY();
  FETCH_SLOT();
  target_ = c.pr;
  RUN_SLOT(return_done);
}
// No target is taken yet: it is known once rte has run, after the slot.
H(RTE) {
  RUN_ONLY();
  FETCH_SLOT();
  RUN_SLOT(exception_return_done);
}

jump_done:
    // A BT/S or BF/S not taken has still run its slot, so it goes on behind it at branch_ + 4.
    if (!taken_) {
      pc = branch_ + 4;
      DISPATCH();
    }
    if (target_ == stop_) RETURN(kInterpretStopped);
    pc = target_;
    if (target_ > branch_) DISPATCH();
    goto loop_head;

  // Calls and jumps into translated code: one entry; `tail` tells them apart.
  call_done:
    // Unlike a jump, a call's target is not compared with stop_.
    tail = false;
    goto enter_translated;
  dynamic_jump_done:
    // RTE joins below this test, at tail_jump, because rte itself reports whether the run has
    // ended.
    if (target_ == stop_) RETURN(kInterpretStopped);
  tail_jump:
    tail = true;
  enter_translated:
    if (may_run_translated(target_)) {
      // Written back before the lookup, so that the context is ready if the code is entered. When
      // there is no entry the loop goes on with its locals, which relies on find_entry leaving the
      // context alone.
      SYNC_OUT();
      if (EntryFn e = find_entry(target_, &mem_)) {
        ++stats_.translated_calls;
        // Translated code entered by a jump sees its own address as the PC; code entered by a call
        // sees the address of the calling branch.
        c.pc = tail ? target_ : branch_;
        try {
          if (tail) {
            // Built around a jump alone, with the PR that the entered code will return to, and
            // gone again when the block ends.
            TailSite site(c.pr);
            e(c, mem_);
          } else {
            e(c, mem_);
          }
        } catch (const NonLocalReturn& x) {
          // Without the option, the exception goes on to whoever called the interpreter.
          if (!options_.catch_nonlocal_return) throw;
          // Has to come before SYNC_IN, which loads pc from the context.
          c.pc = x.target;
          SYNC_IN();
          goto loop_head;
        } catch (const TailJump& j) {
          // The translated code jumped on into untranslated code: go on there.
          if (!tail) throw;
          // Here the target comes from the exception, so pc is set after SYNC_IN, which would
          // otherwise overwrite it.
          SYNC_IN();
          if (j.target == stop_) RETURN(kInterpretStopped);
          pc = j.target;
          goto loop_head;
        }
        SYNC_IN();
        // A jump returns to the caller's PR, a call past its slot.
        if (tail && c.pr == stop_) RETURN(kInterpretStopped);
        // With PR at 0x8C000504, a JMP at 0x8C001000 that ran translated code continues at
        // 0x8C000504, since that code has returned for the whole function. A JSR at the same place
        // continues at 0x8C001004.
        pc = tail ? c.pr : branch_ + 4;
        goto loop_head;
      }
    }
    // Nothing translated to enter: the loop interprets the target itself.
    pc = target_;
    if (!tail || target_ > branch_) DISPATCH();
    goto loop_head;

  return_done:
    // The return is reported with the address of the RTS, before the stop test, so the last return
    // of a run is reported too.
    SYNC_OUT();
    trace_return(c, mem_, branch_);
    SYNC_IN();
    if (target_ == stop_) RETURN(kInterpretStopped);
    pc = target_;
    goto loop_head;

  exception_return_done: {
    pc = branch_;
    SYNC_OUT();
    // A true result ends the run; otherwise the address to resume at is read from the context,
    // where rte leaves it.
    const bool ended = rte(c, mem_);
    SYNC_IN();
    if (ended) RETURN(kInterpretExceptionReturn);
    target_ = c.pc;
    // Resuming is treated as a jump, so it may enter translated code at the interrupted address.
    goto tail_jump;
  }

  // Everything else.
H(MOV_IMM) RN = IMM; NEXT();
// The base is the instruction's own address plus 4, taken from addr because pc holds the branch's
// address inside a slot. At 0x8C001002 with an immediate of 3 the word is read from 0x8C00100C.
H(MOV_W_PC) RN = sext16(LD16(addr + 4 + 2 * IMM)); NEXT();
// The address is first rounded down to a multiple of 4: at 0x8C001002 with an immediate of 3 this
// reads 0x8C000000 + 0x1000 + 4 + 12 = 0x8C001010.
H(MOV_L_PC) RN = LD32((addr & ~3u) + 4 + 4 * IMM); NEXT();
H(MOV) RN = RM; NEXT();
H(MOV_B_STORE) ST8(RN, RM); NEXT();
H(MOV_W_STORE) ST16(RN, RM); NEXT();
H(MOV_L_STORE) ST32(RN, RM); NEXT();
H(MOV_B_LOAD) RN = sext8(LD8(RM)); NEXT();
H(MOV_W_LOAD) RN = sext16(LD16(RM)); NEXT();
H(MOV_L_LOAD) RN = LD32(RM); NEXT();
// The value is read before the decrement, so when both registers are the same the old value is
// stored. The address register already holds its new value while the store runs.
H(MOV_B_STORE_DEC) { uint32_t v = RM, a = RN - 1; RN = a; ST8(a, v); NEXT(); }
H(MOV_W_STORE_DEC) { uint32_t v = RM, a = RN - 2; RN = a; ST16(a, v); NEXT(); }
H(MOV_L_STORE_DEC) { uint32_t v = RM, a = RN - 4; RN = a; ST32(a, v); NEXT(); }
// When both registers are the same the loaded value wins and the increment is dropped.
H(MOV_B_LOAD_INC) { uint32_t v = sext8(LD8(RM)); if (in->n != in->m) RM += 1; RN = v; NEXT(); }
H(MOV_W_LOAD_INC) { uint32_t v = sext16(LD16(RM)); if (in->n != in->m) RM += 2; RN = v; NEXT(); }
H(MOV_L_LOAD_INC) { uint32_t v = LD32(RM); if (in->n != in->m) RM += 4; RN = v; NEXT(); }
H(MOV_L_STORE_DISP) ST32(RN + IMM * 4, RM); NEXT();
H(MOV_L_LOAD_DISP) RN = LD32(RM + IMM * 4); NEXT();
// The byte and word forms with a displacement move R0, and the base register is in m even for a
// store.
H(MOV_B_STORE_DISP) ST8(RM + IMM, c.r[0]); NEXT();
H(MOV_W_STORE_DISP) ST16(RM + IMM * 2, c.r[0]); NEXT();
H(MOV_B_LOAD_DISP) c.r[0] = sext8(LD8(RM + IMM)); NEXT();
H(MOV_W_LOAD_DISP) c.r[0] = sext16(LD16(RM + IMM * 2)); NEXT();
H(MOV_B_STORE_R0) ST8(c.r[0] + RN, RM); NEXT();
H(MOV_W_STORE_R0) ST16(c.r[0] + RN, RM); NEXT();
H(MOV_L_STORE_R0) ST32(c.r[0] + RN, RM); NEXT();
H(MOV_B_LOAD_R0) RN = sext8(LD8(c.r[0] + RM)); NEXT();
H(MOV_W_LOAD_R0) RN = sext16(LD16(c.r[0] + RM)); NEXT();
H(MOV_L_LOAD_R0) RN = LD32(c.r[0] + RM); NEXT();
H(MOV_B_STORE_GBR) ST8(c.gbr + IMM, c.r[0]); NEXT();
H(MOV_W_STORE_GBR) ST16(c.gbr + IMM * 2, c.r[0]); NEXT();
H(MOV_L_STORE_GBR) ST32(c.gbr + IMM * 4, c.r[0]); NEXT();
H(MOV_B_LOAD_GBR) c.r[0] = sext8(LD8(c.gbr + IMM)); NEXT();
H(MOV_W_LOAD_GBR) c.r[0] = sext16(LD16(c.gbr + IMM * 2)); NEXT();
H(MOV_L_LOAD_GBR) c.r[0] = LD32(c.gbr + IMM * 4); NEXT();
// The address MOV_L_PC would load from, without the load.
H(MOVA) c.r[0] = (addr & ~3u) + 4 + 4 * IMM; NEXT();
H(MOVT) RN = c.t; NEXT();
// Swaps the two low bytes and keeps the upper half: 0x11223344 becomes 0x11224433.
H(SWAP_B) { const uint32_t v = RM; RN = (v & 0xFFFF0000u) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); NEXT(); }
H(SWAP_W) { const uint32_t v = RM; RN = (v >> 16) | (v << 16); NEXT(); }
// Takes the middle 32 bits of RM:RN: with RM 0x33334444 and RN 0x11112222 the result is
// 0x44441111.
H(XTRCT) RN = (RN >> 16) | (RM << 16); NEXT();
H(ADD) RN += RM; NEXT();
H(ADD_IMM) RN += IMM; NEXT();
// Adding T is a second addition that can carry by itself, so both are tested. For 0xFFFFFFFF + 0
// with T set, the first sum does not carry but the second wraps to 0, and T becomes 1.
H(ADDC) {
  uint32_t a = RN, sum = a + RM, res = sum + c.t;
  c.t = (sum < a) | (res < sum);
  RN = res;
  NEXT();
}
// Signed overflow: both operands have the same sign and the result has the other. 0x7FFFFFFF + 1
// gives 0x80000000 and sets T.
H(ADDV) {
  uint32_t a = RN, b = RM, res = a + b;
  c.t = ((~(a ^ b) & (a ^ res)) >> 31) & 1;
  RN = res;
  NEXT();
}
H(CMP_EQ_IMM) c.t = c.r[0] == IMM; NEXT_T();
H(CMP_EQ) c.t = RN == RM; NEXT_T();
// HS and HI compare unsigned, GE and GT signed. With RN 0xFFFFFFFF and RM 1, HS sets T and GE
// clears it.
H(CMP_HS) c.t = RN >= RM; NEXT_T();
H(CMP_GE) c.t = int32_t(RN) >= int32_t(RM); NEXT_T();
H(CMP_HI) c.t = RN > RM; NEXT_T();
H(CMP_GT) c.t = int32_t(RN) > int32_t(RM); NEXT_T();
H(CMP_PZ) c.t = int32_t(RN) >= 0; NEXT_T();
H(CMP_PL) c.t = int32_t(RN) > 0; NEXT_T();
// The XOR has a zero byte wherever the two registers agree, so one equal byte in the same position
// sets T: 0x11223344 and 0xAA22BBCC match in the second.
H(CMP_STR) {
  uint32_t x = RN ^ RM;
  c.t = !(x & 0xFF) || !(x & 0xFF00) || !(x & 0xFF0000) || !(x & 0xFF000000u);
  NEXT();
}
H(DIV1) RN = div1(c, RN, RM); NEXT();
// Prepares Q, M and T for the DIV1 steps that follow. The shifts 8 and 9 have to agree with kSrQ
// and kSrM. Dividing -7 by 2 starts with Q = 1, M = 0 and T = 1.
H(DIV0S) {
  uint32_t q = RN >> 31, mb = RM >> 31;
  c.sr = (c.sr & ~(kSrQ | kSrM)) | (q << 8) | (mb << 9);
  c.t = q ^ mb;
  NEXT();
}
H(DIV0U) c.sr &= ~(kSrQ | kSrM); c.t = 0; NEXT();
// The operands are widened before multiplying, so the whole product is kept: -1 times 2 leaves
// 0xFFFFFFFF in MACH and 0xFFFFFFFE in MACL.
H(DMULS_L) {
  uint64_t p = uint64_t(int64_t(int32_t(RN)) * int64_t(int32_t(RM)));
  c.mach = uint32_t(p >> 32);
  c.macl = uint32_t(p);
  NEXT();
}
H(DMULU_L) {
  uint64_t p = uint64_t(RN) * RM;
  c.mach = uint32_t(p >> 32);
  c.macl = uint32_t(p);
  NEXT();
}
// A register already at 0 wraps to 0xFFFFFFFF and clears T, so a loop entered with 0 runs 2^32
// times.
H(DT) c.t = --RN == 0; NEXT_T();
H(EXTS_B) RN = sext8(RM); NEXT();
H(EXTS_W) RN = sext16(RM); NEXT();
H(EXTU_B) RN = RM & 0xFF; NEXT();
H(EXTU_W) RN = RM & 0xFFFF; NEXT();
// The first register is moved on before the second is read. If both are the same, two neighbouring
// longs are multiplied and the register ends 8 higher.
H(MAC_L) {
  int64_t b = int32_t(LD32(RN));
  RN += 4;
  int64_t a = int32_t(LD32(RM));
  RM += 4;
  int64_t mac = int64_t((uint64_t(c.mach) << 32) | c.macl);
  int64_t prod = a * b;
  uint64_t res;
  if (c.sr & kSrS) {
    int64_t acc = (mac << 16) >> 16;  // sign-extended from 48 bits
    int64_t sum = acc + prod;         // both within 2^62: no overflow
    // With S set the sum is held to 48 signed bits. Adding 1 to 0x00007FFFFFFFFFFF leaves it
    // there, and the lowest value appears as MACH 0xFFFF8000 with MACL 0.
    const int64_t hi = (int64_t(1) << 47) - 1, lo = -(int64_t(1) << 47);
    res = uint64_t(sum > hi ? hi : sum < lo ? lo : sum);
  } else {
    // Added as unsigned numbers, where wrapping at 64 bits is defined.
    res = uint64_t(mac) + uint64_t(prod);
  }
  c.mach = uint32_t(res >> 32);
  c.macl = uint32_t(res);
  NEXT();
}
H(MAC_W) {
  int32_t b = int16_t(LD16(RN));
  RN += 2;
  int32_t a = int16_t(LD16(RM));
  RM += 2;
  int64_t prod = int64_t(a) * b;
  // With S set, MACL alone is the accumulator, held to 32 signed bits. Adding 1 to 0x7FFFFFFF
  // leaves it unchanged and sets bit 0 of MACH as an overflow mark, which later sums that fit do
  // not clear. With S clear, MACH and MACL form one 64-bit sum.
  if (c.sr & kSrS) {
    int64_t sum = int64_t(int32_t(c.macl)) + prod;
    if (sum > INT32_MAX || sum < INT32_MIN) {
      c.macl = sum > INT32_MAX ? 0x7FFFFFFFu : 0x80000000u;
      c.mach |= 1;
    } else {
      c.macl = uint32_t(int32_t(sum));
    }
  } else {
    uint64_t res = ((uint64_t(c.mach) << 32) | c.macl) + uint64_t(prod);
    c.mach = uint32_t(res >> 32);
    c.macl = uint32_t(res);
  }
  NEXT();
}
H(MUL_L) c.macl = RN * RM; NEXT();
// The cast to 16 bits comes first, so the upper halves of the registers do not count.
H(MULS_W) c.macl = uint32_t(int32_t(int16_t(RN)) * int32_t(int16_t(RM))); NEXT();
H(MULU_W) c.macl = (RN & 0xFFFF) * (RM & 0xFFFF); NEXT();
H(NEG) RN = 0u - RM; NEXT();
// T is the borrow of 0 - RM - T. RM = 0 with T = 0 gives 0 and no borrow; RM = 0 with T = 1 gives
// 0xFFFFFFFF and a borrow from the second step.
H(NEGC) {
  uint32_t tmp = 0u - RM, res = tmp - c.t;
  c.t = (0 < tmp) | (tmp < res);
  RN = res;
  NEXT();
}
H(SUB) RN -= RM; NEXT();
// A difference larger than what it was taken from means a borrow. Each of the two steps is tested,
// as in ADDC.
H(SUBC) {
  uint32_t a = RN, diff = a - RM, res = diff - c.t;
  c.t = (a < diff) | (diff < res);
  RN = res;
  NEXT();
}
// Signed overflow: the operands differ in sign and the result's sign differs from that of RN.
// 0x80000000 - 1 gives 0x7FFFFFFF and sets T.
H(SUBV) {
  uint32_t a = RN, b = RM, res = a - b;
  c.t = (((a ^ b) & (a ^ res)) >> 31) & 1;
  RN = res;
  NEXT();
}
H(AND) RN &= RM; NEXT();
H(AND_IMM) c.r[0] &= IMM; NEXT();
H(AND_B_GBR) { uint32_t a = c.gbr + c.r[0]; ST8(a, LD8(a) & IMM); NEXT(); }
H(NOT) RN = ~RM; NEXT();
H(OR) RN |= RM; NEXT();
H(OR_IMM) c.r[0] |= IMM; NEXT();
H(OR_B_GBR) { uint32_t a = c.gbr + c.r[0]; ST8(a, LD8(a) | IMM); NEXT(); }
// T tells whether the byte was 0 before; the store with bit 7 set happens in either case.
H(TAS_B) {
  uint32_t v = LD8(RN);
  c.t = v == 0;
  ST8(RN, v | 0x80);
  NEXT();
}
H(TST) c.t = (RN & RM) == 0; NEXT_T();
H(TST_IMM) c.t = (c.r[0] & IMM) == 0; NEXT_T();
H(TST_B_GBR) c.t = (LD8(c.gbr + c.r[0]) & IMM) == 0; NEXT();
H(XOR) RN ^= RM; NEXT();
H(XOR_IMM) c.r[0] ^= IMM; NEXT();
H(XOR_B_GBR) { uint32_t a = c.gbr + c.r[0]; ST8(a, LD8(a) ^ IMM); NEXT(); }
H(ROTL) c.t = RN >> 31; RN = (RN << 1) | c.t; NEXT();
H(ROTR) c.t = RN & 1; RN = (RN >> 1) | (c.t << 31); NEXT();
// The outgoing bit waits in a local because the old T is still needed as the incoming bit:
// 0x80000001 with T = 0 becomes 2 with T = 1.
H(ROTCL) { uint32_t t = RN >> 31; RN = (RN << 1) | c.t; c.t = t; NEXT(); }
H(ROTCR) { uint32_t t = RN & 1; RN = (RN >> 1) | (c.t << 31); c.t = t; NEXT(); }
// The sign of RM gives the direction. For -4 the count is (~s & 31) + 1 = 4 to the right. For -32
// the low five bits are 0 and the formula would give 32, a shift C++ leaves undefined, so the
// result is filled with the sign bit directly.
H(SHAD) {
  int32_t s = int32_t(RM);
  if (s >= 0) RN <<= (s & 31);
  else if ((s & 31) == 0) RN = uint32_t(int32_t(RN) >> 31);
  else RN = uint32_t(int32_t(RN) >> ((~s & 31) + 1));
  NEXT();
}
// As SHAD, but zeros come in from the left, so a right shift by 32 gives 0.
H(SHLD) {
  int32_t s = int32_t(RM);
  if (s >= 0) RN <<= (s & 31);
  else if ((s & 31) == 0) RN = 0;
  else RN >>= ((~s & 31) + 1);
  NEXT();
}
H(SHAL) H(SHLL) c.t = RN >> 31; RN <<= 1; NEXT();
H(SHAR) c.t = RN & 1; RN = uint32_t(int32_t(RN) >> 1); NEXT();
H(SHLL2) RN <<= 2; NEXT();
H(SHLL8) RN <<= 8; NEXT();
H(SHLL16) RN <<= 16; NEXT();
H(SHLR) c.t = RN & 1; RN >>= 1; NEXT();
H(SHLR2) RN >>= 2; NEXT();
H(SHLR8) RN >>= 8; NEXT();
H(SHLR16) RN >>= 16; NEXT();
H(CLRMAC) c.mach = c.macl = 0; NEXT();
H(CLRS) c.sr &= ~kSrS; NEXT();
H(CLRT) c.t = 0; NEXT();
H(SETS) c.sr |= kSrS; NEXT();
H(SETT) c.t = 1; NEXT();
// Goes through set_sr instead of a plain assignment, because T is kept apart from c.sr in c.t.
H(LDC_SR) set_sr(c, RM); NEXT();
H(LDC_GBR) c.gbr = RM; NEXT();
H(LDC_VBR) c.vbr = RM; NEXT();
H(LDC_SSR) c.ssr = RM; NEXT();
H(LDC_SPC) c.spc = RM; NEXT();
H(LDC_DBR) c.dbr = RM; NEXT();
H(LDC_BANK) c.r_bank[in->bank] = RM; NEXT();
H(LDC_L_SR) { uint32_t v = LD32(RM); set_sr(c, v); RM += 4; NEXT(); }
H(LDC_L_GBR) c.gbr = LD32(RM); RM += 4; NEXT();
H(LDC_L_VBR) c.vbr = LD32(RM); RM += 4; NEXT();
H(LDC_L_SSR) c.ssr = LD32(RM); RM += 4; NEXT();
H(LDC_L_SPC) c.spc = LD32(RM); RM += 4; NEXT();
H(LDC_L_DBR) c.dbr = LD32(RM); RM += 4; NEXT();
H(LDC_L_BANK) c.r_bank[in->bank] = LD32(RM); RM += 4; NEXT();
H(LDS_MACH) c.mach = RM; NEXT();
H(LDS_MACL) c.macl = RM; NEXT();
H(LDS_PR) c.pr = RM; NEXT();
H(LDS_L_MACH) c.mach = LD32(RM); RM += 4; NEXT();
H(LDS_L_MACL) c.macl = LD32(RM); RM += 4; NEXT();
H(LDS_L_PR) c.pr = LD32(RM); RM += 4; NEXT();
// Carried out as an ordinary long store; the cache is not modelled.
H(MOVCA_L) ST32(RN, c.r[0]); NEXT();
// The cache block operations do nothing here, not even touch their address.
H(NOP) H(OCBI) H(OCBP) H(OCBWB) NEXT();
H(PREF) {
  // Matches 0xE0000000 to 0xE3FFFFFF, the store queue area, where PREF writes a queue out.
  // Elsewhere it has no effect.
  if ((RN & 0xFC000000u) == 0xE0000000u) {
    SYNC_OUT();
    mem_.flush_sq(RN);
    SYNC_IN();
  }
  NEXT();
}
H(SLEEP) {
  // With no event to come, nothing could end the sleep.
  if (c.deadline == kNoDeadline) UNIMPLEMENTED();
  // Skips the waiting time by moving the cycle counter straight to the deadline: with count 500, a
  // difference of 100 and a deadline of 1000, the difference becomes 500. A deadline already
  // passed leaves the counter alone.
  if (count + cycles_less_count < c.deadline) cycles_less_count = c.deadline - count;
  SYNC_OUT();
  check_events(c, mem_);
  SYNC_IN();
  NEXT();
}
// Handlers change T in c.t, so c.sr alone would give an old bit 0.
H(STC_SR) RN = composed_sr(c); NEXT();
H(STC_GBR) RN = c.gbr; NEXT();
H(STC_VBR) RN = c.vbr; NEXT();
H(STC_SSR) RN = c.ssr; NEXT();
H(STC_SPC) RN = c.spc; NEXT();
H(STC_SGR) RN = c.sgr; NEXT();
H(STC_DBR) RN = c.dbr; NEXT();
H(STC_BANK) RN = c.r_bank[in->bank]; NEXT();
H(STC_L_SR) { uint32_t v = composed_sr(c), a = RN - 4; RN = a; ST32(a, v); NEXT(); }
H(STC_L_GBR) { uint32_t a = RN - 4; RN = a; ST32(a, c.gbr); NEXT(); }
H(STC_L_VBR) { uint32_t a = RN - 4; RN = a; ST32(a, c.vbr); NEXT(); }
H(STC_L_SSR) { uint32_t a = RN - 4; RN = a; ST32(a, c.ssr); NEXT(); }
H(STC_L_SPC) { uint32_t a = RN - 4; RN = a; ST32(a, c.spc); NEXT(); }
H(STC_L_SGR) { uint32_t a = RN - 4; RN = a; ST32(a, c.sgr); NEXT(); }
H(STC_L_DBR) { uint32_t a = RN - 4; RN = a; ST32(a, c.dbr); NEXT(); }
H(STC_L_BANK) { uint32_t a = RN - 4; RN = a; ST32(a, c.r_bank[in->bank]); NEXT(); }
H(STS_MACH) RN = c.mach; NEXT();
H(STS_MACL) RN = c.macl; NEXT();
H(STS_PR) RN = c.pr; NEXT();
H(STS_L_MACH) { uint32_t a = RN - 4; RN = a; ST32(a, c.mach); NEXT(); }
H(STS_L_MACL) { uint32_t a = RN - 4; RN = a; ST32(a, c.macl); NEXT(); }
H(STS_L_PR) { uint32_t a = RN - 4; RN = a; ST32(a, c.pr); NEXT(); }
H(TRAPA) {
  SYNC_OUT();
  // Set by hand, because SYNC_OUT leaves c.pc alone for single instructions and writes the
  // branch's address inside a slot.
  c.pc = addr;
  trapa(c, mem_, IMM);
  SYNC_IN();
  NEXT();
}
H(LDS_FPUL) c.fpul = RM; NEXT();
H(LDS_FPSCR) set_fpscr(c, RM); NEXT();
H(LDS_L_FPUL) c.fpul = LD32(RM); RM += 4; NEXT();
// The register is moved on before FPSCR changes, so the new mode is in force from the next
// instruction.
H(LDS_L_FPSCR) { uint32_t v = LD32(RM); RM += 4; set_fpscr(c, v); NEXT(); }
H(STS_FPUL) RN = c.fpul; NEXT();
H(STS_FPSCR) RN = c.fpscr; NEXT();
H(STS_L_FPUL) { uint32_t a = RN - 4; RN = a; ST32(a, c.fpul); NEXT(); }
H(STS_L_FPSCR) { uint32_t a = RN - 4; RN = a; ST32(a, c.fpscr); NEXT(); }
// Flips the FMOV width between one register and a pair, for the FMOV handlers below.
H(FSCHG) c.fpscr ^= kFpscrSz; NEXT();
H(FRCHG) frchg(c); NEXT();

  // Floating point: FPSCR.SZ selects the FMOV width, FPSCR.PR the precision.
H(FLDI0) frw(c, in->n) = 0; NEXT();
// The bits of 1.0f, written as a raw word.
H(FLDI1) frw(c, in->n) = 0x3F800000u; NEXT();
// Moves raw words in either width, with no floating-point conversion, so a NaN keeps its bits.
H(FMOV) {
  if (c.fpscr & kFpscrSz) set_pair(c, in->n, get_pair(c, in->m));
  else frw(c, in->n) = frw(c, in->m);
  NEXT();
}
H(FMOV_LOAD) {
  if (c.fpscr & kFpscrSz) LOAD_PAIR(in->n, RM);
  else frw(c, in->n) = LD32(RM);
  NEXT();
}
H(FMOV_STORE) {
  if (c.fpscr & kFpscrSz) STORE_PAIR(in->m, RN);
  else ST32(RN, frw(c, in->m));
  NEXT();
}
// The step follows the width, 8 for a pair and 4 for a single. No test for equal registers is
// needed, since the value goes to a floating-point register.
H(FMOV_LOAD_INC) {
  if (c.fpscr & kFpscrSz) {
    LOAD_PAIR(in->n, RM);
    RM += 8;
  } else {
    frw(c, in->n) = LD32(RM);
    RM += 4;
  }
  NEXT();
}
// The address register is written before the store; the value comes from the other register file,
// so it need not be saved first.
H(FMOV_STORE_DEC) {
  if (c.fpscr & kFpscrSz) {
    uint32_t a = RN - 8;
    RN = a;
    STORE_PAIR(in->m, a);
  } else {
    uint32_t a = RN - 4;
    RN = a;
    ST32(a, frw(c, in->m));
  }
  NEXT();
}
H(FMOV_LOAD_R0) {
  if (c.fpscr & kFpscrSz) LOAD_PAIR(in->n, c.r[0] + RM);
  else frw(c, in->n) = LD32(c.r[0] + RM);
  NEXT();
}
H(FMOV_STORE_R0) {
  if (c.fpscr & kFpscrSz) STORE_PAIR(in->m, c.r[0] + RN);
  else ST32(c.r[0] + RN, frw(c, in->m));
  NEXT();
}
// Copies bits between FPUL and a register; FLOAT and FTRC are the ones that convert.
H(FLDS) c.fpul = frw(c, in->n); NEXT();
H(FSTS) frw(c, in->n) = c.fpul; NEXT();
// Touching one word serves both precisions, because the sign of a double is in the first register
// of its pair. FNEG relies on the same.
H(FABS) frw(c, in->n) &= 0x7FFFFFFFu; NEXT();
H(FNEG) frw(c, in->n) ^= 0x80000000u; NEXT();
H(FADD) {
  if (c.fpscr & kFpscrPr) set_drf(c, in->n, drf(c, in->n) + drf(c, in->m));
  else set_frf(c, in->n, frf(c, in->n) + frf(c, in->m));
  NEXT();
}
H(FSUB) {
  if (c.fpscr & kFpscrPr) set_drf(c, in->n, drf(c, in->n) - drf(c, in->m));
  else set_frf(c, in->n, frf(c, in->n) - frf(c, in->m));
  NEXT();
}
H(FMUL) {
  if (c.fpscr & kFpscrPr) set_drf(c, in->n, drf(c, in->n) * drf(c, in->m));
  else set_frf(c, in->n, frf(c, in->n) * frf(c, in->m));
  NEXT();
}
H(FDIV) {
  if (c.fpscr & kFpscrPr) set_drf(c, in->n, drf(c, in->n) / drf(c, in->m));
  else set_frf(c, in->n, frf(c, in->n) / frf(c, in->m));
  NEXT();
}
// FR0 times FRm plus FRn, in single precision without looking at PR.
H(FMAC) set_frf(c, in->n, fmac(frf(c, 0), frf(c, in->m), frf(c, in->n))); NEXT();
// A NaN on either side makes the comparison false, so T is 0; the same goes for FCMP_GT.
H(FCMP_EQ) {
  c.t = (c.fpscr & kFpscrPr) ? drf(c, in->n) == drf(c, in->m) : frf(c, in->n) == frf(c, in->m);
  NEXT_T();
}
H(FCMP_GT) {
  c.t = (c.fpscr & kFpscrPr) ? drf(c, in->n) > drf(c, in->m) : frf(c, in->n) > frf(c, in->m);
  NEXT_T();
}
// FPUL is read as a signed integer. A double holds all of them exactly, a float does not: 16777217
// has to be rounded.
H(FLOAT) {
  if (c.fpscr & kFpscrPr) set_drf(c, in->n, double(int32_t(c.fpul)));
  else set_frf(c, in->n, float(int32_t(c.fpul)));
  NEXT();
}
// Widening a float to double loses nothing, so one helper serves both precisions.
H(FTRC) c.fpul = ftrc((c.fpscr & kFpscrPr) ? drf(c, in->n) : double(frf(c, in->n))); NEXT();
H(FSQRT) {
  if (c.fpscr & kFpscrPr) set_drf(c, in->n, std::sqrt(drf(c, in->n)));
  else set_frf(c, in->n, std::sqrt(frf(c, in->n)));
  NEXT();
}
// Two single-precision steps, each rounded: not the hardware estimate.
H(FSRRA) set_frf(c, in->n, 1.0f / std::sqrt(frf(c, in->n))); NEXT();
H(FCNVDS) c.fpul = float_bits(float(drf(c, in->n))); NEXT();
H(FCNVSD) set_drf(c, in->n, double(as_float(c.fpul))); NEXT();
H(FIPR) fipr(c, in->m, in->n); NEXT();
H(FTRV) ftrv(c, in->n); NEXT();
// The low 16 bits of FPUL are the angle, 65536 steps to a turn, so whole turns drop out. Masking n
// with 14 picks the even register of a pair, and the 8 bytes fill both.
H(FSCA) {
  const auto& p = fsca_table()[c.fpul & 0xFFFF];
  std::memcpy(&c.fr[in->n & 14], &p, 8);
  NEXT();
}

  // UNKNOWN, LDC SGR, LDTLB: never carried out.
H(UNKNOWN) H(LDC_SGR) H(LDC_L_SGR) H(LDTLB) UNIMPLEMENTED();

// The end of a single instruction; the run loop does not come here, hence the attribute. Such an
// instruction is not added to the count, and execute and execute_fpu drop the returned 0.
single_done: __attribute__((unused));
  SYNC_OUT();
  return 0;

#undef H
#undef SYNC_OUT
#undef SYNC_IN
#undef LOAD_PAIR
#undef STORE_PAIR
#undef LD8
#undef LD16
#undef LD32
#undef ST8
#undef ST16
#undef ST32
#undef RN
#undef RM
#undef IMM
#undef DISPATCH
#undef NEXT
#undef NEXT_T
#undef UNIMPLEMENTED
#undef RUN_ONLY
#undef FETCH_SLOT
#undef RUN_SLOT
#undef POLL_IF_DUE
#undef RETURN
}

// Starts at ctx.pc and returns the reason the run ended. The options must not be null; the stats
// may be, and then a local set is used. Stats passed in again go on from their old totals, which
// the instruction limit is measured against.
int interpret(Context& ctx, Memory& mem, uint32_t stop, const InterpretOptions* options, InterpretStats* stats) {
  InterpretStats local;
  // Built before the run and alive until it has returned.
  TailSite barrier;
  Interpreter interpreter(ctx, mem, *options, stats ? *stats : local, stop);
  return interpreter.run();
}

}  // namespace vorda::sh4
