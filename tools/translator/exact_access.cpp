/*
 * Edits the text of a generated form: from each reload of the head it looks back to the nearest
 * spill, then makes the operation between them use the instruction's own PC and cycle count.
 */
#include "tools/translator/exact_access.hpp"

#include "tools/translator/forms.hpp"

namespace vorda::xlate {

std::string exact_slow_paths(const std::string& form, uint32_t pc, uint32_t ahead) {
  static const std::string kHead = "head = vorda::mem::head(mem);";
  const std::string k = std::to_string(ahead);
  const std::string place = hex(pc) + ", cycles" + (ahead ? " + " + k : std::string());
  const std::string before = (ahead ? "ctx.cycles += " + k + "; " : std::string()) + "ctx.pc = " + hex(pc) + "; ";
  const std::string after = "cycles = ctx.cycles" + (ahead ? " - " + k : std::string()) + "; ";
  std::string s = form;
  for (size_t at = s.find(kHead); at != std::string::npos; at = s.find(kHead, at)) {
    const size_t spill = s.rfind("spill", at);  // spill() or spill_registers()
    const size_t end = spill == std::string::npos ? spill : s.find("; ", spill);
    // Returns the argument itself, so edits already made to s for earlier paths are dropped too.
    if (end == std::string::npos || end > at) return form;  // no spill to bracket: left as it is
    const size_t slot = s.find(kSlowAt, end);
    if (slot < at) {
      s.replace(slot, kSlowAt.size(), place);
      at += place.size() - kSlowAt.size();
      s.insert(at, after);
      at += after.size() + kHead.size();
      continue;
    }
    // Inserting at the later position first keeps both offsets valid. With ahead 3, ctx.cycles
    // gains 3 after the spill and cycles takes ctx.cycles - 3 before the head.
    s.insert(at, after);
    s.insert(end + 2, before);
    at += after.size() + before.size() + kHead.size();
  }
  return s;
}

}  // namespace vorda::xlate
