#pragma once
// Device accesses at the exact cycle count and PC of their instruction.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorda::xlate {

// Where a form's slow path calls the runtime's operation (`read32_at`...),
// the PC and cycle count it passes: left for exact_slow_paths to fill in.
inline constexpr std::string_view kSlowAt = "@at";

// `form` with every slow memory path (a spill, the memory operation, the head
// read again) bracketed so that the operation sees `ctx.pc` = `pc` and the
// cycle count `ahead` cycles past the body's block-start count, as the
// interpreter counts it, and the body takes up whatever count the access
// leaves (the clock divisor, a poll-loop jump). An operation of the runtime
// is given both as arguments (kSlowAt); around any other the context's
// copies are set.
std::string exact_slow_paths(const std::string& form, uint32_t pc, uint32_t ahead);

}  // namespace vorda::xlate
