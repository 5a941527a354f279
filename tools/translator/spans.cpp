#include "tools/translator/spans.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

#include "mem/memory.hpp"
#include "tools/translator/fixed_access.hpp"
#include "tools/translator/flow.hpp"
#include "tools/translator/forms.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

namespace {

// A span is at most this long, and offsets followed at most this far.
constexpr int64_t kMaxSpan = 4096;
constexpr int64_t kMaxOffset = int64_t(1) << 20;

using Fixed = FixedAccess;

// Neither writes guest memory nor reaches runtime code that may; a load's
// slow path reads the head again, which drops the spans.
bool keeps_memory(Kind k) {
  switch (k) {
    case Kind::MOV_IMM: case Kind::MOV_W_PC: case Kind::MOV_L_PC: case Kind::MOV:
    case Kind::MOV_B_LOAD: case Kind::MOV_W_LOAD: case Kind::MOV_L_LOAD:
    case Kind::MOV_B_LOAD_INC: case Kind::MOV_W_LOAD_INC: case Kind::MOV_L_LOAD_INC:
    case Kind::MOV_L_LOAD_DISP: case Kind::MOV_B_LOAD_DISP: case Kind::MOV_W_LOAD_DISP:
    case Kind::MOV_B_LOAD_R0: case Kind::MOV_W_LOAD_R0: case Kind::MOV_L_LOAD_R0:
    case Kind::MOV_B_LOAD_GBR: case Kind::MOV_W_LOAD_GBR: case Kind::MOV_L_LOAD_GBR:
    case Kind::MOVA: case Kind::MOVT: case Kind::SWAP_B: case Kind::SWAP_W: case Kind::XTRCT:
    case Kind::ADD: case Kind::ADD_IMM: case Kind::ADDC: case Kind::ADDV:
    case Kind::CMP_EQ_IMM: case Kind::CMP_EQ: case Kind::CMP_HS: case Kind::CMP_GE: case Kind::CMP_HI:
    case Kind::CMP_GT: case Kind::CMP_PZ: case Kind::CMP_PL: case Kind::CMP_STR:
    case Kind::DIV1: case Kind::DIV0S: case Kind::DIV0U: case Kind::DMULS_L: case Kind::DMULU_L: case Kind::DT:
    case Kind::EXTS_B: case Kind::EXTS_W: case Kind::EXTU_B: case Kind::EXTU_W: case Kind::MAC_L: case Kind::MAC_W:
    case Kind::MUL_L: case Kind::MULS_W: case Kind::MULU_W: case Kind::NEG: case Kind::NEGC:
    case Kind::SUB: case Kind::SUBC: case Kind::SUBV: case Kind::AND: case Kind::AND_IMM: case Kind::NOT:
    case Kind::OR: case Kind::OR_IMM: case Kind::TST: case Kind::TST_IMM: case Kind::TST_B_GBR:
    case Kind::XOR: case Kind::XOR_IMM: case Kind::ROTL: case Kind::ROTR: case Kind::ROTCL: case Kind::ROTCR:
    case Kind::SHAD: case Kind::SHAL: case Kind::SHAR: case Kind::SHLD: case Kind::SHLL: case Kind::SHLL2:
    case Kind::SHLL8: case Kind::SHLL16: case Kind::SHLR: case Kind::SHLR2: case Kind::SHLR8: case Kind::SHLR16:
    case Kind::BF: case Kind::BT: case Kind::CLRMAC: case Kind::CLRS: case Kind::CLRT: case Kind::SETS: case Kind::SETT:
    case Kind::LDC_GBR: case Kind::LDC_VBR: case Kind::LDC_SSR: case Kind::LDC_SPC: case Kind::LDC_DBR:
    case Kind::LDC_SGR: case Kind::LDC_BANK:
    case Kind::LDC_L_GBR: case Kind::LDC_L_VBR: case Kind::LDC_L_SSR: case Kind::LDC_L_SPC: case Kind::LDC_L_DBR:
    case Kind::LDC_L_SGR: case Kind::LDC_L_BANK:
    case Kind::LDS_MACH: case Kind::LDS_MACL: case Kind::LDS_PR: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL:
    case Kind::LDS_L_PR: case Kind::NOP: case Kind::OCBI: case Kind::OCBP: case Kind::OCBWB:
    case Kind::STC_SR: case Kind::STC_GBR: case Kind::STC_VBR: case Kind::STC_SSR: case Kind::STC_SPC:
    case Kind::STC_SGR: case Kind::STC_DBR: case Kind::STC_BANK: case Kind::STS_MACH: case Kind::STS_MACL:
    case Kind::STS_PR: case Kind::LDS_FPUL: case Kind::LDS_L_FPUL: case Kind::STS_FPUL: case Kind::STS_FPSCR:
    case Kind::FLDI0: case Kind::FLDI1: case Kind::FMOV: case Kind::FLDS: case Kind::FSTS: case Kind::FABS:
    case Kind::FNEG: case Kind::FADD: case Kind::FSUB: case Kind::FMUL: case Kind::FDIV: case Kind::FMAC:
    case Kind::FCMP_EQ: case Kind::FCMP_GT: case Kind::FLOAT: case Kind::FTRC: case Kind::FSQRT: case Kind::FSRRA:
    case Kind::FCNVDS: case Kind::FCNVSD: case Kind::FIPR: case Kind::FTRV: case Kind::FSCA:
    case Kind::FMOV_LOAD: case Kind::FMOV_LOAD_INC: case Kind::FMOV_LOAD_R0:
    case Kind::LDS_FPSCR: case Kind::LDS_L_FPSCR: case Kind::FRCHG: case Kind::FSCHG:  // the FP unit's state only
      return true;
    default: return false;
  }
}

// What each general register holds within a stretch: value `id` plus `offset`
// (value kConstant is 0).
constexpr uint32_t kConstant = 0;
struct Value {
  uint32_t id;
  int64_t offset;
};

// The registers whose every value the body tests (at its start, after each
// write and after each reload) for the range of the accesses made at fixed
// offsets from it, and the slot of each.
struct Owner {
  unsigned reg;
  int64_t low, high;  // the range, from the register's value
  bool store;
};

// Forms whose reload tests every span again at its register's value: a
// register moved since its test is tested before them.
bool reloads(Kind k) {
  return k == Kind::PREF || k == Kind::LDC_SR || k == Kind::LDC_L_SR || k == Kind::TRAPA;
}

class Planner {
 public:
  // Without `owners`, only counts what each register would gain.
  Planner(const Program& program, SpanPlan* plan, const std::vector<Owner>* owners,
          const std::function<FpMode(uint32_t)>& mode, const std::set<uint32_t>* skip = nullptr)
      : program_(program), plan_(plan), owners_(owners), mode_(mode), skip_(skip) {
    forget_all();
  }

  // Without owners: each access at a fixed offset from the tested value of
  // some registers, and how often each register is written.
  struct Candidate {
    uint32_t registers;                // mask
    std::array<int64_t, 16> from;      // the offset from each one's value
    uint32_t size;
    bool store;
  };
  std::vector<Candidate> candidates;
  std::array<uint32_t, 16> writes{};

  void step(const Instruction& in, uint32_t address) {
    // A branch's target is entered with every span at its register's
    // value, and a reload tests every span at it.
    if (in.kind == Kind::BT || in.kind == Kind::BF) return flush();
    if (reloads(in.kind)) flush();
    Fixed f;
    if (fixed_access(in, mode_ ? mode_(address) : kModeUnknown, f)) access(reg_[f.base], f, address);
    const unsigned n = in.n, m = in.m;
    uint32_t written = written_registers(in);
    const std::array<Value, 16> before = reg_;
    switch (in.kind) {
      case Kind::MOV: reg_[n] = reg_[m]; break;
      case Kind::MOV_IMM: reg_[n] = {kConstant, int64_t(int32_t(uint32_t(in.imm)))}; break;
      case Kind::MOV_W_PC: case Kind::MOV_L_PC: {  // a literal the form folds
        const uint32_t at = sh4::pc_relative_target(in, address), size = in.kind == Kind::MOV_W_PC ? 2 : 4;
        if (!foldable(program_, at, size)) {
          forget(n);
        } else {
          const uint32_t v = size == 4 ? program_.image.dword(at) : uint32_t(int32_t(int16_t(program_.image.word(at))));
          reg_[n] = {kConstant, int64_t(int32_t(v))};
        }
        break;
      }
      case Kind::ADD_IMM: move(n, int64_t(int32_t(uint32_t(in.imm)))); break;
      case Kind::ADD:  // a constant added to a value
        if (reg_[m].id == kConstant) {
          move(n, reg_[m].offset);
        } else if (reg_[n].id == kConstant) {
          const int64_t c = reg_[n].offset;
          reg_[n] = reg_[m];
          move(n, c);
        } else {
          forget(n);
        }
        break;
      case Kind::MOV_B_STORE_DEC: move(n, -1); break;
      case Kind::MOV_W_STORE_DEC: move(n, -2); break;
      case Kind::MOV_L_STORE_DEC: case Kind::STC_L_SR: case Kind::STC_L_GBR: case Kind::STC_L_VBR:
      case Kind::STC_L_SSR: case Kind::STC_L_SPC: case Kind::STC_L_SGR: case Kind::STC_L_DBR:
      case Kind::STC_L_BANK: case Kind::STS_L_MACH: case Kind::STS_L_MACL: case Kind::STS_L_PR:
      case Kind::STS_L_FPUL: case Kind::STS_L_FPSCR:
        move(n, -4);
        break;
      case Kind::MOV_B_LOAD_INC: case Kind::MOV_W_LOAD_INC: case Kind::MOV_L_LOAD_INC:
        if (n != m) move(m, in.kind == Kind::MOV_B_LOAD_INC ? 1 : in.kind == Kind::MOV_W_LOAD_INC ? 2 : 4);
        forget(n);
        break;
      case Kind::LDC_L_GBR: case Kind::LDC_L_VBR: case Kind::LDC_L_SSR: case Kind::LDC_L_SPC:
      case Kind::LDC_L_DBR: case Kind::LDC_L_BANK: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL:
      case Kind::LDS_L_PR: case Kind::LDS_L_FPUL:
        move(m, 4);
        break;
      // A bank switch or a runtime call that reads the registers again.
      case Kind::LDC_SR: case Kind::LDC_L_SR: case Kind::TRAPA: case Kind::RTE: case Kind::LDTLB:
      case Kind::SLEEP: case Kind::UNKNOWN:
        forget_all();
        written = 0xFFFF;
        break;
      default:
        for (unsigned r = 0; r < 16; ++r)
          if (written & (1u << r)) forget(r);
    }
    // Each written register is tested again for its new value; one that
    // only moved by a known offset keeps its test, its accesses at offsets
    // from the value tested, until the stretch ends.
    // A deliberately wrong form is followed by the tests of every span.
    if (skip_ && skip_->count(address)) written = 0xFFFF;
    uint32_t now = 0;
    for (unsigned r = 0; r < 16; ++r) {
      if (!(written & (1u << r))) continue;
      if (written != 0xFFFF && reg_[r].id == before[r].id && reg_[r].id != kConstant) {
        moved_ |= 1u << r;
        continue;
      }
      now |= 1u << r;
      moved_ &= ~(1u << r);
    }
    test(now, address);
    last_ = address;
  }

  // A new stretch: nothing of the last is known, and each register's value is the one tested.
  void end() {
    flush();
    forget_all();
  }

  // The test of the owner of `slot`'s range.
  std::string span_test(size_t slot) const {
    const Owner& o = (*owners_)[slot];
    const uint32_t from = uint32_t(o.low);
    return "head.span[" + std::to_string(slot) + "] = vorda::mem::span_ram(head, head." +
           (o.store ? "write_bias" : "read_bias") + ", r" + std::to_string(o.reg) +
           (from ? " + " + hex(from) : std::string()) + ", " + std::to_string(o.high - o.low) + ");";
  }

 private:
  void access(const Value& v, const Fixed& f, uint32_t address) {
    const int64_t at = v.offset + f.displacement;
    if (!plan_) {
      Candidate c{0, {}, f.size, f.store};
      for (unsigned r = 0; r < 16; ++r)
        if (tested_[r].id == v.id) {
          c.registers |= 1u << r;
          c.from[r] = at - tested_[r].offset;
        }
      if (c.registers) candidates.push_back(c);
      return;
    }
    for (size_t slot = 0; slot < owners_->size(); ++slot) {
      const Owner& o = (*owners_)[slot];
      if (tested_[o.reg].id != v.id) continue;
      const int64_t from = at - tested_[o.reg].offset;
      if (from < o.low || from + f.size > o.high) continue;
      plan_->accesses[address] = {int(slot), uint32_t(from - o.low), f.size, f.store, false, {}};
      return;
    }
  }
  uint32_t owned_mask() const {
    uint32_t mask = 0;
    for (const Owner& o : *owners_) mask |= 1u << o.reg;
    return mask;
  }
  // The registers of `mask` tested again for their values after the instruction at `address`.
  void test(uint32_t mask, uint32_t address) {
    for (unsigned r = 0; r < 16; ++r)
      if (mask & (1u << r)) {
        tested_[r] = reg_[r];
        ++writes[r];
      }
    if (!plan_ || !(mask & owned_mask())) return;
    std::string& tests = plan_->tests[address];
    for (size_t slot = 0; slot < owners_->size(); ++slot)
      if (mask & (1u << (*owners_)[slot].reg)) {
        tests += (tests.empty() ? "" : " ") + span_test(slot);
        plan_->retested[address] |= 1u << slot;
      }
  }
  // The moved registers tested after the stretch's last instruction.
  void flush() {
    if (moved_) test(moved_, last_);
    moved_ = 0;
  }
  void forget(unsigned r) { reg_[r] = {next_id_++, 0}; }
  void forget_all() {
    for (unsigned r = 0; r < 16; ++r) {
      forget(r);
      tested_[r] = reg_[r];
    }
  }
  void move(unsigned r, int64_t by) {
    reg_[r].offset += by;
    if (reg_[r].offset > kMaxOffset || reg_[r].offset < -kMaxOffset) forget(r);
  }

  const Program& program_;
  SpanPlan* plan_;
  const std::vector<Owner>* owners_;
  const std::function<FpMode(uint32_t)>& mode_;
  const std::set<uint32_t>* skip_;
  std::array<Value, 16> reg_;
  std::array<Value, 16> tested_;  // each register's value when its range was last tested
  uint32_t moved_ = 0;            // registers moved since their test, in this stretch
  uint32_t last_ = 0;             // the stretch's last instruction so far
  uint32_t next_id_ = kConstant + 1;
};

// Runs `planner` over the stretches of `f`.
void walk(const Program& program, const Function& f, const std::set<uint32_t>& labels, Planner& planner) {
  bool open = false;  // the instruction before falls through into this one, inside the stretch
  uint32_t previous = 0;
  for (uint32_t a : f.code) {
    if (!open || a != previous + 2 || labels.count(a)) planner.end();
    previous = a;
    open = false;
    if (f.untranslatable.count(a)) continue;
    const Instruction in = sh4::decode(program.image.word(a));
    if (sh4::has_delay_slot(in.kind)) continue;
    planner.step(in, a);
    open = true;
  }
  planner.end();
}

}  // namespace

namespace {

// The bytes of a span access, and the local that keeps them.
using Key = std::tuple<int, uint32_t, uint32_t>;  // slot, offset, size
Key key_of(const SpanAccess& a) { return {a.slot, a.offset, a.size}; }
std::string local_of(const Key& k) {
  return "kv" + std::to_string(std::get<0>(k)) + "_" + std::to_string(std::get<1>(k)) + "_" +
         std::to_string(std::get<2>(k));
}

// The bytes whose kept local holds what memory holds while their span is set
// (a slow path drops the spans, so the loads then read memory).
struct Kept {
  bool reached = false;
  std::set<Key> keys;
  bool merge(const Kept& o) {
    if (!o.reached) return false;
    if (!reached) {
      *this = o;
      return true;
    }
    std::set<Key> both;
    for (const Key& k : keys)
      if (o.keys.count(k)) both.insert(k);
    if (both.size() == keys.size()) return false;
    keys = std::move(both);
    return true;
  }
};

// A span store drops the bytes it may overlap: every other span's (they may
// share bytes) and those of its own it touches; an access then keeps its
// bytes, but for a pair's 8 (its locals are words).
void access(std::set<Key>& keys, const SpanAccess& a) {
  if (a.store)
    for (auto it = keys.begin(); it != keys.end();) {
      const auto& [slot, offset, size] = *it;
      if (slot != a.slot || (offset < a.offset + a.size && a.offset < offset + size)) it = keys.erase(it);
      else ++it;
    }
  if (a.size <= 4) keys.insert(key_of(a));
}

void drop_slot(std::set<Key>& keys, int slot) {
  for (auto it = keys.begin(); it != keys.end();) {
    if (std::get<0>(*it) == slot) it = keys.erase(it);
    else ++it;
  }
}

// Which loads take a kept value, over every path of `f`: at a label only the
// bytes kept on every way in stay kept; a call, a runtime call and any store
// but a span's drop them all, a write of a span's register its own.
void keep_values(const Program& program, const Function& f, const std::vector<Owner>& owners, SpanPlan& plan) {
  static const std::map<uint32_t, KnownValues> none;
  Flow<Kept> flow{program, f, none, {}, {}, {}, {}};
  // An instruction that also stands in a delay slot, where its form takes no
  // span, counts as one without.
  auto step = [&](std::set<Key>& keys, const Instruction& in, uint32_t a) {
    auto found = plan.accesses.find(a);
    if (found != plan.accesses.end() && !f.slots.count(a)) access(keys, found->second);
    else if (!keeps_memory(in.kind)) keys.clear();
    const uint32_t written = written_registers(in);
    auto retested = plan.retested.find(a);
    for (size_t slot = 0; slot < owners.size(); ++slot)
      if ((written & (1u << owners[slot].reg)) ||
          (retested != plan.retested.end() && (retested->second & (1u << slot))))
        drop_slot(keys, int(slot));
  };
  flow.step = [&](Kept& s, const Instruction& in, uint32_t a, const KnownValues&) { step(s.keys, in, a); };
  flow.call = [](Kept& s, bool, uint32_t) { s.keys.clear(); };
  // A resume point is entered through the body's start (reading its kept
  // values again there) or else with nothing kept.
  flow.run(Kept{true, {}});
  std::set<uint32_t> unreached;
  for (uint32_t r : f.resume_points)
    if (!flow.at[r].reached) unreached.insert(r);
  if (!unreached.empty()) flow.run(Kept{true, {}}, unreached);
  std::set<Key> used;
  for (auto& [a, access] : plan.accesses) {
    auto at = flow.at.find(a);
    if (!access.store && at != flow.at.end() && at->second.keys.count(key_of(access))) {
      access.forwarded = true;
      used.insert(key_of(access));
    }
  }
  if (used.empty()) return;
  for (auto& [a, access] : plan.accesses)
    if (used.count(key_of(access))) access.local = local_of(key_of(access));
  for (const Key& k : used) plan.kept += (plan.kept.empty() ? "uint32_t " : ", ") + local_of(k) + " = 0";
  plan.kept += ";";
  // After the event check at a back edge, and on entering at a resume point,
  // the head has been read again: the bytes kept at the target are read again too.
  for (const auto& [a, s] : flow.at) {
    std::string refresh;
    for (const Key& k : s.keys) {
      if (!used.count(k)) continue;
      const auto& [slot, offset, size] = k;
      const std::string span = "head.span[" + std::to_string(slot) + "]";
      refresh += "if (" + span + ") " + local_of(k) + " = vorda::mem::load_le<uint" + std::to_string(size * 8) +
                 "_t>(" + span + " + " + std::to_string(offset) + "); ";
    }
    if (!refresh.empty()) {
      refresh.pop_back();
      plan.refresh[a] = refresh;
    }
  }
}

}  // namespace

std::set<uint32_t> branch_targets(const Program& program, const Function& f) {
  std::set<uint32_t> targets;
  for (uint32_t a : f.code) {
    const Instruction in = sh4::decode(program.image.word(a));
    switch (in.kind) {
      case Kind::BT: case Kind::BF: case Kind::BT_S: case Kind::BF_S: case Kind::BRA:
        targets.insert(sh4::pc_relative_target(in, a));
        break;
      case Kind::JMP: case Kind::BRAF:
        for (uint32_t c : switch_cases(program, a)) targets.insert(c);
        break;
      default: break;
    }
  }
  return targets;
}

std::set<uint32_t> entered_addresses(const Program& program, const Function& f) {
  std::set<uint32_t> entered = branch_targets(program, f);
  entered.insert(f.resume_points.begin(), f.resume_points.end());
  return entered;
}

SpanPlan plan_spans(const Program& program, const Function& f, const std::set<uint32_t>& labels,
                    const std::function<FpMode(uint32_t)>& mode, const std::set<uint32_t>* skip) {
  Planner count(program, nullptr, nullptr, mode);
  walk(program, f, labels, count);
  // A register written in a delay slot is left out: its test would have to
  // stand inside the transfer.
  uint32_t in_slot = 0;
  for (uint32_t a : f.slots)
    if (program.image.contains(a, 2)) in_slot |= written_registers(sh4::decode(program.image.word(a)));
  // Owners one by one, each the register that saves the most tests: its
  // accesses that no owner before it takes, less its writes (a test each).
  std::vector<Owner> owners;
  std::vector<bool> taken(count.candidates.size());
  while (owners.size() < size_t(mem::kSpans)) {
    Owner best{16, 0, 0, false};
    int64_t best_gain = 1;
    for (unsigned r = 0; r < 16; ++r) {
      if (in_slot & (1u << r)) continue;
      Owner o{r, INT64_MAX, INT64_MIN, false};
      int64_t n = 0;
      for (size_t i = 0; i < taken.size(); ++i) {
        const Planner::Candidate& c = count.candidates[i];
        if (taken[i] || !(c.registers & (1u << r))) continue;
        ++n;
        o.low = std::min(o.low, c.from[r]);
        o.high = std::max(o.high, c.from[r] + int64_t(c.size));
        o.store |= c.store;
      }
      const int64_t gain = n - int64_t(count.writes[r]);
      if (gain > best_gain && o.high - o.low <= kMaxSpan) {
        best = o;
        best_gain = gain;
      }
    }
    if (best.reg == 16) break;
    owners.push_back(best);
    for (size_t i = 0; i < taken.size(); ++i)
      if (count.candidates[i].registers & (1u << best.reg)) taken[i] = true;
  }
  SpanPlan plan;
  if (owners.empty()) return plan;
  Planner planner(program, &plan, &owners, mode, skip);
  walk(program, f, labels, planner);
  plan.spans = int(owners.size());
  // From the start, in straight-line code, a span is used when an access
  // through it comes before a test of it after a write of its register.
  std::vector<int> used(owners.size(), -1);  // -1: not known
  for (uint32_t a = f.start; f.code.count(a) && !f.untranslatable.count(a) && (a == f.start || !labels.count(a));
       a += 2) {
    const Kind k = sh4::decode(program.image.word(a)).kind;
    if (sh4::has_delay_slot(k) || k == Kind::BT || k == Kind::BF) break;
    auto access = plan.accesses.find(a);
    if (access != plan.accesses.end() && !f.slots.count(a) && used[access->second.slot] < 0)
      used[access->second.slot] = 1;
    auto tests = plan.tests.find(a);
    for (size_t slot = 0; tests != plan.tests.end() && slot < owners.size(); ++slot)
      if (used[slot] < 0 && tests->second.find("head.span[" + std::to_string(slot) + "] = ") != std::string::npos)
        used[slot] = 0;
  }
  auto add = [](std::string& to, const std::string& test) { to += (to.empty() ? "" : " ") + test; };
  for (size_t slot = 0; slot < owners.size(); ++slot) {
    add(plan.entry, planner.span_test(slot));
    add(used[slot] ? plan.start : plan.resume, planner.span_test(slot));
  }
  // An access shortly after another through the same span in straight-line
  // code is left to the optimiser to carry that access's test over (the slow
  // path before it leaves the span null): the statements of the instructions
  // between may stand twice, once for each outcome, which the optimiser does
  // only where it pays. Sixteen instructions cover an -O0 statement's frame
  // accesses; further back gains nothing measurable.
  constexpr uint32_t kCarried = 16;  // instructions back
  for (auto& [a, access] : plan.accesses) {
    if (f.slots.count(a)) continue;
    for (uint32_t back = 1; back <= kCarried && !labels.count(a - 2 * (back - 1)); ++back) {
      const uint32_t b = a - 2 * back;
      if (!f.code.count(b) || f.slots.count(b) || f.untranslatable.count(b)) break;
      const Kind k = sh4::decode(program.image.word(b)).kind;
      if (sh4::has_delay_slot(k) || k == Kind::BT || k == Kind::BF) break;
      auto before = plan.accesses.find(b);
      if (before == plan.accesses.end()) continue;
      access.tested = before->second.slot == access.slot;
      if (access.tested) break;
    }
  }
  keep_values(program, f, owners, plan);
  return plan;
}

}  // namespace vorda::xlate
