/*
 * Shared steps for tests that draw a few quads and look at single pixels. Each test starts with a
 * square target and a renderer over zeroed video memory; quad() and uv() fill one display list,
 * render() draws it and keeps the pointer that pixel() reads. The order is quad, uv for that quad,
 * render, pixel.
 */
#include "vk_draw_support.hpp"

#include <cstdio>
#include <cstdlib>

#include "render/vram.hpp"

namespace vk_test {

void DrawTest::SetUp() {
  GpuTest::SetUp();
  if (!ctx_) return;
  ASSERT_TRUE(target.create(ctx(), kSize, kSize)) << target.error;
  ASSERT_TRUE(renderer.init(ctx(), target.pass())) << renderer.error;
  vram.assign(vorda::render::kVramBytes, 0);
  // Bound after the assign, which may move the vector's storage.
  renderer.bind_memory(vram.data(), vram.size(), palette_words.data(), 3);
  params.width = static_cast<float>(kSize);
  params.height = static_cast<float>(kSize);
}

void DrawTest::TearDown() {
  renderer.release();
  target.release();
  GpuTest::TearDown();
}

// The returned strip may be altered until the next quad of the same type, which can move the
// vector's elements.
Strip& DrawTest::quad(ListType type, float x0, float y0, float x1, float y1, float z, uint32_t argb, bool front) {
  const uint32_t first = static_cast<uint32_t>(list.vertices.size());
  const float xs[4] = {x0, x0, x1, x1};
  const float ys[4] = {y0, y1, y0, y1};
  for (int i = 0; i < 4; ++i) {
    vorda::render::Vertex v;
    // Back-facing: the two middle vertices swap.
    const int j = front ? i : (i == 1 ? 2 : i == 2 ? 1 : i);
    v.x = xs[j];
    v.y = ys[j];
    v.z = z;
    v.base = argb;
    list.vertices.push_back(v);
  }
  Strip s;
  s.first = first;
  s.count = 4;
  s.pcw = 4u << 29 | type << 24;
  s.isp = kIspAlways;
  s.tsp = kTspPlain;
  list.strips[type].push_back(s);
  return list.strips[type].back();
}

// Applies to the last quad added, so one must exist. Corners are matched by position against
// vertex 0, which works for both facings.
void DrawTest::uv(float u0, float v0, float u1, float v1) {
  for (size_t i = list.vertices.size() - 4; i < list.vertices.size(); ++i) {
    vorda::render::Vertex& v = list.vertices[i];
    const float x0 = list.vertices[list.vertices.size() - 4].x;
    const float y0 = list.vertices[list.vertices.size() - 4].y;
    v.u = v.x == x0 ? u0 : u1;
    v.v = v.y == y0 ? v0 : v1;
  }
}

const uint8_t* DrawTest::render() {
  renderer.textures.begin_frame();
  if (!target.render(renderer, list, params)) {
    ADD_FAILURE() << target.error;
    return pixels = nullptr;
  }
  // The CPU driver compiles shader variants as it first draws them, which can take longer than
  // the target's one-second bound: wait on here.
  for (int i = 0; i < 60 && !target.wait(); ++i) {
  }
  pixels = target.read_back();
  EXPECT_NE(pixels, nullptr) << target.error;
  return pixels;
}

uint32_t DrawTest::pixel(uint32_t x, uint32_t y) const {
  // A marker value in place of a null read, so comparisons fail visibly after a failed render.
  if (!pixels) return 0xDEADBEEF;
  const uint8_t* p = pixels + 4 * (y * kSize + x);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

::testing::AssertionResult near_rgba(uint32_t actual, uint32_t expected, int tolerance) {
  // Compared byte by byte: 0x80 against 0x7F differs by 1 in any channel.
  for (int c = 0; c < 4; ++c) {
    const int a = (actual >> (8 * c)) & 0xFF, e = (expected >> (8 * c)) & 0xFF;
    if (std::abs(a - e) > tolerance) {
      char text[96];
      std::snprintf(text, sizeof text, "0x%08x, expected 0x%08x (RGBA bytes, A high)", actual, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vk_test
