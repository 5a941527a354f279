/*
 * Ties the CPU context to the scheduler and the devices. A poll brings the scheduler up to the
 * CPU's cycle count, runs the handlers of pending interrupts and sets the next deadline.
 * Interrupts and traps share one exception entry, which runs the handler as a nested host call and
 * keeps the interrupted PC and stack pointer; RTE compares against them to tell a plain return
 * from a task switch. Code without translation goes to the interpreter.
 */
#include "sh4/system.hpp"

#include <cstdio>

#include "sh4/helpers.hpp"
#include "sh4/interpreter.hpp"

namespace vorda {

uint32_t cpu_clock_divisor = 1;
uint32_t cpu_clock_remainder = 0;

namespace {

constexpr uint32_t kInterruptVector = 0x600;
constexpr uint32_t kTrapVector = 0x100;
constexpr uint32_t kMaxDeliveries = 65;
constexpr size_t kRteLogLimit = 8;
constexpr size_t kUntranslatedLogLimit = 32;

// The one game case where an untranslated resume stops early.
constexpr uint32_t kResumeCaseTarget = 0x8C188BA0;
constexpr uint32_t kResumeCaseReturn = 0x8C07B73A;

uint32_t read_word(Memory& m, uint32_t x) { return mem::read32_fast(m, x, &Memory::read32); }

void swap_banks(sh4::Context& c) {
  for (int i = 0; i < 8; ++i) std::swap(c.r[i], c.r_bank[i]);
}

}  // namespace

// The timer registers its events and touches the interrupt controller while it is constructed, so
// the scheduler and that controller must be declared before it in the class.
System::System() : tmu(scheduler, intc), holly_intc(intc), spg(scheduler, holly_intc) {
  memory.map_p4(0xFFD00000, 0xFFD00010, &intc);
  memory.map_p4(0xFFD80000, 0xFFD80030, &tmu);
  memory.map(0x005F6900, 0x005F6940, &holly_intc);
  memory.map(0x005F80C8, 0x005F80E4, &spg);
  memory.map(0x005F810C, 0x005F8110, &spg);
  reset();
}

System::~System() {
  if (sh4::hooks() == this) sh4::set_hooks(nullptr);
}

void System::install() {
  sh4::set_hooks(this);
  memory.sync_hook.bind([](void* system) { static_cast<System*>(system)->sync(); }, this);
  memory.read_observer.bind(
      [](void* system, uint32_t address, uint32_t value) {
        System& s = *static_cast<System*>(system);
        if (cpu_clock_divisor == 1 && !s.syncing) s.fast_forward.read(address, value);
      },
      this, &holly_intc);
}

void System::reset() {
  cpu = sh4::Context{};
  cpu.sr = sh4::kResetSr;
  cpu.fpscr = sh4::kResetFpscr;
  sh4::apply_fpscr_mode(0x0101);
  cpu.deadline = 0;
  tmu.reset();
  holly_intc.reset();
  spg.reset();
  nesting = max_nesting = 0;
  interrupts = traps = 0;
  stepped_cycles_ = ~uint64_t{0};
}

// Cycles run since the scheduler's time are divided by the divisor, and the remainder is carried
// into the next step so that none are lost. With divisor 2, now 1000, cycles 1007 and remainder 0,
// the span of 7 becomes 3: the counter is set back to 1003 and 1 is carried.
void System::clock_step_and_advance() {
  const uint64_t now = scheduler.now;
  uint64_t target = cpu.cycles;
  if (cpu_clock_divisor != 1 && cpu.cycles != stepped_cycles_) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (now >= cpu.cycles) return;
    const uint64_t e = cpu.cycles - now + cpu_clock_remainder;
    cpu.cycles = now + e / cpu_clock_divisor;
    cpu_clock_remainder = uint32_t(e % cpu_clock_divisor);
    stepped_cycles_ = target = cpu.cycles;
  }
  if (now < target) scheduler.advance_to(target);
}

void System::sync() {
  // An access made while the scheduler advances can come back here; the flag stops that recursion.
  if (syncing || scheduler.now >= cpu.cycles) return;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{syncing = true};
  clock_step_and_advance();
}

uint64_t System::poll(sh4::Context& ctx, Memory& mem) {
  // Time moves first, so that events falling due can raise their interrupts before delivery looks
  // for them; the deadline comes last because handlers may change SR and the clock. The step uses
  // `cpu`, so `ctx` is expected to be that same object.
  clock_step_and_advance();
  deliver_interrupts(ctx, mem);
  return update_deadline(ctx);
}

uint32_t System::deliver_interrupts(sh4::Context& ctx, Memory& mem) {
  uint32_t delivered = 0;
  // SR is composed anew on each pass, as a handler may have changed it. The cap ends the loop when
  // a source stays pending; update_deadline then makes the current cycle the deadline, which
  // leaves the rest to the next poll.
  while (delivered < kMaxDeliveries) {
    const sh4::PendingInterrupt p = intc.pending_interrupt(sh4::composed_sr(ctx));
    if (!p.found) break;
    ++interrupts;
    ++delivered;
    memory.intevt = p.code;
    enter_exception(ctx, mem, kInterruptVector);
  }
  return delivered;
}

uint64_t System::update_deadline(sh4::Context& ctx) {
  ctx.deadline = intc.pending_interrupt(sh4::composed_sr(ctx)).found ? ctx.cycles : scheduler.next_deadline();
  return ctx.deadline;
}

uint64_t System::trapa(sh4::Context& ctx, Memory& mem, uint32_t imm) {
  ++traps;
  memory.expevt = 0x160;
  memory.tra = (imm << 2) & 0x3FC;
  enter_exception(ctx, mem, kTrapVector);
  return update_deadline(ctx);
}

void System::enter_exception(sh4::Context& ctx, Memory& mem, uint32_t vector_offset) {
  const uint32_t old_sr = ctx.sr;
  ctx.ssr = sh4::composed_sr(ctx);
  ctx.spc = ctx.pc;
  ctx.sgr = ctx.r[15];
  // The new SR selects register bank 1, so the banks are swapped only if it was not selected
  // already.
  if (!(old_sr & sh4::kSrRb)) swap_banks(ctx);
  if (((ctx.ssr | 0x70000000u) ^ old_sr) & 0x100000F0u) ctx.deadline = 0;
  ctx.sr = (ctx.ssr & 0x000083F3u) | 0x70000000u;
  ctx.pc = ctx.vbr + vector_offset;
  ++nesting;
  if (nesting > max_nesting) max_nesting = nesting;
  spc_stack.push_back(ctx.spc);
  r15_stack.push_back(ctx.sgr);

  const bool trace = sh4::trace_nonlocal();
  const uint32_t entry_pr = ctx.pr, entry_r15 = ctx.r[15];
  if (trace)
    std::fprintf(stderr, "irq: vector 0x%03x at pc 0x%08x pr 0x%08x r15 0x%08x nesting %u\n", vector_offset,
                 ctx.spc, ctx.pr, ctx.r[15], nesting);

  // Leaves the frame on every exit, also while an exception passes through.
  struct Frame {
    System& s;
    sh4::Context& c;
    bool trace;
    uint32_t pr, r15;
    ~Frame() {
      if (trace)
        std::fprintf(stderr, "irq done: pr 0x%08x -> 0x%08x, r15 0x%08x -> 0x%08x\n", pr, c.pr, r15, c.r[15]);
      s.spc_stack.pop_back();
      s.r15_stack.pop_back();
      --s.nesting;
    }
  } frame{*this, ctx, trace, entry_pr, entry_r15};

  if (interpret_handlers) {
    sh4::InterpretOptions o{};
    o.call_any_translated = 0;
    o.translated_lo = 0x8C001000;
    o.translated_hi = 0x8C00100C;
    sh4::interpret(ctx, mem, 0, &o, nullptr);
  } else {
    sh4::call_dynamic(ctx, mem, ctx.vbr + vector_offset);
  }
}

void System::rte(sh4::Context& ctx, Memory& mem) {
  // Compared before SR and the banks change. If the guest loaded another SPC or R15 than the
  // innermost entry saved, the host frames below belong to a different flow of control and are
  // unwound through nonlocal_return; Frame's destructor pops the stacks on the way.
  const bool mismatch =
      !spc_stack.empty() && (ctx.spc != spc_stack.back() || ctx.r[15] != r15_stack.back());
  if ((ctx.sr ^ ctx.ssr) & sh4::kSrRb) swap_banks(ctx);
  // A change of BL or the interrupt mask can alter which interrupts are deliverable, so a deadline
  // of 0 forces a poll.
  if ((ctx.sr ^ ctx.ssr) & 0x100000F0u) ctx.deadline = 0;
  ctx.pc = ctx.spc;
  ctx.t = ctx.ssr & 1;
  ctx.sr = ctx.ssr & sh4::kSrWriteMask;
  if (!mismatch) return;
  ++task_switches;
  if (rte_log.size() < kRteLogLimit) rte_log.push_back({spc_stack.back(), r15_stack.back(), ctx.spc, ctx.r[15]});
  sh4::nonlocal_return(ctx, mem, ctx.spc);
}

void System::run_untranslated(sh4::Context& ctx, Memory& mem, uint32_t target, uint32_t stop) {
  untranslated_targets.record(target, 4, false);
  if (untranslated_log.size() < kUntranslatedLogLimit) untranslated_log.push_back({target, ctx.pc});
  ctx.pc = target;
  sh4::InterpretOptions o{};
  o.call_any_translated = 1;
  sh4::InterpretStats stats{};
  // The totals count the run also when an exception leaves it.
  struct Totals {
    System& s;
    const sh4::InterpretStats& st;
    ~Totals() {
      s.interp_runs += st.runs;
      s.interp_instructions += st.instructions;
      s.interp_translated_calls += st.translated_calls;
    }
  } totals{*this, stats};
  sh4::interpret(ctx, mem, stop, &o, &stats);
}

void System::call_untranslated(sh4::Context& ctx, Memory& mem, uint32_t target) {
  // PR is the stop address: the run ends when the code returns to its caller.
  run_untranslated(ctx, mem, target, ctx.pr);
}

void System::resume_untranslated(sh4::Context& ctx, Memory& mem, uint32_t target) {
  // Odd, so no instruction address equals it: a resumed run has no stop address unless the case
  // below supplies one.
  uint32_t stop = 0xFFFFFFFFu;
  if (target == kResumeCaseTarget && ctx.r[14] == ctx.r[15] && read_word(mem, ctx.r[14] + 200) == kResumeCaseReturn)
    stop = kResumeCaseReturn;
  run_untranslated(ctx, mem, target, stop);
}

std::vector<std::string> System::report_lines() const {
  std::vector<std::string> lines;
  char text[160];
  std::snprintf(text, sizeof text, "interrupts delivered: %llu (max nesting %u), traps: %llu",
                static_cast<unsigned long long>(interrupts), max_nesting, static_cast<unsigned long long>(traps));
  lines.push_back(text);
  std::snprintf(text, sizeof text, "task-switching RTEs: %llu", static_cast<unsigned long long>(task_switches));
  lines.push_back(text);
  for (const RteRecord& r : rte_log) {
    std::snprintf(text, sizeof text, "  rte from pc 0x%08x sp 0x%08x -> pc 0x%08x sp 0x%08x", r.entered_spc,
                  r.entered_r15, r.spc, r.r15);
    lines.push_back(text);
  }
  for (const UntranslatedRecord& u : untranslated_log) {
    std::snprintf(text, sizeof text, "  0x%08x called from 0x%08x", u.target, u.pc);
    lines.push_back(text);
  }
  return lines;
}

}  // namespace vorda
