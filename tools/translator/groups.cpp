#include "tools/translator/groups.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "mem/memory.hpp"
#include "tools/translator/fixed_access.hpp"
#include "tools/translator/forms.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

namespace {

// A group covers at most this many bytes; offsets are followed at most this far.
constexpr int64_t kMaxGroup = 4096;
constexpr int64_t kMaxOffset = int64_t(1) << 20;

// What a general register holds within a stretch: value `id` plus `offset`.
struct Value {
  uint32_t id;
  int64_t offset;
};

struct Member {
  uint32_t address;
  bool slot;  // the instruction as a delay slot
  uint32_t order;
  int64_t at;
  uint32_t size;
  bool store;
};

struct Group {
  unsigned base;        // the first access's register
  int64_t base_offset;  // its offset before the first access
  int64_t low = INT64_MAX, high = INT64_MIN;
  bool store = false;
  std::vector<Member> members;
};

class Planner {
 public:
  Planner(const SpanPlan& spans, const std::set<uint32_t>* skip) : spans_(spans), skip_(skip) { forget_all(); }

  void step(const Instruction& in, uint32_t address, FpMode mode, bool slot) {
    if (skip_ && skip_->count(address)) {
      forget_all();
      return;
    }
    FixedAccess f;
    if (fixed_access(in, mode, f) && (slot || !spans_.accesses.count(address))) add(f, address, slot);
    const unsigned n = in.n, m = in.m;
    switch (in.kind) {
      case Kind::MOV: reg_[n] = reg_[m]; return;
      case Kind::MOV_IMM: reg_[n] = {0, int64_t(int32_t(uint32_t(in.imm)))}; return;
      case Kind::ADD_IMM: move(n, int64_t(int32_t(uint32_t(in.imm)))); return;
      case Kind::MOV_B_STORE_DEC: move(n, -1); return;
      case Kind::MOV_W_STORE_DEC: move(n, -2); return;
      case Kind::MOV_L_STORE_DEC: move(n, -4); return;
      case Kind::MOV_B_LOAD_INC: case Kind::MOV_W_LOAD_INC: case Kind::MOV_L_LOAD_INC:
        if (n != m) move(m, in.kind == Kind::MOV_B_LOAD_INC ? 1 : in.kind == Kind::MOV_W_LOAD_INC ? 2 : 4);
        forget(n);
        return;
      case Kind::LDC_L_GBR: case Kind::LDC_L_VBR: case Kind::LDC_L_SSR: case Kind::LDC_L_SPC:
      case Kind::LDC_L_DBR: case Kind::LDC_L_BANK: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL:
      case Kind::LDS_L_PR: case Kind::LDS_L_FPUL:
        move(m, 4);
        return;
      case Kind::STC_L_SR: case Kind::STC_L_GBR: case Kind::STC_L_VBR: case Kind::STC_L_SSR:
      case Kind::STC_L_SPC: case Kind::STC_L_SGR: case Kind::STC_L_DBR: case Kind::STC_L_BANK:
      case Kind::STS_L_MACH: case Kind::STS_L_MACL: case Kind::STS_L_PR: case Kind::STS_L_FPUL:
      case Kind::STS_L_FPSCR:
        move(n, -4);
        return;
      case Kind::FMOV_LOAD_INC:
        if (fmov_size(mode)) move(m, fmov_size(mode));
        else forget(m);
        return;
      case Kind::FMOV_STORE_DEC:
        if (fmov_size(mode)) move(n, -int64_t(fmov_size(mode)));
        else forget(n);
        return;
      // A bank switch, or runtime code that may change any register.
      case Kind::LDC_SR: case Kind::LDC_L_SR: case Kind::TRAPA: case Kind::RTE: case Kind::LDTLB:
      case Kind::SLEEP: case Kind::UNKNOWN:
        forget_all();
        return;
      default: {
        const uint32_t written = written_registers(in);
        for (unsigned r = 0; r < 16; ++r)
          if (written & (1u << r)) forget(r);
      }
    }
  }

  // A new stretch: the groups so far are closed and nothing is known.
  void end() {
    open_.clear();
    forget_all();
  }

  std::vector<Group> groups;

 private:
  void add(const FixedAccess& f, uint32_t address, bool slot) {
    const Value v = reg_[f.base];
    const int64_t at = v.offset + f.displacement;
    auto it = open_.find(v.id);
    if (it != open_.end()) {
      Group& g = groups[it->second];
      if (std::max(g.high, at + f.size) - std::min(g.low, at) > kMaxGroup) open_.erase(it), it = open_.end();
    }
    if (it == open_.end()) {
      if (slot) return;  // a group's test stands before its first access, never inside a transfer
      it = open_.emplace(v.id, groups.size()).first;
      Group g;
      g.base = f.base;
      g.base_offset = v.offset;
      groups.push_back(std::move(g));
    }
    Group& g = groups[it->second];
    g.low = std::min(g.low, at);
    g.high = std::max(g.high, at + int64_t(f.size));
    g.store |= f.store;
    g.members.push_back({address, slot, order_++, at, f.size, f.store});
  }
  void forget(unsigned r) { reg_[r] = {next_id_++, 0}; }
  void forget_all() {
    for (unsigned r = 0; r < 16; ++r) forget(r);
  }
  void move(unsigned r, int64_t by) {
    reg_[r].offset += by;
    if (reg_[r].offset > kMaxOffset || reg_[r].offset < -kMaxOffset) forget(r);
  }

  const SpanPlan& spans_;
  const std::set<uint32_t>* skip_;
  std::array<Value, 16> reg_;
  std::map<uint32_t, size_t> open_;  // by value id
  uint32_t next_id_ = 1;             // 0: constants
  uint32_t order_ = 0;
};

// Whether `m` follows `before` within a few instructions of straight-line
// code, neither in a delay slot nor with a branch between. Further back the
// compile grows dearer for little gain.
bool carried(const Program& program, const Member& before, const Member& m) {
  constexpr uint32_t kCarried = 4;  // instructions back
  if (before.slot || m.slot || m.address <= before.address || m.address - before.address > 2 * kCarried) return false;
  for (uint32_t a = before.address + 2; a < m.address; a += 2) {
    const Kind k = sh4::decode(program.image.word(a)).kind;
    if (sh4::has_delay_slot(k) || k == Kind::BT || k == Kind::BF) return false;
  }
  return true;
}

}  // namespace

GroupPlan plan_groups(const Program& program, const Function& f, const SpanPlan& spans,
                      const std::function<FpMode(uint32_t)>& mode, const std::set<uint32_t>* skip) {
  // Control enters the body's other resume points only by falling through or
  // through the resume switch, and there every slot is null, as the head was
  // just read.
  const std::set<uint32_t> targets = branch_targets(program, f);
  Planner planner(spans, skip);
  bool open = false;  // control falls from the instruction before into this one, inside the stretch
  uint32_t previous = 0;
  for (uint32_t a : f.code) {
    if (!open || a != previous + 2 || targets.count(a)) planner.end();
    previous = a;
    open = false;
    if (f.untranslatable.count(a)) continue;
    const Instruction in = sh4::decode(program.image.word(a));
    if (sh4::has_delay_slot(in.kind)) {
      const uint32_t s = a + 2;
      if (!program.image.contains(s, 2) || f.untranslatable.count(s)) continue;
      planner.step(sh4::decode(program.image.word(s)), s, mode(s), true);
      // A conditional branch not taken goes on after its slot.
      previous = s;
      open = in.kind == Kind::BT_S || in.kind == Kind::BF_S;
      continue;
    }
    planner.step(in, a, mode(a), false);
    open = true;
  }
  planner.end();

  // Slots by first use: a group holds its slot from its first access to its last.
  GroupPlan plan;
  std::array<uint32_t, mem::kGroups> busy_until{};
  std::array<bool, mem::kGroups> used{};
  for (const Group& g : planner.groups) {
    if (g.members.size() < 2) continue;
    int k = 0;
    while (k < mem::kGroups && used[k] && busy_until[k] >= g.members.front().order) ++k;
    if (k == mem::kGroups) continue;
    used[k] = true;
    busy_until[k] = g.members.back().order;
    plan.slots = std::max(plan.slots, k + 1);
    const int slot = spans.spans + k;
    const uint32_t from = uint32_t(g.low - g.base_offset);
    const Member& first = g.members.front();
    std::string& test = plan.tests[first.address];
    test += (test.empty() ? "" : " ") + std::string("head.span[") + std::to_string(slot) +
            "] = vorda::mem::span_ram(head, head." + (g.store ? "write_bias" : "read_bias") + ", r" +
            std::to_string(g.base) + (from ? " + " + hex(from) : std::string()) + ", " +
            std::to_string(g.high - g.low) + ");";
    // The first access follows its group's test at once: its outcome is that
    // access's test. A later one shortly after the one before it in
    // straight-line code is left to the optimiser to carry that access's test
    // over, as for the spans.
    const Member* before = nullptr;
    for (const Member& m : g.members) {
      const bool tested = &m == &first || (before && carried(program, *before, m));
      (m.slot ? plan.in_slot : plan.accesses)[m.address] = {slot, uint32_t(m.at - g.low), m.size, m.store, false,
                                                            {},   tested};
      before = &m;
    }
  }
  return plan;
}

}  // namespace vorda::xlate
