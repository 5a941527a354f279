// The compiled DSP program as x86-64 machine code: each op becomes straight-line
// code with its slots, register offsets and kind fixed, the run's registers held
// in host registers. The code is written into a private mapping that is then made
// read+execute; it is never writable and executable at once.
#include "aica/dsp.hpp"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#if defined(__x86_64__) && defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#define VORDA_DSP_CODE 1
#endif

namespace vorda::aica {

void DspCode::reset() {
#ifdef VORDA_DSP_CODE
  if (map_) munmap(map_, map_size_);
#endif
  entry_ = nullptr;
  map_ = nullptr;
  map_size_ = used_ = 0;
  ring_base_ = ring_mask_ = 0;
  tried_ = false;
}

#ifndef VORDA_DSP_CODE

void DspCode::build(const DspOp*, uint32_t, uint32_t) { tried_ = true; }

#else

namespace {

// Host registers by number.
enum Reg : int { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };

// The run's registers: kHigh and kLow hold the limits of the clamping shifts.
constexpr Reg kFrame = rbx, kAcc = rsi, kY = rdi, kFrc = r8, kAdrs = r9, kShifted = r10, kTemp = rdx,
              kSlots = r11, kTables = r12, kHigh = rbp, kLow = r13, kRegs = r14, kRam = r15;

struct Mem {
  int base;
  int32_t disp = 0;
  int index = -1;  // none
  int scale = 0;   // log2
};

// ALU operations by their /digit; the register forms are 8 * digit + 3.
enum Alu : uint8_t { kAdd = 0, kOr = 1, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };
enum Shift : uint8_t { kShl = 4, kShr = 5, kSar = 7 };
enum Cond : uint8_t { kL = 0xC, kG = 0xF };

class Emitter {
 public:
  std::vector<uint8_t> code;

  void byte(uint32_t b) { code.push_back(static_cast<uint8_t>(b)); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(v >> (8 * i));
  }

  // `opcode` with a register operand `reg` (or a /digit) and a register `rm`.
  void rr(std::initializer_list<uint8_t> opcode, bool wide, int reg, int rm) {
    rex(wide, reg, 0, rm);
    for (uint8_t b : opcode) byte(b);
    byte(0xC0 | (reg & 7) << 3 | (rm & 7));
  }
  // The same with a memory operand.
  void rm(std::initializer_list<uint8_t> opcode, bool wide, int reg, Mem m) {
    rex(wide, reg, m.index < 0 ? 0 : m.index, m.base);
    for (uint8_t b : opcode) byte(b);
    const bool sib = m.index >= 0 || (m.base & 7) == rsp;
    const bool short_disp = m.disp >= -128 && m.disp <= 127;
    const int mod = (m.disp == 0 && (m.base & 7) != rbp) ? 0 : short_disp ? 1 : 2;
    byte(mod << 6 | (reg & 7) << 3 | (sib ? 4 : m.base & 7));
    if (sib) byte(m.scale << 6 | ((m.index < 0 ? rsp : m.index) & 7) << 3 | (m.base & 7));
    if (mod == 1) byte(static_cast<uint32_t>(m.disp));
    if (mod == 2) u32(static_cast<uint32_t>(m.disp));
  }

  void mov(int dst, int src, bool wide = false) { rr({0x8B}, wide, dst, src); }
  void load(int dst, Mem m, bool wide = false) { rm({0x8B}, wide, dst, m); }
  void store(Mem m, int src) { rm({0x89}, false, src, m); }
  void store16(Mem m, int src) {
    byte(0x66);
    rm({0x89}, false, src, m);
  }
  void movzx16(int dst, Mem m) { rm({0x0F, 0xB7}, false, dst, m); }
  void movzx16(int dst, int src) { rr({0x0F, 0xB7}, false, dst, src); }
  void movzx8(int dst, Mem m) { rm({0x0F, 0xB6}, false, dst, m); }
  void movsx16_64(int dst, Mem m) { rm({0x0F, 0xBF}, true, dst, m); }
  void movsxd(int dst, int src) { rr({0x63}, true, dst, src); }
  void movsxd(int dst, Mem m) { rm({0x63}, true, dst, m); }
  void alu(Alu op, int dst, int src, bool wide = false) { rr({static_cast<uint8_t>(8 * op + 3)}, wide, dst, src); }
  void alu(Alu op, int dst, Mem m) { rm({static_cast<uint8_t>(8 * op + 3)}, false, dst, m); }
  void alu_imm(Alu op, int dst, int32_t imm, bool wide = false) {
    if (imm >= -128 && imm <= 127) {
      rr({0x83}, wide, op, dst);
      byte(static_cast<uint32_t>(imm));
    } else {
      rr({0x81}, wide, op, dst);
      u32(static_cast<uint32_t>(imm));
    }
  }
  void shift(Shift op, int dst, int count, bool wide = false) {
    rr({0xC1}, wide, op, dst);
    byte(static_cast<uint32_t>(count));
  }
  void shift_cl(Shift op, int dst) { rr({0xD3}, false, op, dst); }
  void imul(int dst, int src) { rr({0x0F, 0xAF}, true, dst, src); }
  void neg(int dst) { rr({0xF7}, false, 3, dst); }
  void cmov(Cond cc, int dst, int src, bool wide) { rr({0x0F, static_cast<uint8_t>(0x40 + cc)}, wide, dst, src); }
  void lea(int dst, Mem m) { rm({0x8D}, false, dst, m); }
  void push(int r) {
    rex(false, 0, 0, r);
    byte(0x50 + (r & 7));
  }
  void pop(int r) {
    rex(false, 0, 0, r);
    byte(0x58 + (r & 7));
  }
  void ret() { byte(0xC3); }

 private:
  void rex(bool wide, int reg, int index, int base) {
    const uint32_t r = 0x40 | (wide ? 8 : 0) | (reg >> 3 & 1) << 2 | (index >> 3 & 1) << 1 | (base >> 3 & 1);
    if (r != 0x40) byte(r);
  }
};

constexpr int32_t frame_at(size_t offset) { return static_cast<int32_t>(offset); }
Mem temp_slot(int k) { return {kSlots, 4 * k}; }
Mem in_slot(int k) { return {kFrame, frame_at(offsetof(DspFrame, in) + 4 * k)}; }
Mem read_slot(int k) { return {kFrame, frame_at(offsetof(DspFrame, read) + 4 * k)}; }
Mem frame_field(size_t offset) { return {kFrame, frame_at(offset)}; }

struct Ring {
  uint32_t base, mask;
};

// ACC := B + ((X * Y) >> 12), leaving TEMP[TRA] in kTemp where B reads it.
void emit_product(Emitter& e, const DspOp& op, int b, int x, int y) {
  int xreg = rax;
  if (x) {
    e.movsxd(rax, in_slot(op.ira));
    if (b >= 3) e.load(kTemp, temp_slot(op.tra));
  } else if (b >= 3) {
    e.movsxd(kTemp, temp_slot(op.tra));
    xreg = kTemp;
  } else {
    e.movsxd(rax, temp_slot(op.tra));
  }
  int factor = rcx;
  switch (y) {
    case 0: factor = kFrc; break;
    case 1:
      e.movsx16_64(rcx, {kRegs, op.coef});
      e.shift(kSar, rcx, 3, true);
      break;
    case 2:
      e.movsxd(rcx, kY);
      e.shift(kSar, rcx, 11, true);
      break;
    default:
      e.mov(rcx, kY);
      e.shift(kShr, rcx, 4);
      e.alu_imm(kAnd, rcx, 0xFFF);
      break;
  }
  int product = rax;
  if (xreg == rax) {
    e.imul(rax, factor);
  } else if (factor == rcx) {
    e.imul(rcx, kTemp);
    product = rcx;
  } else {
    e.mov(rax, kTemp, true);
    e.imul(rax, factor);
  }
  e.shift(kSar, product, 12, true);
  switch (b) {
    case 0: e.mov(kAcc, product); break;
    case 1: e.alu(kAdd, kAcc, product); break;
    case 2:
      e.neg(kAcc);
      e.alu(kAdd, kAcc, product);
      break;
    case 3: e.lea(kAcc, {kTemp, 0, product, 0}); break;
    default:
      e.mov(kAcc, product);
      e.alu(kSub, kAcc, kTemp);
      break;
  }
}

// The ring word's place in audio RAM, computed into rax.
Mem emit_address(Emitter& e, const DspOp& op, Ring ring) {
  namespace fx = dsp_effect;
  e.movzx16(rax, {kRegs, op.madrs});
  if (op.adreb) e.alu(kAdd, rax, kAdrs);
  const bool table = op.effects & fx::kTable;
  if (table) {
    if (op.nxadr) e.alu_imm(kAdd, rax, 1);
    e.movzx16(rax, rax);
  } else {
    e.alu(kAdd, rax, frame_field(offsetof(DspFrame, ct)));
    if (op.nxadr) e.alu_imm(kAdd, rax, 1);
    e.alu_imm(kAnd, rax, static_cast<int32_t>(ring.mask));
  }
  const int32_t base = static_cast<int32_t>(ring.base);
  // Only a ring reaching past the end of audio RAM wraps.
  if (ring.base + 2 * (table ? 0xFFFFu : ring.mask) <= 0x1FFFFE) return {kRam, base, rax, 1};
  e.lea(rax, {rax, base, rax, 0});
  e.alu_imm(kAnd, rax, 0x1FFFFE);
  return {kRam, 0, rax, 0};
}

// v := tops[word >> 11] | (word & 0x7FF) << 19, then v >> (v & 31), into the read slot.
void emit_word_to_value(Emitter& e, Mem word, int slot) {
  e.movzx16(rcx, word);
  e.movzx8(rdx, Mem{word.base, word.disp + 1, word.index, word.scale});
  e.alu_imm(kAnd, rcx, 0x7FF);
  e.shift(kShl, rcx, 19);
  e.alu(kOr, rcx, Mem{kTables, frame_at(offsetof(DspTables, byte_tops)), rdx, 2});
  e.shift_cl(kSar, rcx);
  e.store(read_slot(slot), rcx);
}

// SHIFTED as a ring word: its sign, exponent and mantissa shift by bits 23-11,
// then the mantissa.
void emit_value_to_word(Emitter& e, Mem word) {
  e.mov(rcx, kShifted);
  e.shift(kShr, rcx, 11);
  e.alu_imm(kAnd, rcx, 0x1FFF);
  e.movzx16(rcx, Mem{kTables, frame_at(offsetof(DspTables, value_words)), rcx, 1});
  e.mov(kTemp, kShifted);
  e.shift_cl(kShr, kTemp);  // the count is the entry's low bits
  e.alu_imm(kAnd, kTemp, 0x7FF);
  e.alu_imm(kAnd, rcx, 0xF800);
  e.alu(kOr, kTemp, rcx);
  e.store16(word, kTemp);
}

// One op; the order of its parts is the interpreter's: every register an op reads
// is read before the op's own loads change it, and IWT comes last. FRC is kept
// sign-extended to 64 bits, ADRS as the 12 bits ADREB adds.
void emit_op(Emitter& e, const DspOp& op, Ring ring, int also_to, bool skip_iwt) {
  namespace fx = dsp_effect;
  const int shape = op.kind % kDspShapes;
  const int b = shape / 32, x = (shape / 16) & 1, y = (shape / 4) & 3, s = shape & 3;
  const bool memory = op.kind >= kDspShapes;
  const uint8_t effects = op.effects;
  const bool writes_temp = op.twa != 128;
  const bool mwt = memory && (effects & fx::kMwt);
  const bool needs_shifted =
      writes_temp || mwt || (effects & (fx::kFrcl | fx::kEwt)) || ((effects & fx::kAdrl) && s == 3);

  if (needs_shifted) {
    if (s == 0 || s == 1) {
      const bool doubled = s == 1;
      if (doubled) {
        e.movsxd(kShifted, kAcc);
        e.alu(kAdd, kShifted, kShifted, true);
      } else {
        e.mov(kShifted, kAcc);
      }
      e.alu(kCmp, kShifted, kHigh, doubled);
      e.cmov(kG, kShifted, kHigh, doubled);
      e.alu(kCmp, kShifted, kLow, doubled);
      e.cmov(kL, kShifted, kLow, doubled);
    } else if (s == 2) {
      e.lea(kShifted, {kAcc, 0, kAcc, 0});
    } else {
      e.mov(kShifted, kAcc);
    }
  }
  emit_product(e, op, b, x, y);
  if (writes_temp) e.store(temp_slot(op.twa), kShifted);

  if (memory) {
    const Mem word = emit_address(e, op, ring);
    if (effects & fx::kMrd) {
      emit_word_to_value(e, word, op.mrd_slot);
      if (also_to >= 0) e.store(in_slot(also_to), rcx);
    }
    if (mwt) emit_value_to_word(e, word);
  }

  if (effects & fx::kYrl) e.load(kY, in_slot(op.ira));
  if (effects & fx::kFrcl) {
    if (s == 3) {
      e.mov(kFrc, kShifted);
      e.alu_imm(kAnd, kFrc, 0xFFF);
    } else {
      e.movsxd(kFrc, kShifted);
      e.shift(kSar, kFrc, 11, true);
    }
  }
  if (effects & fx::kAdrl) {
    if (s == 3) {
      e.mov(kAdrs, kShifted);
      e.shift(kShr, kAdrs, 12);
    } else {
      e.movzx16(kAdrs, Mem{kFrame, in_slot(op.ira).disp + 2});
    }
    e.alu_imm(kAnd, kAdrs, 0xFFF);
  }
  if (effects & fx::kEwt) {
    e.mov(rax, kShifted);
    e.shift(kShr, rax, 8);
    e.movzx16(rax, rax);
    e.store({kRegs, op.efreg}, rax);
  }
  if (op.iwa != 64 && !skip_iwt) {
    e.load(rax, read_slot(op.iwt_slot));
    e.store(in_slot(op.iwa), rax);
  }
}

// Whether an op reads INPUTS slot `slot`: X at its start, YRL and ADRL (by INPUTS)
// after its ring word.
bool reads_input_early(const DspOp& op, int slot) {
  return op.ira == slot && (op.kind % kDspShapes / 16 & 1);
}
bool reads_input_late(const DspOp& op, int slot) {
  namespace fx = dsp_effect;
  const bool by_inputs = (op.effects & fx::kYrl) || ((op.effects & fx::kAdrl) && op.kind % 4 != 3);
  return op.ira == slot && by_inputs;
}

// A word read on step i reaches INPUTS through the IWT of step i + 2. Where no op
// in between reads that INPUTS slot or moves another value into it, the read
// stores there itself and the IWT is left out. By op: the slot the op's read also
// stores to (-1 none), and whether its IWT is left out.
void forward_reads(const std::vector<DspOp>& ops, std::vector<int>& also_to, std::vector<bool>& skip_iwt) {
  namespace fx = dsp_effect;
  also_to.assign(ops.size(), -1);
  skip_iwt.assign(ops.size(), false);
  for (size_t j = 0; j < ops.size(); ++j) {
    const DspOp& iwt = ops[j];
    if (iwt.iwa == 64 || reads_input_early(iwt, iwt.iwa) || reads_input_late(iwt, iwt.iwa)) continue;
    for (size_t m = j; m-- > 0 && ops[m].step + 2 >= iwt.step;) {
      const DspOp& op = ops[m];
      if (op.step + 2 == iwt.step) {
        const bool reads_word = op.kind >= kDspShapes && (op.effects & fx::kMrd);
        if (reads_word && !reads_input_late(op, iwt.iwa) && op.iwa != iwt.iwa) {
          also_to[m] = iwt.iwa;
          skip_iwt[j] = true;
        }
        break;
      }
      if (reads_input_early(op, iwt.iwa) || reads_input_late(op, iwt.iwa) || op.iwa == iwt.iwa) break;
    }
  }
}

constexpr Reg kSaved[] = {rbx, rbp, r12, r13, r14, r15};

std::vector<uint8_t> generate(const DspOp* ops, Ring ring) {
  Emitter e;
  for (Reg r : kSaved) e.push(r);
  e.mov(kFrame, rdi, true);
  e.load(kSlots, frame_field(offsetof(DspFrame, temp)), true);
  e.load(kRegs, frame_field(offsetof(DspFrame, regs)), true);
  e.load(kRam, frame_field(offsetof(DspFrame, ram)), true);
  e.load(kTables, frame_field(offsetof(DspFrame, tables)), true);
  e.load(kHigh, frame_field(offsetof(DspFrame, clamp_high)), true);
  e.load(kLow, frame_field(offsetof(DspFrame, clamp_low)), true);
  for (Reg r : {kAcc, kY, kFrc, kAdrs}) e.alu(kXor, r, r);
  std::vector<DspOp> list;
  for (const DspOp* op = ops; op->kind != kDspOpEnd; ++op) list.push_back(*op);
  std::vector<int> also_to;
  std::vector<bool> skip_iwt;
  forward_reads(list, also_to, skip_iwt);
  for (size_t n = 0; n < list.size(); ++n) emit_op(e, list[n], ring, also_to[n], skip_iwt[n]);
  for (int i = static_cast<int>(std::size(kSaved)) - 1; i >= 0; --i) e.pop(kSaved[i]);
  e.ret();
  return std::move(e.code);
}

}  // namespace

void DspCode::build(const DspOp* ops, uint32_t ring_base, uint32_t ring_mask) {
  reset();
  tried_ = true;
  ring_base_ = ring_base;
  ring_mask_ = ring_mask;
  const std::vector<uint8_t> bytes = generate(ops, {ring_base, ring_mask});
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = (bytes.size() + page - 1) / page * page;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  std::memcpy(map, bytes.data(), bytes.size());
  if (mprotect(map, size, PROT_READ | PROT_EXEC) != 0) {
    munmap(map, size);
    return;
  }
  map_ = map;
  map_size_ = size;
  used_ = bytes.size();
  entry_ = reinterpret_cast<Entry>(map);
}

#endif

}  // namespace vorda::aica
