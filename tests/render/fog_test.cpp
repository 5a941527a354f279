/*
 * Checks that FogState::from_registers turns raw register words into density, colours, table and
 * clamp, and that fog_table_index and lookup turn a depth into a fog amount. A lookup multiplies z
 * by the density, picks one of 128 entries and blends from its start to its end value.
 */
#include "render/fog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/pvr_registers.hpp"

namespace vorda::render {
namespace {

struct Regs {
  std::vector<uint32_t> words = std::vector<uint32_t>(pvr_reg::kWords, 0);
  // Registers are named by byte offset, while the vector holds 32-bit words.
  uint32_t& operator[](uint32_t offset) { return words[offset / 4]; }
};

TEST(Fog, DefaultsWithoutRegisters) {
  FogState fog;
  // A stale value, so the test notices if a null register pointer leaves the state untouched
  // instead of restoring the defaults.
  fog.density = 7;
  FogState::from_registers(nullptr, fog);
  EXPECT_EQ(fog.density, 1.0f);
  EXPECT_EQ(fog.clamp_min, 0u);
  EXPECT_EQ(fog.clamp_max, 0xFFFFFFFFu);
  EXPECT_FALSE(fog.clamp_active);
}

TEST(Fog, DensityIsAMantissaOver128TimesAPowerOfTwo) {
  // Bits 8-15 are the mantissa and bits 0-7 a signed exponent: 0x40FF is 64/128 x 2^-1 = 0.25. The
  // upper half of the register is ignored.
  struct Case {
    uint32_t reg;
    float density;
  } cases[] = {
      {0x8000, 1.0f}, {0x8007, 128.0f}, {0x40FF, 0.25f}, {0xFF01, 255.0f / 64}, {0x0105, 0.25f},
      {0x0000, 0.0f}, {0x8080, std::ldexp(1.0f, -128)}, {0xABCD8002, 4.0f},
  };
  for (const Case& c : cases) {
    Regs r;
    r[pvr_reg::kFogDensity] = c.reg;
    FogState fog;
    FogState::from_registers(r.words.data(), fog);
    EXPECT_EQ(fog.density, c.density) << std::hex << c.reg;
  }
}

TEST(Fog, ColoursTableAndClampFromTheRegisters) {
  Regs r;
  r[pvr_reg::kFogColRam] = 0xAA112233;
  r[pvr_reg::kFogColVert] = 0x00C0FFEE;
  for (uint32_t i = 0; i < 128; ++i) r[pvr_reg::kFogTable + 4 * i] = 0xABCD0000 | i << 8 | (255 - i);
  FogState fog;
  FogState::from_registers(r.words.data(), fog);
  // Red and blue change places, and the top byte is forced to FF.
  EXPECT_EQ(fog.table_colour, 0xFF332211u);
  EXPECT_EQ(fog.vertex_colour, 0xFFEEFFC0u);
  for (uint32_t i = 0; i < 128; ++i) {
    EXPECT_EQ(fog.start[i], i);
    EXPECT_EQ(fog.end[i], 255 - i);
  }
  EXPECT_TRUE(fog.clamp_active);  // min 0, max 0: max is not all ones
  struct Case {
    uint32_t min, max;
    bool active;
  } cases[] = {{0, 0xFFFFFFFF, false}, {1, 0xFFFFFFFF, true}, {0, 0xFFFFFFFE, true}, {0x80, 0x7F, true}};
  // The same state is reused, so clamp_active must also be cleared again, not just set.
  for (const Case& c : cases) {
    r[pvr_reg::kFogClampMin] = c.min;
    r[pvr_reg::kFogClampMax] = c.max;
    FogState::from_registers(r.words.data(), fog);
    EXPECT_EQ(fog.clamp_active, c.active);
    EXPECT_EQ(fog.clamp_min, c.min);
    EXPECT_EQ(fog.clamp_max, c.max);
  }
}

TEST(Fog, TableIndexHasSixteenStepsPerPowerOfTwo) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The index is 16 x exponent plus the top four mantissa bits: 3 = 2 x 1.5 gives 16 + 8 = 24.
  struct Case {
    float v;
    uint32_t index;
  } cases[] = {
      {-1, 0},   {0, 0},    {0.5f, 0},   {1, 0},     {1.0625f, 1},     {std::nextafter(2.0f, 0.0f), 15},
      {2, 16},   {3, 24},   {4, 32},     {128, 112}, {255, 127},       {255.9999f, 127},
      {256, 127}, {1e9f, 127}, {inf, 127}, {nan, 0},  {-inf, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fog_table_index(c.v), c.index) << c.v;
}

TEST(Fog, LookupInterpolatesBetweenStartAndEnd) {
  FogState fog;
  fog.start[0] = 10;
  fog.end[0] = 250;
  fog.start[16] = 0;
  fog.end[16] = 200;
  fog.start[127] = 0;
  fog.end[127] = 255;
  // At or below 1: entry 0 at its start value.
  EXPECT_EQ(fog.lookup(1.0f), 10.0f / 255);
  EXPECT_EQ(fog.lookup(0.25f), 10.0f / 255);
  EXPECT_EQ(fog.lookup(-3.0f), 10.0f / 255);
  // 2.0625: half way through entry 16.
  EXPECT_FLOAT_EQ(fog.lookup(2.0625f), 100.0f / 255);
  EXPECT_EQ(fog.lookup(2.0f), 0.0f);
  // At or above 255.9999: entry 127 near its end value.
  for (float z : {255.9999f, 256.0f, 1e30f}) {
    // z is capped just below 256, so the blend stops short of the end value.
    EXPECT_NEAR(fog.lookup(z), 1.0f, 1e-4f) << z;
    EXPECT_LT(fog.lookup(z), 1.0f) << z;
  }
  // The density scales z first.
  fog.density = 128;
  EXPECT_FLOAT_EQ(fog.lookup(2.0625f / 128), 100.0f / 255);
  fog.density = 0;
  // Zero density makes every product 0, hence entry 0.
  EXPECT_EQ(fog.lookup(1e6f), 10.0f / 255);
}

}  // namespace
}  // namespace vorda::render
