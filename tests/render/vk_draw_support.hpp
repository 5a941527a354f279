#pragma once
// A 64 x 64 offscreen target with a renderer over a video-memory image, and hand-built display
// lists: guest pixels map 1:1 onto target pixels.

#include <cstdint>
#include <vector>

#include "render/vk/offscreen_target.hpp"
#include "render/vk/renderer.hpp"
#include "vk_support.hpp"

namespace vk_test {

using vorda::render::DisplayList;
using vorda::render::ListType;
using vorda::render::Strip;

// ISP and TSP words of a plain strip: depth compare always with writes, no culling; source ONE,
// destination ZERO, no fog.
constexpr uint32_t kIspAlways = 7u << 29;
constexpr uint32_t kTspPlain = 1u << 29 | 2u << 22;

class DrawTest : public GpuTest {
 protected:
  static constexpr uint32_t kSize = 64;
  void SetUp() override;
  void TearDown() override;

  // Adds a rectangle as a 4-vertex strip; `front` winds it counter-clockwise on screen.
  Strip& quad(ListType type, float x0, float y0, float x1, float y1, float z, uint32_t argb, bool front = true);
  // Sets u, v of the last strip's four vertices from (u0, v0) at the top left to (u1, v1).
  void uv(float u0, float v0, float u1, float v1);
  // Begins a cache frame, renders the list and reads the pixels back (null on failure).
  const uint8_t* render();
  // RGBA bytes at (x, y) of the last read-back, as 0xAABBGGRR.
  uint32_t pixel(uint32_t x, uint32_t y) const;

  vorda::render::vk::OffscreenTarget target;
  vorda::render::vk::Renderer renderer;
  DisplayList list;
  vorda::render::RenderParams params;
  std::vector<uint8_t> vram;
  std::vector<uint32_t> palette_words = std::vector<uint32_t>(1024, 0);
  const uint8_t* pixels = nullptr;
};

// Channel-wise comparison of two RGBA words within `tolerance` steps.
::testing::AssertionResult near_rgba(uint32_t actual, uint32_t expected, int tolerance = 1);

}  // namespace vk_test
