/*
 * Checks the pattern table first and then what decode makes of it. The table tests show that a
 * word fits at most one row, so the result cannot depend on the order of the rows. The remaining
 * tests take single words through decode and on to the helpers for branch targets, delay slots,
 * block ends and register names. The last one calls decode from several threads at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sh4/decoder.hpp"

namespace {

using namespace vorda::sh4;

// Gives kinds as plain numbers, for indexing, for arithmetic on neighbouring enumerators and for
// readable failure output.
int num(Kind k) { return static_cast<int>(k); }

TEST(DecoderTable, EveryKindHasExactlyOneRowAndUnknownNone) {
  std::vector<int> rows(kKindCount, 0);
  for (const Pattern& p : pattern_table) ++rows[num(p.kind)];
  // Kind 0 has no row: a word gets UNKNOWN because nothing matched, not through a pattern.
  EXPECT_EQ(rows[0], 0);
  for (int k = 1; k < kKindCount; ++k) EXPECT_EQ(rows[k], 1) << "kind " << k;
}

TEST(DecoderTable, MatchBitsLieInsideTheMaskAndOnlySgrRowsAreFlagged) {
  for (const Pattern& p : pattern_table) {
    // A match bit outside the mask could never equal the masked word, and the row would be dead.
    EXPECT_EQ(p.match & ~p.mask, 0) << "kind " << num(p.kind);
    EXPECT_EQ(p.mask & 0xF000, 0xF000) << "kind " << num(p.kind);
    // Bit 8 belongs to the fixed part here, so only bits 9 to 11 choose the register and n is
    // even. 0xF4BD is FCNVDS with n = 4, while 0xF3BD has bit 8 set and is unknown.
    if (p.kind == Kind::FSCA || p.kind == Kind::FCNVSD || p.kind == Kind::FCNVDS) {
      EXPECT_EQ(p.mask, 0xF1FF);
    }
    EXPECT_EQ(p.flag, (p.kind == Kind::LDC_SGR || p.kind == Kind::LDC_L_SGR) ? 1 : 0);
  }
}

TEST(DecoderTable, RowsArePairwiseDisjointAndCover59033Words) {
  int matched = 0;
  for (uint32_t w = 0; w < 65536; ++w) {
    int hits = 0;
    // Counts matches by trying every row, without using decode, so the comparison below is
    // independent of how decode searches.
    for (const Pattern& p : pattern_table) hits += (w & p.mask) == p.match;
    ASSERT_LE(hits, 1) << std::hex << w;
    matched += hits;
    EXPECT_EQ(decode(static_cast<uint16_t>(w)).kind != Kind::UNKNOWN, hits == 1) << std::hex << w;
  }
  EXPECT_EQ(matched, 59033);
}

TEST(Decoder, UnknownWordsCarryOnlyTheOpcode) {
  for (uint16_t w : {0x0000, 0x0109, 0xF7FD, 0xFFFD, 0xF00F, 0xF12F, 0xF1AD, 0xF3BD, 0x0172, 0x0001,
                     0xFFFF}) {
    const Instruction i = decode(w);
    EXPECT_EQ(i.kind, Kind::UNKNOWN) << std::hex << w;
    EXPECT_EQ(i.opcode, w);
    // The OR is 0 only if all four fields are 0.
    EXPECT_EQ(i.n | i.m | i.bank | i.flag, 0);
    EXPECT_EQ(i.imm, 0);
  }
  // Covers the words with F in both the top and the bottom digit. The counter is 32 bits wide
  // because a uint16_t would wrap past 0xFFFF and the loop would not end.
  for (uint32_t w = 0xF00F; w <= 0xFFFF; w += 0x10) EXPECT_EQ(decode(static_cast<uint16_t>(w)).kind, Kind::UNKNOWN);
}

// Expected fields are ints, so sign-extended immediates such as -128 can be written and compared
// as they are.
struct Case {
  uint16_t word;
  Kind kind;
  int n, m, imm, bank, flag;
};

TEST(Decoder, FieldsByFormat) {
  // Immediates are stored unscaled: 0x1F2F keeps 15, which the disassembler prints as 60. The kind
  // decides the sign, so FF is 255 for AND_IMM but -1 for CMP_EQ_IMM. For FIPR one digit holds
  // both vectors: the 6 in 0xF6ED is binary 01 10, giving n = 4 and m = 8.
  const Case cases[] = {
      {0x0009, Kind::NOP, 0, 0, 0, 0, 0},
      {0xF3FD, Kind::FSCHG, 0, 0, 0, 0, 0},
      {0xFBFD, Kind::FRCHG, 0, 0, 0, 0, 0},
      {0xF1FD, Kind::FTRV, 0, 0, 0, 0, 0},
      {0xFDFD, Kind::FTRV, 12, 0, 0, 0, 0},
      {0xF0FD, Kind::FSCA, 0, 0, 0, 0, 0},
      {0xF2FD, Kind::FSCA, 2, 0, 0, 0, 0},
      {0xF6ED, Kind::FIPR, 4, 8, 0, 0, 0},
      {0x403A, Kind::LDC_SGR, 0, 0, 0, 0, 1},
      {0x4F36, Kind::LDC_L_SGR, 0, 15, 0, 0, 1},
      {0x41FE, Kind::LDC_BANK, 0, 1, 0, 7, 0},
      {0x01F2, Kind::STC_BANK, 1, 0, 0, 7, 0},
      {0x7F80, Kind::ADD_IMM, 15, 0, -128, 0, 0},
      {0xC9FF, Kind::AND_IMM, 0, 0, 255, 0, 0},
      {0x88FF, Kind::CMP_EQ_IMM, 0, 0, -1, 0, 0},
      {0xAFFF, Kind::BRA, 0, 0, -1, 0, 0},
      {0xA7FF, Kind::BRA, 0, 0, 2047, 0, 0},
      {0xB800, Kind::BSR, 0, 0, -2048, 0, 0},
      {0x8B80, Kind::BF, 0, 0, -128, 0, 0},
      {0x1F2F, Kind::MOV_L_STORE_DISP, 15, 2, 15, 0, 0},
      {0x8031, Kind::MOV_B_STORE_DISP, 0, 3, 1, 0, 0},
      {0x8513, Kind::MOV_W_LOAD_DISP, 0, 1, 3, 0, 0},
      {0xD0FF, Kind::MOV_L_PC, 0, 0, 255, 0, 0},
      {0x9AFF, Kind::MOV_W_PC, 10, 0, 255, 0, 0},
      {0xE3FF, Kind::MOV_IMM, 3, 0, -1, 0, 0},
      {0xC3FF, Kind::TRAPA, 0, 0, 255, 0, 0},
      {0xF4BD, Kind::FCNVDS, 4, 0, 0, 0, 0},
      {0xF31D, Kind::FLDS, 3, 0, 0, 0, 0},
      {0x4F5A, Kind::LDS_FPUL, 0, 15, 0, 0, 0},
      {0x036A, Kind::STS_FPSCR, 3, 0, 0, 0, 0},
      {0x0223, Kind::BRAF, 0, 2, 0, 0, 0},
      {0x4F87, Kind::LDC_L_BANK, 0, 15, 0, 0, 0},
      {0x4CB3, Kind::STC_L_BANK, 12, 0, 0, 3, 0},
      {0x021F, Kind::MAC_L, 2, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Instruction i = decode(c.word);
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    EXPECT_EQ(num(i.kind), num(c.kind));
    EXPECT_EQ(i.opcode, c.word);
    EXPECT_EQ(i.n, c.n);
    EXPECT_EQ(i.m, c.m);
    EXPECT_EQ(i.imm, c.imm);
    EXPECT_EQ(i.bank, c.bank);
    EXPECT_EQ(i.flag, c.flag);
  }
}

TEST(Decoder, PcRelativeTargets) {
  struct T { uint16_t word; uint32_t pc, target; };
  // Branches count from pc + 4 in steps of 2: 0xAFFF has -1, so 0x8C010004 - 2 = 0x8C010002.
  // MOV_L_PC and MOVA first round pc down to a multiple of 4, so 0xD001 gives the same target from
  // 0x8C010000 and 0x8C010002. MOV_W_PC does not round. The last row wraps past 0xFFFFFFFF:
  // 0xFFFFFFFE + 4 + 254 is 0x100.
  const T cases[] = {
      {0xAFFF, 0x8C010000, 0x8C010002}, {0x8B80, 0x8C010000, 0x8C00FF04},
      {0xD001, 0x8C010002, 0x8C010008}, {0xD001, 0x8C010000, 0x8C010008},
      {0xC701, 0x8C010002, 0x8C010008}, {0x9001, 0x8C010002, 0x8C010008},
      {0xB7FF, 0x8C010000, 0x8C011002}, {0x8F02, 0x8C010000, 0x8C010008},
      {0xA800, 0x00000000, 0xFFFFF004}, {0x8D7F, 0xFFFFFFFE, 0x00000100},
  };
  for (const T& c : cases)
    EXPECT_EQ(pc_relative_target(decode(c.word), c.pc), c.target) << std::hex << c.word << " at " << c.pc;
  // Kinds without a PC-relative immediate give 0, among them jumps through a register, whose
  // target the word alone does not tell.
  for (uint16_t w : {0x432B, 0x0223, 0x6193, 0x0000, 0x0003, 0x430B})
    EXPECT_EQ(pc_relative_target(decode(w), 0x8C010000), 0u) << std::hex << w;
}

TEST(Decoder, DelaySlotsAndBlockEnds) {
  const std::set<Kind> slot = {Kind::BF_S, Kind::BT_S, Kind::BRA, Kind::BRAF, Kind::BSR,
                               Kind::BSRF, Kind::JMP, Kind::JSR, Kind::RTS, Kind::RTE};
  // Runs on past kKindCount to 255, since values outside the enumeration must answer false too.
  for (int k = 0; k < 256; ++k) {
    const Kind kind = static_cast<Kind>(k);
    const bool s = k < kKindCount && slot.count(kind);
    EXPECT_EQ(has_delay_slot(kind), s) << k;
    EXPECT_EQ(ends_block(kind), s || kind == Kind::BF || kind == Kind::BT || kind == Kind::TRAPA) << k;
  }
  EXPECT_FALSE(has_delay_slot(Kind::BF));
  EXPECT_TRUE(ends_block(Kind::BF));
  EXPECT_TRUE(has_delay_slot(Kind::RTE) && ends_block(Kind::RTE));
  EXPECT_TRUE(ends_block(Kind::TRAPA) && !has_delay_slot(Kind::TRAPA));
}

TEST(Decoder, ControlRegisterNames) {
  const char* const names[] = {"sr", "gbr", "vbr", "ssr", "spc", "dbr", "sgr"};
  // The last two names are swapped between the lists because the LDC kinds are numbered dbr, sgr
  // and the STC kinds sgr, dbr.
  const char* const stc_names[] = {"sr", "gbr", "vbr", "ssr", "spc", "sgr", "dbr"};
  for (int i = 0; i < 7; ++i) {
    // Adding i relies on the seven kinds of each group standing next to each other in Kind.
    // Reordering the enumeration breaks these checks.
    EXPECT_STREQ(control_register_name(static_cast<Kind>(num(Kind::LDC_SR) + i)), names[i]);
    EXPECT_STREQ(control_register_name(static_cast<Kind>(num(Kind::LDC_L_SR) + i)), names[i]);
    EXPECT_STREQ(control_register_name(static_cast<Kind>(num(Kind::STC_SR) + i)), stc_names[i]);
    EXPECT_STREQ(control_register_name(static_cast<Kind>(num(Kind::STC_L_SR) + i)), stc_names[i]);
  }
  const char* const sys[] = {"mach", "macl", "pr"};
  for (int i = 0; i < 3; ++i) {
    for (Kind base : {Kind::LDS_MACH, Kind::LDS_L_MACH, Kind::STS_MACH, Kind::STS_L_MACH})
      EXPECT_STREQ(control_register_name(static_cast<Kind>(num(base) + i)), sys[i]);
  }
  // In this stretch the kinds alternate, with fpul at even distances from LDS_FPUL and fpscr at
  // odd ones.
  for (int k = num(Kind::LDS_FPUL); k <= num(Kind::STS_L_FPSCR); ++k)
    EXPECT_STREQ(control_register_name(static_cast<Kind>(k)), (k - num(Kind::LDS_FPUL)) % 2 ? "fpscr" : "fpul");
  EXPECT_STREQ(control_register_name(Kind::STC_L_SGR), "sgr");
  EXPECT_STREQ(control_register_name(Kind::LDS_L_FPSCR), "fpscr");
  for (Kind k : {Kind::STC_BANK, Kind::LDC_BANK, Kind::LDC_L_BANK, Kind::STC_L_BANK, Kind::MOV,
                 Kind::UNKNOWN, Kind::LDTLB, static_cast<Kind>(212)})
    EXPECT_STREQ(control_register_name(k), "?");
}

TEST(Decoder, ConcurrentFirstCallsAgreeWithLaterOnes) {
  // The first decode of the process happens here when the test runs alone.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one appends only to its own vector and the outer
  // vector never moves.
  std::vector<std::vector<Instruction>> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t w = 0; w < 65536; w += 7) seen[t].push_back(decode(static_cast<uint16_t>(w)));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    size_t idx = 0;
    // Must step exactly like the loop in the threads, so that idx refers to the same word.
    for (uint32_t w = 0; w < 65536; w += 7, ++idx) {
      ASSERT_TRUE(seen[t][idx] == decode(static_cast<uint16_t>(w))) << std::hex << w;
    }
  }
}

}  // namespace
