#pragma once
// The PowerVR register offsets the host side reads from the core's register
// file (2,048 words indexed by offset / 4).

#include <cstdint>

#include "pvr/registers.hpp"

namespace vorda::render::pvr_reg {

using namespace vorda::pvr::reg;

inline uint32_t read(const uint32_t* regs, uint32_t offset) { return regs[offset / 4]; }

}  // namespace vorda::render::pvr_reg
