#include "sh4/interpreter.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sh4/disassembler.hpp"
#include "sh4/helpers.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace vorda::sh4 {

namespace {

using mem::read16_fast;
using mem::read32_fast;
using mem::read8_fast;
using mem::write16_fast;
using mem::write32_fast;
using mem::write8_fast;

uint64_t trace_limit() {
  static const uint64_t limit = [] {
    const char* v = std::getenv("VORDA_DEVINTERP_TRACE");
    return v ? std::strtoull(v, nullptr, 0) : 0ull;
  }();
  return limit;
}

inline uint16_t fetch(Memory& m, uint32_t pc) { return read16_fast(m, pc, &Memory::read16); }

// Every word decoded once, so the loop reads a finished record per fetch.
const Instruction* decoded_words() {
  static const std::unique_ptr<Instruction[]> table = [] {
    std::unique_ptr<Instruction[]> t(new Instruction[65536]);
    for (uint32_t w = 0; w < 65536; ++w) t[w] = decode(uint16_t(w));
    return t;
  }();
  return table.get();
}

inline uint32_t sext8(uint32_t v) { return uint32_t(int32_t(int8_t(v))); }
inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v))); }

inline uint32_t ld8(Memory& m, uint32_t a) { return read8_fast(m, a); }
inline uint32_t ld16(Memory& m, uint32_t a) { return read16_fast(m, a, &Memory::read16); }
inline uint32_t ld32(Memory& m, uint32_t a) { return read32_fast(m, a, &Memory::read32); }
inline void st8(Memory& m, uint32_t a, uint32_t v) { write8_fast(m, a, uint8_t(v)); }
inline void st16(Memory& m, uint32_t a, uint32_t v) { write16_fast(m, a, uint16_t(v), &Memory::write16); }
inline void st32(Memory& m, uint32_t a, uint32_t v) { write32_fast(m, a, v, &Memory::write32); }

// How the run loop treats each kind: straight-line, BF/BT, or a delayed branch.
enum Flow : uint8_t { kPlain, kConditional, kDelayed };
constexpr auto kFlow = [] {
  std::array<Flow, 256> t{};
  for (Kind k : {Kind::BF_S, Kind::BT_S, Kind::BRA, Kind::BRAF, Kind::BSR, Kind::BSRF, Kind::JMP, Kind::JSR, Kind::RTS,
                 Kind::RTE})
    t[uint8_t(k)] = kDelayed;
  t[uint8_t(Kind::BF)] = kConditional;
  t[uint8_t(Kind::BT)] = kConditional;
  return t;
}();

[[noreturn]] void unimplemented(Context& ctx, const Instruction& in, uint32_t address) {
  unimplemented_instruction(ctx, in.opcode, address);
}

}  // namespace

bool Interpreter::may_run_translated(uint32_t target) const {
  return options_.call_any_translated || (options_.translated_lo <= target && target < options_.translated_hi);
}

void Interpreter::poll_if_due() {
  if (ctx_.cycles >= ctx_.deadline) check_events(ctx_, mem_);
}

void Interpreter::execute(uint32_t address, const Instruction& in) { step(address, in); }

// The body of execute(), inlined into the run loop.
[[gnu::always_inline]] inline void Interpreter::step(uint32_t address, const Instruction& in) {
  Context& c = ctx_;
  Memory& m = mem_;
  uint32_t* r = c.r;
  const unsigned n = in.n, mm = in.m;
  const uint32_t imm = uint32_t(in.imm);
  switch (in.kind) {
    case Kind::MOV_IMM: r[n] = imm; break;
    case Kind::MOV_W_PC: r[n] = sext16(ld16(m, pc_relative_target(in, address))); break;
    case Kind::MOV_L_PC: r[n] = ld32(m, pc_relative_target(in, address)); break;
    case Kind::MOV: r[n] = r[mm]; break;
    case Kind::MOV_B_STORE: st8(m, r[n], r[mm]); break;
    case Kind::MOV_W_STORE: st16(m, r[n], r[mm]); break;
    case Kind::MOV_L_STORE: st32(m, r[n], r[mm]); break;
    case Kind::MOV_B_LOAD: r[n] = sext8(ld8(m, r[mm])); break;
    case Kind::MOV_W_LOAD: r[n] = sext16(ld16(m, r[mm])); break;
    case Kind::MOV_L_LOAD: r[n] = ld32(m, r[mm]); break;
    case Kind::MOV_B_STORE_DEC: { uint32_t v = r[mm], a = r[n] - 1; r[n] = a; st8(m, a, v); break; }
    case Kind::MOV_W_STORE_DEC: { uint32_t v = r[mm], a = r[n] - 2; r[n] = a; st16(m, a, v); break; }
    case Kind::MOV_L_STORE_DEC: { uint32_t v = r[mm], a = r[n] - 4; r[n] = a; st32(m, a, v); break; }
    case Kind::MOV_B_LOAD_INC: { uint32_t v = sext8(ld8(m, r[mm])); if (n != mm) r[mm] += 1; r[n] = v; break; }
    case Kind::MOV_W_LOAD_INC: { uint32_t v = sext16(ld16(m, r[mm])); if (n != mm) r[mm] += 2; r[n] = v; break; }
    case Kind::MOV_L_LOAD_INC: { uint32_t v = ld32(m, r[mm]); if (n != mm) r[mm] += 4; r[n] = v; break; }
    case Kind::MOV_L_STORE_DISP: st32(m, r[n] + imm * 4, r[mm]); break;
    case Kind::MOV_L_LOAD_DISP: r[n] = ld32(m, r[mm] + imm * 4); break;
    case Kind::MOV_B_STORE_DISP: st8(m, r[mm] + imm, r[0]); break;
    case Kind::MOV_W_STORE_DISP: st16(m, r[mm] + imm * 2, r[0]); break;
    case Kind::MOV_B_LOAD_DISP: r[0] = sext8(ld8(m, r[mm] + imm)); break;
    case Kind::MOV_W_LOAD_DISP: r[0] = sext16(ld16(m, r[mm] + imm * 2)); break;
    case Kind::MOV_B_STORE_R0: st8(m, r[0] + r[n], r[mm]); break;
    case Kind::MOV_W_STORE_R0: st16(m, r[0] + r[n], r[mm]); break;
    case Kind::MOV_L_STORE_R0: st32(m, r[0] + r[n], r[mm]); break;
    case Kind::MOV_B_LOAD_R0: r[n] = sext8(ld8(m, r[0] + r[mm])); break;
    case Kind::MOV_W_LOAD_R0: r[n] = sext16(ld16(m, r[0] + r[mm])); break;
    case Kind::MOV_L_LOAD_R0: r[n] = ld32(m, r[0] + r[mm]); break;
    case Kind::MOV_B_STORE_GBR: st8(m, c.gbr + imm, r[0]); break;
    case Kind::MOV_W_STORE_GBR: st16(m, c.gbr + imm * 2, r[0]); break;
    case Kind::MOV_L_STORE_GBR: st32(m, c.gbr + imm * 4, r[0]); break;
    case Kind::MOV_B_LOAD_GBR: r[0] = sext8(ld8(m, c.gbr + imm)); break;
    case Kind::MOV_W_LOAD_GBR: r[0] = sext16(ld16(m, c.gbr + imm * 2)); break;
    case Kind::MOV_L_LOAD_GBR: r[0] = ld32(m, c.gbr + imm * 4); break;
    case Kind::MOVA: r[0] = pc_relative_target(in, address); break;
    case Kind::MOVT: r[n] = c.t; break;
    case Kind::SWAP_B: r[n] = (r[mm] & 0xFFFF0000u) | ((r[mm] & 0xFF) << 8) | ((r[mm] >> 8) & 0xFF); break;
    case Kind::SWAP_W: r[n] = (r[mm] >> 16) | (r[mm] << 16); break;
    case Kind::XTRCT: r[n] = (r[n] >> 16) | (r[mm] << 16); break;
    case Kind::ADD: r[n] += r[mm]; break;
    case Kind::ADD_IMM: r[n] += imm; break;
    case Kind::ADDC: {
      uint32_t a = r[n], sum = a + r[mm], res = sum + c.t;
      c.t = (sum < a) | (res < sum);
      r[n] = res;
      break;
    }
    case Kind::ADDV: {
      uint32_t a = r[n], b = r[mm], res = a + b;
      c.t = ((~(a ^ b) & (a ^ res)) >> 31) & 1;
      r[n] = res;
      break;
    }
    case Kind::CMP_EQ_IMM: c.t = r[0] == imm; break;
    case Kind::CMP_EQ: c.t = r[n] == r[mm]; break;
    case Kind::CMP_HS: c.t = r[n] >= r[mm]; break;
    case Kind::CMP_GE: c.t = int32_t(r[n]) >= int32_t(r[mm]); break;
    case Kind::CMP_HI: c.t = r[n] > r[mm]; break;
    case Kind::CMP_GT: c.t = int32_t(r[n]) > int32_t(r[mm]); break;
    case Kind::CMP_PZ: c.t = int32_t(r[n]) >= 0; break;
    case Kind::CMP_PL: c.t = int32_t(r[n]) > 0; break;
    case Kind::CMP_STR: {
      uint32_t x = r[n] ^ r[mm];
      c.t = !(x & 0xFF) || !(x & 0xFF00) || !(x & 0xFF0000) || !(x & 0xFF000000u);
      break;
    }
    case Kind::DIV1: r[n] = div1(c, r[n], r[mm]); break;
    case Kind::DIV0S: {
      uint32_t q = r[n] >> 31, mb = r[mm] >> 31;
      c.sr = (c.sr & ~(kSrQ | kSrM)) | (q << 8) | (mb << 9);
      c.t = q ^ mb;
      break;
    }
    case Kind::DIV0U: c.sr &= ~(kSrQ | kSrM); c.t = 0; break;
    case Kind::DMULS_L: {
      uint64_t p = uint64_t(int64_t(int32_t(r[n])) * int64_t(int32_t(r[mm])));
      c.mach = uint32_t(p >> 32);
      c.macl = uint32_t(p);
      break;
    }
    case Kind::DMULU_L: {
      uint64_t p = uint64_t(r[n]) * r[mm];
      c.mach = uint32_t(p >> 32);
      c.macl = uint32_t(p);
      break;
    }
    case Kind::DT: c.t = --r[n] == 0; break;
    case Kind::EXTS_B: r[n] = sext8(r[mm]); break;
    case Kind::EXTS_W: r[n] = sext16(r[mm]); break;
    case Kind::EXTU_B: r[n] = r[mm] & 0xFF; break;
    case Kind::EXTU_W: r[n] = r[mm] & 0xFFFF; break;
    case Kind::MAC_L: {
      int64_t b = int32_t(ld32(m, r[n]));
      r[n] += 4;
      int64_t a = int32_t(ld32(m, r[mm]));
      r[mm] += 4;
      int64_t mac = int64_t((uint64_t(c.mach) << 32) | c.macl);
      int64_t prod = a * b;
      uint64_t res;
      if (c.sr & kSrS) {
        int64_t acc = (mac << 16) >> 16;  // sign-extended from 48 bits
        int64_t sum = acc + prod;         // both within 2^62: no overflow
        const int64_t hi = (int64_t(1) << 47) - 1, lo = -(int64_t(1) << 47);
        res = uint64_t(sum > hi ? hi : sum < lo ? lo : sum);
      } else {
        res = uint64_t(mac) + uint64_t(prod);
      }
      c.mach = uint32_t(res >> 32);
      c.macl = uint32_t(res);
      break;
    }
    case Kind::MAC_W: {
      int32_t b = int16_t(ld16(m, r[n]));
      r[n] += 2;
      int32_t a = int16_t(ld16(m, r[mm]));
      r[mm] += 2;
      int64_t prod = int64_t(a) * b;
      if (c.sr & kSrS) {
        int64_t sum = int64_t(int32_t(c.macl)) + prod;
        if (sum > INT32_MAX || sum < INT32_MIN) {
          c.macl = sum > INT32_MAX ? 0x7FFFFFFFu : 0x80000000u;
          c.mach |= 1;
        } else {
          c.macl = uint32_t(int32_t(sum));
        }
      } else {
        uint64_t res = ((uint64_t(c.mach) << 32) | c.macl) + uint64_t(prod);
        c.mach = uint32_t(res >> 32);
        c.macl = uint32_t(res);
      }
      break;
    }
    case Kind::MUL_L: c.macl = r[n] * r[mm]; break;
    case Kind::MULS_W: c.macl = uint32_t(int32_t(int16_t(r[n])) * int32_t(int16_t(r[mm]))); break;
    case Kind::MULU_W: c.macl = (r[n] & 0xFFFF) * (r[mm] & 0xFFFF); break;
    case Kind::NEG: r[n] = 0u - r[mm]; break;
    case Kind::NEGC: {
      uint32_t tmp = 0u - r[mm], res = tmp - c.t;
      c.t = (0 < tmp) | (tmp < res);
      r[n] = res;
      break;
    }
    case Kind::SUB: r[n] -= r[mm]; break;
    case Kind::SUBC: {
      uint32_t a = r[n], diff = a - r[mm], res = diff - c.t;
      c.t = (a < diff) | (diff < res);
      r[n] = res;
      break;
    }
    case Kind::SUBV: {
      uint32_t a = r[n], b = r[mm], res = a - b;
      c.t = (((a ^ b) & (a ^ res)) >> 31) & 1;
      r[n] = res;
      break;
    }
    case Kind::AND: r[n] &= r[mm]; break;
    case Kind::AND_IMM: r[0] &= imm; break;
    case Kind::AND_B_GBR: { uint32_t a = c.gbr + r[0]; st8(m, a, ld8(m, a) & imm); break; }
    case Kind::NOT: r[n] = ~r[mm]; break;
    case Kind::OR: r[n] |= r[mm]; break;
    case Kind::OR_IMM: r[0] |= imm; break;
    case Kind::OR_B_GBR: { uint32_t a = c.gbr + r[0]; st8(m, a, ld8(m, a) | imm); break; }
    case Kind::TAS_B: {
      uint32_t v = ld8(m, r[n]);
      c.t = v == 0;
      st8(m, r[n], v | 0x80);
      break;
    }
    case Kind::TST: c.t = (r[n] & r[mm]) == 0; break;
    case Kind::TST_IMM: c.t = (r[0] & imm) == 0; break;
    case Kind::TST_B_GBR: c.t = (ld8(m, c.gbr + r[0]) & imm) == 0; break;
    case Kind::XOR: r[n] ^= r[mm]; break;
    case Kind::XOR_IMM: r[0] ^= imm; break;
    case Kind::XOR_B_GBR: { uint32_t a = c.gbr + r[0]; st8(m, a, ld8(m, a) ^ imm); break; }
    case Kind::ROTL: c.t = r[n] >> 31; r[n] = (r[n] << 1) | c.t; break;
    case Kind::ROTR: c.t = r[n] & 1; r[n] = (r[n] >> 1) | (c.t << 31); break;
    case Kind::ROTCL: { uint32_t t = r[n] >> 31; r[n] = (r[n] << 1) | c.t; c.t = t; break; }
    case Kind::ROTCR: { uint32_t t = r[n] & 1; r[n] = (r[n] >> 1) | (c.t << 31); c.t = t; break; }
    case Kind::SHAD: {
      int32_t s = int32_t(r[mm]);
      if (s >= 0) r[n] <<= (s & 31);
      else if ((s & 31) == 0) r[n] = uint32_t(int32_t(r[n]) >> 31);
      else r[n] = uint32_t(int32_t(r[n]) >> ((~s & 31) + 1));
      break;
    }
    case Kind::SHLD: {
      int32_t s = int32_t(r[mm]);
      if (s >= 0) r[n] <<= (s & 31);
      else if ((s & 31) == 0) r[n] = 0;
      else r[n] >>= ((~s & 31) + 1);
      break;
    }
    case Kind::SHAL: c.t = r[n] >> 31; r[n] <<= 1; break;
    case Kind::SHAR: c.t = r[n] & 1; r[n] = uint32_t(int32_t(r[n]) >> 1); break;
    case Kind::SHLL: c.t = r[n] >> 31; r[n] <<= 1; break;
    case Kind::SHLL2: r[n] <<= 2; break;
    case Kind::SHLL8: r[n] <<= 8; break;
    case Kind::SHLL16: r[n] <<= 16; break;
    case Kind::SHLR: c.t = r[n] & 1; r[n] >>= 1; break;
    case Kind::SHLR2: r[n] >>= 2; break;
    case Kind::SHLR8: r[n] >>= 8; break;
    case Kind::SHLR16: r[n] >>= 16; break;
    case Kind::CLRMAC: c.mach = c.macl = 0; break;
    case Kind::CLRS: c.sr &= ~kSrS; break;
    case Kind::CLRT: c.t = 0; break;
    case Kind::SETS: c.sr |= kSrS; break;
    case Kind::SETT: c.t = 1; break;
    case Kind::LDC_SR: set_sr(c, r[mm]); break;
    case Kind::LDC_GBR: c.gbr = r[mm]; break;
    case Kind::LDC_VBR: c.vbr = r[mm]; break;
    case Kind::LDC_SSR: c.ssr = r[mm]; break;
    case Kind::LDC_SPC: c.spc = r[mm]; break;
    case Kind::LDC_DBR: c.dbr = r[mm]; break;
    case Kind::LDC_BANK: c.r_bank[in.bank] = r[mm]; break;
    case Kind::LDC_L_SR: { uint32_t v = ld32(m, r[mm]); set_sr(c, v); r[mm] += 4; break; }
    case Kind::LDC_L_GBR: c.gbr = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDC_L_VBR: c.vbr = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDC_L_SSR: c.ssr = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDC_L_SPC: c.spc = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDC_L_DBR: c.dbr = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDC_L_BANK: c.r_bank[in.bank] = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDS_MACH: c.mach = r[mm]; break;
    case Kind::LDS_MACL: c.macl = r[mm]; break;
    case Kind::LDS_PR: c.pr = r[mm]; break;
    case Kind::LDS_L_MACH: c.mach = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDS_L_MACL: c.macl = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDS_L_PR: c.pr = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::MOVCA_L: st32(m, r[n], r[0]); break;
    case Kind::NOP:
    case Kind::OCBI:
    case Kind::OCBP:
    case Kind::OCBWB: break;
    case Kind::PREF:
      if ((r[n] & 0xFC000000u) == 0xE0000000u) m.flush_sq(r[n]);
      break;
    case Kind::SLEEP:
      if (c.deadline == kNoDeadline) unimplemented(c, in, address);
      if (c.cycles < c.deadline) c.cycles = c.deadline;
      check_events(c, m);
      break;
    case Kind::STC_SR: r[n] = composed_sr(c); break;
    case Kind::STC_GBR: r[n] = c.gbr; break;
    case Kind::STC_VBR: r[n] = c.vbr; break;
    case Kind::STC_SSR: r[n] = c.ssr; break;
    case Kind::STC_SPC: r[n] = c.spc; break;
    case Kind::STC_SGR: r[n] = c.sgr; break;
    case Kind::STC_DBR: r[n] = c.dbr; break;
    case Kind::STC_BANK: r[n] = c.r_bank[in.bank]; break;
    case Kind::STC_L_SR: { uint32_t v = composed_sr(c), a = r[n] - 4; r[n] = a; st32(m, a, v); break; }
    case Kind::STC_L_GBR: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.gbr); break; }
    case Kind::STC_L_VBR: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.vbr); break; }
    case Kind::STC_L_SSR: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.ssr); break; }
    case Kind::STC_L_SPC: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.spc); break; }
    case Kind::STC_L_SGR: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.sgr); break; }
    case Kind::STC_L_DBR: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.dbr); break; }
    case Kind::STC_L_BANK: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.r_bank[in.bank]); break; }
    case Kind::STS_MACH: r[n] = c.mach; break;
    case Kind::STS_MACL: r[n] = c.macl; break;
    case Kind::STS_PR: r[n] = c.pr; break;
    case Kind::STS_L_MACH: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.mach); break; }
    case Kind::STS_L_MACL: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.macl); break; }
    case Kind::STS_L_PR: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.pr); break; }
    case Kind::TRAPA:
      c.pc = address;
      trapa(c, m, imm);
      break;
    case Kind::LDS_FPUL: c.fpul = r[mm]; break;
    case Kind::LDS_FPSCR: set_fpscr(c, r[mm]); break;
    case Kind::LDS_L_FPUL: c.fpul = ld32(m, r[mm]); r[mm] += 4; break;
    case Kind::LDS_L_FPSCR: { uint32_t v = ld32(m, r[mm]); r[mm] += 4; set_fpscr(c, v); break; }
    case Kind::STS_FPUL: r[n] = c.fpul; break;
    case Kind::STS_FPSCR: r[n] = c.fpscr; break;
    case Kind::STS_L_FPUL: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.fpul); break; }
    case Kind::STS_L_FPSCR: { uint32_t a = r[n] - 4; r[n] = a; st32(m, a, c.fpscr); break; }
    case Kind::FSCHG: c.fpscr ^= kFpscrSz; break;
    case Kind::FRCHG: frchg(c); break;
    default:
      if (uint8_t(in.kind) >= uint8_t(Kind::FLDI0) && uint8_t(in.kind) <= uint8_t(Kind::FSCA)) {
        execute_fpu(address, in);
        break;
      }
      // UNKNOWN, branches, RTE, LDC SGR, LDTLB and anything out of range.
      unimplemented(c, in, address);
  }
}

void Interpreter::execute_fpu(uint32_t address, const Instruction& in) {
  Context& c = ctx_;
  Memory& m = mem_;
  uint32_t* r = c.r;
  const unsigned n = in.n, mm = in.m;
  const bool pr = c.fpscr & kFpscrPr;
  const bool sz = c.fpscr & kFpscrSz;
  switch (in.kind) {
    case Kind::FLDI0: frw(c, n) = 0; break;
    case Kind::FLDI1: frw(c, n) = 0x3F800000u; break;
    case Kind::FMOV:
      if (sz) set_pair(c, n, get_pair(c, mm));
      else frw(c, n) = frw(c, mm);
      break;
    case Kind::FMOV_LOAD:
      if (sz) set_pair(c, n, read64(m, r[mm]));
      else frw(c, n) = ld32(m, r[mm]);
      break;
    case Kind::FMOV_STORE:
      if (sz) write64(m, r[n], get_pair(c, mm));
      else st32(m, r[n], frw(c, mm));
      break;
    case Kind::FMOV_LOAD_INC:
      if (sz) {
        set_pair(c, n, read64(m, r[mm]));
        r[mm] += 8;
      } else {
        frw(c, n) = ld32(m, r[mm]);
        r[mm] += 4;
      }
      break;
    case Kind::FMOV_STORE_DEC:
      if (sz) {
        uint32_t a = r[n] - 8;
        r[n] = a;
        write64(m, a, get_pair(c, mm));
      } else {
        uint32_t a = r[n] - 4;
        r[n] = a;
        st32(m, a, frw(c, mm));
      }
      break;
    case Kind::FMOV_LOAD_R0:
      if (sz) set_pair(c, n, read64(m, r[0] + r[mm]));
      else frw(c, n) = ld32(m, r[0] + r[mm]);
      break;
    case Kind::FMOV_STORE_R0:
      if (sz) write64(m, r[0] + r[n], get_pair(c, mm));
      else st32(m, r[0] + r[n], frw(c, mm));
      break;
    case Kind::FLDS: c.fpul = frw(c, n); break;
    case Kind::FSTS: frw(c, n) = c.fpul; break;
    case Kind::FABS: frw(c, n) &= 0x7FFFFFFFu; break;
    case Kind::FNEG: frw(c, n) ^= 0x80000000u; break;
    case Kind::FADD:
      if (pr) set_drf(c, n, drf(c, n) + drf(c, mm));
      else set_frf(c, n, frf(c, n) + frf(c, mm));
      break;
    case Kind::FSUB:
      if (pr) set_drf(c, n, drf(c, n) - drf(c, mm));
      else set_frf(c, n, frf(c, n) - frf(c, mm));
      break;
    case Kind::FMUL:
      if (pr) set_drf(c, n, drf(c, n) * drf(c, mm));
      else set_frf(c, n, frf(c, n) * frf(c, mm));
      break;
    case Kind::FDIV:
      if (pr) set_drf(c, n, drf(c, n) / drf(c, mm));
      else set_frf(c, n, frf(c, n) / frf(c, mm));
      break;
    case Kind::FMAC: set_frf(c, n, std::fmaf(frf(c, 0), frf(c, mm), frf(c, n))); break;
    case Kind::FCMP_EQ: c.t = pr ? drf(c, n) == drf(c, mm) : frf(c, n) == frf(c, mm); break;
    case Kind::FCMP_GT: c.t = pr ? drf(c, n) > drf(c, mm) : frf(c, n) > frf(c, mm); break;
    case Kind::FLOAT:
      if (pr) set_drf(c, n, double(int32_t(c.fpul)));
      else set_frf(c, n, float(int32_t(c.fpul)));
      break;
    case Kind::FTRC: c.fpul = ftrc(pr ? drf(c, n) : double(frf(c, n))); break;
    case Kind::FSQRT:
      if (pr) set_drf(c, n, std::sqrt(drf(c, n)));
      else set_frf(c, n, std::sqrt(frf(c, n)));
      break;
    // Two single-precision steps, each rounded: not the hardware estimate.
    case Kind::FSRRA: set_frf(c, n, 1.0f / std::sqrt(frf(c, n))); break;
    case Kind::FCNVDS: c.fpul = float_bits(float(drf(c, n))); break;
    case Kind::FCNVSD: set_drf(c, n, double(as_float(c.fpul))); break;
    case Kind::FIPR: fipr(c, mm, n); break;
    case Kind::FTRV: ftrv(c, n); break;
    case Kind::FSCA: {
      const auto& p = fsca_table()[c.fpul & 0xFFFF];
      std::memcpy(&c.fr[n & 14], &p, 8);
      break;
    }
    default: unimplemented(c, in, address);
  }
}

int Interpreter::run() {
  Context& c = ctx_;
  Memory& m = mem_;
  InterpretStats& st = stats_;
  const uint64_t limit = options_.instruction_limit;
  const uint64_t trace = trace_limit();
  auto trace_line = [&](uint32_t address, const Instruction& in) {
    if (st.instructions >= trace) return;
    std::string text = disassemble(in, address);
    std::fprintf(stderr, "  interp %08x  %04x  %-28s r0=%08x r15=%08x pr=%08x sr=%08x spc=%08x ssr=%08x\n",
                 address, in.opcode, text.c_str(), c.r[0], c.r[15], c.pr, composed_sr(c), c.spc, c.ssr);
  };

  const Instruction* words = decoded_words();
  ++st.runs;
  for (;;) {
    // Loop head: poll when due.
    poll_if_due();
    for (;;) {
      // Instruction head.
      if (limit && st.instructions >= limit) return kInterpretLimit;
      const uint32_t address = c.pc;
      const Instruction& in = words[fetch(m, address)];
      if (trace) trace_line(address, in);
      ++st.instructions;
      ++c.cycles;
      const Kind kind = in.kind;

      const Flow flow = kFlow[uint8_t(kind)];
      if (flow != kDelayed) [[likely]] {
        if (flow == kConditional) {
          const bool taken = (kind == Kind::BT) == (c.t != 0);
          if (!taken) {
            c.pc = address + 2;
            continue;
          }
          ++c.cycles;
          const uint32_t target = pc_relative_target(in, address);
          if (target == stop_) return kInterpretStopped;
          c.pc = target;
          if (target <= address) poll_if_due();
          continue;
        }
        step(address, in);
        c.pc = address + 2;
        continue;
      }

      // Delayed branch: fetch and account the slot, evaluate the branch, run the slot.
      const uint32_t slot_address = address + 2;
      const Instruction& slot = words[fetch(m, slot_address)];
      if (trace) trace_line(slot_address, slot);
      ++st.instructions;
      ++c.cycles;

      enum { kJump, kCall, kReturn, kExceptionReturn } group = kJump;
      uint32_t target = 0;
      bool taken = true;
      switch (kind) {
        case Kind::BF_S: target = pc_relative_target(in, address); taken = c.t == 0; break;
        case Kind::BT_S: target = pc_relative_target(in, address); taken = c.t != 0; break;
        case Kind::BRA: target = pc_relative_target(in, address); break;
        case Kind::BRAF: target = c.r[in.m] + address + 4; break;
        case Kind::JMP: target = c.r[in.m]; break;
        case Kind::BSR: target = pc_relative_target(in, address); c.pr = address + 4; group = kCall; break;
        case Kind::BSRF: target = c.r[in.m] + address + 4; c.pr = address + 4; group = kCall; break;
        case Kind::JSR: target = c.r[in.m]; c.pr = address + 4; group = kCall; break;
        case Kind::RTS: target = c.pr; group = kReturn; break;
        default: group = kExceptionReturn; break;  // RTE
      }

      if (kFlow[uint8_t(slot.kind)] != kPlain) unimplemented_instruction(c, slot.opcode, slot_address);
      step(slot_address, slot);

      if (group == kCall) {
        if (may_run_translated(target)) {
          if (EntryFn e = find_entry(target, &m)) {
            ++st.translated_calls;
            c.pc = address;
            try {
              e(c, m);
            } catch (const NonLocalReturn& x) {
              if (!options_.catch_nonlocal_return) throw;
              c.pc = x.target;
              break;  // to the loop head, which polls
            }
            c.pc = address + 4;
            break;  // loop head
          }
        }
        c.pc = target;
        continue;
      }
      if (group == kReturn) {
        trace_return(c, m, address);
        if (target == stop_) return kInterpretStopped;
        c.pc = target;
        poll_if_due();
        continue;
      }
      bool from_rte = false;
      if (group == kExceptionReturn) {
        c.pc = address;
        if (rte(c, m)) return kInterpretExceptionReturn;
        target = c.pc;
        from_rte = true;
      } else if (!taken) {
        c.pc = address + 4;
        continue;
      }
      if (!from_rte && target == stop_) return kInterpretStopped;
      if ((kind == Kind::BRAF || kind == Kind::JMP || from_rte) && may_run_translated(target)) {
        if (EntryFn e = find_entry(target, &m)) {
          ++st.translated_calls;
          c.pc = target;
          try {
            TailSite site(c.pr);
            e(c, m);
          } catch (const NonLocalReturn& x) {
            if (!options_.catch_nonlocal_return) throw;
            c.pc = x.target;
            break;
          } catch (const TailJump& j) {
            // The translated code jumped on into untranslated code: go on there.
            if (j.target == stop_) return kInterpretStopped;
            c.pc = j.target;
            break;  // loop head
          }
          if (c.pr == stop_) return kInterpretStopped;
          c.pc = c.pr;
          poll_if_due();
          continue;
        }
      }
      c.pc = target;
      if (target > address) continue;
      break;  // loop head polls
    }
  }
}

int interpret(Context& ctx, Memory& mem, uint32_t stop, const InterpretOptions* options, InterpretStats* stats) {
  InterpretStats local;
  TailSite barrier;
  Interpreter interpreter(ctx, mem, *options, stats ? *stats : local, stop);
  return interpreter.run();
}

}  // namespace vorda::sh4
