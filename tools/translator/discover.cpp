#include <algorithm>
#include <stdexcept>

#include "sh4/runtime.hpp"
#include "tools/translator/flow.hpp"
#include "tools/translator/parallel.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

void Image::add(uint32_t address, const std::vector<uint8_t>& bytes, bool executable) {
  if (bytes.empty()) return;
  if (uint64_t(address) + bytes.size() > 0x100000000ull)
    throw std::runtime_error("segment at " + sh4::hex32(address) + " runs past the 32-bit address space");
  for (const Range& r : ranges_)
    if (address < r.address + r.bytes.size() && r.address < address + bytes.size())
      throw std::runtime_error("segments overlap at " + sh4::hex32(address));
  ranges_.push_back(Range{address, bytes, executable});
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.address < b.address; });
}

const Image::Range* Image::find(uint32_t address) const {
  for (const Range& r : ranges_)
    if (address >= r.address && address - r.address < r.bytes.size()) return &r;
  return nullptr;
}

bool Image::contains(uint32_t address, uint32_t size) const {
  const Range* r = find(address);
  return r && uint64_t(address - r->address) + size <= r->bytes.size();
}

bool Image::executable(uint32_t address) const {
  const Range* r = find(address);
  return r && r->executable;
}

uint16_t Image::word(uint32_t address) const {
  const Range* r = find(address);
  const uint8_t* p = r->bytes.data() + (address - r->address);
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Image::dword(uint32_t address) const { return word(address) | (uint32_t(word(address + 2)) << 16); }

std::vector<std::pair<uint32_t, uint32_t>> Image::ranges() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Range& r : ranges_) out.emplace_back(r.address, uint32_t(r.address + r.bytes.size()));
  return out;
}

std::vector<uint32_t> Image::aligned_dwords() const {
  std::vector<uint32_t> out;
  for (const auto& [first, last] : ranges())
    for (uint32_t a = (first + 3) & ~3u; a + 4 <= last && a + 4 > a; a += 4) out.push_back(dword(a));
  return out;
}

uint32_t Image::end_of_range(uint32_t address) const {
  const Range* r = find(address);
  return r ? uint32_t(r->address + r->bytes.size()) : address;
}

bool KnownValues::get(unsigned reg, uint32_t& value) const {
  if (!(known_ & (1u << reg))) return false;
  value = value_[reg];
  return true;
}

void KnownValues::set(unsigned reg, uint32_t value) {
  known_ |= 1u << reg;
  value_[reg] = value;
}

const std::set<uint32_t>& switch_cases(const Program& program, uint32_t jump) {
  static const std::set<uint32_t> none;
  auto it = program.switch_cases.find(jump);
  return it == program.switch_cases.end() ? none : it->second;
}

bool foldable(const Program& program, uint32_t address, uint32_t size) {
  if (!program.image.contains(address, size)) return false;
  for (uint32_t i = 0; i < size; ++i)
    if (program.written_literals.count(address + i)) return false;
  return true;
}

namespace {

}  // namespace

uint32_t written_registers(const Instruction& in) {
  const uint32_t n = 1u << in.n, m = 1u << in.m, r0 = 1u;
  switch (in.kind) {
    // No general register.
    case Kind::MOV_B_STORE: case Kind::MOV_W_STORE: case Kind::MOV_L_STORE:
    case Kind::MOV_L_STORE_DISP: case Kind::MOV_B_STORE_DISP: case Kind::MOV_W_STORE_DISP:
    case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0:
    case Kind::MOV_B_STORE_GBR: case Kind::MOV_W_STORE_GBR: case Kind::MOV_L_STORE_GBR:
    case Kind::CMP_EQ_IMM: case Kind::CMP_EQ: case Kind::CMP_HS: case Kind::CMP_GE: case Kind::CMP_HI:
    case Kind::CMP_GT: case Kind::CMP_PZ: case Kind::CMP_PL: case Kind::CMP_STR: case Kind::DIV0S: case Kind::DIV0U:
    case Kind::TST: case Kind::TST_IMM: case Kind::TST_B_GBR: case Kind::NOP: case Kind::CLRT:
    case Kind::SETT: case Kind::CLRS: case Kind::SETS: case Kind::CLRMAC: case Kind::PREF: case Kind::OCBI:
    case Kind::OCBP: case Kind::OCBWB: case Kind::MOVCA_L: case Kind::TAS_B: case Kind::AND_B_GBR:
    case Kind::OR_B_GBR: case Kind::XOR_B_GBR: case Kind::LDS_PR: case Kind::LDS_MACH: case Kind::LDS_MACL:
    case Kind::LDC_GBR: case Kind::LDC_VBR: case Kind::LDC_SSR: case Kind::LDC_SPC: case Kind::LDC_DBR:
    case Kind::LDC_BANK: case Kind::LDS_FPUL: case Kind::LDS_FPSCR: case Kind::FMOV_STORE:
    case Kind::FMOV_STORE_R0: case Kind::FMOV_LOAD: case Kind::FMOV_LOAD_R0: case Kind::DMULS_L:
    case Kind::DMULU_L: case Kind::MUL_L: case Kind::MULS_W: case Kind::MULU_W:
    case Kind::FLDI0: case Kind::FLDI1: case Kind::FMOV: case Kind::FLDS: case Kind::FSTS: case Kind::FABS:
    case Kind::FNEG: case Kind::FADD: case Kind::FSUB: case Kind::FMUL: case Kind::FDIV: case Kind::FMAC:
    case Kind::FCMP_EQ: case Kind::FCMP_GT: case Kind::FLOAT: case Kind::FTRC: case Kind::FSQRT: case Kind::FSRRA:
    case Kind::FCNVDS: case Kind::FCNVSD: case Kind::FIPR: case Kind::FTRV: case Kind::FSCA: case Kind::FSCHG:
    case Kind::FRCHG:
      return 0;
    // Rn.
    case Kind::MOV_IMM: case Kind::MOV_W_PC: case Kind::MOV_L_PC: case Kind::MOV: case Kind::MOV_B_LOAD:
    case Kind::MOV_W_LOAD: case Kind::MOV_L_LOAD: case Kind::MOV_B_STORE_DEC: case Kind::MOV_W_STORE_DEC:
    case Kind::MOV_L_STORE_DEC: case Kind::MOV_L_LOAD_DISP: case Kind::MOV_B_LOAD_R0: case Kind::MOV_W_LOAD_R0:
    case Kind::MOV_L_LOAD_R0: case Kind::MOVT: case Kind::SWAP_B: case Kind::SWAP_W: case Kind::XTRCT:
    case Kind::ADD: case Kind::ADD_IMM: case Kind::ADDC: case Kind::ADDV: case Kind::DIV1: case Kind::DT:
    case Kind::EXTS_B: case Kind::EXTS_W: case Kind::EXTU_B: case Kind::EXTU_W: case Kind::NEG: case Kind::NEGC:
    case Kind::SUB: case Kind::SUBC: case Kind::SUBV: case Kind::AND: case Kind::NOT: case Kind::OR: case Kind::XOR:
    case Kind::ROTL: case Kind::ROTR: case Kind::ROTCL: case Kind::ROTCR: case Kind::SHAD: case Kind::SHAL:
    case Kind::SHAR: case Kind::SHLD: case Kind::SHLL: case Kind::SHLL2: case Kind::SHLL8: case Kind::SHLL16:
    case Kind::SHLR: case Kind::SHLR2: case Kind::SHLR8: case Kind::SHLR16: case Kind::STC_SR: case Kind::STC_GBR:
    case Kind::STC_VBR: case Kind::STC_SSR: case Kind::STC_SPC: case Kind::STC_SGR: case Kind::STC_DBR:
    case Kind::STC_BANK: case Kind::STC_L_SR: case Kind::STC_L_GBR: case Kind::STC_L_VBR: case Kind::STC_L_SSR:
    case Kind::STC_L_SPC: case Kind::STC_L_SGR: case Kind::STC_L_DBR: case Kind::STC_L_BANK: case Kind::STS_MACH:
    case Kind::STS_MACL: case Kind::STS_PR: case Kind::STS_L_MACH: case Kind::STS_L_MACL: case Kind::STS_L_PR:
    case Kind::STS_FPUL: case Kind::STS_FPSCR: case Kind::STS_L_FPUL: case Kind::STS_L_FPSCR:
    case Kind::FMOV_STORE_DEC:
      return n;
    // Rm (post-increment), or both.
    case Kind::LDC_L_GBR: case Kind::LDC_L_VBR: case Kind::LDC_L_SSR: case Kind::LDC_L_SPC: case Kind::LDC_L_DBR:
    case Kind::LDC_L_BANK: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL: case Kind::LDS_L_PR:
    case Kind::LDS_L_FPUL: case Kind::LDS_L_FPSCR: case Kind::FMOV_LOAD_INC:
      return m;
    case Kind::MOV_B_LOAD_INC: case Kind::MOV_W_LOAD_INC: case Kind::MOV_L_LOAD_INC: case Kind::MAC_L:
    case Kind::MAC_W:
      return n | m;
    // R0.
    case Kind::MOV_B_LOAD_DISP: case Kind::MOV_W_LOAD_DISP: case Kind::MOV_B_LOAD_GBR: case Kind::MOV_W_LOAD_GBR:
    case Kind::MOV_L_LOAD_GBR: case Kind::MOVA: case Kind::AND_IMM: case Kind::OR_IMM: case Kind::XOR_IMM:
      return r0;
    // SR writes may swap the banks; TRAPA runs a handler; anything else is not assumed.
    default:
      return 0xFFFF;
  }
}

namespace {

// The guest range a store writes, when its address is a known value.
bool store_range(const KnownValues& known, const Instruction& in, uint32_t& address, uint32_t& size) {
  uint32_t a = 0, b = 0;
  const unsigned n = in.n, m = in.m;
  const uint32_t imm = uint32_t(in.imm);
  auto at = [&](unsigned reg, uint32_t offset, uint32_t bytes) {
    if (!known.get(reg, a)) return false;
    address = a + offset;
    size = bytes;
    return true;
  };
  switch (in.kind) {
    case Kind::MOV_B_STORE: case Kind::TAS_B: return at(n, 0, 1);
    case Kind::MOV_W_STORE: return at(n, 0, 2);
    case Kind::MOV_L_STORE: case Kind::MOVCA_L: return at(n, 0, 4);
    case Kind::MOV_B_STORE_DEC: return at(n, uint32_t(-1), 1);
    case Kind::MOV_W_STORE_DEC: return at(n, uint32_t(-2), 2);
    case Kind::MOV_L_STORE_DEC:
    case Kind::STC_L_SR: case Kind::STC_L_GBR: case Kind::STC_L_VBR: case Kind::STC_L_SSR: case Kind::STC_L_SPC:
    case Kind::STC_L_SGR: case Kind::STC_L_DBR: case Kind::STC_L_BANK: case Kind::STS_L_MACH:
    case Kind::STS_L_MACL: case Kind::STS_L_PR: case Kind::STS_L_FPUL: case Kind::STS_L_FPSCR:
      return at(n, uint32_t(-4), 4);
    case Kind::MOV_L_STORE_DISP: return at(n, imm * 4, 4);
    case Kind::MOV_B_STORE_DISP: return at(m, imm, 1);
    case Kind::MOV_W_STORE_DISP: return at(m, imm * 2, 2);
    case Kind::FMOV_STORE: return at(n, 0, 8);
    case Kind::FMOV_STORE_DEC: return at(n, uint32_t(-8), 8);
    case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0: case Kind::FMOV_STORE_R0:
      if (!known.get(0, b)) return false;
      return at(n, b, in.kind == Kind::MOV_B_STORE_R0 ? 1 : in.kind == Kind::MOV_W_STORE_R0 ? 2 : in.kind == Kind::MOV_L_STORE_R0 ? 4 : 8);
    default:
      return false;
  }
}

// Kinds that store to guest memory.
bool writes_memory(Kind k) {
  switch (k) {
    case Kind::MOV_B_STORE: case Kind::MOV_W_STORE: case Kind::MOV_L_STORE: case Kind::MOV_B_STORE_DEC:
    case Kind::MOV_W_STORE_DEC: case Kind::MOV_L_STORE_DEC: case Kind::MOV_L_STORE_DISP: case Kind::MOV_B_STORE_DISP:
    case Kind::MOV_W_STORE_DISP: case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0:
    case Kind::MOV_B_STORE_GBR: case Kind::MOV_W_STORE_GBR: case Kind::MOV_L_STORE_GBR: case Kind::MOVCA_L:
    case Kind::TAS_B: case Kind::AND_B_GBR: case Kind::OR_B_GBR: case Kind::XOR_B_GBR: case Kind::STC_L_SR:
    case Kind::STC_L_GBR: case Kind::STC_L_VBR: case Kind::STC_L_SSR: case Kind::STC_L_SPC: case Kind::STC_L_SGR:
    case Kind::STC_L_DBR: case Kind::STC_L_BANK: case Kind::STS_L_MACH: case Kind::STS_L_MACL: case Kind::STS_L_PR:
    case Kind::STS_L_FPUL: case Kind::STS_L_FPSCR: case Kind::FMOV_STORE: case Kind::FMOV_STORE_DEC:
    case Kind::FMOV_STORE_R0:
      return true;
    default:
      return false;
  }
}

// A store relative to R15 (the stack), which the report does not count
// among the stores that could reach a literal.
bool stack_store(const Instruction& in) {
  switch (in.kind) {
    case Kind::MOV_B_STORE_DISP: case Kind::MOV_W_STORE_DISP: return in.m == 15;
    case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0: case Kind::FMOV_STORE_R0:
    case Kind::MOV_B_STORE_GBR: case Kind::MOV_W_STORE_GBR: case Kind::MOV_L_STORE_GBR: case Kind::AND_B_GBR:
    case Kind::OR_B_GBR: case Kind::XOR_B_GBR:
      return false;
    default: return in.n == 15;
  }
}

bool is_branch(Kind k) {
  return k == Kind::BT || k == Kind::BF || k == Kind::BT_S || k == Kind::BF_S || k == Kind::BRA;
}

bool is_call(Kind k) { return k == Kind::BSR || k == Kind::BSRF || k == Kind::JSR; }

// A register that holds an entry of a switch table, read with
// MOV.x @(R0,Rk),Rn while R0 held the table's known address, then possibly
// zero-extended, scaled and offset by known values: GCC's dispatch forms at
// every optimisation level.
struct TableValue {
  uint32_t table = 0;
  uint32_t size = 0;  // 1, 2 or 4; 0: no table entry
  bool zero_extended = false;
  uint32_t scale = 1;
  uint32_t addend = 0;
};

struct TableValues {
  TableValue reg[16];

  // Before `known` sees the instruction.
  void track(const KnownValues& known, const Instruction& in) {
    const unsigned n = in.n, m = in.m;
    uint32_t v = 0;
    TableValue next;
    bool keep = false;
    switch (in.kind) {
      case Kind::MOV_B_LOAD_R0: case Kind::MOV_W_LOAD_R0: case Kind::MOV_L_LOAD_R0:
        if (known.get(0, v) && m != 0) {
          next.table = v;
          next.size = in.kind == Kind::MOV_B_LOAD_R0 ? 1 : in.kind == Kind::MOV_W_LOAD_R0 ? 2 : 4;
          keep = true;
        }
        break;
      case Kind::EXTU_B: case Kind::EXTU_W:
        next = reg[m];
        if (next.size == (in.kind == Kind::EXTU_B ? 1u : 2u) && next.scale == 1 && next.addend == 0) {
          next.zero_extended = true;
          keep = true;
        }
        break;
      case Kind::MOV:
        next = reg[m];
        keep = next.size != 0;
        break;
      case Kind::ADD:
        if (n == m && reg[n].size) {
          next = reg[n];
          next.scale *= 2;
          next.addend *= 2;
          keep = true;
        } else if (reg[n].size && known.get(m, v)) {
          next = reg[n];
          next.addend += v;
          keep = true;
        } else if (reg[m].size && known.get(n, v)) {
          next = reg[m];
          next.addend += v;
          keep = true;
        }
        break;
      case Kind::ADD_IMM:
        next = reg[n];
        next.addend += uint32_t(in.imm);
        keep = next.size != 0;
        break;
      case Kind::SHLL: case Kind::SHLL2:
        next = reg[n];
        next.scale <<= in.kind == Kind::SHLL ? 1 : 2;
        next.addend <<= in.kind == Kind::SHLL ? 1 : 2;
        keep = next.size != 0;
        break;
      default:
        break;
    }
    const uint32_t written = written_registers(in);
    for (unsigned r = 0; r < 16; ++r)
      if (written & (1u << r)) reg[r] = TableValue{};
    if (keep) reg[n] = next;
  }
};

struct Explorer {
  Program& program;
  std::set<uint32_t>& pending;  // starts still to explore

  void add_start(uint32_t address) {
    if ((address & 1) || !program.image.contains(address, 2)) return;
    if (!program.functions.count(address)) pending.insert(address);
  }
};

// What exploring one function finds besides its code, kept apart from the
// program so that functions can be explored at once: the starts it meets
// (for Explorer::add_start) and the cases of its switch tables by jump.
struct Found {
  std::vector<uint32_t> starts;
  std::map<uint32_t, std::set<uint32_t>> cases;
};

struct FunctionExplorer {
  const Program& program;
  Found& found;

  void add_start(uint32_t address) { found.starts.push_back(address); }

  // The cases of a switch table become function starts, so that a BRAF or
  // JMP through the runtime finds their entries; the function whose jump it
  // is also holds them as code, entered as labels. The table has no recorded
  // length: entries are read while they give even addresses above the
  // seeded start and inside the function's bound, below the lowest case
  // after the table found so far, at most 256.
  void add_table_targets(const Function& f, const TableValue& v, uint32_t base, uint32_t jump) {
    std::set<uint32_t>& cases = found.cases[jump];
    cases.clear();
    // Cases may lie below a start that discovery found inside the function,
    // not below the seeded start it lies after.
    uint32_t floor = f.start;
    const auto seed = program.seeds.upper_bound(f.start);
    if (seed != program.seeds.begin()) floor = *std::prev(seed);
    uint32_t lowest = f.limit;
    uint32_t at = v.table;
    for (uint32_t i = 0; i < 256; ++i, at += v.size) {
      if (!program.image.contains(at, v.size)) return;
      if (at >= lowest) return;
      uint32_t entry = v.size == 4 ? program.image.dword(at) : v.size == 2 ? program.image.word(at)
                                                                         : program.image.word(at & ~1u) >> (8 * (at & 1));
      if (v.size == 2 && !v.zero_extended) entry = uint32_t(int32_t(int16_t(entry)));
      if (v.size == 1) entry = v.zero_extended ? entry & 0xFF : uint32_t(int32_t(int8_t(entry)));
      const uint32_t t = base + entry * v.scale + v.addend;
      if ((t & 1) || t <= floor || t >= f.limit) return;
      if (t > v.table) lowest = std::min(lowest, t);
      add_start(t);
      cases.insert(t);
    }
  }

  // Explores one function; `bad` are targets that must not become labels.
  void explore(Function& f, const std::set<uint32_t>& bad) {
    f.code.clear();
    f.slots.clear();
    f.untranslatable.clear();
    std::set<uint32_t> work{f.start};
    auto inside = [&](uint32_t t) { return t >= f.start && t < f.limit && !(t & 1); };
    auto edge = [&](uint32_t t, std::set<uint32_t>& w) {
      if (inside(t)) {
        if (!bad.count(t)) w.insert(t);
      } else {
        add_start(t);
      }
    };
    while (!work.empty()) {
      uint32_t a = *work.begin();
      work.erase(work.begin());
      KnownValues known;
      TableValues tables;
      for (;;) {
        if (f.code.count(a)) break;
        if (!program.image.contains(a, 2)) break;  // emitted as a jump through the runtime
        f.code.insert(a);
        const Instruction in = sh4::decode(program.image.word(a));
        if (untranslatable(in)) {
          f.untranslatable.insert(a);
          break;
        }
        const Kind k = in.kind;
        if (sh4::has_delay_slot(k)) {
          const uint32_t slot = a + 2;
          f.slots.insert(slot);
          if (!program.image.contains(slot, 2)) {
            f.untranslatable.insert(slot);
            break;
          }
          const Instruction s = sh4::decode(program.image.word(slot));
          uint32_t target = 0;
          bool known_target = false;
          if (k == Kind::JSR) known_target = known.get(in.m, target);
          if (untranslatable(s) || illegal_in_slot(s)) {
            f.untranslatable.insert(slot);
            break;
          }
          if (is_branch(k)) edge(sh4::pc_relative_target(in, a), work);
          if (k == Kind::BT_S || k == Kind::BF_S) edge(a + 4, work);
          if (k == Kind::BSR) add_start(sh4::pc_relative_target(in, a));
          if ((k == Kind::BRAF || k == Kind::JMP) && tables.reg[in.m].size) {
            add_table_targets(f, tables.reg[in.m], k == Kind::BRAF ? a + 4 : 0, a);
            for (uint32_t c : found.cases[a]) edge(c, work);
          }
          if (k == Kind::JSR && known_target) add_start(target);
          if (is_call(k)) edge(a + 4, work);
          break;
        }
        if (k == Kind::BT || k == Kind::BF) {
          edge(sh4::pc_relative_target(in, a), work);
          edge(a + 2, work);
          break;
        }
        tables.track(known, in);
        track(program, known, in, a);
        if (!inside(a + 2)) {
          add_start(a + 2);
          break;
        }
        a += 2;
      }
    }
    uint32_t last = f.start;
    if (!f.code.empty()) last = std::max(last, *f.code.rbegin());
    if (!f.slots.empty()) last = std::max(last, *f.slots.rbegin());
    f.end = last + 2;
  }
};

void compute_resume_points(const Program& program, Function& f) {
  f.resume_points.clear();
  f.resume_points.insert(f.start);
  for (uint32_t a : f.code) {
    if (f.untranslatable.count(a)) continue;
    const Instruction in = sh4::decode(program.image.word(a));
    const Kind k = in.kind;
    if (sh4::has_delay_slot(k) && f.untranslatable.count(a + 2)) continue;
    auto mark = [&](uint32_t t) {
      if (f.code.count(t)) f.resume_points.insert(t);
    };
    if (is_branch(k)) mark(sh4::pc_relative_target(in, a));
    if (k == Kind::BT || k == Kind::BF) mark(a + 2);
    if (k == Kind::BT_S || k == Kind::BF_S || is_call(k)) mark(a + 4);
    if (k == Kind::BRAF || k == Kind::JMP)
      for (uint32_t c : switch_cases(program, a)) mark(c);
  }
}

// The known values before each instruction of a function (delay slots
// included), followed across its blocks: a value is known where every path
// from the start brings the same one. Calls and TRAPA forget everything.
std::map<uint32_t, KnownValues> known_across_blocks(const Program& program, const Function& f) {
  struct Known {
    bool reached = false;
    KnownValues values;
    bool merge(const Known& o) {
      if (!o.reached) return false;
      if (reached) return values.meet(o.values);
      *this = o;
      return true;
    }
  };
  static const std::map<uint32_t, KnownValues> none;
  Flow<Known> flow{program, f, none, {}, {}, {}, {}};
  flow.step = [&program](Known& s, const Instruction& in, uint32_t a, const KnownValues&) {
    track(program, s.values, in, a);
  };
  flow.call = [](Known& s, bool, uint32_t) { s.values.clear(); };
  flow.run(Known{true, {}});
  std::map<uint32_t, KnownValues> before;
  for (const auto& [a, s] : flow.at)
    if (f.code.count(a) || !f.untranslatable.count(a)) before.emplace(a, s.values);  // no untranslatable slot
  return before;
}

// The bytes of every store of a function whose address is known (across
// blocks), and whether it also stores through an address it does not know.
struct Stores {
  std::vector<uint32_t> known;
  bool unknown = false;
};

Stores scan_stores(const Program& program, const Function& f) {
  Stores out;
  for (const auto& [a, known] : known_across_blocks(program, f)) {
    const Instruction in = sh4::decode(program.image.word(a));
    uint32_t address, size;
    if (store_range(known, in, address, size)) {
      for (uint32_t b = 0; b < size; ++b) out.known.push_back(address + b);
    } else if (writes_memory(in.kind) && !stack_store(in)) {
      out.unknown = true;
    }
  }
  return out;
}

// Calls found(literal, size) for the PC-relative literal loads of a
// function (code and delay slots) until it returns true; whether it did.
template <class Found>
bool find_literal_load(const Program& program, const Function& f, const Found& found) {
  for (const std::set<uint32_t>* addresses : {&f.code, &f.slots})
    for (uint32_t a : *addresses) {
      if (!program.image.contains(a, 2)) continue;
      const Instruction in = sh4::decode(program.image.word(a));
      if (in.kind != Kind::MOV_L_PC && in.kind != Kind::MOV_W_PC) continue;
      if (found(sh4::pc_relative_target(in, a), in.kind == Kind::MOV_L_PC ? 4u : 2u)) return true;
    }
  return false;
}

// Whether a function loads a PC-relative literal with a byte in `bytes`:
// only through those does what it knows depend on the written literals.
bool loads_any(const Program& program, const Function& f, const std::set<uint32_t>& bytes) {
  return find_literal_load(program, f, [&](uint32_t literal, uint32_t size) {
    auto hit = bytes.lower_bound(literal);
    return hit != bytes.end() && *hit < literal + size;
  });
}

// Records the stores of every function in address order, each function
// seeing the literals found written by those before it, and which functions
// store through an unknown address. All are scanned at once against the
// literals written before; one that loads a literal found written since is
// scanned again when its turn comes.
void scan_all_stores(Program& program) {
  std::vector<Stores> of(program.functions.size());
  for_each_function(program, [&](size_t i, const Function& f) { of[i] = scan_stores(program, f); });
  std::set<uint32_t> added;
  size_t i = 0;
  for (const auto& [start, f] : program.functions) {
    Stores& stores = of[i++];
    if (!added.empty() && loads_any(program, f, added)) stores = scan_stores(program, f);
    for (uint32_t b : stores.known)
      if (program.written_literals.insert(b).second) added.insert(b);
    if (stores.unknown) program.unknown_stores.insert(start);
  }
}

}  // namespace

void track(const Program& program, KnownValues& known, const Instruction& in, uint32_t address) {
  const unsigned n = in.n, m = in.m;
  uint32_t v = 0;
  switch (in.kind) {
    case Kind::MOVA: known.set(0, sh4::pc_relative_target(in, address)); return;
    case Kind::MOV_L_PC: {
      const uint32_t at = sh4::pc_relative_target(in, address);
      if (foldable(program, at, 4)) known.set(n, program.image.dword(at));
      else known.kill(n);
      return;
    }
    case Kind::MOV_W_PC: {
      const uint32_t at = sh4::pc_relative_target(in, address);
      if (foldable(program, at, 2)) known.set(n, uint32_t(int32_t(int16_t(program.image.word(at)))));
      else known.kill(n);
      return;
    }
    case Kind::MOV_IMM: known.set(n, uint32_t(in.imm)); return;
    case Kind::MOV:
      if (known.get(m, v)) known.set(n, v);
      else known.kill(n);
      return;
    case Kind::ADD_IMM:
      if (known.get(n, v)) known.set(n, v + uint32_t(in.imm));
      return;
    default: {
      const uint32_t written = written_registers(in);
      for (unsigned r = 0; r < 16; ++r)
        if (written & (1u << r)) known.kill(r);
    }
  }
}

std::set<uint32_t> unreached_entries(const Program& program) {
  struct Taken {
    std::set<uint32_t> taken;    // code addresses, or maybe data
    std::set<uint32_t> targets;  // surely code: known targets of jumps, calls and PR loads
  };
  std::vector<Taken> of(program.functions.size());
  for_each_function(program, [&](size_t i, const Function& f) {
    auto& [taken, targets] = of[i];
    for (const auto& [a, known] : known_across_blocks(program, f)) {
      const Instruction in = sh4::decode(program.image.word(a));
      uint32_t v = 0;
      if (in.kind == Kind::MOVA) taken.insert(sh4::pc_relative_target(in, a));
      if ((in.kind == Kind::JMP || in.kind == Kind::JSR || in.kind == Kind::LDS_PR) && known.get(in.m, v))
        targets.insert(v);
      if ((in.kind == Kind::BRAF || in.kind == Kind::BSRF) && known.get(in.m, v)) targets.insert(v + a + 4);
    }
  });
  std::set<uint32_t> taken, targets;
  for (Taken& one : of) taken.merge(one.taken), targets.merge(one.targets);
  for (const auto& [t, from] : program.flow_targets) targets.insert(t);
  for (uint32_t v : program.image.aligned_dwords()) taken.insert(v);
  // Translated code addresses, each with whether it is a resume point of
  // some function holding it: by address, the resume points first.
  std::vector<std::vector<std::pair<uint32_t, bool>>> held(program.functions.size());
  for_each_function(program, [&](size_t i, const Function& f) {
    if (!f.translated) return;
    for (uint32_t a : f.code) held[i].emplace_back(a, f.resume_points.count(a) != 0);
  });
  std::vector<std::pair<uint32_t, bool>> code;
  for (const auto& one : held) code.insert(code.end(), one.begin(), one.end());
  std::sort(code.begin(), code.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : x.second > y.second;
  });
  code.erase(std::unique(code.begin(), code.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
             code.end());
  auto find = [&](uint32_t t) {
    auto it = std::lower_bound(code.begin(), code.end(), t, [](const auto& x, uint32_t v) { return x.first < v; });
    return it != code.end() && it->first == t ? it : code.end();
  };
  std::set<uint32_t> out;
  for (const auto& [candidate, reason] : program.refused) out.insert(candidate);
  for (uint32_t t : taken) {
    auto it = find(t);
    if (it != code.end() && !it->second && !program.functions.count(t)) out.insert(t);
  }
  for (uint32_t t : targets) {
    auto it = find(t);
    auto f = program.functions.find(t);
    const bool translated_start = f != program.functions.end() && f->second.translated;
    if (!translated_start && (it == code.end() || !it->second)) out.insert(t);
  }
  return out;
}

namespace {

// Known targets of jumps and calls, and known return addresses, become
// starts: JMP and BRAF go through the runtime, which finds them there.
void add_known_targets(const Program& program, const Function& f, std::vector<uint32_t>& starts) {
  for (const auto& [a, known] : known_across_blocks(program, f)) {
    const Instruction in = sh4::decode(program.image.word(a));
    uint32_t v = 0;
    if ((in.kind == Kind::JMP || in.kind == Kind::JSR || in.kind == Kind::LDS_PR) && known.get(in.m, v))
      starts.push_back(v);
    if ((in.kind == Kind::BRAF || in.kind == Kind::BSRF) && known.get(in.m, v)) starts.push_back(v + a + 4);
  }
}

// The switch cases the program holds for each jump of a function's code:
// what its known values and resume points depend on besides the function.
std::vector<std::pair<uint32_t, std::set<uint32_t>>> cases_seen(const Program& program, const Function& f) {
  std::vector<std::pair<uint32_t, std::set<uint32_t>>> out;
  for (uint32_t a : f.code) {
    const Kind k = sh4::decode(program.image.word(a)).kind;
    if (k == Kind::JMP || k == Kind::BRAF) out.emplace_back(a, switch_cases(program, a));
  }
  return out;
}

// One function explored ahead of its turn, against the program as it was
// then: its code and resume points, what the exploration found, the starts
// its known targets add, and the switch cases those two depended on.
struct Ahead {
  Function f;
  Found found;
  std::vector<uint32_t> known_starts;
  std::vector<std::pair<uint32_t, std::set<uint32_t>>> seen;
};

Ahead explore_ahead(const Program& program, uint32_t s) {
  Ahead out;
  Function& f = out.f;
  f.start = s;
  auto next = program.seeds.upper_bound(s);
  f.limit = program.image.end_of_range(s);
  if (next != program.seeds.end()) f.limit = std::min(f.limit, *next);
  auto hook = program.hooks.find(s);
  if (hook != program.hooks.end()) f.hooks = hook->second;
  // A target that is also a delay slot cannot be a label: such branches
  // go through the runtime instead.
  std::set<uint32_t> bad;
  FunctionExplorer explorer{program, out.found};
  for (;;) {
    explorer.explore(f, bad);
    std::vector<uint32_t> clash;
    std::set_intersection(f.code.begin(), f.code.end(), f.slots.begin(), f.slots.end(), std::back_inserter(clash));
    if (clash.empty()) break;
    bad.insert(clash.begin(), clash.end());
  }
  out.seen = cases_seen(program, f);
  add_known_targets(program, f, out.known_starts);
  compute_resume_points(program, f);
  return out;
}

// Explores the pending starts, the lowest first, to a fixpoint. Functions
// are explored ahead in parallel rounds: the starts pending, then those that
// the round's functions meet, and so on. When its turn comes, a function's
// finds join the program, and where the switch cases its known values and
// resume points depended on have changed since, those are found again.
void explore_pending(Program& program, Explorer& explorer) {
  std::set<uint32_t>& pending = explorer.pending;
  std::map<uint32_t, Ahead> ahead;
  auto explore_from = [&](std::set<uint32_t> starts) {
    while (!starts.empty()) {
      const std::vector<uint32_t> round(starts.begin(), starts.end());
      std::vector<Ahead> done(round.size());
      for_each_item(round.size(), [&](size_t i) { done[i] = explore_ahead(program, round[i]); });
      starts.clear();
      for (size_t i = 0; i < round.size(); ++i) {
        for (const std::vector<uint32_t>* met : {&done[i].found.starts, &done[i].known_starts})
          for (uint32_t t : *met)
            if (!(t & 1) && program.image.contains(t, 2) && !program.functions.count(t) && !ahead.count(t))
              starts.insert(t);
        ahead.emplace(round[i], std::move(done[i]));
      }
      for (uint32_t t : round) starts.erase(t);
    }
  };
  while (!pending.empty()) {
    const uint32_t s = *pending.begin();
    pending.erase(pending.begin());
    if (program.functions.count(s)) continue;
    auto it = ahead.find(s);
    if (it == ahead.end()) {
      std::set<uint32_t> starts{s};
      for (uint32_t p : pending)
        if (!program.functions.count(p) && !ahead.count(p)) starts.insert(p);
      explore_from(std::move(starts));
      it = ahead.find(s);
    }
    Ahead& a = it->second;
    for (auto& [jump, cases] : a.found.cases) program.switch_cases[jump] = std::move(cases);
    for (uint32_t t : a.found.starts) explorer.add_start(t);
    bool same = true;
    for (const auto& [jump, cases] : a.seen) same = same && switch_cases(program, jump) == cases;
    if (!same) {
      a.known_starts.clear();
      add_known_targets(program, a.f, a.known_starts);
      compute_resume_points(program, a.f);
    }
    for (uint32_t t : a.known_starts) explorer.add_start(t);
    program.functions.emplace(s, std::move(a.f));
    ahead.erase(it);
  }
}

// A literal whose address the program holds as a value (a word of the image,
// a MOVA result, a constant a register is known to hold) may be written
// through that address by code the analysis cannot follow: it is loaded at
// run time.
void mark_held_literals(Program& program) {
  std::vector<std::set<uint32_t>> of(program.functions.size());
  for_each_function(program, [&](size_t i, const Function& f) {
    for (const auto& [a, known] : known_across_blocks(program, f)) {
      const Instruction in = sh4::decode(program.image.word(a));
      if (in.kind == Kind::MOVA) of[i].insert(sh4::pc_relative_target(in, a));
      for (unsigned r = 0; r < 16; ++r) {
        uint32_t v = 0;
        if (known.get(r, v)) of[i].insert(v);
      }
    }
  });
  std::set<uint32_t> held;
  for (uint32_t v : program.image.aligned_dwords()) held.insert(v);
  for (std::set<uint32_t>& one : of) held.merge(one);
  for (const auto& [start, f] : program.functions)
    find_literal_load(program, f, [&](uint32_t literal, uint32_t size) {
      for (uint32_t b = 0; b < size; ++b)
        if (held.count(literal + b))
          for (uint32_t c = 0; c < size; ++c) program.written_literals.insert(literal + c);
      return false;
    });
}

std::set<uint32_t> return_addresses(const Program& program) {
  std::set<uint32_t> out;
  for (const auto& [start, f] : program.functions)
    for (uint32_t a : f.code)
      if (is_call(sh4::decode(program.image.word(a)).kind) && !f.untranslatable.count(a + 2)) out.insert(a + 4);
  return out;
}

}  // namespace

void discover(Program& program, const Options& options) {
  std::set<uint32_t> pending;
  Explorer explorer{program, pending};
  for (uint32_t s : program.seeds) explorer.add_start(s);
  std::set<uint32_t> followed;  // functions whose flow targets are found (once)
  // Starts reached only through data or a function's flow are taken in
  // rounds: each round's new code may reach further starts, or show an
  // earlier candidate to lie inside a function.
  for (;;) {
    explore_pending(program, explorer);
    std::vector<const Function*> fresh;
    for (const auto& [start, f] : program.functions)
      if (followed.insert(start).second) fresh.push_back(&f);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found(fresh.size());
    for_each_item(fresh.size(), [&](size_t i) {
      for (const auto& [call, values] : flow_targets(program, *fresh[i]))
        for (uint32_t t : values) found[i].emplace_back(call, t);
    });
    for (const auto& one : found)
      for (const auto& [call, t] : one) {
        auto [it, added] = program.flow_targets.emplace(t, call);
        if (!added) it->second = std::min(it->second, call);
      }
    program.refused.clear();
    for (const auto& [candidate, reason] : judge_candidates(program)) {
      if (reason.empty()) explorer.add_start(candidate);
      else program.refused.emplace(candidate, reason);
    }
    // A return the runtime carries out lands in the function of that start,
    // else in whichever function's extent holds the address: a return
    // address inside an extent whose code lacks it becomes a start.
    // The functions in order of their starts, each with the furthest end of
    // it and those before it: the search for extents holding an address walks
    // back from it only while an extent may still reach that far.
    struct Extent {
      uint32_t start;
      const Function* f;
      uint32_t reach;
    };
    std::vector<Extent> extents;
    for (const auto& [start, f] : program.functions)
      extents.push_back({start, &f, std::max(f.end, extents.empty() ? 0u : extents.back().reach)});
    for (uint32_t r : return_addresses(program)) {
      auto after = std::partition_point(extents.begin(), extents.end(), [r](const Extent& e) { return e.start < r; });
      for (auto e = after; e != extents.begin() && std::prev(e)->reach > r; --e) {
        const Function& f = *std::prev(e)->f;
        if (r < f.end && !f.code.count(r)) {
          explorer.add_start(r);
          break;
        }
      }
    }
    if (pending.empty()) break;
  }
  // Every return address is a resume point of each function holding it, and
  // so is every case its switches dispatch to: a function explored later
  // may have found more cases of a jump they share.
  const std::set<uint32_t> returns = return_addresses(program);
  for (auto& [start, f] : program.functions) {
    if (f.code.empty()) continue;
    for (auto r = returns.lower_bound(*f.code.begin()); r != returns.end() && *r <= *f.code.rbegin(); ++r)
      if (f.code.count(*r)) f.resume_points.insert(*r);
    const auto last = program.switch_cases.upper_bound(*f.code.rbegin());
    for (auto j = program.switch_cases.lower_bound(*f.code.begin()); j != last; ++j)
      if (f.code.count(j->first))
        for (uint32_t c : j->second)
          if (f.code.count(c)) f.resume_points.insert(c);
  }
  uint32_t index = 0;
  for (auto& [start, f] : program.functions) {
    ++index;
    if (options.untranslated.count(start)) f.translated = false;
    if (options.leave_every && index % options.leave_every == 0) f.translated = false;
  }
  for (uint32_t a : options.no_fold)
    for (uint32_t b = 0; b < 4; ++b) program.written_literals.insert(a + b);
  mark_held_literals(program);
  // A literal found written is loaded at run time, so what was known from it
  // no longer is: repeat until no store reaches a new literal.
  for (size_t seen = ~size_t{0}; seen != program.written_literals.size();) {
    seen = program.written_literals.size();
    program.unknown_stores.clear();
    scan_all_stores(program);
  }
  choose_owners(program);
}

namespace {

// Whether `g`'s body runs all of `f`'s code as `f`'s own would: every
// instruction and slot of `f` is `g`'s too, translatable alike, and every
// resume point of `f` but its start is one of `g`'s.
bool holds(const Function& g, const Function& f) {
  for (const auto& [mine, theirs] : {std::pair{&f.code, &g.code}, std::pair{&f.slots, &g.slots}})
    for (uint32_t a : *mine)
      if (!theirs->count(a) || f.untranslatable.count(a) != g.untranslatable.count(a)) return false;
  for (uint32_t r : f.resume_points)
    if (r != f.start && !g.resume_points.count(r)) return false;
  return !g.slots.count(f.start);
}

}  // namespace

void choose_owners(Program& program) {
  // The functions in order of their starts, each with the furthest end of it
  // and those before it: the owners of a start lie back from it only while
  // an extent still reaches it.
  struct Extent {
    Function* f;
    uint32_t reach;
  };
  std::vector<Extent> order;
  for (auto& [start, f] : program.functions)
    order.push_back({&f, std::max(f.end, order.empty() ? 0u : order.back().reach)});
  for (size_t i = 0; i < order.size(); ++i) {
    Function& f = *order[i].f;
    if (!f.translated || f.code.empty() || !f.hooks.entry.empty() || !f.hooks.exit.empty()) continue;
    for (size_t k = i; k > 0 && order[k - 1].reach > f.start; --k) {
      Function& g = *order[k - 1].f;
      if (g.translated && g.owner == 0 && g.code.count(f.start) && holds(g, f)) {
        f.owner = g.start;
        g.resume_points.insert(f.start);
        break;
      }
    }
  }
}

void settle_owners(Program& program) {
  auto mode = [](const FpPlan* plan, uint32_t a) {
    if (!plan) return kModeUnknown;
    auto it = plan->body.find(a);
    return it == plan->body.end() ? kModeUnknown : it->second;
  };
  for (auto& [start, f] : program.functions) {
    if (!f.owner) continue;
    auto mine = program.fp.find(start), theirs = program.fp.find(f.owner);
    const FpPlan* own = mine == program.fp.end() ? nullptr : &mine->second;
    const FpPlan* owner = theirs == program.fp.end() ? nullptr : &theirs->second;
    bool alike = true;
    for (const std::set<uint32_t>* addresses : {&f.code, &f.slots})
      for (uint32_t a : *addresses) {
        const FpMode o = mode(owner, a);
        if (o != kModeUnknown && o != mode(own, a)) alike = false;
      }
    if (!alike) {
      f.owner = 0;  // the owner keeps the resume point
    } else if (mine != program.fp.end()) {
      mine->second.variant = mine->second.forwarding = false;
      mine->second.pr0sz0.clear();
    }
  }
}

std::set<uint32_t> folded_near_unknown_stores(const Program& program) {
  std::set<uint32_t> out;
  for (uint32_t start : program.unknown_stores) {
    const Function& f = program.functions.at(start);
    if (!f.translated) continue;
    for (const std::set<uint32_t>* addresses : {&f.code, &f.slots})
      for (uint32_t a : *addresses) {
        if (!program.image.contains(a, 2)) continue;
        const Instruction in = sh4::decode(program.image.word(a));
        if (in.kind != Kind::MOV_L_PC && in.kind != Kind::MOV_W_PC) continue;
        const uint32_t at = sh4::pc_relative_target(in, a);
        if (foldable(program, at, in.kind == Kind::MOV_L_PC ? 4 : 2)) out.insert(at);
      }
  }
  return out;
}

}  // namespace vorda::xlate
