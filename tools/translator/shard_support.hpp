#pragma once
// Included by every generated shard: the runtime it calls and the few
// register-pair helpers its floating-point forms share.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/helpers.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace vorda::xlate {

using sh4::Context;

inline uint32_t& frw(Context& c, unsigned i) { return reinterpret_cast<uint32_t*>(c.fr)[i]; }
inline uint32_t& xfw(Context& c, unsigned i) { return reinterpret_cast<uint32_t*>(c.xf)[i]; }

// DRn: FRn is the high half.
inline double dr(Context& c, unsigned n) {
  const uint64_t bits = (uint64_t(frw(c, n & 14)) << 32) | frw(c, (n & 14) | 1);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

inline void set_dr(Context& c, unsigned n, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  frw(c, n & 14) = uint32_t(bits >> 32);
  frw(c, (n & 14) | 1) = uint32_t(bits);
}

// With SZ set, an even register number names DRn, an odd one XD(n-1).
inline uint32_t* pair_words(Context& c, unsigned r) { return (r & 1) ? &xfw(c, r & 14) : &frw(c, r & 14); }
inline uint64_t pair(Context& c, unsigned r) {
  const uint32_t* p = pair_words(c, r);
  return (uint64_t(p[0]) << 32) | p[1];
}
inline void set_pair(Context& c, unsigned r, uint64_t v) {
  uint32_t* p = pair_words(c, r);
  p[0] = uint32_t(v >> 32);
  p[1] = uint32_t(v);
}

inline uint32_t ftrc(double v) {
  if (std::isnan(v)) return 0x80000000u;
  if (v >= 2147483648.0) return 0x7FFFFFFFu;
  if (v <= -2147483648.0) return 0x80000000u;
  return uint32_t(int32_t(v));
}

inline uint32_t float_bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

inline float bits_float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

}  // namespace vorda::xlate
