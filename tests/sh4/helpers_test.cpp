/*
 * Checks the SH-4 helper functions against hand-computed tables, a step-by-step model of DIV1, and
 * an external Python calculator for the vector instructions. Two kinds of state matter: a Context
 * passed to each helper, and the host's own floating-point mode, which outlives a call. Tests that
 * change that mode use the HostMode fixture, which resets it afterwards. Random cases use fixed
 * seeds, so a failure repeats. Float results are mostly compared as bit patterns, because == would
 * accept -0 for +0 and reject equal NaNs.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mem/bare_memory.hpp"
#include "sh4/helpers.hpp"

namespace {

using namespace vorda::sh4;
using vorda::Memory;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float from_bits(uint32_t b) { return std::bit_cast<float>(b); }

// The two MXCSR bits behind the flush mode: bit 15 turns denormal results into zero, bit 6 reads
// denormal operands as zero. The tests expect both to be set or clear together.
constexpr unsigned kFtz = 1u << 15, kDaz = 1u << 6;

// Leaves every test with the host's default mode.
class HostMode : public testing::Test {
 protected:
  void TearDown() override { reset_host_fp_mode(); }
};

TEST_F(HostMode, EachPackedModeReadsBackFromFegetroundAndMxcsr) {
  struct M { uint16_t packed; int round; bool flush; };
  // The low byte of a packed mode selects rounding toward zero and the high byte selects flushing.
  // 0x00FF and 0xFF00 show that a full byte acts like a 1 in it, and the final 0x0000 checks that
  // both halves are switched off again after having been on.
  const M modes[] = {{0x0000, FE_TONEAREST, false}, {0x0001, FE_TOWARDZERO, false},
                     {0x0100, FE_TONEAREST, true},  {0x0101, FE_TOWARDZERO, true},
                     {0x00FF, FE_TOWARDZERO, false}, {0xFF00, FE_TONEAREST, true},
                     {0x0000, FE_TONEAREST, false}};
  for (const M& m : modes) {
    apply_fpscr_mode(m.packed);
    SCOPED_TRACE(testing::Message() << std::hex << m.packed);
    EXPECT_EQ(std::fegetround(), m.round);
    EXPECT_EQ(_mm_getcsr() & (kFtz | kDaz), m.flush ? kFtz | kDaz : 0u);
    // The read-back is normalised to 0 or 1 in each half, so applying 0xFF00 reads back as 0x0100.
    EXPECT_EQ(host_fp_mode(), (m.flush ? 0x100 : 0) | (m.round == FE_TOWARDZERO ? 1 : 0));
  }
}

// Whatever else changed MXCSR in between (a library, another mode's half),
// applying a mode leaves exactly that mode.
TEST_F(HostMode, ApplyingAModeRepairsWhateverChangedTheRegister) {
  // MXCSR's two rounding bits: 1 << 13 is downward, 2 << 13 upward and both together toward zero.
  // The disturbances therefore include rounding directions that no packed mode selects.
  constexpr unsigned kRounding = 3u << 13;
  const unsigned disturbances[] = {kFtz, kDaz, kFtz | kDaz, 1u << 13, 2u << 13, kRounding, kRounding | kFtz};
  for (const uint16_t packed : {uint16_t(0x0000), uint16_t(0x0001), uint16_t(0x0100), uint16_t(0x0101)})
    for (const unsigned disturbance : disturbances)
      for (const bool set : {true, false}) {
        SCOPED_TRACE(testing::Message() << std::hex << packed << " " << disturbance << " " << set);
        apply_fpscr_mode(packed);
        const unsigned csr = _mm_getcsr();
        // Setting and clearing are both tried, since a clear only disturbs modes that have the bit
        // on. The same packed mode is then applied again, so a helper that skipped the write
        // because its last request was identical would fail here.
        _mm_setcsr(set ? csr | disturbance : csr & ~disturbance);
        apply_fpscr_mode(packed);
        EXPECT_EQ(_mm_getcsr() & (kRounding | kFtz | kDaz), ((packed & 1) ? kRounding : 0u) | ((packed >> 8) ? kFtz | kDaz : 0u));
        // What remains of 0xFF80 after removing the mode bits is 0x1F80, the exception masks,
        // which must survive. The low six bits are left out because they are sticky exception
        // flags that ordinary arithmetic may raise.
        EXPECT_EQ(_mm_getcsr() & ~(kRounding | kFtz | kDaz) & 0xFF80u, csr & ~(kRounding | kFtz | kDaz) & 0xFF80u);
        // Checked apart from MXCSR because fegetround may read the x87 control word instead, as
        // glibc does on x86-64. Both registers have to agree.
        EXPECT_EQ(std::fegetround(), (packed & 1) ? FE_TOWARDZERO : FE_TONEAREST);
      }
}

TEST_F(HostMode, ModesChangeHostArithmetic) {
  // volatile forces the divisions and products to happen at run time. Folded by the compiler, they
  // would be computed in the default mode whatever was applied before.
  volatile float one = 1.0f, three = 3.0f, tiny = from_bits(0x00000100), big = 2.0f;
  apply_fpscr_mode(0x0000);
  EXPECT_EQ(bits(one / three), 0x3EAAAAABu);  // nearest rounds up
  EXPECT_EQ(bits(tiny * big), 0x00000200u);   // denormals kept
  apply_fpscr_mode(0x0001);
  EXPECT_EQ(bits(one / three), 0x3EAAAAAAu);  // toward zero truncates
  apply_fpscr_mode(0x0100);
  EXPECT_EQ(bits(tiny * big), 0u);            // denormal input treated as zero
}

TEST_F(HostMode, ResetClearsRoundingAndBothMxcsrBits) {
  apply_fpscr_mode(0x0101);
  _mm_setcsr(_mm_getcsr() | kDaz);
  reset_host_fp_mode();
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(_mm_getcsr() & (kFtz | kDaz), 0u);
  EXPECT_EQ(host_fp_mode(), 0);
}

TEST_F(HostMode, HostModeIgnoresDenormalsAreZero) {
  reset_host_fp_mode();
  // Denormals-are-zero alone must not be reported as the flush mode, so the read-back cannot rest
  // on that bit by itself.
  _mm_setcsr(_mm_getcsr() | kDaz);
  EXPECT_EQ(host_fp_mode(), 0);
}

// Gives each register a value that tells its bank: fr[i] is i and xf[i] is 100 + i, likewise r and
// r_bank, so one comparison shows whether a swap took place. The deadline is nonzero so that a
// reset to 0 is visible.
Context fresh() {
  Context c{};
  for (int i = 0; i < 16; ++i) {
    c.fr[i] = static_cast<float>(i);
    c.xf[i] = static_cast<float>(100 + i);
  }
  for (int i = 0; i < 16; ++i) c.r[i] = i;
  for (int i = 0; i < 8; ++i) c.r_bank[i] = 100 + i;
  c.deadline = 12345;
  return c;
}

TEST_F(HostMode, FpscrWriteSwapsBanksOnlyWhenFrChanges) {
  Context c = fresh();
  set_fpscr(c, 0x000C0000);  // DN, PR; FR unchanged
  EXPECT_EQ(c.fr[0], 0.0f);
  EXPECT_EQ(c.fpscr, 0x000C0000u);
  set_fpscr(c, 0xFFE00000);  // FR set; bits above 21 dropped
  EXPECT_EQ(c.fpscr, 0x00200000u);
  EXPECT_EQ(c.fr[3], 103.0f);
  EXPECT_EQ(c.xf[3], 3.0f);
  // FR is already 1, so writing the same value again must leave the banks alone. A swap keyed on
  // the bit being set, not on its change, would bring 3.0 back here.
  set_fpscr(c, 0x00200000);
  EXPECT_EQ(c.fr[3], 103.0f);
  set_fpscr(c, 0);
  EXPECT_EQ(c.fr[3], 3.0f);
}

TEST_F(HostMode, FpscrWriteAppliesRoundingAndDenormalMode) {
  struct W { uint32_t fpscr; int round; unsigned csr; uint16_t packed; };
  // Any nonzero value in the two RM bits, 2 and 3 included, is expected to round toward zero. The
  // last row, 0x003BFFFC, sets every kept bit except RM and DN and must still give mode 0, so no
  // other bit leaks into the host mode.
  const W writes[] = {{0x00000000, FE_TONEAREST, 0, 0x0000},  {0x00000001, FE_TOWARDZERO, 0, 0x0001},
                      {0x00000002, FE_TOWARDZERO, 0, 0x0001}, {0x00000003, FE_TOWARDZERO, 0, 0x0001},
                      {0x00040000, FE_TONEAREST, kFtz | kDaz, 0x0100},
                      {0x00040001, FE_TOWARDZERO, kFtz | kDaz, 0x0101},
                      {0x003BFFFC, FE_TONEAREST, 0, 0x0000}};
  Context c = fresh();
  for (const W& w : writes) {
    SCOPED_TRACE(testing::Message() << std::hex << w.fpscr);
    EXPECT_EQ(packed_fp_mode(w.fpscr), w.packed);
    set_fpscr(c, w.fpscr);
    EXPECT_EQ(std::fegetround(), w.round);
    EXPECT_EQ(_mm_getcsr() & (kFtz | kDaz), w.csr);
  }
}

TEST_F(HostMode, FrchgTwiceRestoresBanksAndFpscrWithoutTouchingTheHostMode) {
  Context c = fresh();
  c.fpscr = 0x00140001;
  // Deliberately disagrees with the FPSCR above, whose DN and RM would pack to 0x0101. If frchg
  // reapplied the mode from FPSCR, the check for 0x0100 below would fail.
  apply_fpscr_mode(0x0100);
  const Context before = c;
  frchg(c);
  EXPECT_EQ(c.fpscr, 0x00340001u);
  EXPECT_EQ(c.fr[15], 115.0f);
  EXPECT_EQ(c.xf[15], 15.0f);
  EXPECT_EQ(host_fp_mode(), 0x0100);
  frchg(c);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
}

TEST(SrWrite, DeadlineOnlyForBlOrImask) {
  struct W { uint32_t from, to; bool resets; };
  // Every row starts with BL set and IMASK at 15, and each changes one field. The four IMASK rows
  // clear bits 4, 5, 6 and 7 in turn, so a comparison that misses one of them is caught. RB stays
  // set throughout, which keeps bank swaps out of this test.
  const W writes[] = {
      {0x700000F0, 0x700000F1, false},  // T
      {0x700000F0, 0x700000F2, false},  // S
      {0x700000F0, 0x700003F0, false},  // M, Q
      {0x700000F0, 0x700080F0, false},  // FD
      {0x700000F0, 0x300000F0, false},  // MD
      {0x700000F0, 0x600000F0, true},   // BL
      {0x700000F0, 0x700000E0, true},   {0x700000F0, 0x700000D0, true},
      {0x700000F0, 0x700000B0, true},   {0x700000F0, 0x70000070, true},
      {0x700000F0, 0xF00000F0, false},  // bit 31 is not kept
  };
  for (const W& w : writes) {
    Context c = fresh();
    c.sr = w.from;
    set_sr(c, w.to);
    EXPECT_EQ(c.deadline, w.resets ? 0u : 12345u) << std::hex << w.from << " -> " << w.to;
  }
}

TEST(SrWrite, RbSwapsGeneralRegistersEvenInUserMode) {
  Context c = fresh();
  c.sr = 0x000000F0;      // MD 0, RB 0
  // The swap follows RB alone, without looking at MD. Only R0 to R7 are banked, hence R8 keeps its
  // 8.
  set_sr(c, 0x200000F0);  // RB 1, MD still 0
  EXPECT_EQ(c.r[0], 100u);
  EXPECT_EQ(c.r[7], 107u);
  EXPECT_EQ(c.r[8], 8u);
  EXPECT_EQ(c.r_bank[7], 7u);
  set_sr(c, 0x200000F1);
  EXPECT_EQ(c.r[0], 100u);
  set_sr(c, 0x000000F0);
  EXPECT_EQ(c.r[0], 0u);
  EXPECT_EQ(c.r_bank[0], 100u);
}

TEST(SrWrite, KeepsOnlyTheMaskAndTakesTFromBitZero) {
  Context c = fresh();
  c.sr = 0x700000F0;
  set_sr(c, 0xFFFFFFFF);
  EXPECT_EQ(c.sr, 0x700083F3u);
  EXPECT_EQ(c.t, 1u);
  // The value is every bit outside the mask 0x700083F3 plus bit 1, so only S survives and T drops
  // to 0.
  set_sr(c, 0x8FFF7C0E);
  EXPECT_EQ(c.sr, 0x00000002u);
  EXPECT_EQ(c.t, 0u);
}

// DIV1 as the SH-4 manual describes it, step by step: the oracle for div1().
uint32_t manual_div1(uint32_t& sr, uint32_t& t, uint32_t rn, uint32_t rm) {
  // Q is bit 8 of SR and M is bit 9. T is passed separately, as Context also keeps it in a field
  // of its own.
  const bool old_q = sr & 0x100, m = sr & 0x200;
  bool q = (rn & 0x80000000u) != 0;
  rn = (rn << 1) | t;
  // Kept to detect a borrow or carry by unsigned wrap: after a subtraction the result is larger
  // than this value, after an addition it is smaller.
  const uint32_t tmp0 = rn;
  bool tmp1;
  if (!old_q) {
    // The divisor is subtracted when the old Q equals M and added otherwise. In all four branches
    // the new Q comes to the shifted-out top bit XOR the borrow or carry XOR M.
    if (!m) { rn -= rm; tmp1 = rn > tmp0; q = q ? !tmp1 : tmp1; }
    else    { rn += rm; tmp1 = rn < tmp0; q = q ? tmp1 : !tmp1; }
  } else {
    if (!m) { rn += rm; tmp1 = rn < tmp0; q = q ? !tmp1 : tmp1; }
    else    { rn -= rm; tmp1 = rn > tmp0; q = q ? tmp1 : !tmp1; }
  }
  sr = (sr & ~0x100u) | (q ? 0x100u : 0u);
  t = q == m;
  return rn;
}

TEST(Div1, TableCases) {
  struct D { uint32_t sr, t, rn, rm, result, sr_after, t_after; };
  const D cases[] = {
      // Q=0 M=0: subtract; 0x40000000<<1 = 0x80000000 - 1, msb 0, no borrow: Q 0, T 1
      {0x000, 0, 0x40000000, 1, 0x7FFFFFFF, 0x000, 1},
      // Q=0 M=0 with borrow: 2 - 5 wraps, msb 0: Q 1, T 0
      {0x000, 0, 0x00000001, 5, 0xFFFFFFFD, 0x100, 0},
      // Q=0 M=1: add; msb 1, no carry: Q = NOT(1 XOR 0) = 0, T 0
      {0x200, 1, 0x80000000, 2, 0x00000003, 0x200, 0},
      // Q=1 M=0: add; msb 0, carry: Q 1, T 0
      {0x100, 0, 0x7FFFFFFF, 0x00000010, 0x0000000E, 0x100, 0},
      // Q=1 M=1: subtract; msb 0, no borrow: Q = NOT(0) = 1, T 1
      {0x300, 0, 0x00000010, 0x00000004, 0x0000001C, 0x300, 1},
  };
  for (const D& d : cases) {
    Context c{};
    // The extra SR bits have to come through unchanged, which shows that div1 rewrites only Q.
    c.sr = d.sr | 0x700000F0;
    c.t = d.t;
    EXPECT_EQ(div1(c, d.rn, d.rm), d.result);
    EXPECT_EQ(c.sr, d.sr_after | 0x700000F0);
    EXPECT_EQ(c.t, d.t_after);
  }
}

TEST(Div1, AgreesWithTheManualInAllFourQMCombinations) {
  std::mt19937 rng(1);
  const uint32_t edge[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (int i = 0; i < 40000; ++i) {
    // The low two bits of i step through the four Q and M pairs and the next bit gives T, so all
    // eight states recur every 8 rounds. The special operands come every 7, 11 and 13 rounds,
    // which share no factor with 8, and so meet every state.
    const uint32_t qm = (i & 3) << 8;
    uint32_t rn = rng(), rm = rng();
    if (i % 7 == 0) rn = edge[rng() % 5];
    if (i % 11 == 0) rm = edge[rng() % 5];
    if (i % 13 == 0) rm = rn;
    Context c{};
    c.sr = 0x700000F0 | qm;
    c.t = (i >> 2) & 1;
    uint32_t sr = c.sr, t = c.t;
    const uint32_t want = manual_div1(sr, t, rn, rm);
    ASSERT_EQ(div1(c, rn, rm), want);
    ASSERT_EQ(c.sr, sr);
    ASSERT_EQ(c.t, t);
  }
}

TEST(Div1, UnsignedDivisionSequenceGivesTheQuotient) {
  // DIV0U; 32 x (ROTCL R2; DIV1 R0,R1); ROTCL R2: R1:R2 / R0 -> quotient in R2.
  std::mt19937_64 rng(2);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t divisor = static_cast<uint32_t>(rng()) | 1u;
    // Keeps the dividend below divisor * 2^32, so the high word starts smaller than the divisor
    // and the quotient fits in 32 bits. The sequence gives a correct quotient only under that
    // condition. The | 1 above rules out a zero divisor.
    const uint64_t dividend = rng() % (static_cast<uint64_t>(divisor) << 32);
    Context c{};
    c.sr = 0x700000F0;  // DIV0U: Q = M = T = 0
    uint32_t r1 = static_cast<uint32_t>(dividend >> 32), r2 = static_cast<uint32_t>(dividend);
    auto rotcl = [&](uint32_t& r) {
      const uint32_t out = r >> 31;
      r = (r << 1) | c.t;
      c.t = out;
    };
    for (int step = 0; step < 32; ++step) {
      // Each rotation does two jobs through T: it stores the previous step's quotient bit at the
      // bottom of r2 and hands the next dividend bit to div1, which shifts it into r1.
      rotcl(r2);
      r1 = div1(c, r1, divisor);
    }
    // The 32nd quotient bit is still in T after the loop. This rotation brings it in and pushes
    // out the initial T of 0 that the first rotation had inserted.
    rotcl(r2);
    ASSERT_EQ(r2, dividend / divisor) << dividend << " / " << divisor;
  }
}

// Runs the independent calculator on the lines given; one result per line.
std::vector<uint32_t> python_results(const std::string& input) {
  std::string path = testing::TempDir() + "fp_accumulate_XXXXXX";
  const int fd = mkstemp(path.data());
  // Failure gives an empty result, which the callers catch by asserting the number of results
  // before they index into it.
  if (fd < 0) return {};
  close(fd);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the shell command reads it.
  std::ofstream(path) << input;
  std::vector<uint32_t> out;
  if (FILE* p = popen((std::string(PYTHON3) + " " + FP_ORACLE + " < " + path).c_str(), "r")) {
    unsigned v;
    while (std::fscanf(p, "%x", &v) == 1) out.push_back(v);
    EXPECT_EQ(pclose(p), 0);
  }
  std::remove(path.c_str());
  return out;
}

float random_float(std::mt19937& rng) {
  // Mixed magnitudes and signs so that sums cancel and lose low bits.
  std::uniform_real_distribution<float> mant(1.0f, 2.0f);
  // Exponents run from -24 to 23. Products and their sums then stay far from overflow and from the
  // denormal range, so rounding is the only thing under test.
  const int exp = static_cast<int>(rng() % 48) - 24;
  const float v = std::ldexp(mant(rng), exp);
  return rng() & 1 ? -v : v;
}

// The contrast to fipr: the running sum is held in single precision, so low bits are lost at each
// addition and not just once at the end.
float single_chain(const float* a, const float* b) {
  float acc = a[0] * b[0];
  for (int i = 1; i < 4; ++i) acc = acc + a[i] * b[i];
  return acc;
}

// Writes one calculator input row: the mode word, then the eight operands as hexadecimal bit
// patterns, which avoids any decimal conversion that could alter them.
void line(std::ostringstream& in, const char* mode, const float* a, const float* b) {
  in << mode;
  for (int i = 0; i < 4; ++i) in << ' ' << std::hex << bits(a[i]);
  for (int i = 0; i < 4; ++i) in << ' ' << std::hex << bits(b[i]);
  in << '\n';
}

TEST_F(HostMode, FiprAccumulatesInDoubleAndRoundsOnce) {
  Context c{};
  // 2^24 + 1 has no single-precision representation and rounds back to 2^24, so the later -2^24
  // cancels everything. A double holds the sum exactly and leaves 1.
  const float big[4] = {16777216.0f, 1.0f, -16777216.0f, 0.0f}, ones[4] = {1, 1, 1, 0};
  std::memcpy(c.fr + 8, big, sizeof big);
  std::memcpy(c.fr + 4, ones, sizeof ones);
  apply_fpscr_mode(0);
  EXPECT_EQ(fipr(c, 8, 4), 1.0f);  // a single-precision chain loses the 1 and gives 0
  EXPECT_EQ(c.fr[7], 1.0f);
  EXPECT_EQ(single_chain(big, ones), 0.0f);

  std::mt19937 rng(3);
  const char* const modes[] = {"nearest", "zero"};
  struct Case { float a[4], b[4]; int mode; unsigned m, n; };
  std::vector<Case> cases;
  std::ostringstream in;
  for (int i = 0; i < 2000; ++i) {
    Case k;
    for (int j = 0; j < 4; ++j) k.a[j] = random_float(rng), k.b[j] = random_float(rng);
    k.mode = i & 1;
    k.m = 4 * (rng() % 4);
    k.n = 4 * (rng() % 4);
    // With m equal to n both operands occupy the same registers, and the second copy into fr below
    // would replace the first. Making b equal to a keeps the calculator's input the same as what
    // fipr sees.
    if (k.m == k.n) std::memcpy(k.b, k.a, sizeof k.a);  // FIPR FVn,FVn squares the vector
    cases.push_back(k);
    line(in, modes[k.mode], k.a, k.b);
  }
  const std::vector<uint32_t> want = python_results(in.str());
  ASSERT_EQ(want.size(), cases.size());
  int differs_from_single = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    Context ctx{};
    std::memcpy(ctx.fr + k.m, k.a, sizeof k.a);
    std::memcpy(ctx.fr + k.n, k.b, sizeof k.b);
    apply_fpscr_mode(k.mode ? 0x0001 : 0x0000);
    const float got = fipr(ctx, k.m, k.n);
    // The single-precision chain has to run before the reset, so that it rounds in the same
    // direction as fipr and differs only through its intermediate precision.
    differs_from_single += bits(single_chain(k.a, k.b)) != bits(got);
    reset_host_fp_mode();
    ASSERT_EQ(bits(got), want[i]) << "case " << i;
    ASSERT_EQ(bits(ctx.fr[k.n + 3]), want[i]);
  }
  EXPECT_GT(differs_from_single, 200);  // the vectors do separate the two
}

TEST_F(HostMode, FtrvTransformsWithXmtrxColumnsAndRoundsOnce) {
  std::mt19937 rng(4);
  const char* const modes[] = {"nearest", "zero"};
  struct Case { float xf[16], v[4]; int mode; unsigned n; };
  std::vector<Case> cases;
  std::ostringstream in;
  for (int i = 0; i < 500; ++i) {
    Case k;
    for (float& x : k.xf) x = random_float(rng);
    for (float& x : k.v) x = random_float(rng);
    k.mode = i & 1;
    k.n = 4 * (i % 4);
    cases.push_back(k);
    for (int row = 0; row < 4; ++row) {
      // XMTRX is stored by columns, so result 1, for example, uses xf[1], xf[5], xf[9] and xf[13].
      // Each matrix row becomes its own calculator line, giving four results per case, found at
      // want[4 * i + row].
      const float r[4] = {k.xf[row], k.xf[4 + row], k.xf[8 + row], k.xf[12 + row]};  // XF(4j+i)
      line(in, modes[k.mode], r, k.v);
    }
  }
  const std::vector<uint32_t> want = python_results(in.str());
  ASSERT_EQ(want.size(), 4 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    Context ctx{};
    std::memcpy(ctx.xf, k.xf, sizeof k.xf);
    std::memcpy(ctx.fr + k.n, k.v, sizeof k.v);
    // A guard in the register just after the vector, wrapping from FV12 to fr[0]. It would change
    // if ftrv wrote past its four results.
    ctx.fr[(k.n + 4) & 15] = 42.0f;
    apply_fpscr_mode(k.mode ? 0x0001 : 0x0000);
    ftrv(ctx, k.n);
    reset_host_fp_mode();
    // The result replaces the input vector in place, so all four sums must be formed from the old
    // values. Storing the first one early would spoil rows 1 to 3.
    for (int row = 0; row < 4; ++row) ASSERT_EQ(bits(ctx.fr[k.n + row]), want[4 * i + row]) << "case " << i;
    ASSERT_EQ(ctx.fr[(k.n + 4) & 15], 42.0f);
    ASSERT_EQ(std::memcmp(ctx.xf, k.xf, sizeof k.xf), 0);
  }
}

// A memory that records the calls that reach its virtual operations.
class Recorder : public vorda::mem::BareMemory {
 public:
  // Addresses in call order, prefixed r or w. An empty list after an access shows that it took a
  // direct path and never reached the virtual operations.
  std::vector<std::string> calls;
  uint32_t read32(uint32_t a) override {
    calls.push_back("r" + std::to_string(a));
    return BareMemory::read32(a);
  }
  void write32(uint32_t a, uint32_t v) override {
    calls.push_back("w" + std::to_string(a));
    BareMemory::write32(a, v);
  }
};

TEST(Fmov64, HighWordAtTheLowerAddressThroughTheVirtualOperations) {
  Recorder m;
  // Without a RAM pointer and with fast writes off, every access has to go through the virtual
  // operations.
  m.ram = nullptr;
  m.fast_writes = 0;
  write64(m, 0x8C000100, 0x1122334455667788ull);
  EXPECT_EQ(m.calls, (std::vector<std::string>{"w" + std::to_string(0x8C000100), "w" + std::to_string(0x8C000104)}));
  // The qualified call bypasses the override, so checking the contents adds nothing to the log.
  EXPECT_EQ(m.BareMemory::read32(0x8C000100), 0x11223344u);
  EXPECT_EQ(m.BareMemory::read32(0x8C000104), 0x55667788u);
  m.calls.clear();
  EXPECT_EQ(read64(m, 0x8C000100), 0x1122334455667788ull);
  EXPECT_EQ(m.calls, (std::vector<std::string>{"r" + std::to_string(0x8C000100), "r" + std::to_string(0x8C000104)}));
}

TEST(Fmov64, EachWordTestedByItselfAtTheEndOfRam) {
  Recorder m;
  m.ram = m.data();
  m.fast_writes = 1;
  write64(m, 0xACFFFFF8, 0x1111222233334444ull);  // the last pair wholly inside
  EXPECT_EQ(vorda::mem::load_le<uint32_t>(m.data() + 0xFFFFF8), 0x11112222u);
  EXPECT_EQ(vorda::mem::load_le<uint32_t>(m.data() + 0xFFFFFC), 0x33334444u);
  EXPECT_EQ(read64(m, 0x0CFFFFF8), 0x1111222233334444ull);
  // The first word is the last one in the 16 MB buffer, and the second falls at 0x8D000000, whose
  // offset is 0. Testing the pair as a unit would overrun the buffer or needlessly leave the
  // direct path.
  write64(m, 0x8CFFFFFC, 0xAAAABBBBCCCCDDDDull);
  EXPECT_TRUE(m.calls.empty());
  EXPECT_EQ(vorda::mem::load_le<uint32_t>(m.data() + 0xFFFFFC), 0xAAAABBBBu);
  EXPECT_EQ(vorda::mem::load_le<uint32_t>(m.data()), 0xCCCCDDDDu);  // next mirror, offset 0
  EXPECT_EQ(read64(m, 0x8CFFFFFC), 0xAAAABBBBCCCCDDDDull);
  EXPECT_TRUE(m.calls.empty());
  // Misaligned past the end: the first word leaves the buffer and goes to the operation.
  write64(m, 0x8CFFFFFE, 0x0102030405060708ull);
  // Only one call is expected: the second word's address, 0x8D000002, has offset 2 and is again
  // inside the buffer.
  EXPECT_EQ(m.calls, (std::vector<std::string>{"w" + std::to_string(0x8CFFFFFE)}));
}

TEST(Fmov64, StoreQueueWordsHighHalfFirst) {
  Recorder m;
  uint32_t sq[16] = {};
  m.ram = m.data();
  m.fast_writes = 1;
  m.store_queue = sq;
  write64(m, 0xE0000038, 0x0000000100000002ull);
  // The word index is address bits 2 to 5: 0x38 / 4 gives 14 for the high half and 15 for the low
  // half.
  EXPECT_EQ(sq[14], 1u);
  EXPECT_EQ(sq[15], 2u);
  write64(m, 0xE3FFFFE0, 0x0000000300000004ull);  // top of the area, still words 8 and 9
  EXPECT_EQ(sq[8], 3u);
  EXPECT_EQ(sq[9], 4u);
  EXPECT_TRUE(m.calls.empty());
}

// A pair kept as one double: each half read, written and copied from the
// same half of another leaves every other bit as it was, whatever the bits
// (signalling NaNs and denormals too, in the host mode that flushes them).
TEST_F(HostMode, DoubleHalvesMoveBitForBit) {
  apply_fpscr_mode(packed_fp_mode(kResetFpscr));  // DN = 1: the host flushes denormals
  const uint32_t words[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu,
                            0x7F800001u, 0xFFBFFFFFu, 0x3F800000u, 0x7FC00000u};
  for (uint32_t hi : words)
    for (uint32_t lo : words) {
      SCOPED_TRACE(testing::Message() << std::hex << "hi 0x" << hi << " lo 0x" << lo);
      const uint64_t pair = (uint64_t(hi) << 32) | lo;
      const uint32_t other = hi ^ 0x00FF00FFu;  // a third pattern for the half not written
      double d = as_double(pair);
      EXPECT_EQ(bits(high_of(d)), hi);
      EXPECT_EQ(bits(low_of(d)), lo);
      // Both halves start with the same filler, so a write that spills into the neighbouring half
      // shows up in the full 64-bit comparison.
      double h = as_double(uint64_t(other) << 32 | other);
      set_high(h, from_bits(hi));
      EXPECT_EQ(double_bits(h), uint64_t(hi) << 32 | other);
      set_low(h, from_bits(lo));
      EXPECT_EQ(double_bits(h), pair);
      double c = as_double(uint64_t(other) << 32 | other);
      copy_high(c, d);
      EXPECT_EQ(double_bits(c), uint64_t(hi) << 32 | other);
      copy_low(c, d);
      EXPECT_EQ(double_bits(c), pair);
    }
}

TEST(Fsca, QuarterAnglesAreExact) {
  const FscaPair* t = fsca_table();
  struct A { int angle; uint32_t sin, cos; };
  // The zeros carry signs that follow from how the table is built. The cosine at 0x4000 is the
  // sine at 0x8000, a sign-flipped 0 and hence -0, while the cosine at 0xC000 wraps round to entry
  // 0 and is +0.
  const A anchors[] = {{0x0000, 0x00000000, 0x3F800000}, {0x4000, 0x3F800000, 0x80000000},
                       {0x8000, 0x80000000, 0xBF800000}, {0xC000, 0xBF800000, 0x00000000}};
  for (const A& a : anchors) {
    EXPECT_EQ(bits(t[a.angle].sin), a.sin) << a.angle;
    EXPECT_EQ(bits(t[a.angle].cos), a.cos) << a.angle;
  }
}

TEST(Fsca, KnownEntriesOfTheSineTable) {
  EXPECT_EQ(fsca_sine_bits[0], 0u);
  EXPECT_EQ(fsca_sine_bits[1], 0x38C91000u);
  EXPECT_EQ(fsca_sine_bits[2], 0x39491000u);
  EXPECT_EQ(fsca_sine_bits[3], 0x3996CA00u);
  EXPECT_EQ(fsca_sine_bits[4], 0x39C90E00u);
  EXPECT_EQ(fsca_sine_bits[16384], 0x3F800000u);
  // The tolerance excludes entry 1, about 9.5874e-05, although both angles have the same ideal
  // sine. The second quarter therefore cannot be replaced by a mirror image of the first.
  EXPECT_NEAR(from_bits(fsca_sine_bits[32767]), 9.5859e-05, 5e-10);
}

TEST(Fsca, TableFollowsTheConstructionRules) {
  const FscaPair* t = fsca_table();
  const double step = 2 * 3.14159265358979323846 / 65536;
  double worst = 0;
  for (int i = 0; i < 65536; ++i) {
    // The stored sines cover half a turn. The other half repeats them with the sign bit flipped,
    // and cosine is the sine 16384 entries, a quarter turn, further on.
    const uint32_t base = fsca_sine_bits[i & 32767];
    ASSERT_EQ(bits(t[i].sin), i < 32768 ? base : base ^ 0x80000000u) << i;
    ASSERT_EQ(bits(t[i].cos), bits(t[(i + 16384) & 0xFFFF].sin)) << i;
    worst = std::max(worst, std::fabs(t[i].sin - std::sin(step * i)));
  }
  EXPECT_LE(worst, 1.2e-7);
}

TEST(Fsca, OneTableForEveryCallerAndThread) {
  const FscaPair* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and all are joined before the slots are read, so the
  // array needs no lock. Run alone, this test has the threads making the first calls, possibly at
  // the same time.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = fsca_table(); });
  for (auto& th : threads) th.join();
  for (const FscaPair* p : seen) EXPECT_EQ(p, fsca_table());
}

}  // namespace
