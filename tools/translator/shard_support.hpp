#pragma once
// Included by every generated shard: the runtime it calls. The register-pair
// and conversion helpers of the floating-point forms are sh4/helpers.hpp's,
// shared with the interpreter. Declarations only where they suffice and no
// library header of any size: every shard parses all of it.

#include <cstdint>
#include <cstring>

#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/helpers.hpp"
#include "sh4/function_table.hpp"
#include "sh4/replay_guard.hpp"
#include "sh4/runtime_calls.hpp"
#include "sh4/slow_access.hpp"

// A tail call of another translated function must not grow the host stack,
// whatever the build type: GCC turns calls into jumps only when it optimises,
// so an unoptimised build still optimises the shards that far.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__OPTIMIZE__)
#pragma GCC optimize("O1", "optimize-sibling-calls")
#endif

namespace vorda::xlate {

// FPUL's bits taken as a float, hidden from constant folding: folding would
// not flush a denormal as the host mode of FPSCR.DN does at run time.
inline uint32_t opaque(uint32_t v) {
  asm("" : "+r"(v));
  return v;
}

// A float result hidden from the compiler's algebra, in its register.
inline float opaque(float v) {
  asm("" : "+x"(v));
  return v;
}

using sh4::fmac;  // FMAC, as the interpreter runs it

// FSQRT's and FSRRA's roots: the compiler's own, as <cmath>'s are.
inline float sqrt(float v) { return __builtin_sqrtf(v); }
inline double sqrt(double v) { return __builtin_sqrt(v); }

}  // namespace vorda::xlate
