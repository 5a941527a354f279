#pragma once
// SH-4 instruction decoding: one 16-bit word to its kind and operand fields.
// The kind numbers are shared by the decoder, the interpreter and the
// disassembler and never change.

#include <cstdint>

namespace vorda::sh4 {

enum class Kind : uint8_t {
  UNKNOWN = 0,
  MOV_IMM, MOV_W_PC, MOV_L_PC, MOV,
  MOV_B_STORE, MOV_W_STORE, MOV_L_STORE,
  MOV_B_LOAD, MOV_W_LOAD, MOV_L_LOAD,
  MOV_B_STORE_DEC, MOV_W_STORE_DEC, MOV_L_STORE_DEC,
  MOV_B_LOAD_INC, MOV_W_LOAD_INC, MOV_L_LOAD_INC,
  MOV_L_STORE_DISP, MOV_L_LOAD_DISP,
  MOV_B_STORE_DISP, MOV_W_STORE_DISP, MOV_B_LOAD_DISP, MOV_W_LOAD_DISP,
  MOV_B_STORE_R0, MOV_W_STORE_R0, MOV_L_STORE_R0,
  MOV_B_LOAD_R0, MOV_W_LOAD_R0, MOV_L_LOAD_R0,
  MOV_B_STORE_GBR, MOV_W_STORE_GBR, MOV_L_STORE_GBR,
  MOV_B_LOAD_GBR, MOV_W_LOAD_GBR, MOV_L_LOAD_GBR,
  MOVA, MOVT, SWAP_B, SWAP_W, XTRCT,
  ADD, ADD_IMM, ADDC, ADDV,                                    // 40
  CMP_EQ_IMM, CMP_EQ, CMP_HS, CMP_GE, CMP_HI, CMP_GT, CMP_PZ, CMP_PL, CMP_STR,
  DIV1, DIV0S, DIV0U, DMULS_L, DMULU_L, DT,
  EXTS_B, EXTS_W, EXTU_B, EXTU_W, MAC_L, MAC_W,
  MUL_L, MULS_W, MULU_W, NEG, NEGC, SUB, SUBC, SUBV,
  AND, AND_IMM, AND_B_GBR, NOT, OR, OR_IMM, OR_B_GBR,          // 73
  TAS_B, TST, TST_IMM, TST_B_GBR, XOR, XOR_IMM, XOR_B_GBR,
  ROTL, ROTR, ROTCL, ROTCR, SHAD, SHAL, SHAR, SHLD,            // 87
  SHLL, SHLL2, SHLL8, SHLL16, SHLR, SHLR2, SHLR8, SHLR16,
  BF, BF_S, BT, BT_S, BRA, BRAF, BSR, BSRF, JMP, JSR,          // 103
  RTS, CLRMAC, CLRS, CLRT,
  LDC_SR, LDC_GBR, LDC_VBR, LDC_SSR, LDC_SPC, LDC_DBR, LDC_SGR, LDC_BANK,                  // 117
  LDC_L_SR, LDC_L_GBR, LDC_L_VBR, LDC_L_SSR, LDC_L_SPC, LDC_L_DBR, LDC_L_SGR, LDC_L_BANK,  // 125
  LDS_MACH, LDS_MACL, LDS_PR, LDS_L_MACH, LDS_L_MACL, LDS_L_PR,                           // 133
  LDTLB, MOVCA_L, NOP, OCBI, OCBP, OCBWB, PREF, RTE, SETS, SETT, SLEEP,                   // 139
  STC_SR, STC_GBR, STC_VBR, STC_SSR, STC_SPC, STC_SGR, STC_DBR, STC_BANK,                  // 150
  STC_L_SR, STC_L_GBR, STC_L_VBR, STC_L_SSR, STC_L_SPC, STC_L_SGR, STC_L_DBR, STC_L_BANK,  // 158
  STS_MACH, STS_MACL, STS_PR, STS_L_MACH, STS_L_MACL, STS_L_PR,                           // 166
  TRAPA,                                                                                  // 172
  FLDI0, FLDI1, FMOV, FMOV_LOAD, FMOV_STORE, FMOV_LOAD_INC, FMOV_STORE_DEC,
  FMOV_LOAD_R0, FMOV_STORE_R0, FLDS, FSTS, FABS, FNEG,
  FADD, FSUB, FMUL, FDIV, FMAC, FCMP_EQ, FCMP_GT,                                         // 186
  FLOAT, FTRC, FSQRT, FSRRA, FCNVDS, FCNVSD, FIPR, FTRV, FSCA, FSCHG, FRCHG,              // 193
  LDS_FPUL, LDS_FPSCR, LDS_L_FPUL, LDS_L_FPSCR,                                           // 204
  STS_FPUL, STS_FPSCR, STS_L_FPUL, STS_L_FPSCR,                                           // 208
};

inline constexpr int kKindCount = 212;
static_assert(static_cast<int>(Kind::ADD) == 40 && static_cast<int>(Kind::AND) == 73);
static_assert(static_cast<int>(Kind::BF) == 103 && static_cast<int>(Kind::LDC_SR) == 117);
static_assert(static_cast<int>(Kind::LDTLB) == 139 && static_cast<int>(Kind::STC_SR) == 150);
static_assert(static_cast<int>(Kind::TRAPA) == 172 && static_cast<int>(Kind::FADD) == 186);
static_assert(static_cast<int>(Kind::FLOAT) == 193 && static_cast<int>(Kind::LDS_FPUL) == 204);
static_assert(static_cast<int>(Kind::STS_L_FPSCR) == kKindCount - 1);

// Which operand fields of the word a kind uses, and where they go.
enum class Format : uint8_t {
  NONE,    // no fields
  N,       // n = bits 8-11
  M,       // m = bits 8-11
  NM,      // n = bits 8-11, m = bits 4-7
  NM_D4,   // n, m, imm = bits 0-3
  M_D4,    // m = bits 4-7, imm = bits 0-3
  N_I8S,   // n, imm = bits 0-7 sign-extended
  N_D8,    // n, imm = bits 0-7
  I8S,     // imm = bits 0-7 sign-extended (immediate)
  I8,      // imm = bits 0-7
  D8S,     // imm = bits 0-7 sign-extended (branch displacement)
  D12S,    // imm = bits 0-11 sign-extended
  N_BANK,  // n = bits 8-11, bank = bits 4-6
  M_BANK,  // m = bits 8-11, bank = bits 4-6
  FV_NM,   // n = 4 * bits 10-11, m = 4 * bits 8-9
  FV_N,    // n = 4 * bits 10-11
};

// One decoded word. Fields the format does not name stay 0.
struct Instruction {
  Kind kind = Kind::UNKNOWN;
  uint16_t opcode = 0;
  uint8_t n = 0;
  uint8_t m = 0;
  int32_t imm = 0;    // never scaled
  uint8_t bank = 0;   // R0_BANK-R7_BANK of the bank kinds
  uint8_t flag = 0;   // 1 for LDC_SGR and LDC_L_SGR

  bool operator==(const Instruction&) const = default;
};

// A word w belongs to the row when (w & mask) == match.
struct Pattern {
  uint16_t mask;
  uint16_t match;
  Kind kind;
  Format format;
  uint8_t flag;
};

inline constexpr int kPatternCount = 211;
extern const Pattern pattern_table[kPatternCount];

namespace detail {

// The fields of one row's format as shifts and masks, so that extracting them
// takes no branch: field = (word >> shift) & mask; imm is sign-extended by
// shifting left and back by imm_shl.
struct Extract {
  Kind kind;
  uint8_t flag;
  uint8_t n_shift, n_mask;
  uint8_t m_shift, m_mask;
  uint8_t bank_mask;
  uint8_t imm_shl;
  uint16_t imm_mask;
};

Extract extract_for(const Pattern& row);

struct DecodeTable {
  uint8_t entry[65536];            // 1 + the index of the first row matching the word, or 0
  Extract extract[kPatternCount + 1];  // by entry; entry 0 gives UNKNOWN with no fields
};
DecodeTable build_decode_table();

inline Instruction extract(const Extract& x, uint16_t w) {
  Instruction ins;
  ins.kind = x.kind;
  ins.opcode = w;
  ins.flag = x.flag;
  ins.n = static_cast<uint8_t>((w >> x.n_shift) & x.n_mask);
  ins.m = static_cast<uint8_t>((w >> x.m_shift) & x.m_mask);
  ins.bank = static_cast<uint8_t>((w >> 4) & x.bank_mask);
  ins.imm = static_cast<int32_t>(static_cast<uint32_t>(w & x.imm_mask) << x.imm_shl) >> x.imm_shl;
  return ins;
}

}  // namespace detail

// Never fails: a word no row matches gives UNKNOWN with only `opcode` set.
inline Instruction decode(uint16_t word) {
  static const detail::DecodeTable table = detail::build_decode_table();
  return detail::extract(table.extract[table.entry[word]], word);
}

// True for BF_S, BT_S, BRA, BRAF, BSR, BSRF, JMP, JSR, RTS and RTE.
bool has_delay_slot(Kind kind);
// The delay-slot kinds, BF, BT and TRAPA: straight-line execution stops after them.
bool ends_block(Kind kind);
// The address a PC-relative kind at `pc` refers to; 0 for every other kind.
uint32_t pc_relative_target(const Instruction& ins, uint32_t pc);
// "sr", "gbr", ... "fpscr" for the LDC/LDS/STC/STS kinds; "?" for every other kind.
const char* control_register_name(Kind kind);

}  // namespace vorda::sh4
