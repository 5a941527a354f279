/*
 * Decodes chosen words and compares the disassembler's whole output with the exact text, so
 * spacing, number base and operand order are all fixed by these lines. The address matters only
 * for PC-relative operands, which are printed as absolute targets. The later tests cover kinds
 * outside the enumeration and the small string helpers.
 */
#include <gtest/gtest.h>

#include "sh4/disassembler.hpp"

namespace {

using namespace vorda::sh4;

// pc is the address the word is taken to stand at, not the target that appears in the text.
struct Line {
  uint16_t word;
  uint32_t pc;
  const char* text;
};

constexpr uint32_t kPc = 0x8C010000;

TEST(Disassembler, ExactTexts) {
  // Displacements are printed in bytes, scaled by the operand size: 15 in 0x1F2F becomes 15 * 4 =
  // 60 for mov.l, and 3 in 0x8513 becomes 3 * 2 = 6 for mov.w. 0xD0FF at 0x8C010002 rounds the
  // address down to 0x8C010000 and adds 4 + 255 * 4, giving 0x8C010400.
  const Line lines[] = {
      {0xFFFF, kPc, ".word 0xffff"},
      {0x0000, kPc, ".word 0x0000"},
      {0xE3FF, kPc, "mov #-1,r3"},
      {0x7F80, kPc, "add #-128,r15"},
      {0xC9FF, kPc, "and #255,r0"},
      {0x88FF, kPc, "cmp/eq #-1,r0"},
      {0x6193, kPc, "mov r9,r1"},
      {0x1F2F, kPc, "mov.l r2,@(60,r15)"},
      {0x8031, kPc, "mov.b r0,@(1,r3)"},
      {0x8513, kPc, "mov.w @(6,r1),r0"},
      {0xC602, kPc, "mov.l @(8,gbr),r0"},
      {0x0114, kPc, "mov.b r1,@(r0,r1)"},
      {0xD001, 0x8C010002, "mov.l 0x8c010008,r0"},
      {0xC701, 0x8C010002, "mova 0x8c010008,r0"},
      {0x9001, 0x8C010002, "mov.w 0x8c010008,r0"},
      {0xAFFF, kPc, "bra 0x8c010002"},
      {0x8B80, kPc, "bf 0x8c00ff04"},
      {0x8F02, kPc, "bf.s 0x8c010008"},
      {0xB7FF, kPc, "bsr 0x8c011002"},
      {0x430B, kPc, "jsr @r3"},
      {0x0223, kPc, "braf r2"},
      {0x41FE, kPc, "ldc r1,r7_bank"},
      {0x01F2, kPc, "stc r7_bank,r1"},
      {0x41F3, kPc, "stc.l r7_bank,@-r1"},
      {0x403A, kPc, "ldc r0,sgr"},
      {0x4F36, kPc, "ldc.l @r15+,sgr"},
      {0x4F22, kPc, "sts.l pr,@-r15"},
      {0x4F5A, kPc, "lds r15,fpul"},
      {0x036A, kPc, "sts fpscr,r3"},
      {0x021F, kPc, "mac.l @r1+,@r2+"},
      {0xCC01, kPc, "tst.b #1,@(r0,gbr)"},
      {0x05C3, kPc, "movca.l r0,@r5"},
      {0xC320, kPc, "trapa #32"},
      {0xF21E, kPc, "fmac fr0,fr1,fr2"},
      {0xF21C, kPc, "fmov fr1,fr2"},
      {0xF106, kPc, "fmov @(r0,r0),fr1"},
      {0xF2BD, kPc, "fcnvds dr2,fpul"},
      {0xF4FD, kPc, "fsca fpul,dr4"},
      {0xF6ED, kPc, "fipr fv8,fv4"},
      {0xFDFD, kPc, "ftrv xmtrx,fv12"},
      {0x000B, kPc, "rts"},
      {0x0019, kPc, "div0u"},
      {0xF3FD, kPc, "fschg"},
      // Beyond the reference lines: scaling, the remaining operand shapes, wrap-around.
      {0x5F1F, kPc, "mov.l @(60,r1),r15"},
      {0x81FF, kPc, "mov.w r0,@(30,r15)"},
      {0xC2FF, kPc, "mov.l r0,@(1020,gbr)"},
      {0xC5FF, kPc, "mov.w @(510,gbr),r0"},
      {0xD0FF, 0x8C010002, "mov.l 0x8c010400,r0"},
      {0xA800, 0x00000000, "bra 0xfffff004"},
      {0x4187, kPc, "ldc.l @r1+,r0_bank"},
      {0xF00E, kPc, "fmac fr0,fr0,fr0"},
      {0xF0AD, kPc, "fcnvsd fpul,dr0"},
      {0xF31D, kPc, "flds fr3,fpul"},
      {0xF52D, kPc, "float fpul,fr5"},
      {0xF98D, kPc, "fldi0 fr9"},
      {0xF3AB, kPc, "fmov fr10,@-r3"},
      {0x2F46, kPc, "mov.l r4,@-r15"},
      {0x6F46, kPc, "mov.l @r4+,r15"},
      {0x4E0B, kPc, "jsr @r14"},
      {0x4315, kPc, "cmp/pl r3"},
      {0x0EA3, kPc, "ocbp @r14"},
  };
  for (const Line& l : lines) EXPECT_EQ(disassemble(decode(l.word), l.pc), l.text) << std::hex << l.word;
}

TEST(Disassembler, MnemonicsAndOutOfRangeKinds) {
  EXPECT_EQ(mnemonic(Kind::UNKNOWN), ".word");
  EXPECT_EQ(mnemonic(Kind::BF_S), "bf.s");
  EXPECT_EQ(mnemonic(Kind::FMOV_LOAD), "fmov");
  EXPECT_EQ(mnemonic(Kind::STS_L_FPSCR), "sts.l");
  // Kind values beyond the last mnemonic must give a placeholder instead of indexing past the
  // names.
  EXPECT_EQ(mnemonic(static_cast<Kind>(212)), "?");
  EXPECT_EQ(mnemonic(static_cast<Kind>(255)), "?");
  // Built by hand because decode yields only real kinds. n is set to show that no operand is added
  // after the placeholder.
  Instruction bogus;
  bogus.kind = static_cast<Kind>(230);
  bogus.n = 3;
  EXPECT_EQ(disassemble(bogus, kPc), "?");
}

TEST(Disassembler, BuildingBlocks) {
  EXPECT_EQ(r_name(15), "r15");
  EXPECT_EQ(fr_name(0), "fr0");
  EXPECT_EQ(dr_name(14), "dr14");
  EXPECT_EQ(fv_name(12), "fv12");
  EXPECT_EQ(hex_text(0xFFFFFFFF), "0xffffffff");
  // hex_text does not pad, unlike the .word form, which prints zero as 0x0000.
  EXPECT_EQ(hex_text(0), "0x0");
  EXPECT_EQ(join_one("jmp", "@r1"), "jmp @r1");
  // A space follows the mnemonic but none follows the comma.
  EXPECT_EQ(join_two("mov", "r1", "r2"), "mov r1,r2");
  EXPECT_EQ(concat("ab", "cd"), "abcd");
}

}  // namespace
