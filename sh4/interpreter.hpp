#pragma once
// The SH-4 interpreter: runs guest code without a translated function, one
// instruction at a time, on the same context and memory as translated code.

#include <cstdint>

#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/decoder.hpp"

namespace vorda::sh4 {

struct InterpretOptions {
  uint8_t call_any_translated = 0;
  uint32_t translated_lo = 0;
  uint32_t translated_hi = 0;
  uint8_t catch_nonlocal_return = 0;
  uint64_t instruction_limit = 0;  // 0 = none
};

struct InterpretStats {
  uint64_t runs = 0;
  uint64_t instructions = 0;
  uint64_t translated_calls = 0;
};

// Results of interpret().
inline constexpr int kInterpretStopped = 0;
inline constexpr int kInterpretExceptionReturn = 1;
inline constexpr int kInterpretLimit = 2;

int interpret(Context& ctx, Memory& mem, uint32_t stop, const InterpretOptions* options, InterpretStats* stats);

class Interpreter {
 public:
  Interpreter(Context& ctx, Memory& mem, const InterpretOptions& options, InterpretStats& stats, uint32_t stop)
      : ctx_(ctx), mem_(mem), options_(options), stats_(stats), stop_(stop) {}

  // Every kind but the branches and the floating-point kinds.
  void execute(uint32_t address, const Instruction& in);
  // FLDI0 through FSCA.
  void execute_fpu(uint32_t address, const Instruction& in);

  int run();

 private:
  // The run loop; with another mode it carries out one given instruction.
  template <int kMode>
  int loop(uint32_t address, const Instruction* in);
  bool may_run_translated(uint32_t target) const;

  Context& ctx_;
  Memory& mem_;
  const InterpretOptions& options_;
  InterpretStats& stats_;
  uint32_t stop_;

  // Loop state that lives across calls out of the loop; the hot state stays
  // in the loop's locals.
  const Instruction* in_ = nullptr;  // the instruction being carried out
  uint32_t addr_ = 0;                // and its address
  uint32_t branch_ = 0;              // the branch whose delay slot runs
  uint32_t target_ = 0;              // and its target
  bool taken_ = false;
  bool in_slot_ = false;
  void* slot_done_ = nullptr;        // where the branch finishes after its slot
  uint64_t trace_ = 0;               // trace while the count is below
  uint64_t limit_at_ = 0;            // the instruction limit, all ones for none
  uint64_t check_at_ = 0;            // from this count on, instruction heads take the slow way
};

}  // namespace vorda::sh4
