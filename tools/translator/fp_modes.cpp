// The translation-time floating-point mode: PR and SZ followed along each
// function's control flow, the mode-preserving functions, and which
// functions get a PR = SZ = 0 variant.

#include <array>
#include <climits>
#include <cstdio>

#include "tools/translator/flow.hpp"
#include "tools/translator/parallel.hpp"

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

constexpr uint32_t kFpscrPr = 0x00080000u, kFpscrSz = 0x00100000u;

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

// What is known of one FPSCR mode bit, in FPSCR or in a register that came
// from it: nothing, a constant, or the function entry's bit, kept or inverted.
enum class Bit : uint8_t { kAny, kZero, kOne, kEntry, kNotEntry };

Bit invert(Bit b) {
  switch (b) {
    case Bit::kZero: return Bit::kOne;
    case Bit::kOne: return Bit::kZero;
    case Bit::kEntry: return Bit::kNotEntry;
    case Bit::kNotEntry: return Bit::kEntry;
    default: return Bit::kAny;
  }
}
Bit bit_and(Bit a, Bit b) {
  if (a == Bit::kZero || b == Bit::kZero) return Bit::kZero;
  if (a == Bit::kOne) return b;
  if (b == Bit::kOne) return a;
  return a == b ? a : Bit::kAny;
}
Bit bit_or(Bit a, Bit b) {
  if (a == Bit::kOne || b == Bit::kOne) return Bit::kOne;
  if (a == Bit::kZero) return b;
  if (b == Bit::kZero) return a;
  return a == b ? a : Bit::kAny;
}
Bit bit_xor(Bit a, Bit b) {
  if (a == Bit::kZero) return b;
  if (b == Bit::kZero) return a;
  if (a == Bit::kOne) return invert(b);
  if (b == Bit::kOne) return invert(a);
  if (a == Bit::kAny || b == Bit::kAny) return Bit::kAny;
  return a == b ? Bit::kZero : Bit::kOne;
}

// PR and SZ as far as they are known.
struct ModeBits {
  Bit pr = Bit::kAny, sz = Bit::kAny;
  bool operator==(const ModeBits&) const = default;
  bool merge(const ModeBits& o) {
    const ModeBits old = *this;
    if (pr != o.pr) pr = Bit::kAny;
    if (sz != o.sz) sz = Bit::kAny;
    return old != *this;
  }
};

ModeBits bits_of(uint32_t v) {
  return {(v & kFpscrPr) ? Bit::kOne : Bit::kZero, (v & kFpscrSz) ? Bit::kOne : Bit::kZero};
}

// The mode bits each general register holds when it was read from FPSCR
// (STS) and then moved, or combined by AND, OR or XOR with constants, so a
// following LDS sets a known mode. Followed along the flow as the mode is;
// a call forgets them.
struct FpscrCopies {
  std::array<ModeBits, 16> reg{};
  bool merge(const FpscrCopies& o) {
    bool changed = false;
    for (unsigned r = 0; r < 16; ++r) changed |= reg[r].merge(o.reg[r]);
    return changed;
  }
  void clear() { reg.fill(ModeBits{}); }
  ModeBits value(unsigned r, const KnownValues& kv) const {
    uint32_t v = 0;
    return kv.get(r, v) ? bits_of(v) : reg[r];
  }
  // `fpscr` is the mode before `in`.
  void step(const Instruction& in, const KnownValues& kv, ModeBits fpscr) {
    const unsigned n = in.n, m = in.m;
    auto combine = [&](Bit (*op)(Bit, Bit)) {
      const ModeBits a = value(n, kv), b = value(m, kv);
      reg[n] = {op(a.pr, b.pr), op(a.sz, b.sz)};
    };
    switch (in.kind) {
      case Kind::STS_FPSCR: reg[n] = fpscr; return;
      case Kind::MOV: reg[n] = value(m, kv); return;
      case Kind::AND: combine(bit_and); return;
      case Kind::OR: combine(bit_or); return;
      case Kind::XOR: combine(bit_xor); return;
      case Kind::AND_IMM: reg[0] = bits_of(0); return;  // an 8-bit mask clears both
      case Kind::OR_IMM: case Kind::XOR_IMM: reg[0] = value(0, kv); return;
      default: {
        const uint32_t written = written_registers(in);
        for (unsigned r = 0; r < 16; ++r)
          if (written & (1u << r)) reg[r] = ModeBits{};
      }
    }
  }
};

// The absolute mode: unreached, or PR and SZ as far as known.
struct Absolute {
  bool reached_ = false;
  ModeBits mode;
  FpscrCopies copies;
  bool reached() const { return reached_; }
  bool merge(const Absolute& o) {
    if (!o.reached_) return false;
    if (!reached_) {
      *this = o;
      return true;
    }
    const bool changed = mode.merge(o.mode);
    return copies.merge(o.copies) || changed;
  }
};

// The mode an instruction of kind `k` is translated in: the bit it depends
// on, or kModeUnknown when that bit is not known.
FpMode mode_for(Kind k, const ModeBits& b) {
  auto known = [](Bit x) { return x == Bit::kZero || x == Bit::kOne; };
  const bool pr = b.pr == Bit::kOne, sz = b.sz == Bit::kOne;
  if (sz_dependent(k) ? !known(b.sz) : pr_dependent(k) ? !known(b.pr) : !known(b.pr) || !known(b.sz))
    return kModeUnknown;
  return FpMode((pr ? kModePr : 0) | (sz ? kModeSz : 0));
}

// The mode relative to the function's entry: an XOR mask of PR and SZ, or
// changed; with the stack depth and where the entry's FPSCR was saved.
struct Relative {
  static constexpr int kNone = INT_MIN;
  int mask = kUnreached;  // kUnreached, kModeUnknown (changed) or 0..3
  int sp = 0;             // R15 relative to its value at entry, or kNone
  int saved = kNone;      // stack offset holding the entry's FPSCR
  FpscrCopies copies;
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
    const bool copies_changed = copies.merge(o.copies);
    return old.mask != mask || old.sp != sp || old.saved != saved || copies_changed;
  }
  ModeBits bits() const {
    if (mask < 0) return {};
    return {(mask & kModePr) ? Bit::kNotEntry : Bit::kEntry, (mask & kModeSz) ? Bit::kNotEntry : Bit::kEntry};
  }
};

// The mask relative to the entry's mode that `b` sets, or kModeUnknown.
int mask_of(const ModeBits& b) {
  auto rel = [](Bit x) { return x == Bit::kEntry ? 0 : x == Bit::kNotEntry ? 1 : -1; };
  const int pr = rel(b.pr), sz = rel(b.sz);
  return pr < 0 || sz < 0 ? kModeUnknown : (pr ? kModePr : 0) | (sz ? kModeSz : 0);
}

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
    std::vector<const Function*> functions, translated;
    for (const auto& [start, f] : p_.functions) {
      functions.push_back(&f);
      if (f.translated) translated.push_back(&f);
    }
    std::vector<std::map<uint32_t, KnownValues>> known(functions.size());
    for_each_item(functions.size(), [&](size_t i) { known[i] = known_values(p_, *functions[i]); });
    for (size_t i = 0; i < functions.size(); ++i) known_.emplace_hint(known_.end(), functions[i]->start, std::move(known[i]));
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
    FpMode usual;
    const std::map<uint32_t, FpMode> entry = entry_modes(translated, usual);
    // Each function's plan is made apart from the others' and stored after.
    std::vector<FpPlan> plans(translated.size());
    for (size_t i = 0; i < translated.size(); ++i) {
      auto it = p_.fp.find(translated[i]->start);
      if (it != p_.fp.end()) plans[i] = it->second;
    }
    for_each_item(translated.size(), [&](size_t i) {
      auto e = entry.find(translated[i]->start);
      plan(*translated[i], e == entry.end() ? FpMode(0) : e->second, plans[i]);
    });
    for (size_t i = 0; i < translated.size(); ++i) p_.fp[translated[i]->start] = std::move(plans[i]);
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
    flow.step = [](Relative& s, const Instruction& in, uint32_t, const KnownValues& kv) {
      const ModeBits loaded = s.copies.value(in.m, kv);  // what an LDS sets
      s.copies.step(in, kv, s.bits());
      if (in.kind == Kind::FSCHG && s.mask >= 0) s.mask ^= kModeSz;
      if (in.kind == Kind::STS_L_FPSCR && in.n == 15 && s.mask == 0 && s.sp != Relative::kNone) {
        s.sp -= 4;
        s.saved = s.sp;
        return;
      }
      if (in.kind == Kind::LDS_FPSCR) s.mask = mask_of(loaded);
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
      s.copies.clear();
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

  // `calls`, when given, receives the mode each known call or tail call of a
  // translated function passes on (by the address of its last instruction).
  using Calls = std::map<uint32_t, std::pair<uint32_t, FpMode>>;
  std::map<uint32_t, FpMode> modes(const Function& f, FpMode start, unsigned& tests, unsigned& fixed,
                                   Calls* calls = nullptr) const {
    Flow<Absolute> flow{p_, f, known_.at(f.start), {}, {}, {}, {}};
    uint32_t last = 0;
    auto passes = [&](const Absolute& s, bool target_known, uint32_t t) {
      if (!calls || !target_known || !p_.functions.count(t)) return;
      const FpMode m = mode_for(Kind::NOP, s.mode);  // both bits, or unknown
      if (m != kModeUnknown) (*calls)[last] = {t, m};
      else calls->erase(last);
    };
    flow.step = [&last](Absolute& s, const Instruction& in, uint32_t a, const KnownValues& kv) {
      last = a;
      const ModeBits loaded = s.copies.value(in.m, kv);
      s.copies.step(in, kv, s.mode);
      if (in.kind == Kind::FSCHG) s.mode.sz = invert(s.mode.sz);
      if (in.kind == Kind::LDS_FPSCR) s.mode = loaded;
      if (in.kind == Kind::LDS_L_FPSCR) s.mode = ModeBits{};
    };
    flow.call = [&](Absolute& s, bool target_known, uint32_t t) {
      passes(s, target_known, t);
      s.copies.clear();
      if (target_known && !preserving(t)) s.mode = ModeBits{};
    };
    flow.exit = [&](const Absolute& s, Exit how, bool target_known, uint32_t t) {
      if (how != Exit::kReturn) passes(s, target_known, t);
    };
    Absolute s;
    s.reached_ = true;
    if (start != kModeUnknown) s.mode = bits_of(((start & kModePr) ? kFpscrPr : 0) | ((start & kModeSz) ? kFpscrSz : 0));
    flow.run(s);
    std::map<uint32_t, FpMode> out;
    tests = fixed = 0;
    for (const auto& [a, st] : flow.at) {
      if (!st.reached() || f.untranslatable.count(a) || !p_.image.contains(a, 2)) {
        out[a] = kModeUnknown;
        continue;
      }
      const Kind k = sh4::decode(p_.image.word(a)).kind;
      out[a] = mode_for(k, st.mode);
      if (!sz_dependent(k) && !pr_dependent(k)) continue;
      ++(out[a] == kModeUnknown ? tests : fixed);
    }
    return out;
  }

  // The entry mode of each function's variant: the mode most of its known
  // callers call it in, as they run in theirs (their variants' modes, from
  // the program's entry and the constant FPSCR loads on); where none is
  // known, the mode most known calls of the program pass (C built for the
  // double-precision default mode is called with PR set), else PR = SZ = 0.
  // A few rounds, as each round's modes give the next its callers' modes; a
  // wrong guess only costs speed, as the entry tests the mode.
  std::map<uint32_t, FpMode> entry_modes(const std::vector<const Function*>& translated, FpMode& usual) const {
    std::map<uint32_t, FpMode> guess;
    usual = 0;
    for (int round = 0; round < 3; ++round) {
      std::map<uint32_t, std::array<unsigned, 4>> votes;
      std::array<unsigned, 4> all{};
      // Every function's calls in this round follow the last round's guess alone.
      std::vector<Calls> calls(translated.size());
      for_each_item(translated.size(), [&](size_t i) {
        auto g = guess.find(translated[i]->start);
        unsigned tests, fixed;
        modes(*translated[i], g == guess.end() ? kModeUnknown : g->second, tests, fixed, &calls[i]);
      });
      for (const Calls& of_one : calls)
        for (const auto& [at, call] : of_one) ++votes[call.first][call.second], ++all[call.second];
      auto most = [](const std::array<unsigned, 4>& v) {
        FpMode best = 0;
        for (FpMode m = 1; m < 4; ++m)
          if (v[m] > v[best]) best = m;
        return best;
      };
      const FpMode next_usual = most(all);
      std::map<uint32_t, FpMode> next;
      for (const auto& [start, f] : p_.functions) {
        auto v = votes.find(start);
        const FpMode m = v == votes.end() ? next_usual : most(v->second);
        if (f.translated && m != 0) next[start] = m;
      }
      if (next == guess && next_usual == usual) break;
      guess = std::move(next);
      usual = next_usual;
    }
    return guess;
  }

  void plan(const Function& f, FpMode entry, FpPlan& plan) const {
    unsigned fixed = 0;
    plan.body = modes(f, kModeUnknown, plan.body_tests, fixed);
    plan.variant = plan.body_tests > 0;
    if (!plan.variant) return;
    plan.variant_mode = entry;
    plan.pr0sz0 = modes(f, entry, plan.variant_tests, plan.variant_fixed);
    plan.forwarding = plan.variant_fixed == 0;
  }

  Program& p_;
  std::map<uint32_t, std::map<uint32_t, KnownValues>> known_;
};

}  // namespace

void plan_fp_modes(Program& program) { Planner(program).run(); }

std::string variant_suffix(const FpPlan& plan) {
  return std::string("_pr") + ((plan.variant_mode & kModePr) ? "1" : "0") + "sz" +
         ((plan.variant_mode & kModeSz) ? "1" : "0");
}

std::string variant_bypass(const FpPlan& plan) {
  if (plan.variant_mode == 0) return "ctx.fpscr & 0x00180000u";
  char mode[16];
  std::snprintf(mode, sizeof mode, "0x%08xu", ((plan.variant_mode & kModePr) ? kFpscrPr : 0u) |
                                                   ((plan.variant_mode & kModeSz) ? kFpscrSz : 0u));
  return std::string("(ctx.fpscr & 0x00180000u) != ") + mode;
}

}  // namespace vorda::xlate
