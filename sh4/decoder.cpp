/*
 * Expands a table of SH-4 opcode patterns into a direct lookup from each 16-bit instruction word
 * to its kind and operand layout. Each pattern row gives the fixed bits of one instruction and a
 * format; the format yields both the mask that build_decode_table expands over all matching words
 * and the shifts and masks that extract_for records. The functions after the table builder work on
 * decoded kinds: they tell where a block ends, compute pc-relative addresses and name control
 * registers.
 */
#include "sh4/decoder.hpp"

namespace vorda::sh4 {
namespace {

// A set bit is a fixed opcode bit, a clear bit belongs to an operand. For NM, 0x6123 & 0xF00F is
// 0x6003, the MOV row, which leaves 1 and 2 as the register numbers. These masks must agree with
// the fields that extract_for reads.
constexpr uint16_t format_mask(Format f) {
  switch (f) {
    case Format::NONE: return 0xFFFF;
    case Format::N:
    case Format::M:
    // FV_NM packs two 2-bit vector numbers into bits 8-11, so its mask equals that of a single
    // 4-bit register.
    case Format::FV_NM: return 0xF0FF;
    case Format::NM: return 0xF00F;
    case Format::NM_D4:
    case Format::N_I8S:
    case Format::N_D8:
    case Format::D12S: return 0xF000;
    case Format::M_D4:
    case Format::I8S:
    case Format::I8:
    case Format::D8S: return 0xFF00;
    case Format::N_BANK:
    // Bits 4-6 carry the bank register number; bit 7 stays fixed and keeps these rows apart from
    // the other control register moves.
    case Format::M_BANK: return 0xF08F;
    // Only bits 10-11 are an operand here; bits 8-9 are part of the opcode.
    case Format::FV_N: return 0xF3FF;
  }
  return 0xFFFF;
}

// The match value must be zero in every operand bit of the format, because the table builder ORs
// the operand bits into it. The flag stays 0 except on the two rows that load SGR.
constexpr Pattern row(uint16_t match, Kind kind, Format format, uint8_t flag = 0) {
  return {format_mask(format), match, kind, format, flag};
}

// Rows whose fixed bits reach into an operand field of their format.
constexpr Pattern row_masked(uint16_t mask, uint16_t match, Kind kind, Format format) {
  // Used where bit 8 must be 0 because the register number is even. With the plain N mask, FSCA
  // would also match 0xF3FD and 0xFBFD and, standing earlier in the table, would take those words
  // from FSCHG and FRCHG.
  return {mask, match, kind, format, 0};
}

using K = Kind;
using F = Format;

}  // namespace

// Row r becomes entry r + 1 of the decode table, so moving a row renumbers entries. kPatternCount
// must equal the number of rows: too small does not compile, and too large leaves zeroed rows at
// the end whose mask of 0 matches every word no other row claims.
const Pattern pattern_table[kPatternCount] = {
    row(0xE000, K::MOV_IMM, F::N_I8S),
    row(0x9000, K::MOV_W_PC, F::N_D8),
    row(0xD000, K::MOV_L_PC, F::N_D8),
    row(0x6003, K::MOV, F::NM),
    row(0x2000, K::MOV_B_STORE, F::NM),
    row(0x2001, K::MOV_W_STORE, F::NM),
    row(0x2002, K::MOV_L_STORE, F::NM),
    row(0x6000, K::MOV_B_LOAD, F::NM),
    row(0x6001, K::MOV_W_LOAD, F::NM),
    row(0x6002, K::MOV_L_LOAD, F::NM),
    row(0x2004, K::MOV_B_STORE_DEC, F::NM),
    row(0x2005, K::MOV_W_STORE_DEC, F::NM),
    row(0x2006, K::MOV_L_STORE_DEC, F::NM),
    row(0x6004, K::MOV_B_LOAD_INC, F::NM),
    row(0x6005, K::MOV_W_LOAD_INC, F::NM),
    row(0x6006, K::MOV_L_LOAD_INC, F::NM),
    row(0x1000, K::MOV_L_STORE_DISP, F::NM_D4),
    row(0x5000, K::MOV_L_LOAD_DISP, F::NM_D4),
    row(0x8000, K::MOV_B_STORE_DISP, F::M_D4),
    row(0x8100, K::MOV_W_STORE_DISP, F::M_D4),
    row(0x8400, K::MOV_B_LOAD_DISP, F::M_D4),
    row(0x8500, K::MOV_W_LOAD_DISP, F::M_D4),
    row(0x0004, K::MOV_B_STORE_R0, F::NM),
    row(0x0005, K::MOV_W_STORE_R0, F::NM),
    row(0x0006, K::MOV_L_STORE_R0, F::NM),
    row(0x000C, K::MOV_B_LOAD_R0, F::NM),
    row(0x000D, K::MOV_W_LOAD_R0, F::NM),
    row(0x000E, K::MOV_L_LOAD_R0, F::NM),
    row(0xC000, K::MOV_B_STORE_GBR, F::I8),
    row(0xC100, K::MOV_W_STORE_GBR, F::I8),
    row(0xC200, K::MOV_L_STORE_GBR, F::I8),
    row(0xC400, K::MOV_B_LOAD_GBR, F::I8),
    row(0xC500, K::MOV_W_LOAD_GBR, F::I8),
    row(0xC600, K::MOV_L_LOAD_GBR, F::I8),
    row(0xC700, K::MOVA, F::I8),
    row(0x0029, K::MOVT, F::N),
    row(0x6008, K::SWAP_B, F::NM),
    row(0x6009, K::SWAP_W, F::NM),
    row(0x200D, K::XTRCT, F::NM),
    row(0x300C, K::ADD, F::NM),
    row(0x7000, K::ADD_IMM, F::N_I8S),
    row(0x300E, K::ADDC, F::NM),
    row(0x300F, K::ADDV, F::NM),
    row(0x8800, K::CMP_EQ_IMM, F::I8S),
    row(0x3000, K::CMP_EQ, F::NM),
    row(0x3002, K::CMP_HS, F::NM),
    row(0x3003, K::CMP_GE, F::NM),
    row(0x3006, K::CMP_HI, F::NM),
    row(0x3007, K::CMP_GT, F::NM),
    row(0x4011, K::CMP_PZ, F::N),
    row(0x4015, K::CMP_PL, F::N),
    row(0x200C, K::CMP_STR, F::NM),
    row(0x3004, K::DIV1, F::NM),
    row(0x2007, K::DIV0S, F::NM),
    row(0x0019, K::DIV0U, F::NONE),
    row(0x300D, K::DMULS_L, F::NM),
    row(0x3005, K::DMULU_L, F::NM),
    row(0x4010, K::DT, F::N),
    row(0x600E, K::EXTS_B, F::NM),
    row(0x600F, K::EXTS_W, F::NM),
    row(0x600C, K::EXTU_B, F::NM),
    row(0x600D, K::EXTU_W, F::NM),
    row(0x000F, K::MAC_L, F::NM),
    row(0x400F, K::MAC_W, F::NM),
    row(0x0007, K::MUL_L, F::NM),
    row(0x200F, K::MULS_W, F::NM),
    row(0x200E, K::MULU_W, F::NM),
    row(0x600B, K::NEG, F::NM),
    row(0x600A, K::NEGC, F::NM),
    row(0x3008, K::SUB, F::NM),
    row(0x300A, K::SUBC, F::NM),
    row(0x300B, K::SUBV, F::NM),
    row(0x2009, K::AND, F::NM),
    row(0xC900, K::AND_IMM, F::I8),
    row(0xCD00, K::AND_B_GBR, F::I8),
    row(0x6007, K::NOT, F::NM),
    row(0x200B, K::OR, F::NM),
    row(0xCB00, K::OR_IMM, F::I8),
    row(0xCF00, K::OR_B_GBR, F::I8),
    row(0x401B, K::TAS_B, F::N),
    row(0x2008, K::TST, F::NM),
    row(0xC800, K::TST_IMM, F::I8),
    row(0xCC00, K::TST_B_GBR, F::I8),
    row(0x200A, K::XOR, F::NM),
    row(0xCA00, K::XOR_IMM, F::I8),
    row(0xCE00, K::XOR_B_GBR, F::I8),
    row(0x4004, K::ROTL, F::N),
    row(0x4005, K::ROTR, F::N),
    row(0x4024, K::ROTCL, F::N),
    row(0x4025, K::ROTCR, F::N),
    row(0x400C, K::SHAD, F::NM),
    row(0x4020, K::SHAL, F::N),
    row(0x4021, K::SHAR, F::N),
    row(0x400D, K::SHLD, F::NM),
    row(0x4000, K::SHLL, F::N),
    row(0x4008, K::SHLL2, F::N),
    row(0x4018, K::SHLL8, F::N),
    row(0x4028, K::SHLL16, F::N),
    row(0x4001, K::SHLR, F::N),
    row(0x4009, K::SHLR2, F::N),
    row(0x4019, K::SHLR8, F::N),
    row(0x4029, K::SHLR16, F::N),
    row(0x8B00, K::BF, F::D8S),
    row(0x8F00, K::BF_S, F::D8S),
    row(0x8900, K::BT, F::D8S),
    row(0x8D00, K::BT_S, F::D8S),
    row(0xA000, K::BRA, F::D12S),
    row(0x0023, K::BRAF, F::M),
    row(0xB000, K::BSR, F::D12S),
    row(0x0003, K::BSRF, F::M),
    row(0x402B, K::JMP, F::M),
    row(0x400B, K::JSR, F::M),
    row(0x000B, K::RTS, F::NONE),
    row(0x0028, K::CLRMAC, F::NONE),
    row(0x0048, K::CLRS, F::NONE),
    row(0x0008, K::CLRT, F::NONE),
    row(0x400E, K::LDC_SR, F::M),
    row(0x401E, K::LDC_GBR, F::M),
    row(0x402E, K::LDC_VBR, F::M),
    row(0x403E, K::LDC_SSR, F::M),
    row(0x404E, K::LDC_SPC, F::M),
    row(0x40FA, K::LDC_DBR, F::M),
    row(0x403A, K::LDC_SGR, F::M, 1),
    row(0x408E, K::LDC_BANK, F::M_BANK),
    row(0x4007, K::LDC_L_SR, F::M),
    row(0x4017, K::LDC_L_GBR, F::M),
    row(0x4027, K::LDC_L_VBR, F::M),
    row(0x4037, K::LDC_L_SSR, F::M),
    row(0x4047, K::LDC_L_SPC, F::M),
    row(0x40F6, K::LDC_L_DBR, F::M),
    row(0x4036, K::LDC_L_SGR, F::M, 1),
    row(0x4087, K::LDC_L_BANK, F::M_BANK),
    row(0x400A, K::LDS_MACH, F::M),
    row(0x401A, K::LDS_MACL, F::M),
    row(0x402A, K::LDS_PR, F::M),
    row(0x4006, K::LDS_L_MACH, F::M),
    row(0x4016, K::LDS_L_MACL, F::M),
    row(0x4026, K::LDS_L_PR, F::M),
    row(0x0038, K::LDTLB, F::NONE),
    row(0x00C3, K::MOVCA_L, F::N),
    row(0x0009, K::NOP, F::NONE),
    row(0x0093, K::OCBI, F::N),
    row(0x00A3, K::OCBP, F::N),
    row(0x00B3, K::OCBWB, F::N),
    row(0x0083, K::PREF, F::N),
    row(0x002B, K::RTE, F::NONE),
    row(0x0058, K::SETS, F::NONE),
    row(0x0018, K::SETT, F::NONE),
    row(0x001B, K::SLEEP, F::NONE),
    row(0x0002, K::STC_SR, F::N),
    row(0x0012, K::STC_GBR, F::N),
    row(0x0022, K::STC_VBR, F::N),
    row(0x0032, K::STC_SSR, F::N),
    row(0x0042, K::STC_SPC, F::N),
    row(0x003A, K::STC_SGR, F::N),
    row(0x00FA, K::STC_DBR, F::N),
    row(0x0082, K::STC_BANK, F::N_BANK),
    row(0x4003, K::STC_L_SR, F::N),
    row(0x4013, K::STC_L_GBR, F::N),
    row(0x4023, K::STC_L_VBR, F::N),
    row(0x4033, K::STC_L_SSR, F::N),
    row(0x4043, K::STC_L_SPC, F::N),
    row(0x4032, K::STC_L_SGR, F::N),
    row(0x40F2, K::STC_L_DBR, F::N),
    row(0x4083, K::STC_L_BANK, F::N_BANK),
    row(0x000A, K::STS_MACH, F::N),
    row(0x001A, K::STS_MACL, F::N),
    row(0x002A, K::STS_PR, F::N),
    row(0x4002, K::STS_L_MACH, F::N),
    row(0x4012, K::STS_L_MACL, F::N),
    row(0x4022, K::STS_L_PR, F::N),
    row(0xC300, K::TRAPA, F::I8),
    row(0xF08D, K::FLDI0, F::N),
    row(0xF09D, K::FLDI1, F::N),
    row(0xF00C, K::FMOV, F::NM),
    row(0xF008, K::FMOV_LOAD, F::NM),
    row(0xF00A, K::FMOV_STORE, F::NM),
    row(0xF009, K::FMOV_LOAD_INC, F::NM),
    row(0xF00B, K::FMOV_STORE_DEC, F::NM),
    row(0xF006, K::FMOV_LOAD_R0, F::NM),
    row(0xF007, K::FMOV_STORE_R0, F::NM),
    row(0xF01D, K::FLDS, F::N),
    row(0xF00D, K::FSTS, F::N),
    row(0xF05D, K::FABS, F::N),
    row(0xF04D, K::FNEG, F::N),
    row(0xF000, K::FADD, F::NM),
    row(0xF001, K::FSUB, F::NM),
    row(0xF002, K::FMUL, F::NM),
    row(0xF003, K::FDIV, F::NM),
    row(0xF00E, K::FMAC, F::NM),
    row(0xF004, K::FCMP_EQ, F::NM),
    row(0xF005, K::FCMP_GT, F::NM),
    row(0xF02D, K::FLOAT, F::N),
    row(0xF03D, K::FTRC, F::N),
    row(0xF06D, K::FSQRT, F::N),
    row(0xF07D, K::FSRRA, F::N),
    row_masked(0xF1FF, 0xF0BD, K::FCNVDS, F::N),
    row_masked(0xF1FF, 0xF0AD, K::FCNVSD, F::N),
    row(0xF0ED, K::FIPR, F::FV_NM),
    row(0xF1FD, K::FTRV, F::FV_N),
    row_masked(0xF1FF, 0xF0FD, K::FSCA, F::N),
    row(0xF3FD, K::FSCHG, F::NONE),
    row(0xFBFD, K::FRCHG, F::NONE),
    row(0x405A, K::LDS_FPUL, F::M),
    row(0x406A, K::LDS_FPSCR, F::M),
    row(0x4056, K::LDS_L_FPUL, F::M),
    row(0x4066, K::LDS_L_FPSCR, F::M),
    row(0x005A, K::STS_FPUL, F::N),
    row(0x006A, K::STS_FPSCR, F::N),
    row(0x4052, K::STS_L_FPUL, F::N),
    row(0x4062, K::STS_L_FPSCR, F::N),
};

namespace detail {

// Turns a row's format into the shifts and masks of its operands. All of them start at 0, so an
// operand that the format lacks keeps a mask of 0.
Extract extract_for(const Pattern& row) {
  Extract x{row.kind, row.flag, 0, 0, 0, 0, 0, 0, 0};
  auto n = [&](uint8_t shift, uint8_t mask) { x.n_shift = shift, x.n_mask = mask; };
  auto m = [&](uint8_t shift, uint8_t mask) { x.m_shift = shift, x.m_mask = mask; };
  // sign_shl is the left shift that brings the field's top bit to bit 31, from where an arithmetic
  // shift back extends the sign: 24 for 8 bits, 20 for 12 bits. With 24, 0xFE becomes -2. A value
  // of 0 marks an unsigned field.
  auto imm = [&](uint16_t mask, uint8_t sign_shl) { x.imm_mask = mask, x.imm_shl = sign_shl; };
  switch (row.format) {
    case Format::NONE: break;
    case Format::N: n(8, 15); break;
    case Format::M: m(8, 15); break;
    case Format::NM: n(8, 15), m(4, 15); break;
    case Format::NM_D4: n(8, 15), m(4, 15), imm(0xF, 0); break;
    case Format::M_D4: m(4, 15), imm(0xF, 0); break;
    case Format::N_I8S: n(8, 15), imm(0xFF, 24); break;
    // Unlike N_I8S, this displacement is unsigned: PC-relative loads reach forward only.
    case Format::N_D8: n(8, 15), imm(0xFF, 0); break;
    case Format::I8S:
    case Format::D8S: imm(0xFF, 24); break;
    case Format::I8: imm(0xFF, 0); break;
    case Format::D12S: imm(0xFFF, 20); break;
    // A mask of 7 drops the fixed bit 7 above the three-bit bank number.
    case Format::N_BANK: n(8, 15), x.bank_mask = 7; break;
    case Format::M_BANK: m(8, 15), x.bank_mask = 7; break;
    // For 0xF9ED, bits 8-11 are 1001, so n is 8 and m is 4: the first registers of FV8 and FV4.
    case Format::FV_NM: n(8, 0xC), m(6, 0xC); break;  // 4 * bits 10-11, 4 * bits 8-9
    case Format::FV_N: n(8, 0xC); break;
  }
  return x;
}

// The table starts out zeroed, so a word that no row matches keeps entry 0 and decodes as UNKNOWN.
DecodeTable build_decode_table() {
  DecodeTable t{};
  // Index 0 is reserved for unknown words, which is why each row's data sits one place higher than
  // the row itself.
  t.extract[0] = Extract{Kind::UNKNOWN, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < kPatternCount; ++r) t.extract[r + 1] = extract_for(pattern_table[r]);
  // Each row writes the words it matches, the last row first, so that every
  // word ends with the first row matching it: a few hundred thousand stores
  // in place of a search of every row for each of the 65,536 words.
  for (int r = kPatternCount - 1; r >= 0; --r) {
    // The operand bits of the row, cut to 16 bits because the complement is taken in 32.
    const uint32_t free = ~uint32_t(pattern_table[r].mask) & 0xFFFFu;
    // Subtracting 1 and masking steps down through every combination of the free bits, even when
    // they are not adjacent. For free = 0x0F00 that is 0xF00, 0xE00 and so on to 0x100 and 0.
    for (uint32_t bits = free;; bits = (bits - 1) & free) {
      // Entries are bytes, so the table can hold at most 255 rows before r + 1 wraps round to the
      // value for UNKNOWN.
      t.entry[pattern_table[r].match | bits] = static_cast<uint8_t>(r + 1);
      // Tested after the store, so that the combination with no operand bits set is written too; a
      // row without operands has only that one. Going on from 0 would wrap back to all free bits
      // and never end.
      if (bits == 0) break;
    }
  }
  return t;
}

}  // namespace detail

// For these kinds the processor runs the following instruction before control arrives at the
// target, so code that handles the branch must take that instruction with it. BF and BT without
// the S suffix have no slot.
bool has_delay_slot(Kind kind) {
  switch (kind) {
    case Kind::BF_S:
    case Kind::BT_S:
    case Kind::BRA:
    case Kind::BRAF:
    case Kind::BSR:
    case Kind::BSRF:
    case Kind::JMP:
    case Kind::JSR:
    case Kind::RTS:
    case Kind::RTE: return true;
    default: return false;
  }
}

// Adds the kinds that change the flow of control without a delay slot. For the others, the slot
// instruction after the branch still has to be dealt with. Kinds such as SLEEP and LDC_SR do not
// end a block here.
bool ends_block(Kind kind) {
  return has_delay_slot(kind) || kind == Kind::BF || kind == Kind::BT || kind == Kind::TRAPA;
}

// pc is the address of the instruction itself; the 4 added below reflects that the SH-4 reads PC
// two instructions ahead. The immediate comes in unscaled and is multiplied here by the operand
// size.
uint32_t pc_relative_target(const Instruction& ins, uint32_t pc) {
  // Negative displacements work through unsigned wrap-around: a BF at 0x1000 with an immediate of
  // -2 gives 0x1000 + 4 - 4, a branch to itself.
  const uint32_t imm = static_cast<uint32_t>(ins.imm);
  switch (ins.kind) {
    case Kind::MOV_W_PC:
    case Kind::BF:
    case Kind::BF_S:
    case Kind::BT:
    case Kind::BT_S:
    case Kind::BRA:
    case Kind::BSR: return pc + 4 + 2 * imm;
    case Kind::MOV_L_PC:
    // Longword addresses are based on pc rounded down to a multiple of 4. At 0x1002 with an
    // immediate of 1 the result is 0x1008; without the rounding it would be the misaligned 0x100A.
    case Kind::MOVA: return (pc & ~3u) + 4 + 4 * imm;
    // 0 stands for no fixed target. BRAF and BSRF end up here as well, since their target depends
    // on a register.
    default: return 0;
  }
}

// The load and store forms of a register, direct and through memory, share one name. The bank
// kinds give "?", because their register number is in the instruction word and not in the kind.
const char* control_register_name(Kind kind) {
  switch (kind) {
    case Kind::LDC_SR: case Kind::LDC_L_SR: case Kind::STC_SR: case Kind::STC_L_SR: return "sr";
    case Kind::LDC_GBR: case Kind::LDC_L_GBR: case Kind::STC_GBR: case Kind::STC_L_GBR: return "gbr";
    case Kind::LDC_VBR: case Kind::LDC_L_VBR: case Kind::STC_VBR: case Kind::STC_L_VBR: return "vbr";
    case Kind::LDC_SSR: case Kind::LDC_L_SSR: case Kind::STC_SSR: case Kind::STC_L_SSR: return "ssr";
    case Kind::LDC_SPC: case Kind::LDC_L_SPC: case Kind::STC_SPC: case Kind::STC_L_SPC: return "spc";
    case Kind::LDC_SGR: case Kind::LDC_L_SGR: case Kind::STC_SGR: case Kind::STC_L_SGR: return "sgr";
    case Kind::LDC_DBR: case Kind::LDC_L_DBR: case Kind::STC_DBR: case Kind::STC_L_DBR: return "dbr";
    case Kind::LDS_MACH: case Kind::LDS_L_MACH: case Kind::STS_MACH: case Kind::STS_L_MACH: return "mach";
    case Kind::LDS_MACL: case Kind::LDS_L_MACL: case Kind::STS_MACL: case Kind::STS_L_MACL: return "macl";
    case Kind::LDS_PR: case Kind::LDS_L_PR: case Kind::STS_PR: case Kind::STS_L_PR: return "pr";
    case Kind::LDS_FPUL: case Kind::LDS_L_FPUL: case Kind::STS_FPUL: case Kind::STS_L_FPUL: return "fpul";
    case Kind::LDS_FPSCR: case Kind::LDS_L_FPSCR: case Kind::STS_FPSCR: case Kind::STS_L_FPSCR: return "fpscr";
    default: return "?";
  }
}

}  // namespace vorda::sh4
