#pragma once
// Fog registers and the 128-entry fog table, with the per-vertex table lookup.

#include <cstdint>

namespace vorda::render {

struct FogState {
  float density = 1.0f;
  uint32_t table_colour = 0xFF000000;   // RGBA, R in the lowest byte
  uint32_t vertex_colour = 0xFF000000;  // RGBA
  uint8_t start[128] = {};              // FOG_TABLE bits 8-15
  uint8_t end[128] = {};                // FOG_TABLE bits 0-7
  bool clamp_active = false;
  uint32_t clamp_min = 0;
  uint32_t clamp_max = 0xFFFFFFFF;

  // From the PowerVR register file; with no registers the defaults above.
  static void from_registers(const uint32_t* regs, FogState& out);
  // Fog factor in 0..1 for a vertex's 1/w.
  float lookup(float z) const;
};

// Table index of a value z x density: 16 steps per power of two, clamped to 0..127.
uint32_t fog_table_index(float value);

}  // namespace vorda::render
