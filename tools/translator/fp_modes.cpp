// The translation-time floating-point mode: PR and SZ followed along each
// function's control flow, the mode-preserving functions, and which
// functions get a PR = SZ = 0 variant.

#include <climits>

#include "tools/translator/flow.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

bool sz_dependent(Kind k) {
  switch (k) {
    case Kind::FMOV: case Kind::FMOV_LOAD: case Kind::FMOV_STORE: case Kind::FMOV_LOAD_INC:
    case Kind::FMOV_STORE_DEC: case Kind::FMOV_LOAD_R0: case Kind::FMOV_STORE_R0:
      return true;
    default:
      return false;
  }
}

bool pr_dependent(Kind k) {
  switch (k) {
    case Kind::FADD: case Kind::FSUB: case Kind::FMUL: case Kind::FDIV: case Kind::FCMP_EQ: case Kind::FCMP_GT:
    case Kind::FSQRT: case Kind::FLOAT: case Kind::FTRC:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr FpMode kUnreached = -2;

FpMode mode_of(uint32_t fpscr) {
  return FpMode(((fpscr & 0x00080000u) ? kModePr : 0) | ((fpscr & 0x00100000u) ? kModeSz : 0));
}

// The known registers before each instruction, cleared at resume points as
// the emitter clears them; a delay slot sees those of its transfer.
std::map<uint32_t, KnownValues> known_values(const Program& program, const Function& f) {
  std::map<uint32_t, KnownValues> out;
  KnownValues known;
  for (uint32_t a : f.code) {
    if (f.resume_points.count(a)) known.clear();
    out[a] = known;
    if (f.untranslatable.count(a)) continue;
    const Instruction in = sh4::decode(program.image.word(a));
    if (sh4::has_delay_slot(in.kind)) {
      out[a + 2] = known;
      continue;
    }
    if (in.kind == Kind::BT || in.kind == Kind::BF) continue;
    track(program, known, in, a);
  }
  return out;
}

// The absolute mode: unreached, unknown, or known.
struct Absolute {
  FpMode mode = kUnreached;
  bool reached() const { return mode != kUnreached; }
  bool merge(const Absolute& o) {
    if (o.mode == kUnreached || o.mode == mode) return false;
    mode = mode == kUnreached ? o.mode : kModeUnknown;
    return true;
  }
};

// The mode relative to the function's entry: an XOR mask of PR and SZ, or
// changed; with the stack depth and where the entry's FPSCR was saved.
struct Relative {
  static constexpr int kNone = INT_MIN;
  int mask = kUnreached;  // kUnreached, kModeUnknown (changed) or 0..3
  int sp = 0;             // R15 relative to its value at entry, or kNone
  int saved = kNone;      // stack offset holding the entry's FPSCR
  bool reached() const { return mask != kUnreached; }
  bool merge(const Relative& o) {
    if (o.mask == kUnreached) return false;
    if (mask == kUnreached) {
      *this = o;
      return true;
    }
    const Relative old = *this;
    if (mask != o.mask) mask = kModeUnknown;
    if (sp != o.sp) sp = kNone;
    if (saved != o.saved) saved = kNone;
    return old.mask != mask || old.sp != sp || old.saved != saved;
  }
};

// The change an instruction makes to R15 in bytes; `writes` when it sets R15
// some other way.
void stack_step(const Instruction& in, int& delta, bool& writes) {
  delta = 0;
  writes = false;
  switch (in.kind) {
    case Kind::MOV_B_STORE_DEC: delta = -1; break;
    case Kind::MOV_W_STORE_DEC: delta = -2; break;
    case Kind::MOV_L_STORE_DEC:
    case Kind::STC_L_SR: case Kind::STC_L_GBR: case Kind::STC_L_VBR: case Kind::STC_L_SSR: case Kind::STC_L_SPC:
    case Kind::STC_L_SGR: case Kind::STC_L_DBR: case Kind::STC_L_BANK: case Kind::STS_L_MACH: case Kind::STS_L_MACL:
    case Kind::STS_L_PR: case Kind::STS_L_FPUL: case Kind::STS_L_FPSCR:
      delta = -4;
      break;
    case Kind::ADD_IMM: delta = int(in.imm); break;
    case Kind::MOV_B_LOAD_INC: case Kind::MOV_W_LOAD_INC: case Kind::MOV_L_LOAD_INC:
      if (in.m != 15) break;
      if (in.n == 15) writes = true;
      delta = in.kind == Kind::MOV_B_LOAD_INC ? 1 : in.kind == Kind::MOV_W_LOAD_INC ? 2 : 4;
      return;
    case Kind::LDC_L_SR: case Kind::LDC_L_GBR: case Kind::LDC_L_VBR: case Kind::LDC_L_SSR: case Kind::LDC_L_SPC:
    case Kind::LDC_L_DBR: case Kind::LDC_L_BANK: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL: case Kind::LDS_L_PR:
    case Kind::LDS_L_FPUL: case Kind::LDS_L_FPSCR:
      if (in.m == 15) delta = 4;
      return;
    case Kind::FMOV_LOAD_INC:  // 4 or 8 bytes by SZ
      if (in.m == 15) writes = true;
      return;
    case Kind::FMOV_STORE_DEC:
      if (in.n == 15) writes = true;
      return;
    // Kinds that read Rn without writing it.
    case Kind::MOV_B_STORE: case Kind::MOV_W_STORE: case Kind::MOV_L_STORE: case Kind::MOV_L_STORE_DISP:
    case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0: case Kind::FMOV_STORE:
    case Kind::FMOV_STORE_R0: case Kind::CMP_EQ: case Kind::CMP_HS: case Kind::CMP_GE: case Kind::CMP_HI:
    case Kind::CMP_GT: case Kind::CMP_PZ: case Kind::CMP_PL: case Kind::CMP_STR: case Kind::TST: case Kind::TAS_B:
    case Kind::MOVCA_L: case Kind::PREF: case Kind::OCBI: case Kind::OCBP: case Kind::OCBWB: case Kind::DMULS_L:
    case Kind::DMULU_L: case Kind::MUL_L: case Kind::MULS_W: case Kind::MULU_W: case Kind::LDS_FPSCR:
    case Kind::LDS_FPUL: case Kind::LDS_PR: case Kind::LDS_MACH: case Kind::LDS_MACL: case Kind::LDC_GBR:
    case Kind::LDC_SR:
      return;
    default:
      if (sh4::has_delay_slot(in.kind) || in.kind == Kind::BT || in.kind == Kind::BF) return;
      writes = in.n == 15;
      return;
  }
  if (in.n != 15) delta = 0;
  return;
}

class Planner {
 public:
  explicit Planner(Program& program) : p_(program) {}

  void run() {
    for (const auto& [start, f] : p_.functions) known_[start] = known_values(p_, f);
    // Least fixpoint: a function is mode-preserving once its callees are;
    // functions in a cycle of calls stay not preserving. A function is judged
    // again only when one of the known targets it depends on became preserving.
    std::map<uint32_t, std::set<uint32_t>> dependents;
    std::set<uint32_t> work;
    for (const auto& [start, f] : p_.functions) work.insert(start);
    while (!work.empty()) {
      const uint32_t start = *work.begin();
      work.erase(work.begin());
      std::set<uint32_t> targets;
      const bool ok = judge(p_.functions.at(start), targets);
      for (uint32_t t : targets) dependents[t].insert(start);
      if (!ok) continue;
      p_.fp[start].preserving = true;
      for (uint32_t d : dependents[start])
        if (!preserving(d)) work.insert(d);
    }
    for (const auto& [start, f] : p_.functions)
      if (f.translated) plan(f);
  }

 private:
  bool preserving(uint32_t t) const {
    auto it = p_.fp.find(t);
    return p_.functions.count(t) && it != p_.fp.end() && it->second.preserving;
  }

  // Whether `f` is mode-preserving with the callees known so far; `targets`
  // receives the known call, tail-call and jump targets it depends on.
  bool judge(const Function& f, std::set<uint32_t>& targets) {
    bool ok = true;
    Flow<Relative> flow{p_, f, known_.at(f.start), {}, {}, {}, {}};
    flow.step = [](Relative& s, const Instruction& in, uint32_t, const KnownValues&) {
      if (in.kind == Kind::FSCHG && s.mask >= 0) s.mask ^= kModeSz;
      if (in.kind == Kind::STS_L_FPSCR && in.n == 15 && s.mask == 0 && s.sp != Relative::kNone) {
        s.sp -= 4;
        s.saved = s.sp;
        return;
      }
      if (in.kind == Kind::LDS_FPSCR) s.mask = kModeUnknown;
      if (in.kind == Kind::LDS_L_FPSCR)
        s.mask = in.m == 15 && s.sp != Relative::kNone && s.sp == s.saved ? 0 : kModeUnknown;
      int delta;
      bool writes;
      stack_step(in, delta, writes);
      if (writes) s.sp = Relative::kNone;
      else if (s.sp != Relative::kNone && delta) s.sp += delta;
      // A store over the saved word, or the stack popped past it, loses it.
      if (s.saved != Relative::kNone && (s.sp == Relative::kNone || s.sp > s.saved ||
                                         (delta < 0 && s.sp <= s.saved && s.saved < s.sp - delta)))
        s.saved = Relative::kNone;
    };
    flow.call = [&](Relative& s, bool target_known, uint32_t t) {
      if (target_known) targets.insert(t);
      if (target_known && !preserving(t) && s.mask != kUnreached) s.mask = kModeUnknown;
    };
    flow.exit = [&](const Relative& s, Exit how, bool target_known, uint32_t t) {
      if (how != Exit::kReturn && target_known) targets.insert(t);
      if (s.mask != 0) ok = false;
      else if (how != Exit::kReturn && target_known && !preserving(t)) ok = false;
    };
    Relative start;
    start.mask = 0;
    flow.run(start);
    return ok;
  }

  std::map<uint32_t, FpMode> modes(const Function& f, FpMode start, unsigned& tests, unsigned& fixed) {
    Flow<Absolute> flow{p_, f, known_.at(f.start), {}, {}, {}, {}};
    flow.step = [](Absolute& s, const Instruction& in, uint32_t, const KnownValues& kv) {
      uint32_t v = 0;
      if (in.kind == Kind::FSCHG && s.mode >= 0) s.mode ^= kModeSz;
      if (in.kind == Kind::LDS_FPSCR) s.mode = kv.get(in.m, v) ? mode_of(v) : kModeUnknown;
      if (in.kind == Kind::LDS_L_FPSCR) s.mode = kModeUnknown;
    };
    flow.call = [&](Absolute& s, bool target_known, uint32_t t) {
      if (target_known && !preserving(t) && s.reached()) s.mode = kModeUnknown;
    };
    flow.exit = [](const Absolute&, Exit, bool, uint32_t) {};
    Absolute s;
    s.mode = start;
    flow.run(s);
    std::map<uint32_t, FpMode> out;
    tests = fixed = 0;
    for (const auto& [a, st] : flow.at) {
      out[a] = st.reached() ? st.mode : kModeUnknown;
      if (!st.reached() || f.untranslatable.count(a) || !p_.image.contains(a, 2)) continue;
      const Kind k = sh4::decode(p_.image.word(a)).kind;
      if (!sz_dependent(k) && !pr_dependent(k)) continue;
      ++(st.mode == kModeUnknown ? tests : fixed);
    }
    return out;
  }

  void plan(const Function& f) {
    FpPlan& plan = p_.fp[f.start];
    unsigned fixed = 0;
    plan.body = modes(f, kModeUnknown, plan.body_tests, fixed);
    plan.variant = plan.body_tests > 0;
    if (!plan.variant) return;
    plan.pr0sz0 = modes(f, 0, plan.variant_tests, plan.variant_fixed);
    plan.forwarding = plan.variant_fixed == 0;
  }

  Program& p_;
  std::map<uint32_t, std::map<uint32_t, KnownValues>> known_;
};

}  // namespace

void plan_fp_modes(Program& program) { Planner(program).run(); }

}  // namespace vorda::xlate
