// The effect DSP: hand-assembled programs with hand-computed results, and random
// programs compared with an independent Python model (dsp_ref.py).
#include "aica/dsp.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/aica/dsp_asm.hpp"
#include "tests/aica/dsp_reference.hpp"

namespace vorda::aica {
namespace {

using test::DspFields;
using test::get_reg;
using test::set_reg;
using test::set_step;

constexpr uint32_t kRamSize = 0x200000;
// Hosts where the program runs as machine code.
#if defined(__x86_64__) && defined(__unix__)
constexpr bool kMachineCode = true;
#else
// Here the DspMachineCode tests are skipped and EverySampleEqual no longer asks for generated
// code; the value comparisons still run.
constexpr bool kMachineCode = false;
#endif

// Gives each test a cleared Dsp with zeroed registers and audio RAM. A test writes steps into
// regs, sets the work registers directly on dsp, and calls run() once per sample.
class DspTest : public ::testing::Test {
 protected:
  // clear() leaves program_changed set and MDEC_CT at 1. The first run therefore decodes whatever
  // steps the test has stored, and TRA or TWA n means TEMP[n + 1] in that sample.
  void SetUp() override { dsp.clear(); }
  void run() { dsp.run(regs.data(), ram.data()); }
  // Takes a byte offset, so ring or table word n is at 2 * n from the ring base.
  uint16_t ram16(uint32_t byte) const {
    uint16_t v;
    std::memcpy(&v, ram.data() + byte, 2);
    return v;
  }
  void set_ram16(uint32_t byte, uint16_t v) { std::memcpy(ram.data() + byte, &v, 2); }
  // The base and mask are held in the Dsp, so the register write has no effect on them until
  // update_ring_buffer reads it.
  void set_ring(uint32_t value) {
    set_reg(regs, kDspRingReg, value);
    dsp.update_ring_buffer(regs.data());
  }

  std::vector<uint8_t> regs = std::vector<uint8_t>(0x8000);
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize);
  Dsp dsp;
};

TEST(DspFloat, ValuesAndWords) {
  // back differs from value where the 11 mantissa bits cannot hold all of it.
  struct Case {
    int32_t value;
    uint16_t word;
    int32_t back;
  };
  const Case cases[] = {
      {0x000001, 0x6001, 0x000001},    // bits 23-11 equal: exponent 12
      {0x000000, 0x6000, 0x000000},
      {-1, 0xE7FF, -1},
      {0x000800, 0x5800, 0x000800},    // bit 12 differs from bit 11: exponent 11
      {0x001234, 0x511A, 0x001234},    // change at bit 13: exponent 10
      {-0x1234, 0xD6E6, -0x1234},
      {0x003000, 0x4C00, 0x003000},    // change at bit 14: exponent 9
      {0x400000, 0x0000, 0x400000},    // change at bit 23: exponent 0
      {0x7FFFFF, 0x07FF, 0x7FF800},    // low bits dropped
      {-0x800000, 0x8000, -0x800000},
      {0x17FF400, 0x07FE, 0x7FF000},   // beyond 24 bits: bit 23 is the sign
  };
  // A word is the sign in bit 15, the exponent in bits 14-11 and the low 11 bits of the shifted
  // value. 0x001234 has exponent 10, so it is shifted right by 11 - 10 = 1 to 0x91A; its low 11
  // bits, 0x11A, under 10 << 11 = 0x5000 make 0x511A. Exponent 12 uses no shift, like exponent 11.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dsp_value_to_float(c.value), c.word);
    EXPECT_EQ(dsp_float_to_value(c.word), c.back);
  }
}

// Each work register takes 8 bytes: a low slot at +0 and a high slot at +4, of which only the
// first two bytes carry data. The cases preset one register, write one slot and check the merged,
// sign-extended result.
TEST_F(DspTest, WorkRegisterWrites) {
  struct Case {
    uint32_t offset, value, size;
    int32_t before, after;
  };
  const Case cases[] = {
      // TEMP[0]: high slot 16-bit, sign-extended above bits 7-0.
      {0x4004, 0x8000, 2, 0x000045, static_cast<int32_t>(0xFF800045)},
      {0x4004, 0x1234, 2, static_cast<int32_t>(0xFF800045), 0x123445},
      // TEMP[1]: low slot, 16-bit and even byte set bits 7-0; odd byte does nothing.
      {0x4008, 0xABCD, 2, 0x123456, 0x1234CD},
      {0x4008, 0x77, 1, 0x123456, 0x123477},
      {0x4009, 0x77, 1, 0x123456, 0x123456},
      // TEMP[1]: high slot bytes: even sets bits 15-8, odd sets bits 23-16 sign-extended.
      {0x400C, 0x9A, 1, 0x123456, 0x129A56},
      {0x400D, 0x80, 1, 0x123456, static_cast<int32_t>(0xFF803456)},
      {0x400D, 0x7F, 1, static_cast<int32_t>(0xFF803456), 0x7F3456},
      // MEMS[2] and TEMP[127].
      {0x4414, 0x1234, 2, 0x000099, 0x123499},
      {0x43FC, 0xFFFF, 2, 0x000012, static_cast<int32_t>(0xFFFFFF12)},
      // MIXS[3]: 4 bits in the low slot, bits 19-4 in the high slot.
      {0x4518, 0xFFFF, 2, 0x12340, 0x1234F},
      {0x4518, 0x0F, 1, 0x12340, 0x1234F},
      {0x4519, 0x0F, 1, 0x12340, 0x12340},
      {0x451C, 0x8001, 2, 0x5, static_cast<int32_t>(0xFFF80015)},
      {0x451C, 0xAB, 1, 0x12345, 0x12AB5},
      {0x451D, 0xFF, 1, 0x12345, static_cast<int32_t>(0xFFFFF345)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    dsp.clear();
    // The bases are tested from the highest down, since an offset in MIXS is also above the bases
    // of MEMS and TEMP. 0x4414 is below MIXS and 0x14 into MEMS, so it is MEMS[0x14 / 8] =
    // MEMS[2].
    int32_t* word = c.offset >= kDspMixs   ? &dsp.mixs[(c.offset - kDspMixs) / 8]
                    : c.offset >= kDspMems ? &dsp.mems[(c.offset - kDspMems) / 8]
                                           : &dsp.temp[(c.offset - kDspWork) / 8];
    *word = c.before;
    // A high-slot write of 0x8001 over MIXS value 0x5 gives 0x8001 << 4 | 5 = 0x80015, and bit 19
    // as the sign extends it to 0xFFF80015. TEMP and MEMS shift by 8 instead and take bit 23 as
    // the sign.
    dsp.write_work(c.offset, c.value, c.size);
    EXPECT_EQ(*word, c.after);
  }
}

TEST_F(DspTest, WorkRegisterReads) {
  // The three values sit at the ends or in the middle of their arrays: TEMP[5] is at 0x4000 + 5 *
  // 8 = 0x4028, MEMS[31] at 0x44F8 and MIXS[15] at 0x4578.
  dsp.temp[5] = static_cast<int32_t>(0xFF8000A5);
  dsp.mems[31] = 0x123456;
  dsp.mixs[15] = static_cast<int32_t>(0xFFF80015);
  struct Case {
    uint32_t offset, size;
    uint16_t value;
  };
  const Case cases[] = {
      {0x4028, 2, 0x00A5}, {0x402C, 2, 0x8000}, {0x4028, 1, 0xA5}, {0x4029, 1, 0x00},
      {0x402C, 1, 0x00},   {0x402D, 1, 0x80},   {0x44F8, 2, 0x0056}, {0x44FC, 2, 0x1234},
      {0x4578, 2, 0x0005}, {0x457C, 2, 0x8001}, {0x457C, 1, 0x01}, {0x457D, 1, 0x80},
  };
  // The low slot returns bits 7-0 of TEMP and MEMS, or bits 3-0 of MIXS, and its odd byte reads 0.
  // The high slot returns the 16 bits above: 0xFFF80015 in MIXS reads as 0x0005 and 0x8001.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(dsp.read_work(c.offset, c.size), c.value);
  }
}

TEST_F(DspTest, ClearedStateAndAllZeroProgram) {
  EXPECT_EQ(dsp.ring_mask, 0x7FFFu);
  EXPECT_EQ(dsp.ring_base, 0u);
  EXPECT_EQ(dsp.mdec_ct, 1u);
  EXPECT_TRUE(dsp.stopped);
  EXPECT_TRUE(dsp.program_changed);
  // EFREG and the TEMP word at MDEC_CT get values of their own, so that EFREG shows whether any
  // step ran and stored a result.
  set_reg(regs, kDspEfreg, 0x1234);
  dsp.temp[1] = 0x7FFFFF;
  // The first run decodes the program and finds nothing in it. MDEC_CT must not count while the
  // program is stopped; one counted sample would already take it from 1 to 0x8000.
  for (int i = 0; i < 3; ++i) run();
  EXPECT_FALSE(dsp.program_changed);
  EXPECT_TRUE(dsp.stopped);
  EXPECT_EQ(dsp.length, 0);
  EXPECT_EQ(dsp.mdec_ct, 1u);
  EXPECT_EQ(get_reg(regs, kDspEfreg), 0x1234);
}

TEST_F(DspTest, OnlyStepFiveRunsStepsZeroToFive) {
  // Steps 0-4 are all-zero and load ACC with TEMP[MDEC_CT]; step 5 puts the ACC it
  // found out on EFREG[0]. Only word 3's ignored bit 0 is set besides.
  set_step(regs, 5, DspFields{.ewt = 1, .bsel = 1});
  set_reg(regs, kDspMpro + 16 * 5 + 12, 1);
  dsp.temp[1] = 0x123400;
  run();
  EXPECT_FALSE(dsp.stopped);
  // The length is the index of the last step in use plus one; the all-zero steps before it still
  // count and run.
  EXPECT_EQ(dsp.length, 6);
  EXPECT_EQ(dsp.steps[0].flags, dsp_flag::kAllZero);
  EXPECT_EQ(dsp.steps[5].flags, dsp_flag::kEwt | dsp_flag::kBsel);
  // FRC is 0, so the all-zero steps leave ACC = TEMP[1] = 0x123400, and EFREG takes its bits 23-8.
  EXPECT_EQ(get_reg(regs, kDspEfreg), 0x1234);
  EXPECT_EQ(dsp.mdec_ct, 32768u);  // 1 wraps to the ring size
  run();
  EXPECT_EQ(dsp.mdec_ct, 32767u);
  // A later MPRO change is decoded at the next run.
  set_reg(regs, kDspMpro + 16 * 5 + 8, 0);
  // With word 3 cleared too, step 5 is all zero again and the program is empty, so the next run
  // stops without moving MDEC_CT.
  set_reg(regs, kDspMpro + 16 * 5 + 12, 0);
  // Needed because the Dsp keeps its decoded steps: program_changed is what makes a run read MPRO
  // again.
  dsp.mark_program_changed();
  run();
  EXPECT_TRUE(dsp.stopped);
  EXPECT_EQ(dsp.mdec_ct, 32767u);
}

// Each one-bit field is set in just one of the two steps, so a flag taken from the wrong bit shows
// up as a flag missing in one step or extra in the other. The wider fields get distinct values for
// the same reason.
TEST_F(DspTest, DecodesEveryField) {
  set_step(regs, 0, DspFields{.tra = 0x55, .twt = 1, .twa = 0x2A, .xsel = 1, .ysel = 2, .ira = 0x2B,
                              .iwt = 1, .iwa = 0x15, .table = 1, .mwt = 1, .mrd = 0, .ewt = 1, .ewa = 9,
                              .adrl = 0, .frcl = 1, .shift = 2, .yrl = 1, .negb = 0, .zero = 1,
                              .bsel = 0, .masa = 0x2D, .adreb = 1, .nxadr = 0});
  set_step(regs, 1, DspFields{.mrd = 1, .adrl = 1, .negb = 1, .bsel = 1, .nxadr = 1});
  // Decodes without running, so the result depends only on MPRO.
  dsp.decode(regs.data());
  const DspStep& s = dsp.steps[0];
  EXPECT_EQ(s.tra, 0x55);
  EXPECT_EQ(s.twa, 0x2A);
  EXPECT_EQ(s.ira, 0x2B);
  EXPECT_EQ(s.iwa, 0x15);
  EXPECT_EQ(s.ewa, 9);
  EXPECT_EQ(s.masa, 0x2D);
  EXPECT_EQ(s.ysel, 2);
  EXPECT_EQ(s.shift, 2);
  using namespace dsp_flag;
  EXPECT_EQ(s.flags, kTwt | kXsel | kIwt | kTable | kMwt | kEwt | kFrcl | kYrl | kZero | kAdreb);
  EXPECT_EQ(dsp.steps[1].flags, kAdrl | kNegb | kBsel | kMrd | kNxadr);
  EXPECT_EQ(dsp.length, 2);
}

// Step 0 loads ACC := T + T * COEF[0] / 4096 with T = TEMP[1]; steps 1 to 4 keep ACC
// and store it through SHIFT 0 to 3 into TEMP[11 + SHIFT].
TEST_F(DspTest, ShiftsAndSaturation) {
  // shifted[k] is what TEMP[11 + k] must hold after SHIFT k.
  struct Case {
    int32_t t;
    int32_t shifted[4];
  };
  const Case cases[] = {
      {0x600000, {0x7FFFFF, 0x7FFFFF, 0x17FF400, 0xBFFA00}},
      {-0x600000, {-0x800000, -0x800000, -0x17FF400, -0xBFFA00}},
      {0x100000, {0x1FFF00, 0x3FFE00, 0x3FFE00, 0x1FFF00}},
      {-0x100000, {-0x1FFF00, -0x3FFE00, -0x3FFE00, -0x1FFF00}},
  };
  // For T = 0x600000 the product is 0x600000 * 4095 / 4096 = 0x5FFA00 and ACC becomes 0xBFFA00.
  // SHIFT 0 and 1 clamp that to 0x7FFFFF, SHIFT 2 doubles it to 0x17FF400 without a clamp, and
  // SHIFT 3 passes it on as it is.
  set_reg(regs, kDspCoef, 0x7FF8);  // 4095 after the shift by 3
  set_step(regs, 0, DspFields{.ysel = 1});
  for (uint32_t k = 0; k < 4; ++k) {
    // BSEL feeds ACC back as B, and YSEL 0 multiplies by FRC, which is still 0, so ACC reaches all
    // four stores unchanged. TWA 10 + k lands in TEMP[11 + k] because MDEC_CT is 1.
    set_step(regs, 1 + k, DspFields{.twt = 1, .twa = 10 + k, .shift = k, .bsel = 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // Puts MDEC_CT back to 1; after the run before, TRA 0 would no longer name TEMP[1].
    dsp.clear();
    dsp.temp[1] = c.t;
    run();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dsp.temp[11 + k], c.shifted[k]) << "shift " << k;
  }
}

// Step 0 computes ACC := -INPUTS (COEF -32768 gives Y -4096); step 1 stores it
// unshifted into TEMP[21].
TEST_F(DspTest, InputSources) {
  // inputs is the value the step must see for this IRA, after any shift that source gets.
  struct Case {
    uint32_t ira;
    int32_t inputs;
  };
  const Case cases[] = {
      {3, 0x123456},           // MEMS[3]
      {31, -0x654321},         // MEMS[31]
      {37, -0x123450},         // MIXS[5] << 4
      {47, 0x7FFF0},           // MIXS[15] << 4
      {48, -0x800000},         // EXTS0 0x8000, sign-extended, << 8
      {49, 0x123400},          // EXTS1
      {50, 0}, {63, 0},
  };
  set_reg(regs, kDspCoef, 0x8000);
  set_reg(regs, kDspExts, 0x8000);
  set_reg(regs, kDspExts + 4, 0x1234);
  // SHIFT 3 stores ACC without a clamp. -INPUTS for EXTS0 is +0x800000, which SHIFT 0 would cut to
  // 0x7FFFFF.
  set_step(regs, 1, DspFields{.twt = 1, .twa = 20, .shift = 3, .bsel = 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ira);
    dsp.clear();
    dsp.mems[3] = 0x123456;
    dsp.mems[31] = -0x654321;
    dsp.mixs[5] = -0x12345;
    dsp.mixs[15] = 0x7FFF;
    // Only IRA changes between cases. The clear() above has set program_changed again, so this new
    // step is decoded by the run below. ZERO drops B, leaving the product alone in ACC.
    set_step(regs, 0, DspFields{.xsel = 1, .ysel = 1, .ira = c.ira, .zero = 1});
    run();
    EXPECT_EQ(dsp.temp[21], -c.inputs);
  }
}

TEST_F(DspTest, CoefficientOfTheStepsOwnIndex) {
  // All the neighbours get a different coefficient, so a wrong index shows: 0x7FF8 in place of
  // COEF[7] would put 0xFFF on EFREG[2].
  for (uint32_t i = 0; i < 16; ++i) set_reg(regs, kDspCoef + 4 * i, 0x7FF8);
  set_reg(regs, 0x301C, 0x2000);  // COEF[7]: Y = 0x400
  // MASA 5 and ADREB are set to show that they have no say in which coefficient is used; without
  // MRD or MWT they start no memory access either.
  set_step(regs, 7, DspFields{.tra = 0, .ysel = 1, .zero = 1, .masa = 5, .adreb = 1});
  set_step(regs, 8, DspFields{.ewt = 1, .ewa = 2, .bsel = 1});
  dsp.temp[1] = 0x100000;
  run();
  EXPECT_EQ(get_reg(regs, kDspEfreg + 8), 0x400);  // (0x100000 * 0x400 >> 12) >> 8
}

// FRC from SHIFT 3 feeds the all-zero step: ACC := T + T * FRC / 4096.
TEST_F(DspTest, AllZeroStepUsesFrc) {
  set_step(regs, 0, DspFields{});
  set_reg(regs, kDspMpro + 12, 1);  // step 0: B = X = TEMP[1], Y = FRC = 0
  // FRC takes the low 12 bits of ACC under SHIFT 3: 0x100800 & 0xFFF = 0x800, which is one half in
  // units of 1 / 4096.
  set_step(regs, 1, DspFields{.frcl = 1, .shift = 3});
  // Step 2 is left all zero and is the one under test: it adds half of TEMP[1] to TEMP[1]. Step 3
  // puts the result out as bits 23-8 of 0x180C00.
  set_step(regs, 3, DspFields{.ewt = 1, .ewa = 15, .shift = 3, .bsel = 1});
  dsp.temp[1] = 0x100800;
  run();
  EXPECT_EQ(get_reg(regs, kDspEfreg + 60), 0x180C);  // 0x100800 + 0x80400
}

TEST_F(DspTest, RingAtTheEndOfAudioRamWraps) {
  // Size 3 gives the 64 K word ring, and base 1023 * 2048 = 0x1FF800 leaves only 0x400 words
  // before the end of audio RAM.
  set_ring(3 << 13 | 1023);
  EXPECT_EQ(dsp.ring_base, 0x1FF800u);
  EXPECT_EQ(dsp.ring_mask, 0xFFFFu);
  // Step 0 loads ACC with TEMP[1] = 1; step 1 writes it at ring word 0x3FF + MDEC_CT,
  // step 3 at table word 0x403: both past the end of audio RAM.
  set_reg(regs, kDspMpro + 12, 1);
  set_reg(regs, kDspMadrs, 0x3FF);
  set_reg(regs, kDspMadrs + 4, 0x403);
  set_step(regs, 1, DspFields{.mwt = 1});
  set_step(regs, 3, DspFields{.table = 1, .mwt = 1, .masa = 1});
  // This is ring word 0x3FF, the last one before the end. It must survive, since adding MDEC_CT
  // moves step 1's write one word further.
  set_ram16(0x1FFFFE, 0xBEEF);
  dsp.temp[1] = 1;
  run();
  // Word 0x400 is at 0x1FF800 + 0x800 = 0x200000, which wraps to byte 0. Table word 0x403 uses the
  // same base and wraps to byte 6. The value 1 is stored as 0x6001.
  EXPECT_EQ(ram16(0), 0x6001);
  EXPECT_EQ(ram16(6), 0x6001);
  EXPECT_EQ(ram16(0x1FFFFE), 0xBEEF);
  EXPECT_EQ(dsp.mdec_ct, 0x10000u);
}

TEST_F(DspTest, RingSizesAndBase) {
  const uint32_t masks[] = {0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
  for (uint32_t rbl = 0; rbl < 4; ++rbl) {
    // RBL is in bits 14-13 and RBP in bits 9-0, so the base here is 5 blocks of 2048 bytes for
    // each size. The ring has 0x2000 << RBL words.
    set_ring(rbl << 13 | 0x0C05);  // RBP bits 11-10 are not part of the base
    EXPECT_EQ(dsp.ring_mask, masks[rbl]);
    EXPECT_EQ(dsp.ring_base, 5u * 2048);
  }
}

// A read on step i lands in slot (i + 2) & 3, which IWT on step i + 2 moves to MEMS;
// a read on an even step does nothing.
TEST_F(DspTest, MemoryReadDelay) {
  set_reg(regs, kDspMadrs, 0x100);
  set_reg(regs, kDspMadrs + 4, 0x200);
  // Table word 0x100 is at byte 0x200 because the ring base is 0 after clear().
  set_ram16(0x200, 0x0000);  // 0x400000
  set_ram16(0x400, 0x6001);  // 1
  set_step(regs, 0, DspFields{.table = 1, .mrd = 1, .masa = 1});
  set_step(regs, 1, DspFields{.table = 1, .mrd = 1, .masa = 0});
  // Steps 2, 3 and 4 empty slots 2, 3 and 0, of which only slot 3 was filled, by step 1.
  set_step(regs, 2, DspFields{.iwt = 1, .iwa = 1});
  set_step(regs, 3, DspFields{.iwt = 1, .iwa = 2});
  set_step(regs, 4, DspFields{.iwt = 1, .iwa = 4});
  // MASA 1 with NXADR reads word 0x201, at byte 0x402. The result goes to slot (5 + 2) & 3 = 3,
  // replacing what step 1 left there.
  set_step(regs, 5, DspFields{.table = 1, .mrd = 1, .masa = 1, .nxadr = 1});
  set_step(regs, 7, DspFields{.iwt = 1, .iwa = 3});
  set_ram16(0x402, 0xE7FF);  // -1
  // A start value other than 0 tells a zero moved in by IWT from a MEMS word that was not written.
  dsp.mems[1] = dsp.mems[2] = dsp.mems[3] = dsp.mems[4] = 0x55;
  run();
  EXPECT_EQ(dsp.mems[1], 0);  // slot 2: the even step 0 read nothing
  EXPECT_EQ(dsp.mems[2], 0x400000);
  EXPECT_EQ(dsp.mems[4], 0);  // slot 0: never read
  EXPECT_EQ(dsp.mems[3], -1);  // step 5 read MADRS[1] + 1
}

// A one-sample delay line: step 1 writes -MIXS[0] << 4 at ring word MDEC_CT, step 3
// reads word MDEC_CT + 1, which the previous sample wrote, into MEMS[0] on step 5, and
// steps 6 and 7 put it out negated on EFREG[0]. MDEC_CT runs 1, 0x8000, 0x7FFF.
TEST_F(DspTest, RingDelayLineAcrossSamples) {
  // COEF -32768 makes the factor -4096, so steps 0 and 6 both negate. The two negations cancel and
  // EFREG[0] shows the input itself.
  set_reg(regs, kDspCoef, 0x8000);
  set_reg(regs, kDspCoef + 4 * 6, 0x8000);
  set_reg(regs, kDspMadrs + 4, 1);
  set_step(regs, 0, DspFields{.xsel = 1, .ysel = 1, .ira = 32, .zero = 1});
  set_step(regs, 1, DspFields{.mwt = 1, .masa = 0});
  set_step(regs, 3, DspFields{.mrd = 1, .masa = 1});
  set_step(regs, 5, DspFields{.iwt = 1, .iwa = 0});
  set_step(regs, 6, DspFields{.xsel = 1, .ysel = 1, .ira = 0, .zero = 1});
  set_step(regs, 7, DspFields{.ewt = 1, .ewa = 0});
  // The first sample reads this word before any sample has written it. Left as 0x0000 it would
  // read as 0x400000, since zero is stored as 0x6000.
  set_ram16(4, 0x6000);  // word 2 holds 0
  // efreg0 belongs to the sample before: MIXS 0x1000 becomes 0x10000 after the shift by 4, and its
  // bits 23-8 are the 0x100 of the second row.
  struct Sample {
    int32_t mixs0;
    uint16_t efreg0;
    uint32_t word_written;
    uint16_t written;
  };
  const Sample samples[] = {
      {0x1000, 0x000, 1, 0xB800},  // -0x10000: exponent 7, mantissa 0
      {0x2000, 0x100, 0, 0xB000},  // -0x20000: exponent 6
      {0x0000, 0x200, 0x7FFF, 0x6000},
  };
  // The Dsp is not cleared between samples, as the delay comes from MDEC_CT moving down by one
  // each time. The third sample reads word (0x7FFF + 1) & 0x7FFF = 0, which the second one wrote.
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.mixs0);
    dsp.mixs[0] = sample.mixs0;
    run();
    EXPECT_EQ(get_reg(regs, kDspEfreg), sample.efreg0);
    EXPECT_EQ(ram16(2 * sample.word_written), sample.written);
  }
  EXPECT_EQ(dsp.mdec_ct, 0x7FFEu);
}

// Y latches INPUTS on YRL; the next steps scale by Y >> 11 and (Y >> 4) & 0xFFF.
TEST_F(DspTest, YRegisterSelections) {
  dsp.mems[0] = -0x123456;
  dsp.temp[1] = 0x1000;  // X for steps 1 and 2
  // Y is loaded at the end of the step, so step 1 is the first that can use it.
  set_step(regs, 0, DspFields{.ira = 0, .yrl = 1});
  set_step(regs, 1, DspFields{.ysel = 2, .zero = 1});
  // A store takes the ACC of the step before: this step stores step 1's product in TEMP[31], and
  // step 3 stores this step's in TEMP[32]. X is 0x1000, so each product >> 12 is the factor
  // itself.
  set_step(regs, 2, DspFields{.twt = 1, .twa = 30, .ysel = 3, .shift = 3, .zero = 1});
  set_step(regs, 3, DspFields{.twt = 1, .twa = 31, .shift = 3});
  run();
  // Y >> 11 = -0x247 (arithmetic), times 0x1000 >> 12.
  EXPECT_EQ(dsp.temp[31], -0x247);
  // (Y >> 4) & 0xFFF: -0x123456 >> 4 = -0x12346 -> 0xCBA.
  EXPECT_EQ(dsp.temp[32], 0xCBA);
}

// Random programs, state and ring settings, run for a few samples each, against the
// Python model.
uint16_t ram_pattern(uint32_t byte) { return static_cast<uint16_t>((byte * 40503u + 12345u) & 0xFFFF); }

// Sends the request text to the Python model through files and returns what it printed. A failing
// command is reported but does not end the call, so the caller goes on with whatever output there
// is and the group checks fail after it.
std::string run_reference(const std::string& input) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/dsp_ref_in.txt", out = dir + "/dsp_ref_out.txt";
  // The stream is a temporary that closes at the end of this statement, so the text is on file
  // before the command below opens it.
  std::ofstream(in) << input;
  const std::string command = std::string(VORDA_PYTHON) + " " + VORDA_DSP_REF + " < " + in + " > " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return text.str();
}

// Consumes one line, checks its leading name and returns the integers after it. Groups have to be
// asked for in the order the model prints them. At the end of the input the name check fails and
// the result is empty.
std::vector<int64_t> read_group(std::istream& in, const char* name) {
  std::string line;
  std::getline(in, line);
  std::istringstream words(line);
  std::string head;
  words >> head;
  EXPECT_EQ(head, name);
  std::vector<int64_t> values;
  for (int64_t v; words >> v;) values.push_back(v);
  return values;
}

TEST(DspReference, ConversionsMatchTheModel) {
  std::vector<int32_t> values;
  // The odd stride varies the low bits as the samples cross the 24-bit range.
  for (int32_t v = -0x800000; v < 0x800000; v += 997) values.push_back(v);
  for (int bit = 0; bit < 32; ++bit) {
    values.push_back(static_cast<int32_t>(1u << bit));
    values.push_back(static_cast<int32_t>((1u << bit) - 1));
    // bit & 30 rounds an odd bit down to an even one, so 31 becomes 30 and the negation cannot
    // overflow.
    values.push_back(-static_cast<int32_t>(1u << (bit & 30)));
  }
  std::string input = "floats";
  for (int32_t v : values) input += " " + std::to_string(v);
  std::istringstream out(run_reference(input + "\n"));
  // The model answers with two lines: the value of each of the 65536 words, then the word for each
  // value sent.
  std::vector<int64_t> from = read_group(out, "from"), to = read_group(out, "to");
  // The sizes are asserted first because the loops below index both vectors without a check.
  ASSERT_EQ(from.size(), 65536u);
  ASSERT_EQ(to.size(), values.size());
  for (uint32_t w = 0; w < 65536; ++w) ASSERT_EQ(dsp_float_to_value(static_cast<uint16_t>(w)), from[w]) << w;
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(dsp_value_to_float(values[i]), to[i]) << values[i];
}

// The whole input of one random case. It is kept because all cases go to the model in one request,
// and the Dsp is set up from the same numbers only after the answer is back.
struct RandomCase {
  std::vector<uint16_t> mpro, coef, madrs;
  uint16_t exts[2], ring;
  std::vector<int32_t> temp, mems, mixs;
  // From 1 to the number of words in the ring that the ring field selects.
  uint32_t mdec;
  int samples;
};

// Appends one line of the request: the name, then the values in decimal. It works for vectors and
// plain arrays alike.
template <typename T>
void put_group(std::string& out, const char* name, const T& values) {
  out += name;
  for (auto v : values) out += " " + std::to_string(v);
  out += "\n";
}

TEST(DspReference, RandomProgramsMatchTheModel) {
  // A fixed seed makes each run of the test draw the same cases. Adding or moving a draw changes
  // all cases after it.
  std::mt19937 rng(20261218);
  // n must be below 32, as a shift by the full width is undefined.
  auto bits = [&](int n) { return static_cast<uint32_t>(rng()) & ((1u << n) - 1); };
  // Moves the top drawn bit into the sign position and shifts back arithmetically: with n = 24,
  // 0x800000 becomes 0x80000000 and then -0x800000.
  auto signed_bits = [&](int n) { return static_cast<int32_t>(bits(n) << (32 - n)) >> (32 - n); };
  std::vector<RandomCase> cases(1500);
  std::string input;
  for (size_t n = 0; n < cases.size(); ++n) {
    RandomCase& c = cases[n];
    const uint32_t zero_percent = n % 4 == 0 ? 90 : 30;   // some short programs
    // A third of the cases may use all 128 steps, the others stop within the first 32. The steps
    // beyond stay zero from the assign below, so short lengths and stopped programs occur as well.
    const int used = n % 3 == 0 ? 128 : 1 + static_cast<int>(bits(5));
    c.mpro.assign(512, 0);
    for (int i = 0; i < used; ++i) {
      if (rng() % 100 < zero_percent) continue;
      for (int w = 0; w < 4; ++w) c.mpro[4 * i + w] = static_cast<uint16_t>(bits(16));
    }
    for (int i = 0; i < 128; ++i) c.coef.push_back(static_cast<uint16_t>(bits(16)));
    for (int i = 0; i < 64; ++i) c.madrs.push_back(static_cast<uint16_t>(bits(16)));
    c.exts[0] = static_cast<uint16_t>(bits(16));
    c.exts[1] = static_cast<uint16_t>(bits(16));
    c.ring = static_cast<uint16_t>(bits(16));
    for (int i = 0; i < 128; ++i) c.temp.push_back(signed_bits(24));
    for (int i = 0; i < 32; ++i) c.mems.push_back(signed_bits(24));
    for (int i = 0; i < 16; ++i) c.mixs.push_back(signed_bits(20));
    // The ring has 0x2000 << size words, so 13 + size random bits plus 1 cover 1 to the ring size,
    // the range that MDEC_CT runs through.
    c.mdec = 1 + bits(13 + ((c.ring >> 13) & 3));
    c.samples = 1 + static_cast<int>(rng() % 3);

    input += "case " + std::to_string(c.samples) + "\n";
    put_group(input, "mpro", c.mpro);
    put_group(input, "coef", c.coef);
    put_group(input, "madrs", c.madrs);
    put_group(input, "exts", c.exts);
    put_group(input, "ring", std::vector<uint16_t>{c.ring});
    put_group(input, "temp", c.temp);
    put_group(input, "mems", c.mems);
    put_group(input, "mixs", c.mixs);
    put_group(input, "mdec", std::vector<uint32_t>{c.mdec});
    input += "end\n";
  }
  // One start of the model answers all 1500 cases, in the order they were written.
  std::istringstream out(run_reference(input));

  // The request carries no audio RAM, so the model has to start each case from this same formula.
  std::vector<uint8_t> pattern(kRamSize);
  for (uint32_t a = 0; a < kRamSize; a += 2) {
    uint16_t w = ram_pattern(a);
    std::memcpy(pattern.data() + a, &w, 2);
  }
  // One buffer serves all cases: the words a case wrote are put back at its end, instead of
  // copying 2 MB each time.
  std::vector<uint8_t> ram = pattern;
  std::vector<uint8_t> regs(0x8000);
  Dsp dsp;
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const RandomCase& c = cases[n];
    // Also zeroes EFREG, which keeps its old value when no step of the next case writes it.
    std::fill(regs.begin(), regs.end(), 0);
    for (int i = 0; i < 512; ++i) set_reg(regs, kDspMpro + 4 * i, c.mpro[i]);
    for (int i = 0; i < 128; ++i) set_reg(regs, kDspCoef + 4 * i, c.coef[i]);
    for (int i = 0; i < 64; ++i) set_reg(regs, kDspMadrs + 4 * i, c.madrs[i]);
    set_reg(regs, kDspExts, c.exts[0]);
    set_reg(regs, kDspExts + 4, c.exts[1]);
    set_reg(regs, kDspRingReg, c.ring);
    // The order matters: clear() resets the ring settings, the work registers and MDEC_CT, so all
    // of them are loaded after it. It also sets program_changed, which makes the first run decode
    // the new steps.
    dsp.clear();
    dsp.update_ring_buffer(regs.data());
    std::copy(c.temp.begin(), c.temp.end(), dsp.temp);
    std::copy(c.mems.begin(), c.mems.end(), dsp.mems);
    std::copy(c.mixs.begin(), c.mixs.end(), dsp.mixs);
    dsp.mdec_ct = c.mdec;
    for (int s = 0; s < c.samples; ++s) dsp.run(regs.data(), ram.data());

    std::vector<int64_t> temp = read_group(out, "temp"), mems = read_group(out, "mems");
    std::vector<int64_t> efreg = read_group(out, "efreg"), mdec = read_group(out, "mdec");
    // The ram group is a flat list of pairs, a byte address and the word expected there.
    std::vector<int64_t> stopped = read_group(out, "stopped"), writes = read_group(out, "ram");
    ASSERT_EQ(temp.size(), 128u);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(dsp.temp[i], temp[i]) << "TEMP " << i;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(dsp.mems[i], mems[i]) << "MEMS " << i;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(get_reg(regs, kDspEfreg + 4 * i), efreg[i]) << "EFREG " << i;
    ASSERT_EQ(dsp.mdec_ct, mdec.at(0));
    ASSERT_EQ(dsp.stopped, stopped.at(0));
    // Written as i + 1 < size so that an empty list does not wrap around below zero.
    for (size_t i = 0; i + 1 < writes.size(); i += 2) {
      const uint32_t a = static_cast<uint32_t>(writes[i]);
      uint16_t w;
      std::memcpy(&w, ram.data() + a, 2);
      ASSERT_EQ(w, writes[i + 1]) << "audio RAM " << a;
      // Undoes the write once it is checked. The model therefore has to list an address once, with
      // its final word.
      std::memcpy(ram.data() + a, pattern.data() + a, 2);
    }
    // All listed writes are undone by now, so any difference left is a write the model did not
    // make.
    ASSERT_EQ(std::memcmp(ram.data(), pattern.data(), kRamSize), 0) << "a stray audio RAM write";
  }
}

// The compiled program against the step-by-step reference, sample for sample, with
// the registers, the mixer's sends and the work registers changed between samples
// as a running game changes them.
struct Program {
  // Becomes part of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  uint32_t zero_percent;  // steps left all-zero
  uint32_t flag_percent;  // each flag of the others set
};

// Carries no state: each instance of the test gets its Program through GetParam().
class DspAgainstReference : public ::testing::TestWithParam<Program> {};

// Runs three Dsp copies side by side: dsp through run(), ops through run_ops() and ref through
// reference_run. Each has its own registers and audio RAM, and each change between samples is made
// to all three, so that any difference comes from the way the steps are carried out.
TEST_P(DspAgainstReference, EverySampleEqual) {
  const Program& program = GetParam();
  std::mt19937 rng(20261219);
  auto bits = [&](int n) { return static_cast<uint32_t>(rng()) & ((1u << n) - 1); };
  auto percent = [&](uint32_t p) { return rng() % 100 < p; };
  // The one-bit fields follow flag_percent; the numeric fields are drawn evenly over their full
  // width.
  auto random_step = [&] {
    auto flag = [&] { return percent(program.flag_percent) ? 1u : 0u; };
    return DspFields{.tra = bits(7), .twt = flag(), .twa = bits(7), .xsel = flag(), .ysel = bits(2),
                     .ira = bits(6), .iwt = flag(), .iwa = bits(5), .table = flag(), .mwt = flag(),
                     .mrd = flag(), .ewt = flag(), .ewa = bits(4), .adrl = flag(), .frcl = flag(),
                     .shift = bits(2), .yrl = flag(), .negb = flag(), .zero = flag(), .bsel = flag(),
                     .masa = bits(6), .adreb = flag(), .nxadr = flag()};
  };
  auto write_program = [&](std::vector<uint8_t>& regs) {
    // Both percentages at 0 stand for the fixed reverb program. Such a Program would otherwise
    // have no flag set at all.
    if (program.zero_percent == 0 && program.flag_percent == 0) {
      test::write_reverb_program(regs);
      return;
    }
    for (uint32_t i = 0; i < 128; ++i) {
      set_step(regs, i, percent(program.zero_percent) ? DspFields{} : random_step());
      set_reg(regs, kDspCoef + 4 * i, bits(16));
      if (i < 64) set_reg(regs, kDspMadrs + 4 * i, bits(16));
    }
  };

  std::vector<uint8_t> ram(kRamSize);
  for (uint32_t a = 0; a < kRamSize; a += 2) {
    const uint16_t w = ram_pattern(a);
    std::memcpy(ram.data() + a, &w, 2);
  }
  // The three RAM images carry on from round to round and are compared at the end of each, so a
  // wrong write is also seen through the later reads that pick it up.
  std::vector<uint8_t> ram_ref = ram, ram_ops = ram;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint8_t> regs(0x8000);
    write_program(regs);
    set_reg(regs, kDspRingReg, bits(16));
    Dsp dsp;
    dsp.clear();
    dsp.update_ring_buffer(regs.data());
    for (int32_t& t : dsp.temp) t = static_cast<int32_t>(bits(24) << 8) >> 8;
    for (int32_t& m : dsp.mems) m = static_cast<int32_t>(bits(24) << 8) >> 8;
    // Drawn for the ring size just stored, as MDEC_CT has to lie between 1 and the number of ring
    // words.
    dsp.mdec_ct = 1 + bits(13 + ((get_reg(regs, kDspRingReg) >> 13) & 3));
    std::vector<uint8_t> regs_ref = regs, regs_ops = regs;
    // Copied before the first run, with program_changed still set, so each of the three decodes
    // the program for itself.
    Dsp ref = dsp, ops = dsp;

    for (int sample = 0; sample < 40; ++sample) {
      SCOPED_TRACE("sample " + std::to_string(sample));
      // Signed 20-bit sends, drawn once and copied, since a draw per state would feed them
      // different inputs.
      for (int32_t& m : dsp.mixs) m = static_cast<int32_t>(bits(20) << 12) >> 12;
      std::copy(std::begin(dsp.mixs), std::end(dsp.mixs), ref.mixs);
      std::copy(std::begin(dsp.mixs), std::end(dsp.mixs), ops.mixs);
      // Register writes as the sound CPU makes them, taking effect at the next sample.
      auto both = [&](uint32_t offset, uint32_t value) {
        set_reg(regs, offset, value);
        set_reg(regs_ref, offset, value);
        set_reg(regs_ops, offset, value);
      };
      both(kDspExts + 4 * bits(1), bits(16));
      if (percent(50)) both(kDspCoef + 4 * bits(7), bits(16));
      if (percent(50)) both(kDspMadrs + 4 * bits(6), bits(16));
      if (percent(30)) {
        // The remainder is taken before the mask. It keeps the offset inside the work registers,
        // and clearing bit 1 leaves bytes 0 and 1 of a 4-byte slot, the half that holds data.
        const uint32_t offset = kDspWork + (bits(11) % (kDspWorkEnd - kDspWork) & ~2u);
        const uint32_t value = bits(16), size = percent(50) ? 1 : 2;
        dsp.write_work(offset, value, size);
        ref.write_work(offset, value, size);
        ops.write_work(offset, value, size);
      }
      // One word of one step changes, which can add or remove a ring access or change the
      // program's length in the middle of a round. The register write alone is not enough: each
      // Dsp has to be marked to decode again.
      if (percent(10)) {
        both(kDspMpro + 16 * bits(7) + 4 * bits(2), bits(16));
        dsp.mark_program_changed();
        ref.mark_program_changed();
        ops.mark_program_changed();
      }
      if (percent(5)) {
        // The new base and mask apply from the next sample on, while MDEC_CT keeps its value,
        // which may now lie beyond a smaller ring.
        both(kDspRingReg, bits(16));
        dsp.update_ring_buffer(regs.data());
        ref.update_ring_buffer(regs_ref.data());
        ops.update_ring_buffer(regs_ops.data());
      }

      dsp.run(regs.data(), ram.data());
      ops.run_ops(regs_ops.data(), ram_ops.data());
      test::reference_run(ref, regs_ref.data(), ram_ref.data());
      // Without this check, a run that made no code but still gave the right values would pass
      // unnoticed. A stopped program is left out, as it has no steps to run.
      if (kMachineCode && !dsp.stopped) {
        ASSERT_GT(dsp.code.size(), 0u) << "no machine code was made";
      }
      // The machine code and the ops alone, each against the reference.
      for (const auto& [run, run_regs] : {std::pair{&dsp, &regs}, std::pair{&ops, &regs_ops}}) {
        SCOPED_TRACE(run == &dsp ? "machine code" : "ops");
        ASSERT_EQ(run->stopped, ref.stopped);
        ASSERT_EQ(run->mdec_ct, ref.mdec_ct);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(run->temp[i], ref.temp[i]) << "TEMP " << i;
        for (int i = 0; i < 32; ++i) ASSERT_EQ(run->mems[i], ref.mems[i]) << "MEMS " << i;
        for (int i = 0; i < 16; ++i) {
          ASSERT_EQ(get_reg(*run_regs, kDspEfreg + 4 * i), get_reg(regs_ref, kDspEfreg + 4 * i)) << "EFREG " << i;
        }
      }
    }
    ASSERT_EQ(std::memcmp(ram.data(), ram_ref.data(), kRamSize), 0) << "audio RAM, machine code";
    ASSERT_EQ(std::memcmp(ram_ops.data(), ram_ref.data(), kRamSize), 0) << "audio RAM, ops";
  }
}

// The last argument names each instance after its Program. The programs range from mostly all-zero
// steps to nearly every flag set.
INSTANTIATE_TEST_SUITE_P(Programs, DspAgainstReference,
                         ::testing::Values(Program{"reverb", 0, 0}, Program{"dense", 0, 50},
                                           Program{"sparse", 30, 10}, Program{"mostly_zero", 85, 30},
                                           Program{"all_flags", 10, 90}),
                         [](const auto& info) { return std::string(info.param.name); });

// The machine code's memory: read and execute only, and owned by one state each.
class DspMachineCode : public ::testing::Test {
 protected:
  // Skipping in SetUp also keeps the test body from running, so the tests below can rely on code
  // being made.
  void SetUp() override {
    if (!kMachineCode) GTEST_SKIP() << "no machine code on this host";
    test::write_reverb_program(regs);
    for (uint32_t a = 0; a < kRamSize; a += 2) {
      const uint16_t w = ram_pattern(a);
      std::memcpy(ram.data() + a, &w, 2);
    }
  }
  // The sends run from -0x18000 at n = 0 through 0 at n = 8 to 0x15000, so both signs enter the
  // program. Two states started from equal registers are equal.
  static void start(Dsp& dsp, const std::vector<uint8_t>& regs) {
    dsp.clear();
    dsp.update_ring_buffer(regs.data());
    for (int n = 0; n < 16; ++n) dsp.mixs[n] = 0x3000 * n - 0x18000;
  }
  // The permissions of the mapping holding `address`, as /proc/self/maps shows them.
  static std::string permissions_at(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
      uintptr_t low = 0, high = 0;
      // Four permission letters and the terminating zero.
      char perms[5] = {};
      // The upper end of a mapping is exclusive, so an address equal to it belongs to the next
      // one.
      if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) == 3 && low <= at && at < high) return perms;
    }
    return "unmapped";
  }

  std::vector<uint8_t> regs = std::vector<uint8_t>(0x8000);
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize);
};

// Every ring word read, and values across every exponent written, as a running
// program converts them: the machine code and the ops against the conversions.
TEST(DspConversions, EveryWordReadAndValuesWrittenInARun) {
  std::vector<uint8_t> regs(0x8000), ram(kRamSize);
  // Word 0 of the table, which is at byte 0 because the ring base is 0 in a cleared Dsp and
  // MADRS[0] is 0.
  auto word0 = [&] {
    uint16_t w;
    std::memcpy(&w, ram.data(), 2);
    return w;
  };
  for (const bool machine_code : {true, false}) {
    SCOPED_TRACE(machine_code ? "machine code" : "ops");
    auto run = [&](Dsp& dsp) {
      if (machine_code) {
        dsp.run(regs.data(), ram.data());
      } else {
        dsp.run_ops(regs.data(), ram.data());
      }
    };
    // Step 1 reads table word 0 into read slot 3; step 3 moves it into MEMS[5].
    std::fill(regs.begin(), regs.end(), 0);
    set_step(regs, 1, DspFields{.table = 1, .mrd = 1});
    set_step(regs, 3, DspFields{.iwt = 1, .iwa = 5});
    // Cleared after the new steps are in place, so its first run decodes them. The later runs keep
    // that program and only the word in audio RAM changes.
    Dsp reader;
    reader.clear();
    for (uint32_t w = 0; w < 0x10000; ++w) {
      const uint16_t word = static_cast<uint16_t>(w);
      std::memcpy(ram.data(), &word, 2);
      run(reader);
      ASSERT_EQ(reader.mems[5], dsp_float_to_value(word)) << "word " << w;
    }

    // Step 0 takes TEMP into ACC; step 1 writes it unshifted to table word 0.
    std::fill(regs.begin(), regs.end(), 0);
    set_step(regs, 1, DspFields{.table = 1, .mwt = 1, .shift = 3});
    // SHIFT 3 does not clamp, so the values may go beyond 24 bits, and the list covers the
    // extremes of 32 bits as well.
    std::vector<int32_t> values = {0, -1, 0x7FFFFF, -0x800000, 0x800000, INT32_MIN, INT32_MAX};
    // Values within 2 of each power of two and its negative, where the exponent changes. The sums
    // are unsigned, so they wrap instead of overflowing.
    for (int k = 0; k < 31; ++k) {
      for (int delta = -2; delta <= 2; ++delta) {
        values.push_back(static_cast<int32_t>((1u << k) + delta));
        values.push_back(static_cast<int32_t>(0u - (1u << k) + delta));
      }
    }
    std::mt19937 rng(77);
    // Shifting by 0 to 11 bits spreads the values over more magnitudes; evenly drawn ones would
    // nearly all be large.
    for (int n = 0; n < 20000; ++n) values.push_back(static_cast<int32_t>(rng() >> (n % 12)));
    Dsp writer;
    writer.clear();
    for (const int32_t v : values) {
      // Fills all of TEMP because MDEC_CT moves with each run and step 0 reads a different slot
      // each time.
      std::fill(std::begin(writer.temp), std::end(writer.temp), v);
      run(writer);
      ASSERT_EQ(word0(), dsp_value_to_float(v)) << "value " << v;
    }
  }
}

TEST_F(DspMachineCode, NeverWritableWhileExecutable) {
  Dsp dsp;
  start(dsp, regs);
  dsp.run(regs.data(), ram.data());
  const void* code = dsp.code.address();
  ASSERT_NE(code, nullptr);
  // Readable, executable and private, with no write permission.
  EXPECT_EQ(permissions_at(code), "r-xp");
  // A changed program gets new code, mapped the same way.
  set_reg(regs, kDspMpro + 16 * 3, 0x1234);
  dsp.mark_program_changed();
  dsp.run(regs.data(), ram.data());
  const void* remade = dsp.code.address();
  ASSERT_NE(remade, nullptr);
  EXPECT_EQ(permissions_at(remade), "r-xp");
}

TEST_F(DspMachineCode, CopyRunsOnAfterTheOriginalIsGone) {
  std::vector<uint8_t> regs_ref = regs, ram_ref = ram;
  Dsp ref;
  start(ref, regs_ref);
  auto original = std::make_unique<Dsp>();
  start(*original, regs);
  // The reference runs along from the same start, so it stays the measure for the copy after the
  // original has gone.
  for (int n = 0; n < 3; ++n) {
    original->run(regs.data(), ram.data());
    test::reference_run(ref, regs_ref.data(), ram_ref.data());
  }
  // Copied after code was made, so the copy has to end up with code of its own.
  Dsp copy = *original;
  copy.run(regs.data(), ram.data());
  test::reference_run(ref, regs_ref.data(), ram_ref.data());
  EXPECT_NE(copy.code.address(),
            original->code.address());
  // If the copy still used the original's mapping, the runs below would jump into memory that is
  // no longer there.
  original.reset();
  for (int n = 0; n < 5; ++n) {
    copy.run(regs.data(), ram.data());
    test::reference_run(ref, regs_ref.data(), ram_ref.data());
  }
  EXPECT_EQ(copy.mdec_ct, ref.mdec_ct);
  EXPECT_EQ(std::memcmp(copy.temp, ref.temp, sizeof ref.temp), 0);
  EXPECT_EQ(std::memcmp(copy.mems, ref.mems, sizeof ref.mems), 0);
  // Covers EFREG, and shows that nothing else in the register file was changed.
  EXPECT_EQ(regs, regs_ref);
  EXPECT_EQ(ram, ram_ref);
}

// Samples run back to back within begin_run/end_run keep TEMP in slots that
// move with MDEC_CT: long enough to move them past the window's start and
// MDEC_CT past its wrap, they give what the same samples run one by one give.
TEST(DspRun, SamplesInOneRunMatchSamplesOneByOne) {
  std::vector<uint8_t> regs(0x8000);
  test::write_reverb_program(regs);
  // Step 0 reads slot 0, the one that enters at each sample, before any step writes it.
  set_step(regs, 0, DspFields{.tra = 0, .twt = 1, .twa = 0, .ysel = 1, .bsel = 1});
  std::vector<uint8_t> ram(kRamSize);
  for (uint32_t a = 0; a < kRamSize; a += 2) {
    const uint16_t w = ram_pattern(a);
    std::memcpy(ram.data() + a, &w, 2);
  }
  std::mt19937 rng(48);
  Dsp one;
  one.clear();
  one.update_ring_buffer(regs.data());
  for (int32_t& t : one.temp) t = static_cast<int32_t>(rng() << 8) >> 8;
  for (int32_t& m : one.mems) m = static_cast<int32_t>(rng() << 8) >> 8;
  // MDEC_CT reaches 1 after 299 samples and then wraps to 0x2000, the ring size for a ring
  // register of 0, well within the 1000 samples.
  one.mdec_ct = 300;
  // Copied before begin_run, so that one stays outside a run and serves as the measure.
  Dsp code = one, ops = one;
  std::vector<uint8_t> regs_code = regs, regs_ops = regs, ram_code = ram, ram_ops = ram;
  code.begin_run();
  ops.begin_run();
  for (int sample = 0; sample < 1000; ++sample) {
    for (int n = 0; n < 16; ++n) one.mixs[n] = static_cast<int32_t>(rng() << 12) >> 12;
    std::copy(std::begin(one.mixs), std::end(one.mixs), code.mixs);
    std::copy(std::begin(one.mixs), std::end(one.mixs), ops.mixs);
    one.run(regs.data(), ram.data());
    code.run(regs_code.data(), ram_code.data());
    ops.run_ops(regs_ops.data(), ram_ops.data());
    // Only the registers are compared inside the run, since the TEMP of code and ops is not in its
    // usual order there.
    ASSERT_EQ(regs_code, regs) << "sample " << sample;
    ASSERT_EQ(regs_ops, regs) << "sample " << sample;
  }
  // Puts TEMP back in its usual order, which the comparison below needs.
  code.end_run();
  ops.end_run();
  for (const Dsp* run : {&code, &ops}) {
    EXPECT_EQ(run->mdec_ct, one.mdec_ct);
    EXPECT_EQ(std::memcmp(run->temp, one.temp, sizeof one.temp), 0);
    EXPECT_EQ(std::memcmp(run->mems, one.mems, sizeof one.mems), 0);
  }
  EXPECT_EQ(ram_code, ram);
  EXPECT_EQ(ram_ops, ram);
}

}  // namespace
}  // namespace vorda::aica
