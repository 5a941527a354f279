// Display lists drawn into a 64 x 64 target and read back, against pixels worked out from the
// drawing rules: depth compare, culling, blending, translucent order, punch-through, shading,
// tile clip, fog and modifier volumes.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vk_draw_support.hpp"

namespace vk_test {
namespace {

using namespace vorda::render;

// ARGB (vertex colours) to the read-back word (R in the low byte).
constexpr uint32_t rgba(uint32_t argb) {
  return (argb & 0xFF00FF00) | (argb >> 16 & 0xFF) | (argb & 0xFF) << 16;
}

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

using VkDraw = DrawTest;

TEST_F(VkDraw, DepthCompareModesWithOverlappingQuads) {
  // A red quad at z = 0.5 everywhere, then green ones nearer (z 1), equal (0.5) and farther (0.25)
  // with the compare mode under test. Larger z is nearer and passes "greater".
  struct Case {
    uint32_t mode;
    bool nearer, equal, farther;
  };
  const Case cases[] = {
      {0, false, false, false}, {1, false, false, true}, {2, false, true, false}, {3, false, true, true},
      {4, true, false, false},  {5, true, false, true},  {6, true, true, false},  {7, true, true, true},
  };
  for (const Case& c : cases) {
    list = DisplayList();
    quad(kOpaque, 0, 0, 64, 64, 0.5f, kRed);
    for (auto [x, z] : {std::pair{0.0f, 1.0f}, std::pair{24.0f, 0.5f}, std::pair{48.0f, 0.25f}})
      quad(kOpaque, x, 0, x + 16, 32, z, kGreen).isp = c.mode << 29;
    ASSERT_NE(render(), nullptr);
    EXPECT_EQ(pixel(8, 16), rgba(c.nearer ? kGreen : kRed)) << "mode " << c.mode << " nearer";
    EXPECT_EQ(pixel(32, 16), rgba(c.equal ? kGreen : kRed)) << "mode " << c.mode << " equal";
    EXPECT_EQ(pixel(56, 16), rgba(c.farther ? kGreen : kRed)) << "mode " << c.mode << " farther";
    EXPECT_EQ(pixel(32, 48), rgba(kRed)) << "mode " << c.mode;
  }
  // Without depth writes a nearer quad does not hide a farther one drawn after it.
  list = DisplayList();
  quad(kOpaque, 0, 0, 64, 64, 1.0f, kRed).isp = kIspAlways | 1u << 26;
  quad(kOpaque, 0, 0, 64, 64, 0.5f, kGreen).isp = 6u << 29;
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(pixel(32, 32), rgba(kGreen));
}

TEST_F(VkDraw, CullModes) {
  struct Case {
    uint32_t mode;
    bool front_drawn, back_drawn;
  };
  const Case cases[] = {{0, true, true}, {1, true, true}, {2, false, true}, {3, true, false}};
  for (const Case& c : cases) {
    list = DisplayList();
    quad(kOpaque, 0, 0, 32, 64, 0.5f, kGreen, true).isp = kIspAlways | c.mode << 27;
    quad(kOpaque, 32, 0, 64, 64, 0.5f, kBlue, false).isp = kIspAlways | c.mode << 27;
    ASSERT_NE(render(), nullptr);
    EXPECT_EQ(pixel(16, 32), rgba(c.front_drawn ? kGreen : kBlack)) << "mode " << c.mode;
    EXPECT_EQ(pixel(48, 32), rgba(c.back_drawn ? kBlue : kBlack)) << "mode " << c.mode;
  }
}

// The blend factor of one instruction for source (S) or destination (D) colours, channel c.
float factor(uint32_t instruction, bool source, const float s[4], const float d[4], int c) {
  switch (instruction) {
    case 0: return 0;
    case 1: return 1;
    case 2: return source ? d[c] : s[c];
    case 3: return 1 - (source ? d[c] : s[c]);
    case 4: return s[3];
    case 5: return 1 - s[3];
    case 6: return d[3];
    default: return 1 - d[3];
  }
}

TEST_F(VkDraw, BlendFactorMatrixOnConstantColours) {
  // Each source and destination instruction pair in its own 8 x 8 cell over one opaque background.
  const uint32_t dest = 0x80406080;  // A 0x80 R 0x40 G 0x60 B 0x80
  const uint32_t src = 0x60C02040;
  quad(kOpaque, 0, 0, 64, 64, 0.5f, dest).tsp = kTspPlain | 1u << 20;  // use alpha: keep 0x80
  for (uint32_t s = 0; s < 8; ++s)
    for (uint32_t d = 0; d < 8; ++d) {
      Strip& t = quad(kTranslucent, 8.0f * d, 8.0f * s, 8.0f * d + 8, 8.0f * s + 8, 0.6f, src);
      t.tsp = s << 29 | d << 26 | 2u << 22 | 1u << 20;
    }
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.stats.translucent, 64u);
  auto channels = [](uint32_t argb, float out[4]) {
    out[0] = (argb >> 16 & 0xFF) / 255.0f;
    out[1] = (argb >> 8 & 0xFF) / 255.0f;
    out[2] = (argb & 0xFF) / 255.0f;
    out[3] = (argb >> 24) / 255.0f;
  };
  float sc[4], dc[4];
  channels(src, sc);
  channels(dest, dc);
  for (uint32_t s = 0; s < 8; ++s)
    for (uint32_t d = 0; d < 8; ++d) {
      uint32_t expected = 0;
      for (int c = 0; c < 4; ++c) {
        const float v = sc[c] * factor(s, true, sc, dc, c) + dc[c] * factor(d, false, sc, dc, c);
        expected |= static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)) << (8 * c);
      }
      EXPECT_TRUE(near_rgba(pixel(8 * d + 4, 8 * s + 4), expected)) << "source " << s << " destination " << d;
    }
}

// Source-alpha blending of `colour` (ARGB) over `under` (RGBA read-back form), per channel.
uint32_t over(uint32_t under, uint32_t colour) {
  const float a = (colour >> 24) / 255.0f;
  const uint32_t top = rgba(colour);
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const float t = (top >> (8 * c) & 0xFF) / 255.0f, u = (under >> (8 * c) & 0xFF) / 255.0f;
    const float f = c == 3 ? t * a + u * (1 - a) : t * a + u * (1 - a);
    out |= static_cast<uint32_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)) << (8 * c);
  }
  return out;
}

TEST_F(VkDraw, TranslucentStripsAreSortedBackToFront) {
  // Near, far and middle strips given out of order; the picture is far, then middle, then near
  // composited. Equal keys keep list order (the last two cells).
  const uint32_t kTspBlend = 4u << 29 | 5u << 26 | 2u << 22 | 1u << 20;
  const uint32_t near = 0x80FF0000, far = 0x8000FF00, middle = 0x800000FF;
  auto build = [&](uint32_t isp, bool front) {
    list = DisplayList();
    for (auto [colour, z] : {std::pair{near, 0.9f}, std::pair{far, 0.2f}, std::pair{middle, 0.5f}}) {
      Strip& s = quad(kTranslucent, 0, 0, 32, 64, z, colour, front);
      s.tsp = kTspBlend;
      s.isp = isp;
    }
    for (uint32_t colour : {near, far}) {  // equal z: list order
      Strip& s = quad(kTranslucent, 32, 0, 64, 64, 0.5f, colour, front);
      s.tsp = kTspBlend;
      s.isp = isp;
    }
  };
  build(kIspAlways, true);
  ASSERT_NE(render(), nullptr);
  const uint32_t black = rgba(kBlack);
  EXPECT_TRUE(near_rgba(pixel(16, 32), over(over(over(black, far), middle), near)));
  EXPECT_TRUE(near_rgba(pixel(48, 32), over(over(black, near), far)));

  // One ISP word of 0x90000008 keeps list order, with the ISP's compare (greater) and depth
  // writes: near is drawn, far and middle fail against it. The word culls front faces, so the
  // strips are wound the other way.
  build(0x90000008, false);
  ASSERT_NE(render(), nullptr);
  EXPECT_TRUE(near_rgba(pixel(16, 32), over(black, near)));
  EXPECT_TRUE(near_rgba(pixel(48, 32), over(black, near)));
}

TEST_F(VkDraw, PunchThroughThreshold) {
  params.alpha_reference = 0x80 / 255.0f;
  const uint32_t alphas[] = {0x00, 0x7F, 0x80, 0xFF};
  for (uint32_t i = 0; i < 4; ++i) {
    Strip& s = quad(kPunchThrough, 16.0f * i, 0, 16.0f * i + 16, 64, 0.5f, alphas[i] << 24 | 0x00FF00);
    s.tsp = kTspPlain | 1u << 20;
  }
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.stats.punch_through, 4u);
  EXPECT_EQ(pixel(8, 32), rgba(kBlack));
  EXPECT_EQ(pixel(24, 32), rgba(kBlack));
  EXPECT_EQ(pixel(40, 32), rgba(kGreen)) << "at the reference: kept, alpha 1";
  EXPECT_EQ(pixel(56, 32), rgba(kGreen));
}

TEST_F(VkDraw, TileClipInsideAndOutside) {
  Strip& inside = quad(kOpaque, 0, 0, 64, 32, 0.5f, kGreen);
  inside.clip_mode = 2;
  inside.clip = {8, 4, 24, 20};
  Strip& outside = quad(kOpaque, 0, 32, 64, 64, 0.5f, kBlue);
  outside.clip_mode = 3;
  outside.clip = {40, 40, 56, 56};
  ASSERT_NE(render(), nullptr);
  for (uint32_t y = 0; y < 64; y += 2)
    for (uint32_t x = 0; x < 64; x += 2) {
      uint32_t expected = kBlack;
      if (y < 32 && x >= 8 && x < 24 && y >= 4 && y < 20) expected = kGreen;
      if (y >= 32 && !(x >= 40 && x < 56 && y >= 40 && y < 56)) expected = kBlue;
      ASSERT_EQ(pixel(x, y), rgba(expected)) << x << "," << y;
    }
  // Without tile clip both draw everywhere.
  setenv("VORDA_NO_TILE_CLIP", "1", 1);
  render();
  unsetenv("VORDA_NO_TILE_CLIP");
  EXPECT_EQ(pixel(0, 0), rgba(kGreen));
  EXPECT_EQ(pixel(48, 48), rgba(kBlue));
}

TEST_F(VkDraw, TileClipScalesWithTheTarget) {
  // A 320 x 240 clip on the 640 x 480 guest rectangle covers the top-left quarter of any target.
  params.width = 640;
  params.height = 480;
  Strip& s = quad(kOpaque, 0, 0, 640, 480, 0.5f, kGreen);
  s.clip_mode = 2;
  s.clip = {0, 0, 320, 240};
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(pixel(31, 31), rgba(kGreen));
  EXPECT_EQ(pixel(32, 31), rgba(kBlack));
  EXPECT_EQ(pixel(31, 32), rgba(kBlack));
}

TEST_F(VkDraw, FogModes) {
  params.fog.density = 800.0f;  // z 0.01 reads table entry 48
  for (int i = 0; i < 128; ++i) params.fog.start[i] = params.fog.end[i] = static_cast<uint8_t>(2 * i);
  params.fog.table_colour = 0xFF0000FF;   // RGBA: red
  params.fog.vertex_colour = 0xFFFF0000;  // RGBA: blue
  const float z = 0.01f;
  const float f = params.fog.lookup(z);
  ASSERT_GT(f, 0.05f);
  ASSERT_LT(f, 0.95f);
  const uint32_t base = 0xFF00FF00;          // green
  const uint32_t offset_alpha = 0x40000000;  // vertex fog amount 0x40
  for (uint32_t mode = 0; mode < 4; ++mode) {
    Strip& s = quad(kOpaque, 16.0f * mode, 0, 16.0f * mode + 16, 64, z, base);
    s.tsp = 1u << 29 | mode << 22;
  }
  // Vertex fog needs the offset colour, which needs a texture: mode 1 again, textured with a white
  // texel and an offset colour carrying the fog amount.
  ASSERT_NE(render(), nullptr);
  auto mix = [](float a, float b, float t) { return static_cast<uint32_t>(std::lround((a + (b - a) * t) * 255)); };
  EXPECT_TRUE(near_rgba(pixel(8, 32), mix(0, 1, f) | mix(1, 0, f) << 8 | 0xFF000000u)) << "table fog";
  EXPECT_EQ(pixel(24, 32), rgba(base)) << "vertex fog without an offset colour leaves the colour";
  EXPECT_EQ(pixel(40, 32), rgba(base)) << "no fog";
  // Mode 3: the table fog colour with the fog factor as alpha (entry 48: 96).
  EXPECT_TRUE(near_rgba(pixel(56, 32), 0x600000FFu));

  setenv("VORDA_NO_FOG", "1", 1);
  render();
  unsetenv("VORDA_NO_FOG");
  EXPECT_EQ(pixel(8, 32), rgba(base));
  EXPECT_EQ(pixel(56, 32), rgba(base));
  (void)offset_alpha;
}

// Twelve triangles of a box over x 16-48, through the depth of z 0.5; the last closes it (inside).
void add_box(DisplayList& list) {
  const float x0 = 16, x1 = 48, y0 = 0, y1 = 64, zn = 1.0f, zf = 0.25f;
  const float c[8][3] = {{x0, y0, zn}, {x1, y0, zn}, {x0, y1, zn}, {x1, y1, zn},
                         {x0, y0, zf}, {x1, y0, zf}, {x0, y1, zf}, {x1, y1, zf}};
  const int faces[12][3] = {{0, 1, 2}, {1, 3, 2}, {4, 6, 5}, {5, 6, 7}, {0, 2, 4}, {4, 2, 6},
                            {1, 5, 3}, {5, 7, 3}, {0, 4, 1}, {1, 4, 5}, {2, 3, 6}, {3, 7, 6}};
  for (int t = 0; t < 12; ++t) {
    ModifierTriangle tri;
    for (int k = 0; k < 3; ++k) {
      tri.x[k] = c[faces[t][k]][0];
      tri.y[k] = c[faces[t][k]][1];
      tri.z[k] = c[faces[t][k]][2];
    }
    tri.isp = t == 11 ? 1u << 29 : 0;
    tri.volume = t == 11 ? 1 : 0;
    list.modifier_volumes.push_back(tri);
  }
}

TEST_F(VkDraw, ClosedModifierVolumeDarkensWhatLiesInside) {
  params.shadow_scale = 0.25f;
  // A white floor that receives shadows (PCW bit 7) and one that does not.
  quad(kOpaque, 0, 0, 64, 32, 0.5f, 0xFFFFFFFF).pcw |= 1u << 7;
  quad(kOpaque, 0, 32, 64, 64, 0.5f, 0xFFFFFFFF);
  add_box(list);
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.stats.modvol_triangles, 12u);
  // 0.25 x white; alpha blends the same way: 0.75 x 0.75 + 1 x 0.25.
  const uint32_t dark = 0xCF404040;
  EXPECT_TRUE(near_rgba(pixel(32, 16), dark)) << "inside, receiving shadows";
  EXPECT_EQ(pixel(8, 16), 0xFFFFFFFFu) << "outside";
  EXPECT_EQ(pixel(56, 16), 0xFFFFFFFFu) << "outside";
  EXPECT_EQ(pixel(32, 48), 0xFFFFFFFFu) << "inside, but the polygon takes no shadow";

  // A box wholly in front of the floor encloses nothing.
  for (ModifierTriangle& tri : list.modifier_volumes)
    for (float& z : tri.z) z = z == 0.25f ? 0.75f : z;
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(pixel(32, 16), 0xFFFFFFFFu);
  setenv("VORDA_NO_MODVOL", "1", 1);
  for (ModifierTriangle& tri : list.modifier_volumes)
    for (float& z : tri.z) z = z == 0.75f ? 0.25f : z;
  ASSERT_NE(render(), nullptr);
  unsetenv("VORDA_NO_MODVOL");
  EXPECT_EQ(pixel(32, 16), 0xFFFFFFFFu) << "VORDA_NO_MODVOL";
}

TEST_F(VkDraw, VolumesShadeWhatCameBeforeTheTranslucentStrips) {
  // Opaque and punch-through strips that take shadows are darkened; a translucent strip drawn over
  // them afterwards is not. Without translucent strips the volumes come after the punch-through.
  params.shadow_scale = 0.5f;
  quad(kOpaque, 0, 0, 64, 21, 0.5f, 0xFFFFFFFF).pcw |= 1u << 7;
  Strip& pt = quad(kPunchThrough, 0, 21, 64, 42, 0.5f, 0xFFFFFFFF);
  pt.pcw |= 1u << 7;
  pt.tsp = kTspPlain | 1u << 20;
  add_box(list);
  ASSERT_NE(render(), nullptr);
  const uint32_t dark = 0xBF808080;  // half of white; alpha 0.5 x 0.5 + 1 x 0.5
  EXPECT_TRUE(near_rgba(pixel(32, 10), dark)) << "opaque";
  EXPECT_TRUE(near_rgba(pixel(32, 30), dark)) << "punch-through";
  EXPECT_EQ(pixel(32, 50), rgba(kBlack));

  Strip& t = quad(kTranslucent, 0, 42, 64, 64, 0.6f, 0xFF00FF00);
  t.tsp = kTspPlain | 1u << 20;
  ASSERT_NE(render(), nullptr);
  EXPECT_TRUE(near_rgba(pixel(32, 10), dark));
  EXPECT_EQ(pixel(32, 50), rgba(kGreen)) << "translucent, drawn after the volumes";
  EXPECT_EQ(pixel(8, 50), rgba(kGreen));

  // Only translucent strips: the volumes come first and shade nothing.
  list.strips[kOpaque].clear();
  list.strips[kPunchThrough].clear();
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.stats.modvol_triangles, 12u);
  EXPECT_EQ(pixel(32, 50), rgba(kGreen));
  EXPECT_EQ(pixel(32, 10), rgba(kBlack));
}

TEST_F(VkDraw, WithoutStencilNoVolumesAreDrawn) {
  renderer.release();
  ASSERT_TRUE(renderer.init(ctx(), target.pass(), VK_FORMAT_D32_SFLOAT));
  EXPECT_FALSE(renderer.modifier_volumes_possible());
  renderer.bind_memory(vram.data(), vram.size(), palette_words.data(), 3);
  quad(kOpaque, 0, 0, 64, 64, 0.5f, 0xFFFFFFFF).pcw |= 1u << 7;
  for (int t = 0; t < 2; ++t) {
    ModifierTriangle tri;
    tri.x[0] = 0, tri.y[0] = 0, tri.x[1] = 64, tri.y[1] = 0, tri.x[2] = 0, tri.y[2] = 64;
    tri.z[0] = tri.z[1] = tri.z[2] = 1.0f;
    tri.isp = t == 1 ? 1u << 29 : 0;
    tri.volume = static_cast<uint32_t>(t);
    list.modifier_volumes.push_back(tri);
  }
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.stats.modvol_triangles, 0u);
  EXPECT_EQ(renderer.modvol_pipeline(0, 0), VK_NULL_HANDLE);
  EXPECT_EQ(pixel(8, 8), 0xFFFFFFFFu);
  EXPECT_EQ(renderer.stats.draws, 1u);
}

TEST_F(VkDraw, StripsPastTheVerticesAreDropped) {
  quad(kOpaque, 0, 0, 64, 64, 0.5f, kGreen);
  Strip bad = list.strips[kOpaque][0];
  bad.first = 2;
  bad.count = 100;
  list.strips[kOpaque].push_back(bad);
  list.strips[kTranslucent].push_back(bad);
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.stats.draws, 1u);
  EXPECT_EQ(pixel(32, 32), rgba(kGreen));
}

// A position that is not a finite number (a junk object, a division by zero in the game) leaves
// its strip out, textured or not, in every list; the strips around it still draw.
TEST_F(VkDraw, StripsWithNonFinitePositionsAreDropped) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* what;
    int vertex, coordinate;
    float value;
  };
  const Case cases[] = {{"x NaN", 0, 0, nan}, {"y infinite", 2, 1, inf}, {"z minus infinite", 3, 2, -inf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list = DisplayList();
    quad(kOpaque, 0, 0, 64, 64, 0.5f, kGreen);
    for (ListType type : {kOpaque, kPunchThrough, kTranslucent}) {
      Strip& bad = quad(type, 0, 0, 32, 32, 0.9f, kRed);
      bad.pcw |= 1u << 3;  // textured, with a texture word that decodes
      Vertex& v = list.vertices[bad.first + c.vertex];
      (c.coordinate == 0 ? v.x : c.coordinate == 1 ? v.y : v.z) = c.value;
    }
    const uint64_t created = renderer.textures.created;
    ASSERT_NE(render(), nullptr);
    EXPECT_EQ(renderer.stats.draws, 1u);
    EXPECT_EQ(renderer.stats.non_finite, 3u);
    EXPECT_EQ(renderer.textures.created, created) << "no texture is decoded for a strip left out";
    EXPECT_EQ(pixel(16, 16), rgba(kGreen));
  }
}

}  // namespace
}  // namespace vk_test
