#pragma once
// Device accesses at the exact cycle count and PC of their instruction.

#include <cstdint>
#include <string>

namespace vorda::xlate {

// `form` with every slow memory path (a spill, the memory operation, the head
// read again) bracketed so that the operation sees `ctx.pc` = `pc` and the
// cycle count `ahead` cycles past the body's block-start count, as the
// interpreter counts it, and the body takes up whatever count the access
// leaves (the clock divisor, a poll-loop jump).
std::string exact_slow_paths(const std::string& form, uint32_t pc, uint32_t ahead);

}  // namespace vorda::xlate
