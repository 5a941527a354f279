/*
 * Register writes drive everything here: write masks each value into regs, and setting a channel's
 * start bit calls start, which checks the setup, copies the data and then either calls complete or
 * schedules it. The two hand over through the registers, not through arguments. After a copy,
 * complete clears kSt; until then write ignores another start of that channel.
 */
#include "holly/g2dma.hpp"

namespace vorda::holly {

G2Dma::G2Dma(sched::Scheduler& s, Intc& i, Memory& m) : scheduler(s), intc(i), memory(m) {
  for (uint32_t c = 0; c < kChannels; ++c) {
    reg(c, kSusp) = kSuspIdle;
    event_ids[c] = scheduler.add_event("g2dma", [this, c](uint64_t, uint64_t) { complete(c); });
  }
  regs[kIdWord] = 0x12;
}

uint32_t G2Dma::read(uint32_t address, uint32_t) { return regs[(address & 0xFF) >> 2]; }

void G2Dma::write(uint32_t address, uint32_t value, uint32_t) {
  const uint32_t index = (address & 0xFF) >> 2;
  if (index >= kChannels * 8) {
    if (index != kIdWord) regs[index] = value;
    return;
  }
  const uint32_t c = index >> 3;
  uint32_t& word = regs[index];
  switch (static_cast<Reg>(index & 7)) {
    case kStag:
    case kStar: word = value & 0x1FFFFFE0; break;
    case kLen: word = value & 0x9FFFFFFF; break;
    case kDir:
    case kTsel:
    case kEn: word = value & 1; break;
    case kSt:
      // A kSt that is already 1 means completion is still due; the copying_ bit covers the copy
      // itself, during which kSt is still 0.
      if ((value & 1) && !(word & 1) && !(copying_ & (1u << c))) start(c);
      break;
    // The guest controls bit 0 only; the idle bit belongs to start and complete.
    case kSusp: word = (word & kSuspIdle) | (value & 1); break;
  }
}

void G2Dma::start(uint32_t c) {
  if (reg(c, kEn) != 1) return;
  const uint32_t length = reg(c, kLen) & 0x7FFFFFFF;
  const uint32_t stag_area = (reg(c, kStag) >> 26) & 7;
  // kStag must lie in area 0 or 3, and kStar needs bit 26 set and bit 28 clear: 0x0C001000 passes,
  // 0x10000000 is refused.
  if (length == 0 || (stag_area != 0 && stag_area != 3) || (reg(c, kStar) & 0x14000000) != 0x04000000) {
    ++refused;
    reg(c, kEn) = 0;
    reg(c, kSt) = 0;
    intc.raise(irq::kG2DmaRefused);
    return;
  }
  const bool to_system = reg(c, kDir) == 1;
  const uint32_t source = to_system ? reg(c, kStag) : reg(c, kStar);
  const uint32_t destination = to_system ? reg(c, kStar) : reg(c, kStag);
  {
    struct Done {
      uint32_t& copying;
      uint32_t bit;
      ~Done() { copying &= ~bit; }
    } done{copying_, 1u << c};
    copying_ |= done.bit;
    copy(source, destination, length);
  }
  ++transfers;
  bytes += length;
  if ((destination & 0x1F800000) == 0x00800000) sound_ram_bytes += length;
  reg(c, kSusp) &= ~kSuspIdle;
  reg(c, kSt) = 1;
  // 256 bytes complete 1024 cycles later, while 128 complete before start returns.
  if (length > kImmediateBytes) {
    scheduler.schedule(event_ids[c], uint64_t{length} * kCyclesPerByte);
  } else {
    complete(c);
  }
}

// Whole words, then a tail of 1-3 bytes byte by byte: nothing past the length
// is read or written.
void G2Dma::copy(uint32_t source, uint32_t destination, uint32_t length) {
  uint32_t off = 0;
  for (; length - off >= 4; off += 4)
    mem::write32_fast(memory, destination + off, mem::read32_fast(memory, source + off, &Memory::read32),
                      &Memory::write32);
  for (; off < length; ++off) mem::write8_fast(memory, destination + off, mem::read8_fast(memory, source + off));
}

void G2Dma::complete(uint32_t c) {
  // Bit 31 and the length are both taken from kLen, so it has to be zeroed after them.
  if (reg(c, kLen) & kLenDisable) reg(c, kEn) = 0;
  const uint32_t length = reg(c, kLen) & 0x7FFFFFFF;
  reg(c, kStar) += length;
  reg(c, kStag) += length;
  reg(c, kSusp) |= kSuspIdle;
  reg(c, kLen) = 0;
  reg(c, kSt) = 0;
  intc.raise(irq::kG2Dma0 + c);
}

}  // namespace vorda::holly
