#pragma once
// Included by every generated shard: the runtime it calls. The register-pair
// and conversion helpers of the floating-point forms are sh4/helpers.hpp's,
// shared with the interpreter.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/helpers.hpp"
#include "sh4/registry.hpp"
#include "sh4/replay.hpp"
#include "sh4/runtime.hpp"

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

// Whether the host has fused multiply-add, tested once at start-up.
inline const bool host_fma = [] {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") != 0;
#else
  return false;
#endif
}();

// FMAC: a * b + c rounded once under the host FP mode. With the host's
// instruction inline, else libm's fmaf, which picks the same instruction on
// such a host; the operand order is libm's, so a NaN operand comes out alike.
inline float fmac(float a, float b, float c) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (host_fma) {
    asm("vfmadd213ss %2, %1, %0" : "+x"(b) : "x"(a), "x"(c));
    return b;
  }
#endif
  return std::fmaf(a, b, c);
}

}  // namespace vorda::xlate
