/*
 * Unpacks the fog registers into a FogState and evaluates the fog curve for a depth. A lookup
 * scales z by the density, finds a table entry on a logarithmic scale and interpolates between
 * that entry's two bytes.
 */
#include "render/fog.hpp"

#include <cmath>

#include "render/pvr_registers.hpp"

namespace vorda::render {
namespace {

// 0x00RRGGBB to RGBA with R in the lowest byte and alpha 255.
uint32_t fog_colour(uint32_t c) {
  return (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16 | 0xFF000000u;
}

struct TablePosition {
  uint32_t index;
  float fraction;  // position between the entry's start and end values
};

// For 10.25, frexp gives 0.640625 x 2^4, so e is 3 and m is 4.5: index 52, fraction 0.5.
TablePosition table_position(float value) {
  constexpr float kMax = 255.9999f;
  float v = value;
  if (!(v >= 1.0f)) v = 1.0f;  // NaN as well
  // Staying just under 256 keeps e at 7 or less, so the last entry is still interpolated.
  if (v > kMax) v = kMax;
  int exp2;
  const float mantissa = std::frexp(v, &exp2);  // v = mantissa x 2^exp2, mantissa in [0.5, 1)
  const int e = exp2 - 1;
  const float m = mantissa * 32.0f - 16.0f;  // v x 16 / 2^e - 16, in [0, 16)
  const float f = std::floor(m);
  int index = 16 * e + static_cast<int>(f);
  if (index < 0) index = 0;
  if (index > 127) index = 127;
  return {static_cast<uint32_t>(index), m - f};
}

}  // namespace

void FogState::from_registers(const uint32_t* regs, FogState& out) {
  out = {};
  if (!regs) return;
  const uint32_t d = pvr_reg::read(regs, pvr_reg::kFogDensity);
  // The low byte is a signed exponent and the high byte a mantissa in 128ths: 0xFF07 gives 255 /
  // 128 x 2^7 = 255.
  out.density = static_cast<float>((d >> 8) & 0xFF) / 128.0f * std::ldexp(1.0f, static_cast<int8_t>(d & 0xFF));
  out.table_colour = fog_colour(pvr_reg::read(regs, pvr_reg::kFogColRam));
  out.vertex_colour = fog_colour(pvr_reg::read(regs, pvr_reg::kFogColVert));
  for (uint32_t i = 0; i < pvr_reg::kFogTableEntries; ++i) {
    const uint32_t w = pvr_reg::read(regs, pvr_reg::kFogTable + 4 * i);
    out.start[i] = static_cast<uint8_t>(w >> 8);
    out.end[i] = static_cast<uint8_t>(w);
  }
  out.clamp_min = pvr_reg::read(regs, pvr_reg::kFogClampMin);
  out.clamp_max = pvr_reg::read(regs, pvr_reg::kFogClampMax);
  out.clamp_active = out.clamp_min != 0 || out.clamp_max != 0xFFFFFFFF;
}

float FogState::lookup(float z) const {
  const TablePosition p = table_position(z * density);
  const float s = start[p.index], e = end[p.index];
  // Start 255 and end 0 at fraction 0.5 give a factor of 0.5.
  return (s + p.fraction * (e - s)) / 255.0f;
}

uint32_t fog_table_index(float value) { return table_position(value).index; }

}  // namespace vorda::render
