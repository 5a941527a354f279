#pragma once
// The emulated console around the CPU: memory, scheduler, interrupt
// controllers, timer unit, video timing and the CPU context. It is the hooks
// object through which translated code reaches the console: polls at
// deadlines, exception entry, RTE and untranslated code in the interpreter.

#include <cstdint>
#include <string>
#include <vector>

#include "holly/intc.hpp"
#include "mem/dc_memory.hpp"
#include "mem/fault_log.hpp"
#include "pvr/spg.hpp"
#include "sched/scheduler.hpp"
#include "sh4/context.hpp"
#include "sh4/fast_forward.hpp"
#include "sh4/intc.hpp"
#include "sh4/runtime.hpp"
#include "sh4/tmu.hpp"

namespace vorda {

// Guest CPU cycles per device cycle; the game extensions raise it. Never 0.
extern uint32_t cpu_clock_divisor;
// What the last division left over; reset whenever the divisor changes.
extern uint32_t cpu_clock_remainder;

class System : public sh4::Hooks {
 public:
  struct RteRecord {
    uint32_t entered_spc, entered_r15, spc, r15;
  };
  struct UntranslatedRecord {
    uint32_t target, pc;
  };

  System();
  ~System() override;
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  void install();
  void reset();

  uint64_t poll(sh4::Context& ctx, Memory& mem) override;
  uint64_t trapa(sh4::Context& ctx, Memory& mem, uint32_t imm) override;
  void rte(sh4::Context& ctx, Memory& mem) override;
  void call_untranslated(sh4::Context& ctx, Memory& mem, uint32_t target) override;
  void resume_untranslated(sh4::Context& ctx, Memory& mem, uint32_t target) override;
  bool in_exception() override { return nesting != 0; }

  void enter_exception(sh4::Context& ctx, Memory& mem, uint32_t vector_offset);
  uint64_t update_deadline(sh4::Context& ctx);
  uint32_t deliver_interrupts(sh4::Context& ctx, Memory& mem);

  // The stop-report lines of the counters and logs.
  std::vector<std::string> report_lines() const;

  mem::DcMemory memory;
  sched::Scheduler scheduler;
  sh4::Intc intc;
  sh4::Tmu tmu;
  holly::Intc holly_intc;
  pvr::Spg spg;
  sh4::Context cpu{};
  uint64_t interrupts = 0;
  uint64_t traps = 0;
  uint32_t nesting = 0;
  uint32_t max_nesting = 0;
  uint64_t task_switches = 0;
  bool interpret_handlers = false;
  bool syncing = false;
  std::vector<uint32_t> spc_stack;
  std::vector<uint32_t> r15_stack;
  std::vector<RteRecord> rte_log;
  std::vector<UntranslatedRecord> untranslated_log;
  mem::FaultLog untranslated_targets;
  uint64_t interp_runs = 0;
  uint64_t interp_instructions = 0;
  uint64_t interp_translated_calls = 0;
  // Jumps poll loops on Holly's status registers over whole iterations.
  sh4::FastForward fast_forward{cpu, memory, scheduler};

 private:
  void clock_step_and_advance();
  void sync();
  void run_untranslated(sh4::Context& ctx, Memory& mem, uint32_t target, uint32_t stop);

  // `cycles` as the last divided clock step left it: a step that finds the
  // counter still there (a sync from an event callback inside a poll) must
  // not divide the same span again.
  uint64_t stepped_cycles_ = ~uint64_t{0};
};

}  // namespace vorda
