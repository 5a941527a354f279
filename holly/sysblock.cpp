/*
 * Stores the system-bus registers with their writable bits masked, and runs a channel-2 DMA when
 * the guest writes 1 to kC2dst. The transfer takes its source from the SH-4 DMA controller and its
 * destination and length from the registers here. It then ends the channel on the controller,
 * zeroes the length and raises the interrupt. Refused starts copy nothing and leave a snapshot for
 * diagnosis.
 */
#include "holly/sysblock.hpp"

namespace vorda::holly {

namespace {

constexpr uint32_t kCh2 = 2;

}  // namespace

SysBlock::SysBlock(sh4::Dmac& d, Intc& i, Memory& m, mem::MmioHandler& c)
    : dmac(d), intc(i), memory(m), core(c) {
  reset();
}

void SysBlock::reset() {
  // Only the registers return to their starting values; counters and refusal records carry on.
  for (uint32_t& w : regs) w = 0;
  r(kC2dstat) = 0x10000000;
  r(kSdstaw) = 0x08000000;
  r(kSdbaaw) = 0x08000000;
  r(kTfrem) = 8;
  r(kSbrev) = 0x0B;
}

uint32_t SysBlock::read(uint32_t address, uint32_t) {
  if (address < kBase || address >= kEnd) return 0;
  if (address == kSfres) return 0;
  return r(address);
}

void SysBlock::write(uint32_t address, uint32_t value, uint32_t) {
  if (address < kBase || address >= kEnd) return;
  switch (address) {
    case kC2dstat: r(address) = (value & 0x03FFFFE0) | 0x10000000; break;
    case kC2dlen: r(address) = value & 0x00FFFFE0; break;
    case kC2dst:
      if (value & 1) ch2_dma();
      break;
    case kSdstaw:
    case kSdbaaw: r(address) = (value & 0x07FFFFE0) | 0x08000000; break;
    case kSdwlt:
    case kSdlas:
    case kDbreqm:
    case kLmmode0:
    case kLmmode1: r(address) = value & 1; break;
    case kSdst:
      if (value & 1) ++sort_dma_starts;
      break;
    case kBavlwc: r(address) = value & 0x1F; break;
    case kC2dpryc: r(address) = value & 0xF; break;
    case kC2dmaxl: r(address) = value & 3; break;
    case kUnused60:
    case kTfrem:
    case kFfst:
    case kSbrev: break;
    case kSfres:
      // soft_reset may be unset, and calling an empty std::function throws, hence the second test.
      if (value == kSoftResetCommand && soft_reset) soft_reset();
      break;
    case kRbsplt: r(address) = value & 0x80000000; break;
    default: r(address) = value; break;  // plain storage, unaligned addresses included
  }
}

void SysBlock::refuse() {
  ++refused;
  // ch2_dma calls this before it sets the AE bit, so the snapshot shows DMAOR as the guest left
  // it.
  last_refusal = {dmac.dmaor, dmac.channels[kCh2].sar, r(kC2dstat), r(kC2dlen)};
  if (refused == 1) first_refusal = last_refusal;
}

// A wrong DMAOR only records the refusal. A source outside main RAM also sets AE and raises the
// channel interrupt.
void SysBlock::ch2_dma() {
  // DME, bit 9 and DDT set, bits 16-31 clear; NMIF and AE are not looked at.
  if ((dmac.dmaor & 0xFFFF8201) != 0x8201) {
    refuse();
    return;
  }
  const uint32_t source = dmac.channels[kCh2].sar & 0x1FFFFFE0;
  if (((source >> 26) & 7) != 3) {  // not main RAM
    refuse();
    dmac.dmaor |= sh4::Dmac::kAe;
    intc.raise(irq::kCh2Dma);
    return;
  }
  const uint32_t stat = r(kC2dstat);
  const uint32_t len = r(kC2dlen);
  if (stat & 0x01000000) {
    // Video RAM: the 64-bit view when the path's bus-width register is 0, else the 32-bit view.
    const uint32_t width = r(stat & 0x02000000 ? kLmmode1 : kLmmode0);
    const uint32_t dest = (width ? 0x05000000 : 0x04000000) | (stat & 0x00FFFFE0);
    for (uint32_t off = 0; off < len; off += 4)
      mem::write32_fast(memory, dest + off, mem::read32_fast(memory, source + off, &Memory::read32),
                        &Memory::write32);
    texture_bytes += len;
    // C2DSTAT moves past the data, so a further transfer continues there: 0x11000400 with 0x200
    // bytes becomes 0x11000600. The other path leaves it unchanged.
    r(kC2dstat) = (((stat & 0x01FFFFE0) + len) & 0x03FFFFE0) | 0x10000000;
  } else {
    // Every block of one transfer goes to the same TA-side address.
    const uint32_t target = (stat & 0x01FFFFE0) | 0x10000000;
    uint32_t words[8];
    // write keeps kC2dlen a multiple of 32, so no partial block is left over.
    for (uint32_t off = 0; off + 32 <= len; off += 32) {
      for (uint32_t i = 0; i < 8; ++i) words[i] = mem::read32_fast(memory, source + off + 4 * i, &Memory::read32);
      core.write_block32(target, words);
    }
    ta_bytes += len;
    if (stat & 0x00800000) {
      ++yuv_transfers;
      intc.raise(irq::kYuvDma);
    }
  }
  // A zero length skips both loops, yet still ends the channel and raises the interrupt.
  dmac.channel_end(kCh2);
  ++transfers;
  r(kC2dlen) = 0;
  intc.raise(irq::kCh2Dma);
}

}  // namespace vorda::holly
