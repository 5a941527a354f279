#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "render/display_list.hpp"
#include "render/pvr_registers.hpp"
#include "render/vram.hpp"

namespace vorda::render {
namespace {

uint32_t f2w(float f) { return std::bit_cast<uint32_t>(f); }

TEST(Vram, ThirtyTwoBitViewToLinearOffset) {
  struct Case {
    uint32_t address, offset;
  } cases[] = {
      {0x000000, 0x000000}, {0x000001, 0x000001}, {0x000004, 0x000008}, {0x000008, 0x000010},
      {0x400000, 0x000004}, {0x400002, 0x000006}, {0x400004, 0x00000C}, {0x3FFFFC, 0x7FFFF8},
      {0x7FFFFC, 0x7FFFFC}, {0x7FFFFF, 0x7FFFFF}, {0x123456, 0x2468AA},
  };
  for (const Case& c : cases) EXPECT_EQ(vram32_to_64(c.address), c.offset) << std::hex << c.address;
}

TEST(Vram, WordReadsAreBoundsCheckedAfterTheMapping) {
  std::vector<uint8_t> vram(0x400000, 0xAB);
  // 0x300000 lies inside a 4 MB buffer as a number, but maps to 0x600000.
  EXPECT_EQ(read_vram32(vram.data(), vram.size(), 0x300000), 0u);
  EXPECT_EQ(read_vram32(vram.data(), vram.size(), 0x1FFFFC), 0xABABABABu);  // maps to 0x3FFFF8
  EXPECT_EQ(read_vram32(vram.data(), vram.size(), 0x5FFFFC), 0xABABABABu);  // maps to 0x3FFFFC
  EXPECT_EQ(read_vram32(vram.data(), vram.size(), 0x200000), 0u);           // maps to 0x400000
  // Past the end of the 32-bit view: no wrap to its start.
  std::vector<uint8_t> full(kVramBytes, 0xCD);
  EXPECT_EQ(read_vram32(full.data(), full.size(), 0x7FFFFC), 0xCDCDCDCDu);
  EXPECT_EQ(read_vram32(full.data(), full.size(), 0x800000), 0u);
  EXPECT_EQ(read_vram32(full.data(), full.size(), 0x800004), 0u);
}

// Video memory with an object list written through the 32-bit view.
struct Scene {
  std::vector<uint8_t> vram = std::vector<uint8_t>(kVramBytes, 0);
  std::vector<uint32_t> regs = std::vector<uint32_t>(pvr_reg::kWords, 0);
  void put(uint32_t address, uint32_t value) { std::memcpy(&vram[vram32_to_64(address)], &value, 4); }
  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) put(address, w), address += 4;
  }
  uint32_t& reg(uint32_t offset) { return regs[offset / 4]; }
  // The tag for an object at PARAM_BASE + offset.
  void tag(uint32_t param_base, uint32_t offset, uint32_t skip, uint32_t index, bool shadow = false) {
    reg(pvr_reg::kParamBase) = param_base;
    reg(pvr_reg::kIspBackgndT) = (offset << 1) | skip << 24 | index | uint32_t{shadow} << 27;
  }
};

DisplayList with_one_opaque_strip() {
  DisplayList dl;
  dl.vertices.resize(3);
  Strip s;
  s.count = 3;
  s.pcw = 0x1234;
  dl.strips[kOpaque].push_back(s);
  return dl;
}

TEST(Background, UntexturedQuadSpansTheWidenedScreen) {
  Scene sc;
  sc.tag(0x100000, 0x2000, 1, 0);
  sc.reg(pvr_reg::kIspBackgndD) = f2w(0.5f);
  const uint32_t at = 0x102000;
  sc.put(at, {0x10800123, 0x7777, 0x8888});
  // Three vertices x, y, z, base colour (skip 1: stride 16 bytes).
  sc.put(at + 12, {f2w(10), f2w(20), f2w(9), 0xFF000001});
  sc.put(at + 28, {f2w(30), f2w(20), f2w(9), 0xFF000002});
  sc.put(at + 44, {f2w(10), f2w(40), f2w(9), 0xFF000003});
  DisplayList dl = with_one_opaque_strip();
  ASSERT_TRUE(dl.add_background(sc.regs.data(), sc.vram.data(), sc.vram.size()));
  ASSERT_EQ(dl.vertices.size(), 7u);
  const float xs[4] = {-256, 896, -256, 896}, ys[4] = {0, 0, 480, 480};
  const uint32_t colours[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000003};
  for (int i = 0; i < 4; ++i) {
    const Vertex& v = dl.vertices[3 + i];
    EXPECT_EQ(v.x, xs[i]);
    EXPECT_EQ(v.y, ys[i]);
    EXPECT_FLOAT_EQ(v.z, 0.499999f);
    EXPECT_EQ(v.u, 0);
    EXPECT_EQ(v.base, colours[i]);
    EXPECT_EQ(v.offset, 0u);
  }
  ASSERT_EQ(dl.strips[kOpaque].size(), 2u);
  const Strip& s = dl.strips[kOpaque][0];
  EXPECT_EQ(s.first, 3u);
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.pcw, 2u);  // ISP bit 23
  EXPECT_EQ(s.isp, 0xE0800123u);
  EXPECT_EQ(s.tsp, 0x7777u);
  EXPECT_EQ(s.tcw, 0x8888u);
  EXPECT_EQ(s.tsp1, 0xFFFFFFFFu);
  EXPECT_EQ(s.clip, ClipRect{});
  EXPECT_EQ(dl.strips[kOpaque][1].pcw, 0x1234u);
  EXPECT_FLOAT_EQ(dl.depth.min, 0.499999f);
}

TEST(Background, TexturedQuadWidensPositionsAndTextureCoordinates) {
  struct Case {
    const char* name;
    float p2x, p2u;  // the third vertex's x and u as read
  } cases[] = {{"p2 below p0", 0, 0}, {"p2 below p1 takes p0's x and u", 640, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    // Shadow with FPU_SHAD_SCALE bit 8: the stride doubles the skip; the first vertex is number 1.
    sc.tag(0x700000, 0x40000, 4, 1, true);
    sc.reg(pvr_reg::kFpuShadScale) = 0x100;
    sc.reg(pvr_reg::kIspBackgndD) = f2w(2.0f);
    const uint32_t at = 0x740000, stride = (4 + 4 + 3) * 4;
    sc.put(at, {1u << 25 | 1u << 24, 0x11, 0x22});
    // x, y, z, u, v, base, offset.
    const uint32_t v0 = at + 12 + stride;
    sc.put(v0, {f2w(0), f2w(0), f2w(7), f2w(0), f2w(0), 0xFF0000A0, 0x000000B0});
    sc.put(v0 + stride, {f2w(640), f2w(0), f2w(7), f2w(1), f2w(0), 0xFF0000A1, 0x000000B1});
    sc.put(v0 + 2 * stride, {f2w(c.p2x), f2w(480), f2w(7), f2w(c.p2u), f2w(1), 0xFF0000A2, 0x000000B2});
    DisplayList dl;
    ASSERT_TRUE(dl.add_background(sc.regs.data(), sc.vram.data(), sc.vram.size()));
    ASSERT_EQ(dl.vertices.size(), 4u);
    const float xs[4] = {-256, 896, -256, 896}, ys[4] = {0, 0, 480, 480};
    const float us[4] = {-0.4f, 1.4f, -0.4f, 1.4f}, vs[4] = {0, 0, 1, 1};
    const uint32_t base[4] = {0xFF0000A0, 0xFF0000A1, 0xFF0000A2, 0xFF0000A2};
    const uint32_t offset[4] = {0xB0, 0xB1, 0xB2, 0xB2};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const Vertex& v = dl.vertices[i];
      EXPECT_EQ(v.x, xs[i]);
      EXPECT_EQ(v.y, ys[i]);
      EXPECT_FLOAT_EQ(v.z, 2.0f - 0.000001f);
      EXPECT_FLOAT_EQ(v.u, us[i]);
      EXPECT_EQ(v.v, vs[i]);
      EXPECT_EQ(v.base, base[i]);
      EXPECT_EQ(v.offset, offset[i]);
    }
    EXPECT_EQ(dl.strips[kOpaque][0].pcw, 0x8Cu);  // shadow, textured, offset
    EXPECT_EQ(dl.strips[kOpaque][0].isp, 0xE3000000u);
  }
}

TEST(Background, SixteenBitUvHasUInTheLowHalf) {
  Scene sc;
  sc.tag(0, 0x100, 2, 0);  // x, y, z, uv, base
  const uint32_t at = 0x100, stride = 20;
  sc.put(at, {1u << 25 | 1u << 22, 0, 0});
  sc.put(at + 12, {f2w(0), f2w(0), f2w(1), 0x3E803F00, 0xFF000010});
  sc.put(at + 12 + stride, {f2w(640), f2w(0), f2w(1), 0x3F803F80, 0xFF000011});
  sc.put(at + 12 + 2 * stride, {f2w(0), f2w(480), f2w(1), 0x3F800000, 0xFF000012});
  DisplayList dl;
  ASSERT_TRUE(dl.add_background(sc.regs.data(), sc.vram.data(), sc.vram.size()));
  EXPECT_EQ(dl.vertices[0].v, 0.25f);
  EXPECT_EQ(dl.vertices[2].v, 1.0f);
  EXPECT_FLOAT_EQ(dl.vertices[0].u, 0.5f - 0.4f * 0.5f);  // u 0.5 and 1.0 widened by 0.4 x 0.5
  EXPECT_FLOAT_EQ(dl.vertices[1].u, 1.0f + 0.4f * 0.5f);
  EXPECT_EQ(dl.vertices[0].base, 0xFF000010u);
  EXPECT_EQ(dl.vertices[2].base, 0xFF000012u);
  EXPECT_EQ(dl.strips[kOpaque][0].pcw, 0x9u);
}

TEST(Background, AllZeroObjectAddsNothing) {
  Scene sc;
  sc.tag(0x100000, 0x2000, 1, 0);
  DisplayList dl = with_one_opaque_strip();
  EXPECT_FALSE(dl.add_background(sc.regs.data(), sc.vram.data(), sc.vram.size()));
  EXPECT_EQ(dl.vertices.size(), 3u);
  ASSERT_EQ(dl.strips[kOpaque].size(), 1u);
  EXPECT_EQ(dl.strips[kOpaque][0].pcw, 0x1234u);
  EXPECT_FALSE(dl.add_background(nullptr, sc.vram.data(), sc.vram.size()));
  EXPECT_FALSE(dl.add_background(sc.regs.data(), nullptr, sc.vram.size()));
  sc.put(0x102000, 1);
  EXPECT_FALSE(dl.add_background(sc.regs.data(), sc.vram.data(), 0));
  EXPECT_TRUE(dl.add_background(sc.regs.data(), sc.vram.data(), sc.vram.size()));
}

TEST(Background, WordsBeyondTheEndReadAsZero) {
  // The object's words lie in the buffer, its vertices past the given size once mapped.
  Scene sc;
  sc.tag(0, 0x1000, 3, 0);  // x, y, z, u, v, base
  sc.reg(pvr_reg::kIspBackgndD) = 0;  // z clamps to 1e-11
  sc.put(0x1000, {1u << 25, 0x11, 0x22});
  sc.put(0x100C, {f2w(5), f2w(6), f2w(7), f2w(0.5f), f2w(0.5f), 0xFF000001});
  sc.put(0x1024, {f2w(5), f2w(6), f2w(7), f2w(0.5f), f2w(0.5f), 0xFF000001});
  const size_t size = vram32_to_64(0x100C) + 4;  // only the first vertex's x
  DisplayList dl;
  ASSERT_TRUE(dl.add_background(sc.regs.data(), sc.vram.data(), size));
  ASSERT_EQ(dl.vertices.size(), 4u);
  EXPECT_EQ(dl.vertices[0].x, 5 - 256.0f);
  EXPECT_EQ(dl.vertices[0].y, 0.0f);
  EXPECT_EQ(dl.vertices[0].base, 0u);
  EXPECT_EQ(dl.vertices[1].x, 256.0f);
  EXPECT_EQ(dl.vertices[0].z, 1e-11f);

  // An object at the end of the 32-bit view: its vertices do not wrap to the view's start.
  Scene end;
  end.tag(0x700000, 0xFFFF8, 1, 0);
  for (uint32_t a = 0; a < 0x40; a += 4) end.put(a, 0xFFFFFFFF);  // what a wrap would read
  end.put(0x7FFFF8, {0, 0x11});
  DisplayList dl2;
  ASSERT_TRUE(dl2.add_background(end.regs.data(), end.vram.data(), end.vram.size()));
  for (const Vertex& v : dl2.vertices) {
    EXPECT_EQ(v.base, 0u);
    EXPECT_EQ(v.offset, 0u);
  }
  EXPECT_EQ(dl2.strips[kOpaque][0].tcw, 0u);

  // An object whose address is inside a 4 MB buffer as a number but maps beyond it.
  Scene half;
  half.tag(0x300000, 0, 1, 0);
  half.put(0x300000, {1, 2, 3});
  DisplayList dl3;
  EXPECT_FALSE(dl3.add_background(half.regs.data(), half.vram.data(), 0x400000));
  EXPECT_TRUE(dl3.add_background(half.regs.data(), half.vram.data(), 0x600000 + 12));
}

TEST(Background, DepthClampsToASmallPositiveValue) {
  for (uint32_t d : {f2w(0.0f), f2w(-5.0f), f2w(std::numeric_limits<float>::quiet_NaN()), f2w(1e-12f)}) {
    Scene sc;
    sc.tag(0, 0x40, 1, 0);
    sc.reg(pvr_reg::kIspBackgndD) = d;
    sc.put(0x40, 1);
    DisplayList dl;
    ASSERT_TRUE(dl.add_background(sc.regs.data(), sc.vram.data(), sc.vram.size()));
    EXPECT_EQ(dl.vertices[0].z, 1e-11f);
  }
}

}  // namespace
}  // namespace vorda::render
