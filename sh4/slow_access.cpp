/*
 * Performs the guest loads and stores that translated code sends out of line, each recording its
 * PC and cycle count in the context before the access, so that whatever runs behind the address
 * finds both up to date.
 */
#include "sh4/slow_access.hpp"

namespace vorda::sh4 {

namespace {

void place(Context& ctx, uint32_t pc, uint64_t cycles) {
  ctx.pc = pc;
  ctx.cycles = cycles;
}

}  // namespace

uint8_t read8_at(Context& ctx, Memory& mem, uint32_t address, uint32_t pc, uint64_t cycles) {
  place(ctx, pc, cycles);
  return mem.read8(address);
}

uint16_t read16_at(Context& ctx, Memory& mem, uint32_t address, uint32_t pc, uint64_t cycles) {
  place(ctx, pc, cycles);
  return mem.read16(address);
}

uint32_t read32_at(Context& ctx, Memory& mem, uint32_t address, uint32_t pc, uint64_t cycles) {
  place(ctx, pc, cycles);
  return mem.read32(address);
}

void write8_at(Context& ctx, Memory& mem, uint32_t address, uint8_t value, uint32_t pc, uint64_t cycles) {
  place(ctx, pc, cycles);
  mem.write8(address, value);
}

void write16_at(Context& ctx, Memory& mem, uint32_t address, uint16_t value, uint32_t pc, uint64_t cycles) {
  place(ctx, pc, cycles);
  mem.write16(address, value);
}

void write32_at(Context& ctx, Memory& mem, uint32_t address, uint32_t value, uint32_t pc, uint64_t cycles) {
  place(ctx, pc, cycles);
  // The queue gets the first try; the ordinary write runs only when it declines, so a word is
  // stored once.
  if (!vorda::mem::store_queue_write(mem, address, value)) mem.write32(address, value);
}

}  // namespace vorda::sh4
