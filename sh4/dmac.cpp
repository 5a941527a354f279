/*
 * Emulates a four-channel DMA controller behind memory-mapped registers. A CHCR write that enables
 * an auto-request channel while DME is set copies the whole block before the write returns, then
 * marks the channel finished. SAR, DAR, DMATCR and DMAOR must therefore be set up before CHCR.
 */
#include "sh4/dmac.hpp"

namespace vorda::sh4 {

namespace {

constexpr uint32_t kChcrMask01 = 0xFF0FFFF5, kChcrMask23 = 0xFF0AFFF5;
constexpr uint32_t kDmaorMask = 0xFFFF8201;

// Bytes per unit by CHCR.TS; 0 = no transfer.
constexpr uint32_t kUnitBytes[8] = {8, 1, 2, 4, 32, 0, 0, 0};

// Address step by SM or DM: 1 increments, 2 decrements, 0 and 3 stay.
uint32_t step(uint32_t mode, uint32_t unit) {
  switch (mode) {
    case 1: return unit;
    // Unsigned wraparound turns the later addition into a subtraction: unit 4 gives 0xFFFFFFFC.
    case 2: return 0u - unit;
    default: return 0;
  }
}

}  // namespace

uint32_t Dmac::read(uint32_t address, uint32_t) {
  const uint32_t offset = address - kBase;
  // An address below kBase wraps to a large offset and also ends up here.
  if (offset >= 0x40) return address == kDmaor ? dmaor : 0;
  const Channel& ch = channels[offset >> 4];
  switch (offset & 0xF) {
    case 0x0: return ch.sar;
    case 0x4: return ch.dar;
    case 0x8: return ch.dmatcr;
    default: return ch.chcr;
  }
}

void Dmac::write(uint32_t address, uint32_t value, uint32_t) {
  const uint32_t offset = address - kBase;
  if (offset >= 0x40) {
    // The status flags NMIF and AE are write-0-to-clear.
    if (address == kDmaor) dmaor = (value & kDmaorMask) | (value & dmaor & (kNmif | kAe));
    return;
  }
  const uint32_t c = offset >> 4;
  Channel& ch = channels[c];
  switch (offset & 0xF) {
    case 0x0: ch.sar = value; break;
    case 0x4: ch.dar = value; break;
    case 0x8: ch.dmatcr = value & 0x00FFFFFF; break;
    // The running_ test keeps a copy that stores to its own CHCR from starting itself again.
    default: {
      // TE is write-0-to-clear.
      ch.chcr = (value & (c < 2 ? kChcrMask01 : kChcrMask23)) | (value & ch.chcr & kTe);
      // Auto-request (RS = 0100), TE clear, DE set, and DME on.
      if ((ch.chcr & 0xF03) == 0x401 && (dmaor & kDme) && !(running_ & (1u << c))) transfer(c);
      break;
    }
  }
}

void Dmac::transfer(uint32_t c) {
  Channel& ch = channels[c];
  const uint32_t unit = kUnitBytes[(ch.chcr >> 4) & 7];
  if (unit == 0) return;
  const uint32_t src_step = step((ch.chcr >> 12) & 3, unit);
  const uint32_t dst_step = step((ch.chcr >> 14) & 3, unit);
  // A count of 0 means 2^24 units, one more than the 24-bit register can hold.
  const uint32_t count = ch.dmatcr ? ch.dmatcr : 0x1000000;
  {
    // Clears the running bit even on an exception, and before channel_end, so the callback can
    // restart the channel.
    struct Done {
      uint32_t& running;
      uint32_t bit;
      ~Done() { running &= ~bit; }
    } done{running_, 1u << c};
    running_ |= done.bit;
    for (uint32_t n = 0; n < count; ++n) {
      if (unit == 1) {
        mem::write8_fast(memory, ch.dar, mem::read8_fast(memory, ch.sar));
      } else if (unit == 2) {
        mem::write16_fast(memory, ch.dar, mem::read16_fast(memory, ch.sar, &Memory::read16), &Memory::write16);
      } else {
        // A 32-byte unit moves as eight words, in ascending order even when the step is negative.
        for (uint32_t k = 0; k < unit; k += 4)
          mem::write32_fast(memory, ch.dar + k, mem::read32_fast(memory, ch.sar + k, &Memory::read32),
                            &Memory::write32);
      }
      ch.sar += src_step;
      ch.dar += dst_step;
    }
  }
  ++manual_transfers;
  channel_end(c);
}

void Dmac::channel_end(uint32_t c) {
  Channel& ch = channels[c];
  const bool ie = ch.chcr & kIe;
  ch.dmatcr = 0;
  ch.chcr |= kTe;
  // Runs last, so the callback sees a zero count and TE set.
  if (ie && end_callback) end_callback(c);
}

// The callback and manual_transfers are left as they are.
void Dmac::reset() {
  for (Channel& ch : channels) ch = Channel{};
  dmaor = 0;
}

}  // namespace vorda::sh4
