// Starts found only through data: words of literal pools, handler tables and
// other data that point into the code, tried as function starts.

#include <cstdio>

#include "tools/translator/program.hpp"

namespace vorda::xlate {

namespace {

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

// Walks every path from `c` without translating it; a path ends at a known
// start. A call's target may run into a known function's code (a shared tail),
// which then counts as a way out.
std::string plausibility(const Program& program, const KnownCode& known, uint32_t c, bool called = false) {
  return code_plausibility(program.image, c, [&](uint32_t a) -> std::optional<std::string> {
    if (a != c && program.functions.count(a)) return std::string();
    auto inner = known.inner.find(a);
    if (inner != known.inner.end() && called && a != c) return std::string();
    if (inner != known.inner.end())
      return text_at(((a == c ? "inside " : "runs into the middle of ") + fn(inner->second)).c_str(), a);
    auto slot = known.slots.find(a);
    if (slot != known.slots.end()) return text_at(("a delay slot of " + fn(slot->second)).c_str(), a);
    return std::nullopt;
  });
}

}  // namespace

std::map<uint32_t, std::string> judge_candidates(const Program& program) {
  std::map<uint32_t, std::string> out;
  if (program.functions.empty()) return out;
  const KnownCode known(program);
  for (const auto& [t, from] : program.flow_targets) {
    if (known.entries.count(t)) continue;
    std::string reason = (t & 1) ? text_at("odd target", t)
                         : !program.image.contains(t, 2) ? text_at("off the image", t)
                                                         : plausibility(program, known, t, true);
    if (!reason.empty()) reason += text_at(", wanted by the call or jump", from);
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
