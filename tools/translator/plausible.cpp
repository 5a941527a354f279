/*
 * Instruction checks and the message text that the header's path walk uses to refuse a start.
 */
#include "tools/translator/plausible.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

bool untranslatable(const Instruction& in) {
  switch (in.kind) {
    case Kind::UNKNOWN: case Kind::SLEEP: case Kind::LDTLB: case Kind::LDC_SGR: case Kind::LDC_L_SGR:
      return true;
    default:
      return false;
  }
}

bool illegal_in_slot(const Instruction& in) {
  // BT and BF have no slot of their own, so the first test misses them.
  return sh4::has_delay_slot(in.kind) || in.kind == Kind::BT || in.kind == Kind::BF;
}

std::string text_at(const char* what, uint32_t address) {
  // Fits 65 characters of `what` plus the 14 of the address part; snprintf cuts longer text.
  char text[80];
  std::snprintf(text, sizeof text, "%s at 0x%08x", what, address);
  return text;
}

}  // namespace vorda::xlate
