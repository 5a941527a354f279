/*
 * Models the registers of an interrupt controller and picks the requested source that the CPU
 * would take under a given SR. Writes set the priority nibbles, priority() reads them back per
 * source, and pending_interrupt() compares them with the mask. Choosing a source clears nothing:
 * its request bit stays in pending_sources until it is cleared there.
 */
#include "sh4/intc.hpp"

#include "sh4/context.hpp"

namespace vorda::sh4 {

namespace {

constexpr uint32_t kIcr = 0xFFD00000, kIpra = 0xFFD00004, kIprb = 0xFFD00008, kIprc = 0xFFD0000C;

constexpr uint16_t kIntevt[Intc::kSourceCount] = {
    0x320, 0x360, 0x3A0,                 // IRL 6, 4, 2
    0x400, 0x420, 0x440,                 // TUNI0-2
    0x640, 0x660, 0x680, 0x6A0, 0x6C0,   // DMTE0-3, DMAE
    0x700, 0x720, 0x740, 0x760,          // SCIF ERI, RXI, BRI, TXI
};

}  // namespace

uint32_t Intc::read(uint32_t address, uint32_t) {
  switch (address) {
    case kIcr: return icr;
    case kIpra: return ipra;
    case kIprb: return iprb;
    case kIprc: return iprc;
    default: return 0;
  }
}

void Intc::write(uint32_t address, uint32_t value, uint32_t) {
  switch (address) {
    // Bits 7, 8, 9, 14 and 15 are kept; the rest read back as 0.
    case kIcr: icr = static_cast<uint16_t>(value & 0xC380); break;
    case kIpra: ipra = static_cast<uint16_t>(value); break;
    case kIprb: iprb = static_cast<uint16_t>(value & 0xFFF0); break;
    case kIprc: iprc = static_cast<uint16_t>(value); break;
    default: break;
  }
}

uint32_t Intc::intevt_code(uint32_t source) const {
  return source < kSourceCount ? kIntevt[source] : 0;
}

uint32_t Intc::priority(uint32_t source) const {
  switch (source) {
    case 0: return 6;
    case 1: return 4;
    case 2: return 2;
    case 3: return (ipra >> 12) & 0xF;
    case 4: return (ipra >> 8) & 0xF;
    case 5: return (ipra >> 4) & 0xF;
    // One nibble serves all five sources: with iprc 0x0340 sources 6-10 get level 3 and 11-14
    // level 4.
    case 6: case 7: case 8: case 9: case 10: return (iprc >> 8) & 0xF;
    case 11: case 12: case 13: case 14: return (iprc >> 4) & 0xF;
    default: return 0;
  }
}

PendingInterrupt Intc::pending_interrupt(uint32_t sr) const {
  PendingInterrupt result;
  if (pending_sources == 0 || (sr & kSrBl)) return result;
  const uint32_t imask = (sr >> 4) & 0xF;
  uint32_t best_level = imask;  // a source must beat the mask (level 0 never does)
  for (uint32_t s = 0; s < kSourceCount; ++s) {
    if (!(pending_sources & (1u << s))) continue;
    const uint32_t level = priority(s);
    // The strict comparison leaves a tie with the lower source number, which was met first.
    if (level > best_level) {
      best_level = level;
      result.source = s;
      result.found = true;
    }
  }
  if (result.found) {
    result.code = kIntevt[result.source];
    result.level = static_cast<uint8_t>(best_level);
  }
  return result;
}

}  // namespace vorda::sh4
