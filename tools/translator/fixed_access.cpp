/*
 * Reduces a decoded load or store to base register, signed byte displacement, width and direction,
 * with one switch on the instruction kind.
 */
#include "tools/translator/fixed_access.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

bool fixed_access(const Instruction& in, FpMode mode, FixedAccess& f) {
  const unsigned n = in.n, m = in.m;
  // Reads the low 32 bits as signed before widening, so 0xFFFFFFFF becomes -1 and the scaling
  // below runs in 64 bits.
  const int64_t imm = int64_t(int32_t(uint32_t(in.imm)));
  const uint32_t fs = fmov_size(mode);
  switch (in.kind) {
    case Kind::MOV_B_STORE: f = {n, 0, 1, true}; return true;
    case Kind::MOV_W_STORE: f = {n, 0, 2, true}; return true;
    case Kind::MOV_L_STORE: case Kind::MOVCA_L: f = {n, 0, 4, true}; return true;
    // The increment follows the access, so the displacement stays 0.
    case Kind::MOV_B_LOAD: case Kind::MOV_B_LOAD_INC: f = {m, 0, 1, false}; return true;
    case Kind::MOV_W_LOAD: case Kind::MOV_W_LOAD_INC: f = {m, 0, 2, false}; return true;
    case Kind::MOV_L_LOAD: case Kind::MOV_L_LOAD_INC: f = {m, 0, 4, false}; return true;
    // The decrement comes first: with 0x1000 in the base, the byte lands at 0xFFF.
    case Kind::MOV_B_STORE_DEC: f = {n, -1, 1, true}; return true;
    case Kind::MOV_W_STORE_DEC: f = {n, -2, 2, true}; return true;
    case Kind::MOV_L_STORE_DEC: f = {n, -4, 4, true}; return true;
    // The immediate counts units of the access size, so 3 means 12 bytes here.
    case Kind::MOV_L_STORE_DISP: f = {n, imm * 4, 4, true}; return true;
    case Kind::MOV_L_LOAD_DISP: f = {m, imm * 4, 4, false}; return true;
    // Byte and word stores with a displacement take their base from m, unlike the long store
    // above.
    case Kind::MOV_B_STORE_DISP: f = {m, imm, 1, true}; return true;
    case Kind::MOV_W_STORE_DISP: f = {m, imm * 2, 2, true}; return true;
    case Kind::MOV_B_LOAD_DISP: f = {m, imm, 1, false}; return true;
    case Kind::MOV_W_LOAD_DISP: f = {m, imm * 2, 2, false}; return true;
    case Kind::LDC_L_GBR: case Kind::LDC_L_VBR: case Kind::LDC_L_SSR: case Kind::LDC_L_SPC:
    case Kind::LDC_L_DBR: case Kind::LDC_L_BANK: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL:
    case Kind::LDS_L_PR: case Kind::LDS_L_FPUL:
      f = {m, 0, 4, false};
      return true;
    case Kind::STC_L_SR: case Kind::STC_L_GBR: case Kind::STC_L_VBR: case Kind::STC_L_SSR:
    case Kind::STC_L_SPC: case Kind::STC_L_SGR: case Kind::STC_L_DBR: case Kind::STC_L_BANK:
    case Kind::STS_L_MACH: case Kind::STS_L_MACL: case Kind::STS_L_PR: case Kind::STS_L_FPUL:
    case Kind::STS_L_FPSCR:
      f = {n, -4, 4, true};
      return true;
    // With SZ unknown, f is still written, with size 0, so its contents count only when the result
    // is true.
    case Kind::FMOV_LOAD: case Kind::FMOV_LOAD_INC: f = {m, 0, fs, false}; return fs != 0;
    case Kind::FMOV_STORE: f = {n, 0, fs, true}; return fs != 0;
    // Widening before negating matters: an unsigned 32-bit -8 would wrap to 4294967288.
    case Kind::FMOV_STORE_DEC: f = {n, -int64_t(fs), fs, true}; return fs != 0;
    default: return false;
  }
}

}  // namespace vorda::xlate
