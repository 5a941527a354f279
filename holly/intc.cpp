/*
 * Combines three status words with three sets of masks into the interrupt lines seen by the SH-4.
 * raise and clear change one status bit for a device, while write lets the guest acknowledge bits
 * or change masks. Each such change is followed by update_lines, which works out all three lines
 * afresh. The lines follow levels, not events: one stays pending until its last unmasked status
 * bit is cleared or masked.
 */
#include "holly/intc.hpp"

namespace vorda::holly {

namespace {

constexpr uint32_t kIstnrm = 0x005F6900, kIstext = 0x005F6904, kIsterr = 0x005F6908;
constexpr uint32_t kIml2 = 0x005F6910, kIml4 = 0x005F6920, kIml6 = 0x005F6930;

}  // namespace

uint32_t& Intc::status(uint32_t id) {
  if (id < 32) return istnrm_;
  if (id < 64) return istext_;
  return isterr_;
}

void Intc::raise(uint32_t id) {
  // Id 79 sets bit 15 of ISTERR, since 79 & 31 is 15.
  status(id) |= 1u << (id & 31);
  update_lines();
}

void Intc::clear(uint32_t id) {
  status(id) &= ~(1u << (id & 31));
  update_lines();
}

bool Intc::pending(uint32_t id) const {
  const uint32_t word = id < 32 ? istnrm_ : id < 64 ? istext_ : isterr_;
  return (word >> (id & 31)) & 1;
}

void Intc::reset() {
  istnrm_ = istext_ = isterr_ = 0;
  for (uint32_t i = 0; i < 3; ++i) iml2_[i] = iml4_[i] = iml6_[i] = 0;
  update_lines();
}

uint32_t Intc::line(const uint32_t mask[3]) const {
  return (istnrm_ & mask[0]) | (istext_ & mask[1]) | (isterr_ & mask[2]);
}

void Intc::update_lines() {
  sh4_intc_.set_pending(sh4::Intc::kIrl6, line(iml6_) != 0);
  sh4_intc_.set_pending(sh4::Intc::kIrl4, line(iml4_) != 0);
  sh4_intc_.set_pending(sh4::Intc::kIrl2, line(iml2_) != 0);
}

// Bits 30 and 31 of ISTNRM are worked out on reading, from whether ISTEXT or ISTERR has a bit set:
// after raise(33), bit 30 reads 1.
uint32_t Intc::read(uint32_t address, uint32_t) {
  // ISTNRM first: games poll it for vblank.
  if (address == kIstnrm) [[likely]]
    return (istnrm_ & 0x3FFFFFFF) | (uint32_t(istext_ != 0) << 30) | (uint32_t(isterr_ != 0) << 31);
  switch (address) {
    case kIstext: return istext_;
    case kIsterr: return isterr_;
    case kIml2: case kIml2 + 4: case kIml2 + 8: return iml2_[(address - kIml2) / 4];
    case kIml4: case kIml4 + 4: case kIml4 + 8: return iml4_[(address - kIml4) / 4];
    case kIml6: case kIml6 + 4: case kIml6 + 8: return iml6_[(address - kIml6) / 4];
    default: return 0;
  }
}

void Intc::write(uint32_t address, uint32_t value, uint32_t) {
  switch (address) {
    // Writing 1 clears a bit and writing 0 leaves it, so the guest can acknowledge one interrupt
    // without losing the others.
    case kIstnrm: istnrm_ &= ~value; break;
    case kIstext: break;  // no write path: only its device clears it
    case kIsterr: isterr_ &= ~value; break;
    case kIml2: case kIml2 + 4: case kIml2 + 8: iml2_[(address - kIml2) / 4] = value; break;
    case kIml4: case kIml4 + 4: case kIml4 + 8: iml4_[(address - kIml4) / 4] = value; break;
    case kIml6: case kIml6 + 4: case kIml6 + 8: iml6_[(address - kIml6) / 4] = value; break;
    default: return;  // outside the register map: lines left as they are
  }
  update_lines();
}

}  // namespace vorda::holly
