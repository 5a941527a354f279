#pragma once
// The replay guard every translated entry opens with: all a translated shard
// needs of the replay self-check (sh4/replay.hpp), without the recorder's
// containers and the console memory map.

#include <cstdint>

#include "mem/memory.hpp"
#include "sh4/context.hpp"

namespace vorda::replay {

class Recorder;

// The active recorder, or null. Read inline by every guarded entry.
extern Recorder* active_recorder;

// The guard a translated entry opens first thing:
//   if (vorda::replay::guard(ctx, mem, START, MODE, fn_START)) return;
// With no recorder that is one load and a branch, and the entry keeps its
// tail call into the body. With one, guarded_call runs the entry again inside
// a CallScope and returns true; the entry it re-enters sees the call already
// guarded (false) and runs its body.
[[gnu::cold]] bool guarded_call(sh4::Context& ctx, Memory& mem, uint32_t function, uint32_t fp_mode,
                                void (*entry)(sh4::Context&, Memory&));
[[gnu::always_inline]] inline bool guard(sh4::Context& ctx, Memory& mem, uint32_t function, uint32_t fp_mode,
                                         void (*entry)(sh4::Context&, Memory&)) {
  return __builtin_expect(active_recorder != nullptr, 0) && guarded_call(ctx, mem, function, fp_mode, entry);
}

}  // namespace vorda::replay
