// Values followed through one function's own control flow, for discovery:
// the targets of its computed calls and jumps that its code alone decides.

#include <algorithm>

#include "tools/translator/flow.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

namespace {

constexpr unsigned kMaxValues = 4;  // more possible values than this: `many`, no candidate
constexpr size_t kMaxSlots = 32;

// One of at most kMaxValues values: constants, or addresses in the frame as
// offsets from R15 at the function's start. `count` 0: unknown. `partial`:
// the value on some paths only (others bring one the pass does not know), so
// a candidate but no address the frame's words can be followed through.
// `many`: more values than kMaxValues along the paths; it stays so.
struct Value {
  uint8_t count = 0;
  bool frame = false;
  bool partial = false;
  bool many = false;
  uint32_t v[kMaxValues] = {};

  static Value constant(uint32_t c) { return Value{1, false, false, false, {c}}; }
  static Value too_many() { return Value{0, false, false, true, {}}; }
  bool known() const { return count != 0; }
  bool frame_offset(uint32_t& offset) const {
    if (count != 1 || !frame || partial) return false;
    offset = v[0];
    return true;
  }
  bool operator==(const Value& o) const {
    return count == o.count && frame == o.frame && partial == o.partial && many == o.many &&
           std::equal(v, v + count, o.v);
  }
  // Adds c, keeping the values sorted and distinct; false when there are too many.
  bool insert(uint32_t c) {
    uint32_t* at = std::lower_bound(v, v + count, c);
    if (at != v + count && *at == c) return true;
    if (count == kMaxValues) return false;
    std::copy_backward(at, v + count, v + count + 1);
    *at = c;
    ++count;
    return true;
  }
  // Every value either may have: where one path brings a value the pass does
  // not know, or an address in the frame where the other brings a constant,
  // the rest is kept as partial.
  Value join(const Value& o) const {
    if (many || o.many) return too_many();
    if (!known() || !o.known() || frame != o.frame) {
      const Value* kept = !known() ? &o : !o.known() ? this : frame ? &o : this;
      Value out = *kept;
      out.partial = out.known();
      return out;
    }
    Value out = *this;
    out.partial = partial || o.partial;
    for (unsigned i = 0; i < o.count; ++i)
      if (!out.insert(o.v[i])) return too_many();
    return out;
  }
};

// Applies op to every pair of values, `b` constants; `a` may be frame
// addresses only when `frame_a` (the result is then one too).
template <class Op>
Value combine(const Value& a, const Value& b, bool frame_a, const Op& op) {
  if (a.many || b.many) return Value::too_many();
  if (!a.known() || !b.known() || b.frame) return {};
  if (a.frame && !frame_a) return {};
  Value out;
  out.frame = a.frame;
  out.partial = a.partial || b.partial;
  for (unsigned i = 0; i < a.count; ++i)
    for (unsigned j = 0; j < b.count; ++j)
      if (!out.insert(op(a.v[i], b.v[j]))) return Value::too_many();
  return out;
}

struct Values {
  bool reached = false;
  bool escaped = false;  // the frame's address may be held where no store to it is seen
  Value reg[16];
  std::vector<std::pair<uint32_t, Value>> slots;  // 4-byte frame words by offset, sorted

  bool merge(const Values& o) {
    if (!o.reached) return false;
    if (!reached) {
      *this = o;
      return true;
    }
    bool changed = false;
    for (unsigned r = 0; r < 16; ++r) {
      const Value j = reg[r].join(o.reg[r]);
      changed |= !(j == reg[r]);
      reg[r] = j;
    }
    if (o.escaped && !escaped) escaped = changed = true;
    std::vector<std::pair<uint32_t, Value>> kept;
    for (const auto& [offset, value] : slots) {
      auto it = std::lower_bound(o.slots.begin(), o.slots.end(), std::pair{offset, Value{}},
                                 [](const auto& x, const auto& y) { return x.first < y.first; });
      if (it == o.slots.end() || it->first != offset) continue;
      const Value j = value.join(it->second);
      if (j.known()) kept.emplace_back(offset, j);
    }
    changed |= kept.size() != slots.size() ||
               !std::equal(kept.begin(), kept.end(), slots.begin(), [](const auto& x, const auto& y) {
                 return x.first == y.first && x.second == y.second;
               });
    slots = std::move(kept);
    return changed;
  }

  // Frame words overlapping [offset, offset + size) are no longer known.
  void forget(uint32_t offset, uint32_t size) {
    const int64_t lo = int32_t(offset), hi = lo + size;
    std::erase_if(slots, [&](const auto& s) { return int32_t(s.first) < hi && lo < int64_t(int32_t(s.first)) + 4; });
  }
  void store(uint32_t offset, uint32_t size, const Value& value) {
    forget(offset, size);
    // Only the function's own frame, below R15 at its start: what lies above is its caller's.
    if (size != 4 || !value.known() || int32_t(offset) >= 0 || slots.size() >= kMaxSlots) return leak(value);
    slots.emplace_back(offset, value);
    std::sort(slots.begin(), slots.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  Value load(uint32_t offset) const {
    for (const auto& [at, value] : slots)
      if (at == offset) return value;
    return {};
  }
  // A store or a call that may reach memory the pass does not follow.
  void unknown_store() {
    if (escaped) slots.clear();
  }
  // A frame address leaving what the pass follows.
  void leak(const Value& v) {
    if (v.known() && v.frame) escaped = true;
  }
  void set(unsigned r, const Value& v) {
    reg[r] = v;
    // Words below the stack pointer are free for interrupt handlers.
    uint32_t sp = 0;
    if (r == 15 && v.frame_offset(sp)) std::erase_if(slots, [&](const auto& s) { return int32_t(s.first - sp) < 0; });
  }
};

// The address and size of a 4-byte or smaller load or store, the register it
// moves to or from, and how it changes its base (pre-decrement or post-increment).
struct Access {
  bool load = false;
  uint32_t size = 0;     // 0: no memory access the pass follows
  Value address;
  unsigned data = 0;     // the register loaded, or whose value is stored
  int base = -1;         // register changed by `step` bytes, or -1
  int32_t step = 0;
};

Value plus(const Value& a, uint32_t c) {
  return combine(a, Value::constant(c), true, [](uint32_t x, uint32_t y) { return x + y; });
}

Access access(const Values& s, const Instruction& in) {
  Access x;
  const unsigned n = in.n, m = in.m;
  const uint32_t imm = uint32_t(in.imm);
  auto at = [&](bool load, uint32_t size, unsigned base, uint32_t offset, unsigned data) {
    x.load = load, x.size = size, x.data = data;
    x.address = plus(s.reg[base], offset);
  };
  auto indexed = [&](bool load, uint32_t size, unsigned base, unsigned data) {
    x.load = load, x.size = size, x.data = data;
    x.address = combine(s.reg[base], s.reg[0], true, [](uint32_t a, uint32_t b) { return a + b; });
    if (!x.address.known()) x.address = combine(s.reg[0], s.reg[base], true, [](uint32_t a, uint32_t b) { return a + b; });
  };
  switch (in.kind) {
    case Kind::MOV_B_LOAD: at(true, 1, m, 0, n); break;
    case Kind::MOV_W_LOAD: at(true, 2, m, 0, n); break;
    case Kind::MOV_L_LOAD: at(true, 4, m, 0, n); break;
    case Kind::MOV_B_LOAD_INC: at(true, 1, m, 0, n), x.base = m, x.step = 1; break;
    case Kind::MOV_W_LOAD_INC: at(true, 2, m, 0, n), x.base = m, x.step = 2; break;
    case Kind::MOV_L_LOAD_INC: at(true, 4, m, 0, n), x.base = m, x.step = 4; break;
    case Kind::MOV_L_LOAD_DISP: at(true, 4, m, imm * 4, n); break;
    case Kind::MOV_B_LOAD_R0: indexed(true, 1, m, n); break;
    case Kind::MOV_W_LOAD_R0: indexed(true, 2, m, n); break;
    case Kind::MOV_L_LOAD_R0: indexed(true, 4, m, n); break;
    case Kind::MOV_B_STORE: at(false, 1, n, 0, m); break;
    case Kind::MOV_W_STORE: at(false, 2, n, 0, m); break;
    case Kind::MOV_L_STORE: at(false, 4, n, 0, m); break;
    case Kind::MOV_B_STORE_DEC: at(false, 1, n, uint32_t(-1), m), x.base = n, x.step = -1; break;
    case Kind::MOV_W_STORE_DEC: at(false, 2, n, uint32_t(-2), m), x.base = n, x.step = -2; break;
    case Kind::MOV_L_STORE_DEC: at(false, 4, n, uint32_t(-4), m), x.base = n, x.step = -4; break;
    case Kind::MOV_L_STORE_DISP: at(false, 4, n, imm * 4, m); break;
    case Kind::MOV_B_STORE_DISP: at(false, 1, m, imm, 0); break;
    case Kind::MOV_W_STORE_DISP: at(false, 2, m, imm * 2, 0); break;
    case Kind::MOV_B_STORE_R0: indexed(false, 1, n, m); break;
    case Kind::MOV_W_STORE_R0: indexed(false, 2, n, m); break;
    case Kind::MOV_L_STORE_R0: indexed(false, 4, n, m); break;
    // Pushes and pops of system registers: the data register is none of the general ones.
    case Kind::STC_L_SR: case Kind::STC_L_GBR: case Kind::STC_L_VBR: case Kind::STC_L_SSR: case Kind::STC_L_SPC:
    case Kind::STC_L_SGR: case Kind::STC_L_DBR: case Kind::STC_L_BANK: case Kind::STS_L_MACH:
    case Kind::STS_L_MACL: case Kind::STS_L_PR: case Kind::STS_L_FPUL: case Kind::STS_L_FPSCR:
      at(false, 4, n, uint32_t(-4), 16), x.base = n, x.step = -4;
      break;
    case Kind::LDC_L_GBR: case Kind::LDC_L_VBR: case Kind::LDC_L_SSR: case Kind::LDC_L_SPC: case Kind::LDC_L_DBR:
    case Kind::LDC_L_BANK: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL: case Kind::LDS_L_PR:
    case Kind::LDS_L_FPUL: case Kind::LDS_L_FPSCR:
      at(true, 4, m, 0, 16), x.base = m, x.step = 4;
      break;
    default: break;
  }
  return x;
}

// Whether an instruction stores to memory in a form `access` does not follow.
bool other_store(Kind k) {
  switch (k) {
    case Kind::MOV_B_STORE_GBR: case Kind::MOV_W_STORE_GBR: case Kind::MOV_L_STORE_GBR: case Kind::MOVCA_L:
    case Kind::TAS_B: case Kind::AND_B_GBR: case Kind::OR_B_GBR: case Kind::XOR_B_GBR: case Kind::FMOV_STORE:
    case Kind::FMOV_STORE_DEC: case Kind::FMOV_STORE_R0:
      return true;
    default:
      return false;
  }
}

void step(const Program& program, Values& s, const Instruction& in, uint32_t address) {
  const unsigned n = in.n, m = in.m;
  auto add = [](uint32_t a, uint32_t b) { return a + b; };
  auto shift = [&](int by) {
    s.leak(s.reg[n]);
    s.set(n, combine(s.reg[n], Value::constant(0), false, [by](uint32_t a, uint32_t) { return by > 0 ? a << by : a >> -by; }));
  };
  switch (in.kind) {
    case Kind::MOVA: s.set(0, Value::constant(sh4::pc_relative_target(in, address))); return;
    case Kind::MOV_L_PC: case Kind::MOV_W_PC: {
      const uint32_t at = sh4::pc_relative_target(in, address);
      const bool l = in.kind == Kind::MOV_L_PC;
      if (!foldable(program, at, l ? 4 : 2)) return s.set(n, {});
      return s.set(n, Value::constant(l ? program.image.dword(at) : uint32_t(int32_t(int16_t(program.image.word(at))))));
    }
    case Kind::MOV_IMM: return s.set(n, Value::constant(uint32_t(in.imm)));
    case Kind::MOV: return s.set(n, s.reg[m]);
    case Kind::ADD_IMM: return s.set(n, plus(s.reg[n], uint32_t(in.imm)));
    case Kind::ADD: {
      Value v = combine(s.reg[n], s.reg[m], true, add);
      if (!v.known()) v = combine(s.reg[m], s.reg[n], true, add);
      if (!v.known()) s.leak(s.reg[n]), s.leak(s.reg[m]);
      return s.set(n, v);
    }
    case Kind::SUB: {
      Value v;
      if (s.reg[n].frame && s.reg[m].frame) {  // the distance between two frame addresses
        Value a = s.reg[n], b = s.reg[m];
        a.frame = b.frame = false;
        v = combine(a, b, false, [](uint32_t x, uint32_t y) { return x - y; });
      } else {
        v = combine(s.reg[n], s.reg[m], true, [](uint32_t x, uint32_t y) { return x - y; });
        if (!v.known()) s.leak(s.reg[n]), s.leak(s.reg[m]);
      }
      return s.set(n, v);
    }
    case Kind::SHLL: return shift(1);
    case Kind::SHLL2: return shift(2);
    case Kind::SHLL8: return shift(8);
    case Kind::SHLL16: return shift(16);
    case Kind::SHLR: return shift(-1);
    case Kind::SHLR2: return shift(-2);
    case Kind::SHLR8: return shift(-8);
    case Kind::SHLR16: return shift(-16);
    case Kind::AND: case Kind::OR: {
      const bool is_and = in.kind == Kind::AND;
      s.leak(s.reg[n]), s.leak(s.reg[m]);
      return s.set(n, combine(s.reg[n], s.reg[m], false, [is_and](uint32_t x, uint32_t y) { return is_and ? x & y : x | y; }));
    }
    case Kind::AND_IMM: case Kind::OR_IMM: {
      const bool is_and = in.kind == Kind::AND_IMM;
      s.leak(s.reg[0]);
      return s.set(0, combine(s.reg[0], Value::constant(uint32_t(in.imm)), false,
                              [is_and](uint32_t x, uint32_t y) { return is_and ? x & y : x | y; }));
    }
    default: break;
  }
  const Access x = access(s, in);
  if (x.size) {
    uint32_t offset = 0;
    const bool in_frame = x.address.frame_offset(offset);
    if (x.load) {
      if (x.data < 16) s.set(x.data, in_frame && x.size == 4 ? s.load(offset) : Value{});
    } else {
      const Value value = x.data < 16 ? s.reg[x.data] : Value{};
      if (in_frame) {
        s.store(offset, x.size, value);
      } else {
        s.leak(value);
        if (x.address.frame)
          for (unsigned i = 0; i < x.address.count; ++i) s.forget(x.address.v[i], x.size);
        if (!x.address.known() || x.address.partial) s.unknown_store();
      }
    }
    if (x.base >= 0 && !(x.load && unsigned(x.base) == x.data)) s.set(x.base, plus(s.reg[x.base], uint32_t(x.step)));
    return;
  }
  if (other_store(in.kind)) {
    // FMOV, MOVCA and TAS may store into the frame at an offset not followed.
    const bool frame = in.kind != Kind::FMOV_STORE_R0 ? s.reg[n].frame : s.reg[n].frame || s.reg[0].frame;
    if (frame) s.slots.clear();
    else s.unknown_store();
  }
  if (in.kind == Kind::LDC_GBR) s.leak(s.reg[m]);
  const uint32_t written = written_registers(in);
  if (written == 0xFFFF) {  // SR writes and TRAPA: nothing is known after them
    for (unsigned r = 0; r < 16; ++r) s.set(r, {});
    s.unknown_store();
    return;
  }
  for (unsigned r = 0; r < 16; ++r)
    if (written & (1u << r)) {
      s.leak(s.reg[r]), s.leak(s.reg[m]);
      s.set(r, {});
    }
}

// A call leaves R8-R15 as they were (the calling convention) and the frame's
// words unless the callee may know where they are.
void call(Values& s) {
  for (unsigned r = 0; r < 8; ++r) {
    s.leak(s.reg[r]);
    s.reg[r] = {};
  }
  s.unknown_store();
}

// Whether the register of every computed transfer is known within its block
// (the targets discovery has taken already): the flow can tell no more.
bool known_in_blocks(const Program& program, const Function& f, const std::vector<uint32_t>& transfers) {
  KnownValues known;
  uint32_t next = f.start;
  auto transfer = transfers.begin();
  for (uint32_t a : f.code) {
    if (a != next || f.resume_points.count(a)) known.clear();
    next = a + 2;
    const Instruction in = sh4::decode(program.image.word(a));
    uint32_t v = 0;
    if (transfer != transfers.end() && *transfer == a) {
      if (!known.get(in.m, v)) return false;
      ++transfer;
    }
    track(program, known, in, a);
  }
  return true;
}

}  // namespace

std::map<uint32_t, std::vector<uint32_t>> flow_targets(const Program& program, const Function& f) {
  std::map<uint32_t, std::vector<uint32_t>> out;
  auto computed = [](Kind k) {
    return k == Kind::JMP || k == Kind::JSR || k == Kind::BRAF || k == Kind::BSRF || k == Kind::LDS_PR;
  };
  std::vector<uint32_t> transfers;
  for (uint32_t a : f.code)
    if (!f.untranslatable.count(a) && computed(sh4::decode(program.image.word(a)).kind)) transfers.push_back(a);
  if (transfers.empty() || known_in_blocks(program, f, transfers)) return out;
  static const std::map<uint32_t, KnownValues> none;
  Flow<Values> flow{program, f, none, {}, {}, {}, {}};
  flow.step = [&program](Values& s, const Instruction& in, uint32_t a, const KnownValues&) {
    step(program, s, in, a);
  };
  flow.call = [](Values& s, bool, uint32_t) { call(s); };
  Values start;
  start.reached = true;
  start.reg[15].count = 1;
  start.reg[15].frame = true;
  flow.run(start);
  for (uint32_t a : transfers) {
    const Instruction in = sh4::decode(program.image.word(a));
    const bool relative = in.kind == Kind::BRAF || in.kind == Kind::BSRF;
    auto it = flow.at.find(a);
    std::vector<uint32_t>& targets = out[a];
    if (it == flow.at.end() || !it->second.reached) continue;
    const Value& v = it->second.reg[in.m];
    if (!v.known() || v.frame) continue;
    for (unsigned i = 0; i < v.count; ++i) targets.push_back(v.v[i] + (relative ? a + 4 : 0));
  }
  return out;
}

}  // namespace vorda::xlate
