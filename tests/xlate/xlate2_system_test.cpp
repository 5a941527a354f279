// Translated code of tests/guest/sh4/xlate2_system.S under the System:
// TRAPA and RTE, untranslatable words, entry and exit hooks and a relocated
// block. Where the interpreter runs the same code, both must agree.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mem/mmio.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
#include "sh4/system.hpp"
#include "tools/elf_image.hpp"

namespace {

using vorda::System;
using vorda::sh4::Context;

constexpr uint32_t kRec = 0x8C030000;
constexpr uint32_t kOut = 0x8C031000;
constexpr uint32_t kBlockSource = 0x8C018000;
constexpr uint32_t kBlockDest = 0x8C000100;
constexpr uint32_t kBlockSize = 0x60;

// What the hooks saw at their last call, and what the entry hook returns.
struct HookLog {
  int calls = 0;
  bool result = false;
  uint32_t pc = 0, pr = 0, r0 = 0;
  uint64_t cycles = 0;
  void seen(const Context& ctx) {
    ++calls;
    pc = ctx.pc;
    pr = ctx.pr;
    r0 = ctx.r[0];
    cycles = ctx.cycles;
  }
};
HookLog entry_log, exit_log;

// Any guest write acknowledges the IRL6 request (source 0).
struct AckDevice : vorda::mem::MmioHandler {
  vorda::sh4::Intc* intc = nullptr;
  uint32_t read(uint32_t, uint32_t) override { return 0; }
  void write(uint32_t, uint32_t, uint32_t) override { intc->set_pending(vorda::sh4::Intc::kIrl6, false); }
};

// One console with the fixture loaded, run translated or interpreted.
struct Machine {
  std::unique_ptr<System> sys = std::make_unique<System>();
  std::map<std::string, uint32_t> symbols;
  AckDevice ack;

  Machine() {
    vorda::cpu_clock_divisor = 1;
    vorda::cpu_clock_remainder = 0;
    sys->install();
    const auto image = vorda::tools::read_elf(XLATE2_SYSTEM_ELF, vorda::tools::kElfMachineSh);
    for (const auto& seg : image.segments)
      for (size_t i = 0; i < seg.bytes.size(); ++i) sys->memory.write8(uint32_t(seg.address + i), seg.bytes[i]);
    for (const auto& f : image.functions) symbols[f.name] = f.address;
    ack.intc = &sys->intc;
    sys->memory.map(0x005F7000, 0x005F7004, &ack);
    Context& c = cpu();
    c.sr = 0x40000000;  // MD; RB, BL and IMASK clear
    c.vbr = 0x8C020000;
    c.r[15] = 0x8C0F0000;
    c.r[4] = kOut;
    c.pr = 0;
    entry_log = HookLog{};
    exit_log = HookLog{};
  }
  ~Machine() { vorda::sh4::set_interpret_range(0, 0); }

  Context& cpu() { return sys->cpu; }
  uint32_t at(const std::string& name) {
    auto it = symbols.find(name);
    if (it == symbols.end()) throw std::runtime_error("no symbol " + name);
    return it->second;
  }
  uint32_t word(uint32_t a) { return sys->memory.read32(a); }

  // Runs guest code at `address` until it returns to PR; `interpreted`
  // keeps every translated record out of reach.
  void run_at(uint32_t address, bool interpreted) {
    sys->install();  // the process has one hooks object
    if (interpreted) vorda::sh4::set_interpret_range(0x0C000000, 0x0D000000);
    vorda::sh4::run_guest_at(cpu(), sys->memory, address);
    vorda::sh4::set_interpret_range(0, 0);
  }
  void run(const std::string& name, bool interpreted) { run_at(at(name), interpreted); }

  void copy_block() {
    for (uint32_t i = 0; i < kBlockSize; ++i)
      sys->memory.write8(kBlockDest + i, sys->memory.read8(kBlockSource + i));
  }

  bool all_translated() const { return sys->interp_runs == 0 && sys->untranslated_log.empty(); }
};

void expect_same_registers(const Context& a, const Context& b, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.r[i], b.r[i]) << what << ": R" << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.r_bank[i], b.r_bank[i]) << what << ": R" << i << "_BANK";
  EXPECT_EQ(a.sr, b.sr) << what;
  EXPECT_EQ(a.t, b.t) << what;
  EXPECT_EQ(a.ssr, b.ssr) << what;
  EXPECT_EQ(a.spc, b.spc) << what;
  EXPECT_EQ(a.mach, b.mach) << what;
  EXPECT_EQ(a.macl, b.macl) << what;
  EXPECT_EQ(a.gbr, b.gbr) << what;
  EXPECT_EQ(a.cycles, b.cycles) << what;
}

}  // namespace

namespace xlate2_hooks {

bool skip_probe(Context& ctx, vorda::Memory&) {
  entry_log.seen(ctx);
  return entry_log.result;
}

bool exit_probe(Context& ctx, vorda::Memory&) {
  exit_log.seen(ctx);
  return true;  // ignored
}

}  // namespace xlate2_hooks

TEST(XlateSystem, TrapaHandlerReturnsByRteAndTheCodeContinuesAfterTheTrap) {
  Machine translated, interpreted;
  translated.run("trap_main", false);
  interpreted.run("trap_main", true);
  for (Machine* m : {&translated, &interpreted}) {
    const char* what = m == &translated ? "translated" : "interpreted";
    EXPECT_EQ(m->word(kRec + 16), 0x12u) << what << ": the interrupted R0, seen as R0_BANK";
    EXPECT_EQ(m->word(kRec + 8), m->at("trap_main") + 4) << what << ": SPC is the TRAPA's address";
    EXPECT_EQ(m->word(kRec + 12), 0x21u << 2) << what << ": TRA";
    EXPECT_EQ(m->word(kRec + 0), 0x55u) << what << ": R0 as the handler left it, stored after the trap";
    EXPECT_EQ(m->word(kRec + 4), 0x56u) << what;
    EXPECT_EQ(m->sys->traps, 1u) << what;
    EXPECT_EQ(m->sys->max_nesting, 1u) << what;
    EXPECT_EQ(m->sys->nesting, 0u) << what;
    EXPECT_EQ(m->sys->task_switches, 0u) << what << ": the RTE came back to the trap";
    EXPECT_EQ(m->cpu().cycles, 7u + 12u) << what << ": both functions' instructions, once each";
  }
  EXPECT_TRUE(translated.all_translated()) << "the handler and the code ran translated";
  EXPECT_GT(interpreted.sys->interp_runs, 0u);
  expect_same_registers(translated.cpu(), interpreted.cpu(), "trap_main");
}

TEST(XlateSystem, FunctionThatIsOnlyRteAndItsSlot) {
  Machine translated, interpreted;
  for (Machine* m : {&translated, &interpreted}) {
    Context& c = m->cpu();
    c.sr = 0x70000000;   // MD, RB, BL
    c.ssr = 0x40000001;  // MD and T: back to bank 0
    c.spc = m->at("rte_landing");
    for (int i = 0; i < 8; ++i) {
      c.r[i] = 0x100 + i;
      c.r_bank[i] = 0x200 + i;
    }
    m->run("rte_only", m == &interpreted);
  }
  Context& c = translated.cpu();
  EXPECT_EQ(c.sr, 0x40000001u) << "SSR restored, T in its bit 0 too";
  EXPECT_EQ(c.t, 1u);
  EXPECT_EQ(c.r_bank[3], 7u) << "the slot ran before SR was restored, in the bank that was current";
  EXPECT_EQ(c.r[3], 0x203u) << "the bank swapped at the RTE";
  EXPECT_EQ(translated.word(kRec + 32), 9u) << "execution went on at SPC";
  EXPECT_EQ(c.cycles, 2u + 4u);
  EXPECT_EQ(translated.sys->task_switches, 0u);
  EXPECT_TRUE(translated.all_translated());
  expect_same_registers(c, interpreted.cpu(), "rte_only");
  EXPECT_EQ(interpreted.word(kRec + 32), 9u);
}

TEST(XlateSystem, SrWriteThatUnmasksIsTakenAtTheNextDeadlineTest) {
  Machine m;
  m.cpu().sr = 0x500000F0;  // MD, BL, IMASK 15
  m.sys->intc.set_pending(vorda::sh4::Intc::kIrl6, true);
  m.run("unmask_main", false);
  EXPECT_EQ(m.sys->interrupts, 1u);
  EXPECT_EQ(m.word(kRec + 44), 1u) << "the instructions after LDC SR ran first";
  EXPECT_EQ(m.word(kRec + 48), 0u) << "taken at the callee's start, before its body";
  EXPECT_EQ(m.word(kRec + 40), 2u);
  EXPECT_EQ(m.cpu().sr & 0x100000F0u, 0u);
  EXPECT_TRUE(m.all_translated());
}

TEST(XlateSystem, UntranslatableWordsEndTheRunWithTheirMessage) {
  struct Case {
    const char* function;
    uint32_t offset;   // of the word
    uint16_t word;
    uint64_t cycles;   // added before the word
  } cases[] = {
      {"sleep_fn", 0, 0x001B, 0},
      {"invalid_fn", 2, 0xFFFD, 0},
      {"slot_branch_fn", 4, 0xA000, 3},  // the block up to the slot
  };
  for (const Case& k : cases) {
    Machine m;
    m.cpu().cycles = 500;
    const uint32_t address = m.at(k.function) + k.offset;
    char expected[96];
    std::snprintf(expected, sizeof expected, "unimplemented instruction 0x%04x at 0x%08x", k.word, address);
    try {
      m.run(k.function, false);
      ADD_FAILURE() << k.function << " returned";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), expected) << k.function;
    }
    EXPECT_EQ(m.cpu().pc, address) << k.function;
    EXPECT_EQ(m.cpu().cycles, 500 + k.cycles) << k.function;
    EXPECT_TRUE(m.all_translated()) << k.function;
  }
  // The message itself, with lower-case digits.
  Machine m;
  ASSERT_EQ(m.at("sleep_fn"), 0x8C01001Au);
  try {
    m.run("sleep_fn", false);
    ADD_FAILURE() << "sleep_fn returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unimplemented instruction 0x001b at 0x8c01001a");
  }
  // The interpreter stops at the same words (it runs SLEEP instead).
  for (const Case& k : {cases[1], cases[2]}) {
    Machine i;
    char expected[96];
    std::snprintf(expected, sizeof expected, "unimplemented instruction 0x%04x at 0x%08x", k.word,
                  i.at(k.function) + k.offset);
    try {
      i.run(k.function, true);
      ADD_FAILURE() << k.function << " returned in the interpreter";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), expected) << k.function;
    }
  }
}

TEST(XlateSystem, EntryHookSkipsTheFunctionOrLetsItRun) {
  for (bool skip : {true, false}) {
    Machine m;
    entry_log.result = skip;
    Context& c = m.cpu();
    c.cycles = 1000;
    c.deadline = 0;  // any deadline test would poll and move it
    c.r[0] = 0x77;
    c.pc = 0x8C0100F0;
    m.run("skip_fn", false);
    EXPECT_EQ(entry_log.calls, 1) << skip;
    EXPECT_EQ(entry_log.cycles, 1000u) << skip;
    EXPECT_EQ(entry_log.pr, 0u) << skip << ": the return address";
    if (skip) {
      EXPECT_EQ(c.cycles, 1000u) << "no cycles for a skipped function";
      EXPECT_EQ(c.deadline, 0u) << "no deadline test";
      EXPECT_EQ(c.r[0], 0x77u);
      EXPECT_EQ(c.pc, 0x8C0100F0u) << "PC as the hook left it";
    } else {
      EXPECT_EQ(c.cycles, 1003u);
      EXPECT_NE(c.deadline, 0u) << "the function's deadline test polled";
      EXPECT_EQ(c.r[0], 0x31u);
    }
  }
  // Called by a direct call: the hook sees the call's PC and PR, and the caller
  // continues at its return address.
  for (bool skip : {true, false}) {
    Machine m;
    entry_log.result = skip;
    m.run("call_skip", false);
    const uint32_t call = m.at("call_skip") + 4;
    EXPECT_EQ(entry_log.calls, 1);
    EXPECT_EQ(entry_log.pc, call);
    EXPECT_EQ(entry_log.pr, call + 4);
    EXPECT_EQ(entry_log.r0, 0x40u) << "the delay slot ran before the call";
    EXPECT_EQ(entry_log.cycles, 4u) << "the caller's block was counted before the call";
    EXPECT_EQ(m.cpu().r[0], skip ? 0x41u : 0x32u);
    EXPECT_EQ(m.cpu().cycles, skip ? 8u : 11u);
    EXPECT_TRUE(m.all_translated());
  }
}

TEST(XlateSystem, ExitHookRunsOnlyAfterANormalReturn) {
  {
    Machine m;
    m.cpu().pr = 0;
    m.run("exit_fn", false);
    EXPECT_EQ(exit_log.calls, 1);
    EXPECT_EQ(exit_log.r0, 0x32u) << "after the body";
    EXPECT_EQ(exit_log.pr, 0u) << "PR still the return address";
    EXPECT_EQ(exit_log.cycles, 3u);
  }
  {
    // exit_jump_fn returns to R4, not to its caller: a non-local return.
    Machine m;
    m.cpu().pr = 0x8C0100F0;
    m.cpu().r[4] = m.at("rte_landing");
    const auto entry = vorda::sh4::find_entry(m.at("exit_jump_fn"), &m.sys->memory);
    ASSERT_NE(entry, nullptr);
    try {
      entry(m.cpu(), m.sys->memory);
      ADD_FAILURE() << "exit_jump_fn returned normally";
    } catch (const vorda::sh4::NonLocalReturn& n) {
      EXPECT_EQ(n.target, m.at("rte_landing"));
    }
    EXPECT_EQ(m.cpu().r[0], 0x33u);
    EXPECT_EQ(exit_log.calls, 0) << "no exit hook after a non-local return";
  }
}

TEST(XlateSystem, RelocatedBlockRunsTranslatedAtItsDestination) {
  ASSERT_NE(vorda::sh4::find_entry(kBlockDest, nullptr), nullptr);
  const auto* inner = vorda::sh4::find_containing_function(kBlockDest + 0x1A, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->guest_start, (kBlockDest + 0x1A) & vorda::sh4::kPhysMask) << "the source twin's second start, moved";

  // The program copies the block and calls the copy.
  Machine translated, interpreted;
  translated.run("reloc_main", false);
  interpreted.run("reloc_main", true);
  const uint32_t expected[] = {0x12345678, 0x1000 + 3 + 2 + 1, kBlockDest + 0xA, 0x1000 + 3 + 2 + 1 + 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(translated.word(kOut + 4 * i), expected[i]) << "translated word " << i;
    EXPECT_EQ(interpreted.word(kOut + 4 * i), expected[i]) << "interpreted word " << i;
  }
  EXPECT_TRUE(translated.all_translated());
  expect_same_registers(translated.cpu(), interpreted.cpu(), "reloc_main");
}

TEST(XlateSystem, RelocatedBlockAndItsSourceTwinChangeTheSameState) {
  Machine source, dest;
  source.copy_block();
  dest.copy_block();
  source.run_at(kBlockSource, false);
  dest.run_at(kBlockDest, false);
  EXPECT_TRUE(source.all_translated());
  EXPECT_TRUE(dest.all_translated());
  expect_same_registers(source.cpu(), dest.cpu(), "twins");
  // RAM differs only where the block stored a PR value, by the shift.
  const uint8_t* a = source.sys->memory.ram;
  const uint8_t* b = dest.sys->memory.ram;
  ASSERT_TRUE(a && b);
  std::vector<uint32_t> differing;
  for (uint32_t i = 0; i < 0x1000000; i += 4)
    if (std::memcmp(a + i, b + i, 4) != 0) differing.push_back(i);
  ASSERT_EQ(differing, std::vector<uint32_t>{(kOut + 8) & 0xFFFFFF});
  EXPECT_EQ(source.word(kOut + 8) - dest.word(kOut + 8), kBlockSource - kBlockDest);
}

// Computed calls and jumps to an address that lies inside a translated
// function but is none of its resume points, and a branch into a delay slot:
// the interpreter runs that code to the return address of the call (or of
// the jump's function), then translated code goes on as after any call.
TEST(XlateSystem, TransfersIntoTheMiddleOfAFunctionReturnWhereTheyWouldInterpreted) {
  struct Case {
    const char* name;
    const char* function;   // run with R4 = the function's address when `via` is set
    bool via;               // called through via_call, which records R0 afterwards
    uint32_t vbr;
    uint32_t rec52, rec56, rec60;  // the words the caller and the handler record
    std::vector<std::pair<const char*, uint32_t>> untranslated;  // targets the interpreter ran, in order
  } cases[] = {
      {"computed JSR", "jsr_mid", false, 0x8C020000, 0x16, 0, 0, {{"mid_callee", 2}}},
      {"JMP", "jmp_mid", true, 0x8C020000, 0x26, 0, 0, {{"mid_callee", 2}}},
      {"BRAF", "braf_mid", true, 0x8C020000, 0x36, 0, 0, {{"mid_callee", 2}}},
      {"branch into a delay slot", "slot_target_fn", true, 0x8C020000, 0x48, 0, 0, {{"slot_target_fn", 12}}},
      {"JSR and JMP in an interrupt handler", "irq_probe", false, 0x8C022000, 0, 0x66, 0x70,
       {{"mid_callee", 2}, {"irq_tail", 2}}},
  };
  for (const Case& k : cases) {
    Machine translated, interpreted;
    for (Machine* m : {&translated, &interpreted}) {
      Context& c = m->cpu();
      c.vbr = k.vbr;
      if (k.vbr != 0x8C020000) m->sys->intc.set_pending(vorda::sh4::Intc::kIrl6, true);
      if (k.via) {
        c.r[4] = m->at(k.function);
        m->run("via_call", m == &interpreted);
      } else {
        m->run(k.function, m == &interpreted);
      }
    }
    for (Machine* m : {&translated, &interpreted}) {
      const std::string what = std::string(k.name) + (m == &translated ? " translated" : " interpreted");
      EXPECT_EQ(m->word(kRec + 52), k.rec52) << what;
      EXPECT_EQ(m->word(kRec + 56), k.rec56) << what;
      EXPECT_EQ(m->word(kRec + 60), k.rec60) << what;
      EXPECT_EQ(m->sys->nesting, 0u) << what;
    }
    expect_same_registers(translated.cpu(), interpreted.cpu(), k.name);
    // The translated run entered the interpreter only at those targets.
    std::vector<uint32_t> want, got;
    for (const auto& [function, offset] : k.untranslated) want.push_back(translated.at(function) + offset);
    for (const auto& u : translated.sys->untranslated_log) got.push_back(u.target);
    EXPECT_EQ(got, want) << k.name;
  }
}

// An @-Rn store that stops the run leaves Rn lowered, translated and
// interpreted alike.
TEST(XlateSystem, PreDecrementStoresLowerTheRegisterBeforeTheAccess) {
  struct Stop {};
  constexpr uint32_t kUnmapped = 0x14000000;  // area 5: nothing mapped there
  struct Case {
    const char* function;
    uint32_t size;
  } cases[] = {{"predec_mov_b", 1}, {"predec_mov_w", 2},     {"predec_mov_l", 4},     {"predec_stc_gbr", 4},
               {"predec_sts_pr", 4}, {"predec_sts_fpscr", 4}, {"predec_fmov_s", 4}};
  for (const Case& k : cases) {
    for (bool interpreted : {false, true}) {
      const std::string what = std::string(k.function) + (interpreted ? " interpreted" : " translated");
      Machine m;
      uint32_t seen = 0;
      m.sys->memory.unmapped_hook = [&](uint32_t address, uint32_t, bool is_write) {
        seen = address;
        if (is_write) throw Stop{};
      };
      m.cpu().fpscr = 0x00040001;  // SZ = 0: FMOV.S moves one word
      m.cpu().r[2] = kUnmapped + 8;
      EXPECT_THROW(m.run(k.function, interpreted), Stop) << what;
      EXPECT_EQ(seen, kUnmapped + 8 - k.size) << what;
      EXPECT_EQ(m.cpu().r[2], kUnmapped + 8 - k.size) << what << ": R2 written before the store";
    }
  }
}

// A loop whose body jumps from interpreted code into translated code and
// back: each jump back continues in the interpreter that is already running,
// so the loop needs one interpreter run and no host stack per iteration.
TEST(XlateSystem, JumpsBackIntoInterpretedCodeContinueInTheWaitingInterpreter) {
  Machine translated, interpreted;
  ASSERT_EQ(translated.at("alt_loop"), 0x8C010840u);
  for (Machine* m : {&translated, &interpreted}) {
    m->cpu().r[5] = 20000;
    m->run("alt_main", m == &interpreted);
  }
  EXPECT_EQ(translated.cpu().r[0], 20000u);
  expect_same_registers(translated.cpu(), interpreted.cpu(), "alt_main");
  EXPECT_EQ(translated.sys->interp_runs, 1u) << "one run of the interpreter, entered at alt_loop";
  EXPECT_EQ(translated.sys->interp_translated_calls, 19999u) << "each iteration ran alt_step translated";
}
