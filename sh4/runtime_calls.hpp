#pragma once
// Entry points that translated code (and the interpreter) call wherever they
// leave straight-line guest code. Only what generated shards need, so that
// each parses next to nothing; sh4/runtime.hpp adds the console's hooks and
// the host loops that start guest code.

#include <cstdint>

#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/function_table.hpp"

namespace vorda::sh4 {

// Thrown by value to unwind host frames to a guest address that the current
// host call chain does not return to.
class NonLocalReturn {
 public:
  uint32_t target;
};
static_assert(sizeof(NonLocalReturn) == 4);

// Where the interpreter waits on a tail call (JMP, BRAF or RTE) into
// translated code. When that code jumps on (not calls) into code without
// translation while PR is still the one the interpreter jumped with, the
// runtime throws TailJump, which unwinds the translated frames to the waiting
// interpreter; it goes on at the target itself instead of nesting another
// interpreter, so a loop that alternates between translated and interpreted
// code runs in bounded host stack. A closed site (the default) is a barrier:
// exception entries, the event check and every interpreter run open none for
// code below them.
class TailSite {
 public:
  TailSite();                          // a barrier
  explicit TailSite(uint32_t pr);      // the interpreter's open site
  ~TailSite();
  TailSite(const TailSite&) = delete;
  TailSite& operator=(const TailSite&) = delete;

 private:
  friend bool tail_jump_allowed(Context& ctx, Memory& mem, uint32_t from);
  bool open_;
  uint32_t pr_;
  TailSite* outer_;
};
struct TailJump {
  uint32_t target;
};
// Whether a transfer made by the instruction at `from` may continue in the
// innermost waiting interpreter (see TailSite).
bool tail_jump_allowed(Context& ctx, Memory& mem, uint32_t from);

// Runs the events that are due; cold, as translated code calls it only once
// the deadline has passed.
[[gnu::cold]] void check_events(Context& ctx, Memory& mem);
// A computed call or jump; returns when the code at `target` returns. A
// target inside a translated function that is none of its resume points
// runs through the hooks' call_untranslated, to the return address in PR.
void call_dynamic(Context& ctx, Memory& mem, uint32_t target);
// A computed call site of translated code: the last target that was an
// exact start the registry caches, and its entry.
struct CallSite {
  uint32_t address;
  uint32_t generation;  // entry_generation when filled; 0: empty
  EntryFn entry;
  // Earlier targets of the same generation, most recent first, searched on a
  // miss before the registry: a call through a small table of functions.
  static constexpr int kEarlier = 3;
  uint32_t earlier_address[kEarlier];
  EntryFn earlier_entry[kEarlier];  // null: empty
  // The earlier target the last miss called: called again at once, it
  // becomes the last target (a site that changes targets for a while).
  uint32_t missed;
};
void call_dynamic_miss(Context& ctx, Memory& mem, uint32_t target, CallSite& site);
// call_dynamic through the site's memory: a repeated target costs two
// comparisons and the call.
[[gnu::always_inline]] inline void call_dynamic(Context& ctx, Memory& mem, uint32_t target, CallSite& site) {
  if (site.address == target && site.generation == entry_generation) [[likely]] {
    site.entry(ctx, mem);
    return;
  }
  call_dynamic_miss(ctx, mem, target, site);
}
void resume(Context& ctx, Memory& mem, uint32_t target);
// The default case of every body's resume switch: the hooks' call_untranslated
// when the body was entered by call_dynamic at `target`, else their
// resume_untranslated.
void resume_failed(Context& ctx, Memory& mem, uint32_t target);
[[noreturn]] void nonlocal_return(Context& ctx, Memory& mem, uint32_t target);
bool rte(Context& ctx, Memory& mem);
void trapa(Context& ctx, Memory& mem, uint32_t imm);
[[noreturn]] void unimplemented_instruction(Context& ctx, uint16_t word, uint32_t address);
void trace_return(Context& ctx, Memory& mem, uint32_t address);

}  // namespace vorda::sh4
