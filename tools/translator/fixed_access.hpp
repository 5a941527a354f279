#pragma once
// Guest accesses at a fixed displacement from a register's value, as the
// spans and the groups follow them.

#include <cstdint>

#include "sh4/decoder.hpp"
#include "tools/translator/program.hpp"

namespace vorda::xlate {

// The access of `in` at a fixed displacement from the value its base
// register holds before it.
struct FixedAccess {
  unsigned base;
  int64_t displacement;
  uint32_t size;
  bool store;
};

// The bytes an FMOV moves in `mode`; 0 while SZ is not known.
inline uint32_t fmov_size(FpMode mode) { return mode == kModeUnknown ? 0 : (mode & kModeSz) ? 8 : 4; }

// False for any other access and for none; an FMOV only with its size known in `mode`.
bool fixed_access(const sh4::Instruction& in, FpMode mode, FixedAccess& f);

}  // namespace vorda::xlate
