#pragma once
// The runtime translated code and the interpreter run on: the entry points
// they call (sh4/runtime_calls.hpp), the console's hooks behind them and the
// host loops that start guest code.

#include <cstdint>
#include <string>

#include "sh4/registry.hpp"
#include "sh4/runtime_calls.hpp"

namespace vorda::sh4 {

// The console's side of the runtime; the System implements it.
class Hooks {
 public:
  virtual ~Hooks() = default;
  virtual uint64_t poll(Context& ctx, Memory& mem) = 0;
  virtual uint64_t trapa(Context& ctx, Memory& mem, uint32_t imm) = 0;
  virtual void rte(Context& ctx, Memory& mem) = 0;
  virtual void call_untranslated(Context& ctx, Memory& mem, uint32_t target) = 0;
  virtual void resume_untranslated(Context& ctx, Memory& mem, uint32_t target) {
    call_untranslated(ctx, mem, target);
  }
  virtual bool in_exception() { return true; }
};

void set_hooks(Hooks* hooks);
Hooks* hooks();

void run_guest(Context& ctx, Memory& mem, EntryFn entry);
void run_guest_at(Context& ctx, Memory& mem, uint32_t target);

std::string hex32(uint32_t value);

// VORDA_TRACE_NONLOCAL: on whenever the variable exists; read once.
bool trace_nonlocal();

}  // namespace vorda::sh4
