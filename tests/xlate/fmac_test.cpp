// FMAC's fused multiply-add in translated code against libm's fmaf, bit for
// bit, in each host mode the guest can select, and the interpreter's against
// translated code's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mem/bare_memory.hpp"
#include "sh4/interpreter.hpp"
#include "tools/translator/shard_support.hpp"

namespace {

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float from(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// libm's own fmaf, its arguments in order: as a builtin, the compiler may swap
// the multiplicands (GCC does), and with them which of two NaNs comes out.
float (*const volatile libm_fmaf)(float, float, float) = ::fmaf;

struct Operands {
  const char* what;
  uint32_t a, b, c;
};

// Cases where a product rounded before the add, or rounded twice, differs from
// the fused result; NaNs in each position (which payload wins); denormals.
const Operands kCases[] = {
    {"product exact only fused", 0x3F800001, 0x3F800001, 0xBF800002},   // (1+u)^2 - (1+2u) = u^2
    {"halfway after the add", 0x3F800001, 0x3F7FFFFF, 0x33800000},
    {"cancellation", 0x4B000001, 0x4B000001, 0xD6800002},
    {"NaN in a and c", 0x7FC00001, 0x3F800000, 0x7FC00003},
    {"NaN in b and c", 0x3F800000, 0x7FC00002, 0x7FC00003},
    {"NaN in all three", 0x7FC00001, 0x7FC00002, 0x7FC00003},
    {"signalling NaN in c", 0x3F800000, 0x3F800000, 0x7F800001},
    {"infinity times zero", 0x7F800000, 0x00000000, 0x3F800000},
    {"denormal product", 0x1F800000, 0x1F800000, 0x00000001},
    {"denormal addend", 0x3F800000, 0x00000000, 0x00400000},
    {"result underflows", 0x20000000, 0x1F000000, 0x80000000},
    {"overflow", 0x7F7FFFFF, 0x40000000, 0x00000000},
};

TEST(Fmac, EqualsLibmInEveryHostMode) {
  // Round to nearest, toward zero, each with and without denormal flushing.
  for (uint16_t mode : {uint16_t(0x000), uint16_t(0x001), uint16_t(0x100), uint16_t(0x101)}) {
    vorda::sh4::apply_fpscr_mode(mode);
    for (const Operands& o : kCases) {
      volatile float a = from(o.a), b = from(o.b), c = from(o.c);
      const float want = libm_fmaf(a, b, c);
      const float got = vorda::xlate::fmac(a, b, c);
      EXPECT_EQ(bits(got), bits(want)) << o.what << " mode " << std::hex << mode;
    }
  }
  vorda::sh4::reset_host_fp_mode();
}

TEST(Fmac, InterpreterGivesTheTranslatedResult) {
  vorda::sh4::Context ctx{};
  vorda::mem::BareMemory mem;
  vorda::sh4::InterpretOptions options;
  vorda::sh4::InterpretStats stats;
  vorda::sh4::Interpreter interp(ctx, mem, options, stats, 0);
  const vorda::sh4::Instruction fmac = vorda::sh4::decode(0xF75E);  // FMAC FR0, FR5, FR7
  for (uint16_t mode : {uint16_t(0x000), uint16_t(0x001), uint16_t(0x100), uint16_t(0x101)}) {
    vorda::sh4::apply_fpscr_mode(mode);
    for (const Operands& o : kCases) {
      ctx.fr[0] = from(o.a), ctx.fr[5] = from(o.b), ctx.fr[7] = from(o.c);
      volatile float a = from(o.a), b = from(o.b), c = from(o.c);
      const float want = vorda::xlate::fmac(a, b, c);
      interp.execute_fpu(0x8C010000u, fmac);
      EXPECT_EQ(bits(ctx.fr[7]), bits(want)) << o.what << " mode " << std::hex << mode;
    }
  }
  vorda::sh4::reset_host_fp_mode();
}

// Which NaN comes out depends on the operands' places in the host
// instruction: every placing of quiet and signalling NaNs with distinct
// payloads, and of a number, in the three operands.
TEST(Fmac, NanChoiceEqualsLibmForEveryPlacing) {
  const uint32_t values[] = {0x7FC00001, 0x7FC00002, 0x7FC00003, 0x7F800011, 0x7F800012, 0x7F800013, 0x3F800000};
  for (uint32_t a : values)
    for (uint32_t b : values)
      for (uint32_t c : values) {
        volatile float va = from(a), vb = from(b), vc = from(c);
        EXPECT_EQ(bits(vorda::xlate::fmac(va, vb, vc)), bits(libm_fmaf(va, vb, vc)))
            << std::hex << a << " * " << b << " + " << c;
      }
}

TEST(Fmac, RoundsOnce) {
  // (1 + 2^-23)^2 - (1 + 2^-22) is 2^-46 exactly; a rounded product gives 0.
  EXPECT_EQ(vorda::xlate::fmac(from(0x3F800001), from(0x3F800001), from(0xBF800002)), std::ldexp(1.0f, -46));
}

}  // namespace
