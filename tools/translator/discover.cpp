#include <algorithm>
#include <stdexcept>

#include "sh4/runtime.hpp"
#include "tools/translator/program.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

void Image::add(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (uint64_t(address) + bytes.size() > 0x100000000ull)
    throw std::runtime_error("segment at " + sh4::hex32(address) + " runs past the 32-bit address space");
  for (const Range& r : ranges_)
    if (address < r.address + r.bytes.size() && r.address < address + bytes.size())
      throw std::runtime_error("segments overlap at " + sh4::hex32(address));
  ranges_.push_back(Range{address, bytes});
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

uint16_t Image::word(uint32_t address) const {
  const Range* r = find(address);
  const uint8_t* p = r->bytes.data() + (address - r->address);
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Image::dword(uint32_t address) const { return word(address) | (uint32_t(word(address + 2)) << 16); }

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

bool foldable(const Program& program, uint32_t address, uint32_t size) {
  if (!program.image.contains(address, size)) return false;
  for (uint32_t i = 0; i < size; ++i)
    if (program.written_literals.count(address + i)) return false;
  return true;
}

namespace {

// Kinds that write no general register.
bool writes_no_gpr(Kind k) {
  switch (k) {
    case Kind::MOV_B_STORE: case Kind::MOV_W_STORE: case Kind::MOV_L_STORE:
    case Kind::MOV_L_STORE_DISP: case Kind::MOV_B_STORE_DISP: case Kind::MOV_W_STORE_DISP:
    case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0:
    case Kind::MOV_B_STORE_GBR: case Kind::MOV_W_STORE_GBR: case Kind::MOV_L_STORE_GBR:
    case Kind::CMP_EQ_IMM: case Kind::CMP_EQ: case Kind::CMP_HS: case Kind::CMP_GE: case Kind::CMP_HI:
    case Kind::CMP_GT: case Kind::CMP_PZ: case Kind::CMP_PL: case Kind::CMP_STR:
    case Kind::TST: case Kind::TST_IMM: case Kind::TST_B_GBR: case Kind::NOP: case Kind::CLRT:
    case Kind::SETT: case Kind::CLRS: case Kind::SETS: case Kind::CLRMAC: case Kind::PREF: case Kind::OCBI:
    case Kind::OCBP: case Kind::OCBWB: case Kind::MOVCA_L: case Kind::TAS_B: case Kind::AND_B_GBR:
    case Kind::OR_B_GBR: case Kind::XOR_B_GBR: case Kind::LDS_PR: case Kind::LDS_MACH: case Kind::LDS_MACL:
    case Kind::LDC_GBR: case Kind::LDC_VBR: case Kind::LDC_SSR: case Kind::LDC_SPC: case Kind::LDC_DBR:
    case Kind::LDC_BANK: case Kind::LDS_FPUL: case Kind::LDS_FPSCR: case Kind::FMOV_STORE:
    case Kind::FMOV_STORE_R0: case Kind::DMULS_L: case Kind::DMULU_L: case Kind::MUL_L: case Kind::MULS_W:
    case Kind::MULU_W:
      return true;
    default:
      return false;
  }
}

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

bool is_branch(Kind k) {
  return k == Kind::BT || k == Kind::BF || k == Kind::BT_S || k == Kind::BF_S || k == Kind::BRA;
}

bool is_call(Kind k) { return k == Kind::BSR || k == Kind::BSRF || k == Kind::JSR; }

struct Explorer {
  Program& program;
  std::set<uint32_t>& pending;  // starts still to explore

  void add_start(uint32_t address) {
    if ((address & 1) || !program.image.contains(address, 2)) return;
    if (!program.functions.count(address)) pending.insert(address);
  }

  // The cases of a switch table become function starts, so that the BRAF
  // through the runtime finds their entries. The table has no recorded
  // length: entries are read while they give even addresses inside the
  // function's bound, at most 256.
  void add_table_targets(const Function& f, uint32_t at, uint32_t size, uint32_t base) {
    for (uint32_t i = 0; i < 256; ++i, at += size) {
      if (!program.image.contains(at, size)) return;
      const uint32_t w = program.image.word(at & ~1u);
      const int32_t offset = size == 2 ? int16_t(w) : int8_t(at & 1 ? w >> 8 : w);
      const uint32_t t = base + uint32_t(offset);
      if ((t & 1) || t <= f.start || t >= f.limit) return;
      add_start(t);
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
      // A switch: MOVA of a table, MOV.W or MOV.B @(R0,Rk),Rn, then BRAF Rn.
      int table_reg = -1;
      uint32_t table = 0, entry_size = 0;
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
          if (k == Kind::BRAF && int(in.m) == table_reg) add_table_targets(f, table, entry_size, a + 4);
          if (k == Kind::JSR && known_target) add_start(target);
          if (is_call(k)) edge(a + 4, work);
          break;
        }
        if (k == Kind::BT || k == Kind::BF) {
          edge(sh4::pc_relative_target(in, a), work);
          edge(a + 2, work);
          break;
        }
        uint32_t r0 = 0;
        if ((k == Kind::MOV_W_LOAD_R0 || k == Kind::MOV_B_LOAD_R0) && known.get(0, r0)) {
          table_reg = in.n;
          table = r0;
          entry_size = k == Kind::MOV_W_LOAD_R0 ? 2 : 1;
        } else if (int(in.n) == table_reg && !(k == Kind::EXTU_B && in.m == in.n)) {
          table_reg = -1;  // written (conservatively: every kind with that n)
        }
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
  }
}

// Records every store whose address is known within its block.
void scan_stores(Program& program, const Function& f) {
  KnownValues known;
  uint32_t previous = 0;
  bool first = true;
  for (uint32_t a : f.code) {
    if (first || a != previous + 2 || f.resume_points.count(a)) known.clear();
    first = false;
    previous = a;
    if (f.untranslatable.count(a)) continue;
    const Instruction in = sh4::decode(program.image.word(a));
    auto note = [&](const Instruction& i, uint32_t at) {
      uint32_t address, size;
      if (store_range(known, i, address, size))
        for (uint32_t b = 0; b < size; ++b) program.written_literals.insert(address + b);
      track(program, known, i, at);
    };
    if (sh4::has_delay_slot(in.kind)) {
      if (!f.untranslatable.count(a + 2)) note(sh4::decode(program.image.word(a + 2)), a + 2);
      known.clear();
      previous = a + 2;
      continue;
    }
    note(in, a);
    if (sh4::ends_block(in.kind)) known.clear();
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
    case Kind::LDC_SR: case Kind::LDC_L_SR: case Kind::TRAPA:
      known.clear();
      return;
    default:
      if (writes_no_gpr(in.kind)) return;
      known.kill(n);
      known.kill(m);
      known.kill(0);
  }
}

bool untranslatable(const Instruction& in) {
  switch (in.kind) {
    case Kind::UNKNOWN: case Kind::SLEEP: case Kind::LDTLB: case Kind::LDC_SGR: case Kind::LDC_L_SGR:
      return true;
    default:
      return false;
  }
}

bool illegal_in_slot(const Instruction& in) {
  return sh4::has_delay_slot(in.kind) || in.kind == Kind::BT || in.kind == Kind::BF;
}

void discover(Program& program, const Options& options) {
  std::set<uint32_t> pending;
  Explorer explorer{program, pending};
  for (uint32_t s : program.seeds) explorer.add_start(s);
  while (!pending.empty()) {
    const uint32_t s = *pending.begin();
    pending.erase(pending.begin());
    if (program.functions.count(s)) continue;
    Function f;
    f.start = s;
    auto next = program.seeds.upper_bound(s);
    f.limit = program.image.end_of_range(s);
    if (next != program.seeds.end()) f.limit = std::min(f.limit, *next);
    auto hook = program.hooks.find(s);
    if (hook != program.hooks.end()) f.hooks = hook->second;
    // A target that is also a delay slot cannot be a label: such branches
    // go through the runtime instead.
    std::set<uint32_t> bad;
    for (;;) {
      explorer.explore(f, bad);
      std::vector<uint32_t> clash;
      std::set_intersection(f.code.begin(), f.code.end(), f.slots.begin(), f.slots.end(),
                            std::back_inserter(clash));
      if (clash.empty()) break;
      bad.insert(clash.begin(), clash.end());
    }
    program.functions.emplace(s, std::move(f));
  }
  uint32_t index = 0;
  for (auto& [start, f] : program.functions) {
    compute_resume_points(program, f);
    ++index;
    if (options.untranslated.count(start)) f.translated = false;
    if (options.leave_every && index % options.leave_every == 0) f.translated = false;
  }
  for (auto& [start, f] : program.functions) scan_stores(program, f);
  for (uint32_t a : options.no_fold)
    for (uint32_t b = 0; b < 4; ++b) program.written_literals.insert(a + b);
}

}  // namespace vorda::xlate
