/*
 * Turns one decoded instruction into a line of assembler text. The kind number selects a mnemonic
 * from a constant table, and one switch over the same kind chooses the operand layout and passes
 * finished operand strings to the joining helpers. Kinds that share a layout share a case, so
 * adding a kind means extending both the table and the switch. The helpers return new strings and
 * keep no state, so calls do not affect one another.
 */
#include "sh4/disassembler.hpp"

#include <cstdio>

namespace vorda::sh4 {
namespace {

// Indexed by the number of the Kind, so the entries must follow the enum's order exactly: ADD is
// 40 and entry 40 is "add". The array size rejects a surplus entry at compile time, but a
// forgotten one shifts the names after the gap and leaves a null pointer at the end.
constexpr const char* kMnemonics[kKindCount] = {
    ".word",
    "mov", "mov.w", "mov.l", "mov",
    "mov.b", "mov.w", "mov.l",
    "mov.b", "mov.w", "mov.l",
    "mov.b", "mov.w", "mov.l",
    "mov.b", "mov.w", "mov.l",
    "mov.l", "mov.l",
    "mov.b", "mov.w", "mov.b", "mov.w",
    "mov.b", "mov.w", "mov.l",
    "mov.b", "mov.w", "mov.l",
    "mov.b", "mov.w", "mov.l",
    "mov.b", "mov.w", "mov.l",
    "mova", "movt", "swap.b", "swap.w", "xtrct",
    "add", "add", "addc", "addv",
    "cmp/eq", "cmp/eq", "cmp/hs", "cmp/ge", "cmp/hi", "cmp/gt", "cmp/pz", "cmp/pl", "cmp/str",
    "div1", "div0s", "div0u", "dmuls.l", "dmulu.l", "dt",
    "exts.b", "exts.w", "extu.b", "extu.w", "mac.l", "mac.w",
    "mul.l", "muls.w", "mulu.w", "neg", "negc", "sub", "subc", "subv",
    "and", "and", "and.b", "not", "or", "or", "or.b",
    "tas.b", "tst", "tst", "tst.b", "xor", "xor", "xor.b",
    "rotl", "rotr", "rotcl", "rotcr", "shad", "shal", "shar", "shld",
    "shll", "shll2", "shll8", "shll16", "shlr", "shlr2", "shlr8", "shlr16",
    "bf", "bf.s", "bt", "bt.s", "bra", "braf", "bsr", "bsrf", "jmp", "jsr",
    "rts", "clrmac", "clrs", "clrt",
    "ldc", "ldc", "ldc", "ldc", "ldc", "ldc", "ldc", "ldc",
    "ldc.l", "ldc.l", "ldc.l", "ldc.l", "ldc.l", "ldc.l", "ldc.l", "ldc.l",
    "lds", "lds", "lds", "lds.l", "lds.l", "lds.l",
    "ldtlb", "movca.l", "nop", "ocbi", "ocbp", "ocbwb", "pref", "rte", "sets", "sett", "sleep",
    "stc", "stc", "stc", "stc", "stc", "stc", "stc", "stc",
    "stc.l", "stc.l", "stc.l", "stc.l", "stc.l", "stc.l", "stc.l", "stc.l",
    "sts", "sts", "sts", "sts.l", "sts.l", "sts.l",
    "trapa",
    "fldi0", "fldi1", "fmov", "fmov", "fmov", "fmov", "fmov",
    "fmov", "fmov", "flds", "fsts", "fabs", "fneg",
    "fadd", "fsub", "fmul", "fdiv", "fmac", "fcmp/eq", "fcmp/gt",
    "float", "ftrc", "fsqrt", "fsrra", "fcnvds", "fcnvsd", "fipr", "ftrv", "fsca", "fschg", "frchg",
    "lds", "lds", "lds.l", "lds.l",
    "sts", "sts", "sts.l", "sts.l",
};

// The to_string temporary lives until the end of the full expression, so its c_str() stays valid
// while concat copies it.
std::string numbered(const char* prefix, unsigned n) { return concat(prefix, std::to_string(n).c_str()); }
std::string imm_text(int32_t imm) { return "#" + std::to_string(imm); }
// concat takes its tail as a C string, and a string_view need not end in a null, so reg is first
// copied into a std::string.
std::string at(std::string_view reg) { return concat("@", std::string(reg).c_str()); }
std::string post_inc(std::string_view reg) { return concat(at(reg), "+"); }
std::string pre_dec(std::string_view reg) { return concat("@-", std::string(reg).c_str()); }
// For "r4" the inner call gives "@(r0,r4" and the outer one closes the bracket.
std::string indexed(std::string_view reg) { return concat(concat("@(r0,", std::string(reg).c_str()), ")"); }
// Expects an offset already scaled to bytes: 12 and "r2" give "@(12,r2)".
std::string displaced(int32_t bytes, std::string_view base) {
  return "@(" + std::to_string(bytes) + "," + std::string(base) + ")";
}
// Bank 3 gives "r3_bank".
std::string bank_name(unsigned b) { return concat(r_name(b), "_bank"); }

// Byte scale of the displacement of a .b, .w or .l data move.
int32_t scale(std::string_view mn) {
  // Only the suffix is examined, so "mov.b" and mnemonics with no size suffix both fall through to
  // 1.
  if (mn.ends_with(".w")) return 2;
  if (mn.ends_with(".l")) return 4;
  return 1;
}

}  // namespace

std::string_view mnemonic(Kind kind) {
  const unsigned k = static_cast<unsigned>(kind);
  // Kind is a uint8_t underneath, so a cast can produce values up to 255; the bound keeps 212 to
  // 255 from reading past the table.
  return k < kKindCount ? std::string_view(kMnemonics[k]) : std::string_view("?");
}

std::string r_name(unsigned n) { return numbered("r", n); }
std::string fr_name(unsigned n) { return numbered("fr", n); }
std::string dr_name(unsigned n) { return numbered("dr", n); }
std::string fv_name(unsigned n) { return numbered("fv", n); }

// The digits are not padded, so address 0 gives "0x0". The longest result is "0x" with eight
// digits and a null, 11 bytes, which fits the buffer.
std::string hex_text(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(address));
  return buf;
}

std::string join_one(std::string_view mn, std::string_view operand) {
  std::string s(mn);
  s += ' ';
  s += operand;
  return s;
}

// Only the mnemonic is followed by a space; "add", "r1" and "r2" give "add r1,r2".
std::string join_two(std::string_view mn, std::string_view first, std::string_view second) {
  std::string s = join_one(mn, first);
  s += ',';
  s += second;
  return s;
}

std::string concat(std::string_view head, const char* tail) {
  std::string s(head);
  s += tail;
  return s;
}

// Moves print their source first and destination last, so the m register usually comes before the
// n register.
std::string disassemble(const Instruction& ins, uint32_t pc) {
  const std::string_view mn = mnemonic(ins.kind);
  // These names are built for every kind before the switch, whether or not the word has such
  // fields; unused ones are simply dropped.
  const std::string rn = r_name(ins.n), rm = r_name(ins.m);
  const std::string frn = fr_name(ins.n), frm = fr_name(ins.m);
  // This is "?" outside the control register kinds, so only their cases may print it.
  const char* creg = control_register_name(ins.kind);
  // The decoder leaves imm unscaled, so displacements become bytes here: imm 3 gives 12 for mov.l,
  // 6 for mov.w and 3 for mov.b. Cases that print a plain immediate must use ins.imm instead.
  const int32_t d = ins.imm * scale(mn);
  using K = Kind;
  // There is no default label, so a compiler with switch warnings enabled can report an enumerator
  // that has no case.
  switch (ins.kind) {
    case K::UNKNOWN: {
      char buf[16];
      // Padding to four digits shows the full 16-bit word, so opcode 0x00ff prints as ".word
      // 0x00ff".
      std::snprintf(buf, sizeof buf, ".word 0x%04x", static_cast<unsigned>(ins.opcode));
      return buf;
    }
    case K::RTS: case K::CLRMAC: case K::CLRS: case K::CLRT: case K::LDTLB: case K::NOP:
    case K::RTE: case K::SETS: case K::SETT: case K::SLEEP: case K::DIV0U: case K::FSCHG:
    case K::FRCHG:
      return std::string(mn);

    case K::MOV_IMM: case K::ADD_IMM:
      return join_two(mn, imm_text(ins.imm), rn);
    // The target comes from pc_relative_target rather than d, so the result depends on pc being
    // the instruction's own address.
    case K::MOV_W_PC: case K::MOV_L_PC:
      return join_two(mn, hex_text(pc_relative_target(ins, pc)), rn);
    case K::MOVA:
      return join_two(mn, hex_text(pc_relative_target(ins, pc)), "r0");

    case K::MOV: case K::SWAP_B: case K::SWAP_W: case K::XTRCT: case K::ADD: case K::ADDC:
    case K::ADDV: case K::CMP_EQ: case K::CMP_HS: case K::CMP_GE: case K::CMP_HI: case K::CMP_GT:
    case K::CMP_STR: case K::DIV1: case K::DIV0S: case K::DMULS_L: case K::DMULU_L:
    case K::EXTS_B: case K::EXTS_W: case K::EXTU_B: case K::EXTU_W: case K::MUL_L:
    case K::MULS_W: case K::MULU_W: case K::NEG: case K::NEGC: case K::SUB: case K::SUBC:
    case K::SUBV: case K::AND: case K::NOT: case K::OR: case K::TST: case K::XOR: case K::SHAD:
    case K::SHLD:
      return join_two(mn, rm, rn);

    case K::MOVT: case K::CMP_PZ: case K::CMP_PL: case K::DT: case K::ROTL: case K::ROTR:
    case K::ROTCL: case K::ROTCR: case K::SHAL: case K::SHAR: case K::SHLL: case K::SHLL2:
    case K::SHLL8: case K::SHLL16: case K::SHLR: case K::SHLR2: case K::SHLR8: case K::SHLR16:
      return join_one(mn, rn);

    case K::MOV_B_STORE: case K::MOV_W_STORE: case K::MOV_L_STORE:
      return join_two(mn, rm, at(rn));
    case K::MOV_B_LOAD: case K::MOV_W_LOAD: case K::MOV_L_LOAD:
      return join_two(mn, at(rm), rn);
    case K::MOV_B_STORE_DEC: case K::MOV_W_STORE_DEC: case K::MOV_L_STORE_DEC:
      return join_two(mn, rm, pre_dec(rn));
    case K::MOV_B_LOAD_INC: case K::MOV_W_LOAD_INC: case K::MOV_L_LOAD_INC:
      return join_two(mn, post_inc(rm), rn);
    case K::MOV_L_STORE_DISP:
      return join_two(mn, rm, displaced(d, rn));
    case K::MOV_L_LOAD_DISP:
      return join_two(mn, displaced(d, rm), rn);
    // The base register is in m for these stores too, whereas the mov.l store above takes its base
    // from n. The data register is always r0.
    case K::MOV_B_STORE_DISP: case K::MOV_W_STORE_DISP:
      return join_two(mn, "r0", displaced(d, rm));
    case K::MOV_B_LOAD_DISP: case K::MOV_W_LOAD_DISP:
      return join_two(mn, displaced(d, rm), "r0");
    case K::MOV_B_STORE_R0: case K::MOV_W_STORE_R0: case K::MOV_L_STORE_R0:
      return join_two(mn, rm, indexed(rn));
    case K::MOV_B_LOAD_R0: case K::MOV_W_LOAD_R0: case K::MOV_L_LOAD_R0:
      return join_two(mn, indexed(rm), rn);
    case K::MOV_B_STORE_GBR: case K::MOV_W_STORE_GBR: case K::MOV_L_STORE_GBR:
      return join_two(mn, "r0", displaced(d, "gbr"));
    case K::MOV_B_LOAD_GBR: case K::MOV_W_LOAD_GBR: case K::MOV_L_LOAD_GBR:
      return join_two(mn, displaced(d, "gbr"), "r0");

    case K::CMP_EQ_IMM: case K::AND_IMM: case K::OR_IMM: case K::TST_IMM: case K::XOR_IMM:
      return join_two(mn, imm_text(ins.imm), "r0");
    case K::AND_B_GBR: case K::OR_B_GBR: case K::TST_B_GBR: case K::XOR_B_GBR:
      return join_two(mn, imm_text(ins.imm), "@(r0,gbr)");
    // Both operands are memory reads with post-increment, so neither prints as a plain register.
    case K::MAC_L: case K::MAC_W:
      return join_two(mn, post_inc(rm), post_inc(rn));
    case K::TAS_B: case K::OCBI: case K::OCBP: case K::OCBWB: case K::PREF:
      return join_one(mn, at(rn));
    case K::MOVCA_L:
      return join_two(mn, "r0", at(rn));

    case K::BF: case K::BF_S: case K::BT: case K::BT_S: case K::BRA: case K::BSR:
      return join_one(mn, hex_text(pc_relative_target(ins, pc)));
    // The target depends on a register's run-time value, which is not known here, so the register
    // is printed instead of an address.
    case K::BRAF: case K::BSRF:
      return join_one(mn, rm);
    case K::JMP: case K::JSR:
      return join_one(mn, at(rm));

    // Loads into control registers take their general register from m, while the stores further
    // down take theirs from n.
    case K::LDC_SR: case K::LDC_GBR: case K::LDC_VBR: case K::LDC_SSR: case K::LDC_SPC:
    case K::LDC_DBR: case K::LDC_SGR: case K::LDS_MACH: case K::LDS_MACL: case K::LDS_PR:
    case K::LDS_FPUL: case K::LDS_FPSCR:
      return join_two(mn, rm, creg);
    case K::LDC_L_SR: case K::LDC_L_GBR: case K::LDC_L_VBR: case K::LDC_L_SSR: case K::LDC_L_SPC:
    case K::LDC_L_DBR: case K::LDC_L_SGR: case K::LDS_L_MACH: case K::LDS_L_MACL: case K::LDS_L_PR:
    case K::LDS_L_FPUL: case K::LDS_L_FPSCR:
      return join_two(mn, post_inc(rm), creg);
    case K::STC_SR: case K::STC_GBR: case K::STC_VBR: case K::STC_SSR: case K::STC_SPC:
    case K::STC_SGR: case K::STC_DBR: case K::STS_MACH: case K::STS_MACL: case K::STS_PR:
    case K::STS_FPUL: case K::STS_FPSCR:
      return join_two(mn, creg, rn);
    case K::STC_L_SR: case K::STC_L_GBR: case K::STC_L_VBR: case K::STC_L_SSR: case K::STC_L_SPC:
    case K::STC_L_SGR: case K::STC_L_DBR: case K::STS_L_MACH: case K::STS_L_MACL: case K::STS_L_PR:
    case K::STS_L_FPUL: case K::STS_L_FPSCR:
      return join_two(mn, creg, pre_dec(rn));
    // The banked register number is in ins.bank, so these kinds build the name from it and do not
    // use creg.
    case K::LDC_BANK:
      return join_two(mn, rm, bank_name(ins.bank));
    case K::LDC_L_BANK:
      return join_two(mn, post_inc(rm), bank_name(ins.bank));
    case K::STC_BANK:
      return join_two(mn, bank_name(ins.bank), rn);
    case K::STC_L_BANK:
      return join_two(mn, bank_name(ins.bank), pre_dec(rn));
    case K::TRAPA:
      return join_one(mn, imm_text(ins.imm));

    case K::FLDI0: case K::FLDI1: case K::FABS: case K::FNEG: case K::FSQRT: case K::FSRRA:
      return join_one(mn, frn);
    // Precision and transfer size are FPSCR state that the instruction word does not carry, so
    // these operands print as fr registers in either mode.
    case K::FMOV: case K::FADD: case K::FSUB: case K::FMUL: case K::FDIV: case K::FCMP_EQ:
    case K::FCMP_GT:
      return join_two(mn, frm, frn);
    case K::FMOV_LOAD:
      return join_two(mn, at(rm), frn);
    case K::FMOV_STORE:
      return join_two(mn, frm, at(rn));
    case K::FMOV_LOAD_INC:
      return join_two(mn, post_inc(rm), frn);
    case K::FMOV_STORE_DEC:
      return join_two(mn, frm, pre_dec(rn));
    case K::FMOV_LOAD_R0:
      return join_two(mn, indexed(rm), frn);
    case K::FMOV_STORE_R0:
      return join_two(mn, frm, indexed(rn));
    // The single register field is n even though the register is the source here.
    case K::FLDS: case K::FTRC:
      return join_two(mn, frn, "fpul");
    case K::FSTS: case K::FLOAT:
      return join_two(mn, "fpul", frn);
    case K::FMAC:
      // The only layout with three operands, beyond what join_two handles; m = 1 and n = 2 give
      // "fmac fr0,fr1,fr2".
      return concat(concat(std::string(mn) + " fr0,", frm.c_str()) + ",", frn.c_str());
    case K::FCNVDS:
      return join_two(mn, dr_name(ins.n), "fpul");
    case K::FCNVSD: case K::FSCA:
      return join_two(mn, "fpul", dr_name(ins.n));
    // The vector formats have already multiplied the field by 4, so the number prints as it is:
    // field 2 arrives as 8 and gives "fv8".
    case K::FIPR:
      return join_two(mn, fv_name(ins.m), fv_name(ins.n));
    case K::FTRV:
      return join_two(mn, "xmtrx", fv_name(ins.n));
  }
  // mnemonic returns "?" for these numbers, so that is the whole text.
  return std::string(mn);  // kinds above 211
}

}  // namespace vorda::sh4
