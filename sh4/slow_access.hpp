#pragma once
// The memory operations of translated code's slow paths, out of line: each
// gives the access the PC of its instruction and the cycle count it runs at
// (the context's copies of both) and leaves in `ctx.cycles` whatever count
// the access leaves. A 32-bit store into the store queue's area goes to the
// queue while the memory keeps it open to inline writes. Declared cold: the
// compiler then weighs the spills around each call at next to nothing when it
// places a body's locals, and moves the calls out of the hot code.

#include <cstdint>

#include "mem/memory.hpp"
#include "sh4/context.hpp"

namespace vorda::sh4 {

[[gnu::cold]] uint8_t read8_at(Context& ctx, Memory& mem, uint32_t address, uint32_t pc, uint64_t cycles);
[[gnu::cold]] uint16_t read16_at(Context& ctx, Memory& mem, uint32_t address, uint32_t pc, uint64_t cycles);
[[gnu::cold]] uint32_t read32_at(Context& ctx, Memory& mem, uint32_t address, uint32_t pc, uint64_t cycles);
[[gnu::cold]] void write8_at(Context& ctx, Memory& mem, uint32_t address, uint8_t value, uint32_t pc, uint64_t cycles);
[[gnu::cold]] void write16_at(Context& ctx, Memory& mem, uint32_t address, uint16_t value, uint32_t pc, uint64_t cycles);
[[gnu::cold]] void write32_at(Context& ctx, Memory& mem, uint32_t address, uint32_t value, uint32_t pc, uint64_t cycles);

}  // namespace vorda::sh4
