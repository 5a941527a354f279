// Starts found only through data: words of literal pools, handler tables and
// other data that point into the code, tried as function starts.

#include <cstdio>

#include "tools/translator/program.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

namespace {

std::string at(const char* what, uint32_t address) {
  char text[80];
  std::snprintf(text, sizeof text, "%s at 0x%08x", what, address);
  return text;
}

std::string fn(uint32_t start) {
  char text[16];
  std::snprintf(text, sizeof text, "fn_%08x", start);
  return text;
}

// Where the known functions lie: their starts, the code that a start or a
// resume point of some function covers, and the rest (inside a function).
struct KnownCode {
  std::map<uint32_t, uint32_t> inner;  // code address -> a function holding it, not enterable there
  std::map<uint32_t, uint32_t> slots;  // delay slot -> a function holding it
  std::set<uint32_t> entries;          // starts and resume points

  explicit KnownCode(const Program& program) {
    for (const auto& [start, f] : program.functions) {
      entries.insert(f.resume_points.begin(), f.resume_points.end());
      entries.insert(start);
      for (uint32_t a : f.code) inner.emplace(a, start);
      for (uint32_t a : f.slots) slots.emplace(a, start);
    }
    for (uint32_t e : entries) inner.erase(e);
  }
};

// Walks every path from `c` without translating it. A call's target may run
// into a known function's code (a shared tail), which then counts as a way out.
std::string plausibility(const Program& program, const KnownCode& known, uint32_t c, bool called = false) {
  constexpr size_t kMaxInstructions = 1u << 16;
  std::set<uint32_t> seen, work{c};
  bool leaves = false;  // some path returns, jumps or reaches a known start
  auto push = [&](uint32_t t) {
    if (t & 1) return false;
    work.insert(t);
    return true;
  };
  while (!work.empty()) {
    uint32_t a = *work.begin();
    work.erase(work.begin());
    for (;;) {
      if (seen.count(a)) break;
      if (a != c && program.functions.count(a)) {
        leaves = true;
        break;
      }
      auto inner = known.inner.find(a);
      if (inner != known.inner.end() && called && a != c) {
        leaves = true;
        break;
      }
      if (inner != known.inner.end())
        return at(((a == c ? "inside " : "runs into the middle of ") + fn(inner->second)).c_str(), a);
      auto slot = known.slots.find(a);
      if (slot != known.slots.end()) return at(("a delay slot of " + fn(slot->second)).c_str(), a);
      if (!program.image.contains(a, 2)) return at("runs off the image", a);
      if (seen.size() >= kMaxInstructions) return "no end within 65536 instructions";
      seen.insert(a);
      const Instruction in = sh4::decode(program.image.word(a));
      if (untranslatable(in)) return at("undecodable word", a);
      const Kind k = in.kind;
      if (sh4::has_delay_slot(k)) {
        if (!program.image.contains(a + 2, 2)) return at("runs off the image", a + 2);
        const Instruction s = sh4::decode(program.image.word(a + 2));
        if (untranslatable(s) || illegal_in_slot(s)) return at("no valid delay slot", a + 2);
        const bool branch = k == Kind::BRA || k == Kind::BT_S || k == Kind::BF_S;
        if (branch && !push(sh4::pc_relative_target(in, a))) return at("odd branch target", a);
        if (k == Kind::BSR && (sh4::pc_relative_target(in, a) & 1)) return at("odd call target", a);
        if (k == Kind::BT_S || k == Kind::BF_S || k == Kind::BSR || k == Kind::BSRF || k == Kind::JSR)
          push(a + 4);
        if (k == Kind::RTS || k == Kind::RTE || k == Kind::JMP || k == Kind::BRAF) leaves = true;
        break;
      }
      if (k == Kind::BT || k == Kind::BF) {
        if (!push(sh4::pc_relative_target(in, a))) return at("odd branch target", a);
        push(a + 2);
        break;
      }
      a += 2;
    }
  }
  return leaves ? std::string() : "reaches no return";
}

}  // namespace

std::map<uint32_t, std::string> judge_candidates(const Program& program) {
  std::map<uint32_t, std::string> out;
  if (program.functions.empty()) return out;
  const KnownCode known(program);
  for (const auto& [t, from] : program.flow_targets) {
    if (known.entries.count(t)) continue;
    std::string reason = (t & 1) ? at("odd target", t)
                         : !program.image.contains(t, 2) ? at("off the image", t)
                                                         : plausibility(program, known, t, true);
    if (!reason.empty()) reason += at(", wanted by the call or jump", from);
    out[t] = reason;
  }
  for (uint32_t v : program.image.aligned_dwords()) {
    if ((v & 1) || !program.image.executable(v) || !program.image.contains(v, 2)) continue;
    if (out.count(v) || known.entries.count(v)) continue;
    out[v] = plausibility(program, known, v);
  }
  return out;
}

}  // namespace vorda::xlate
