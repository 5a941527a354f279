// Pictures of the game extensions' display-list work drawn through our own renderer on the CPU
// driver: a synthetic HUD and the picture frame before and after the 16:9 rewrite, and the pad
// diagram with the default bindings. The goldens were looked at; a new picture is written to the
// test's scratch folder for review when one differs.
#include "bkdc/controls_profile.hpp"
#include "bkdc/options.hpp"
#include "bkdc/options_paint.hpp"
#include "bkdc/menu_drawing.hpp"
#include "bkdc/menu_type.hpp"
#include "bkdc/widescreen_rewrite.hpp"
#include "mem/bare_memory.hpp"
#include "render/png.hpp"
#include "render/text.hpp"
#include "render/vram.hpp"
#include "render/vk/offscreen_target.hpp"
#include "render/vk/renderer.hpp"
#include "vk_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vorda::render;
using namespace bkdc::type;

constexpr uint32_t kFontATexture = 0x200000, kFontBTexture = 0x300000;
// Linear ARGB4444 textures: scan order, format 2, the address in 8-byte units.
constexpr uint32_t kTcwA = 1u << 26 | 2u << 27 | kFontATexture / 8;
constexpr uint32_t kTcwB = 1u << 26 | 2u << 27 | kFontBTexture / 8;
constexpr const char* kChars = "01 ?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz23456789-&:/.%<>";

// The glyphs the on-screen text font has not, in its 5 x 7 dots: '&', and '?', which also stands
// for every byte without a glyph.
struct Dots {
  char c;
  const char* rows[7];
};
constexpr Dots kExtraGlyphs[] = {
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
};

void draw_glyph(std::vector<uint32_t>& rgba, uint32_t stride, uint32_t x, uint32_t y, char c, uint32_t scale) {
  for (const Dots& g : kExtraGlyphs) {
    if (g.c != c) continue;
    for (uint32_t row = 0; row < 7; ++row)
      for (uint32_t col = 0; col < 5; ++col)
        if (g.rows[row][col] == '#')
          for (uint32_t dy = 0; dy < scale; ++dy)
            for (uint32_t dx = 0; dx < scale; ++dx)
              rgba[size_t(y + row * scale + dy) * stride + x + col * scale + dx] = 0xFFFFFFFF;
    return;
  }
  const char text[2] = {c, 0};
  draw_text(rgba.data(), stride, stride, stride, x, y, text, TextStyle{0xFFFFFFFF, 0, scale});
}

// A font atlas drawn with the on-screen text font and the glyphs above: white glyphs on black,
// transparent cells in video memory, and the game's glyph and width maps in guest RAM.
void lay_out_font(const FontAtlas& f, uint32_t texture, uint32_t scale, uint8_t width, std::vector<uint8_t>& vram,
                  vorda::mem::BareMemory& guest) {
  std::vector<uint32_t> rgba(size_t(f.texture_size) * f.texture_size, 0x00FFFFFF);
  const size_t count = std::min<size_t>(std::strlen(kChars), f.columns * f.rows);
  for (size_t n = 0; n < count; ++n) {
    const uint32_t x = uint32_t(n / f.rows) * f.cell_width, y = uint32_t(n % f.rows) * f.cell_height;
    draw_glyph(rgba, f.texture_size, x + 1, y + 2, kChars[n], scale);
    guest.write8(f.glyph_map_address + uint32_t(n), uint8_t(kChars[n]));
    guest.write8(f.width_map_address + uint32_t(n), width);
  }
  // A solid patch in the last texels, for the HUD's boxes.
  for (uint32_t y = f.texture_size - 8; y < f.texture_size; ++y)
    for (uint32_t x = f.texture_size - 8; x < f.texture_size; ++x) rgba[size_t(y) * f.texture_size + x] = 0xFFFFFFFF;
  for (size_t i = 0; i < rgba.size(); ++i) {
    const uint32_t p = rgba[i];
    // The game's font textures are drawn with ONE / INV_OTHER blending: coverage in every channel.
    const uint16_t a = uint16_t(p >> 28);
    const uint16_t t = uint16_t(a << 12 | a << 8 | a << 4 | a);
    vram[texture + 2 * i] = uint8_t(t);
    vram[texture + 2 * i + 1] = uint8_t(t >> 8);
  }
}

// One glyph of the game's in a render, so that the template can be learned.
void game_glyph(DisplayList& list, const FontAtlas& f, uint32_t tcw, uint8_t width, float x, float y) {
  Strip s;
  s.first = uint32_t(list.vertices.size());
  s.count = 4, s.isp = 0x84000020, s.tsp = f.font_tsp, s.tcw = tcw, s.pcw = 0x82840108;
  const float size = float(f.texture_size);
  for (int corner = 0; corner < 4; ++corner) {
    Vertex v;
    v.x = x + (corner & 1) * float(width + 1), v.y = y + (corner >> 1) * float(f.cell_height), v.z = 4;
    v.u = (corner & 1) ? float(width + 1) / size : 0;
    v.v = (corner >> 1) ? float(f.cell_height - 1) / size : 0;
    v.base = 0xFFFFFFFF;
    list.vertices.push_back(v);
  }
  list.strips[kTranslucent].push_back(s);
}

void flat(DisplayList& list, uint32_t type, float x0, float y0, float x1, float y1, float z, uint32_t top,
          uint32_t bottom, uint32_t isp = 0x84000000, uint32_t tsp = 0x94900000) {
  Strip s;
  s.first = uint32_t(list.vertices.size());
  s.count = 4, s.pcw = 0x82000000 | type << 24, s.isp = isp, s.tsp = tsp;
  const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.x = xs[i], v.y = ys[i], v.z = z, v.base = i < 2 ? top : bottom;
    list.vertices.push_back(v);
  }
  list.strips[type].push_back(s);
}

class Pictures : public vk_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (!ctx_) return;
    vram.assign(kVramBytes, 0);
    lay_out_font(font_a(), kFontATexture, 2, 12, vram, guest);
    lay_out_font(font_b(), kFontBTexture, 3, 18, vram, guest);
    attach_memory(&guest);
  }
  void TearDown() override {
    attach_memory(nullptr);
    GpuTest::TearDown();
  }

  // Renders the list into a width x 480 target and compares it with the golden.
  void check(const DisplayList& list, uint32_t width, const char* golden) {
    vk::OffscreenTarget target;
    vk::Renderer renderer;
    ASSERT_TRUE(target.create(ctx(), width, 480)) << target.error;
    ASSERT_TRUE(renderer.init(ctx(), target.pass())) << renderer.error;
    renderer.bind_memory(vram.data(), vram.size(), palette.data(), 3);
    renderer.textures.begin_frame();
    RenderParams params;
    ASSERT_TRUE(target.render(renderer, list, params)) << target.error;
    for (int i = 0; i < 60 && !target.wait(); ++i) {
    }
    const uint8_t* pixels = target.read_back();
    ASSERT_NE(pixels, nullptr) << target.error;
    std::vector<uint8_t> image(pixels, pixels + size_t(width) * 480 * 4);
    renderer.release();
    target.release();

    const std::filesystem::path fresh = std::filesystem::path(vk_test::make_scratch_dir("pictures")) / golden;
    ASSERT_TRUE(vorda::png::write_file(fresh, image.data(), width, 480));
    vorda::png::Image expect;
    std::string error;
    ASSERT_TRUE(vorda::png::read_file(std::filesystem::path(VORDA_PICTURES) / golden, expect, &error))
        << error << "; the new picture is " << fresh;
    ASSERT_EQ(expect.width, width);
    ASSERT_EQ(expect.height, 480u);
    // The CPU driver's rasterisation may differ slightly from one version to the next.
    size_t differing = 0;
    for (size_t i = 0; i < expect.pixels.size(); ++i)
      for (int c = 0; c < 4; ++c)
        if (std::abs(int((expect.pixels[i] >> (8 * c)) & 0xFF) - int(image[4 * i + c])) > 24) {
          ++differing;
          break;
        }
    EXPECT_LT(differing, expect.pixels.size() / 500) << "differs from the golden; the new picture is " << fresh;
  }

  // A render of the game with both fonts' glyphs, so that the templates can be taken.
  DisplayList game_render() {
    DisplayList list;
    list.clear_geometry();
    flat(list, kOpaque, 0, 0, 640, 480, 0.5f, 0xFF203050, 0xFF101018, 0x80000000, 0x20800000);
    game_glyph(list, font_a(), kTcwA, 12, -100, -100);
    game_glyph(list, font_b(), kTcwB, 18, -100, -100);
    EXPECT_TRUE(learn_fonts(list));
    return list;
  }

  std::vector<uint8_t> vram;
  std::vector<uint32_t> palette = std::vector<uint32_t>(1024, 0);
  vorda::mem::BareMemory guest;
};

TEST_F(Pictures, PadDiagramWithTheDefaultBindings) {
  if (!ctx_) return;
  bkdc::controls::default_profile(bkdc::controls::active_profile);
  DisplayList list = game_render();
  draw_pad_diagram(list);
  check(list, 640, "pad_diagram.png");
}

// A HUD box: a quad of the HUD's polygon words on the solid patch of font A's texture.
void hud_box(DisplayList& list, float x0, float y0, float x1, float y1, uint32_t color) {
  flat(list, kTranslucent, x0, y0, x1, y1, 2, color, color, 0x84000000, 0x2C9024E4);
  Strip& s = list.strips[kTranslucent].back();
  s.pcw = 0x828C0118, s.tcw = kTcwA;
  for (uint32_t i = 0; i < 4; ++i) list.vertices[s.first + i].u = list.vertices[s.first + i].v = 252 / 256.0f;
}

// A label the HUD draws: its glyphs carry the HUD's polygon control word.
void hud_label(DisplayList& list, const char* text, float x, float y, float size, uint32_t color) {
  const size_t first = list.strips[kTranslucent].size();
  draw_label(list, kStyleSmall, text, x, y, size, color);
  for (size_t i = first; i < list.strips[kTranslucent].size(); ++i) list.strips[kTranslucent][i].pcw = 0x828C0118;
}

// A HUD of the game's kinds: 3D geometry, a full-width backdrop band, corner labels of the HUD
// and a centred title; drawn as 4:3, then widened and drawn as 16:9.
DisplayList hud(const DisplayList& base) {
  DisplayList list = base;
  // 3D: a floor grid of quads at depths between 0 and 1.
  for (int i = 0; i < 6; ++i)
    flat(list, kOpaque, 120.0f + 70 * i, 300, 170.0f + 70 * i, 360, 0.6f, 0xFF3C8C3C, 0xFF1E461E, 0x90000008);
  // A full-width band the game draws from y 10 to 470 behind the picture.
  flat(list, kTranslucent, 0, 10, 640, 470, 1000000.0f, 0x40000000, 0x40000000, 0xF4000002);
  // HUD corner labels and boxes.
  // Placed where the game puts its own: bottom left and bottom right on the 415-457 line, an icon
  // box at the top right. The left ones keep to the left edge, the right ones to the right edge.
  hud_box(list, 10, 420, 150, 456, 0xFF502828);
  hud_label(list, "25", 18, 415, 42, 0xFFFFBF52);
  hud_box(list, 516, 415, 630, 457, 0xFF282850);
  hud_label(list, "3", 560, 415, 42, 0xFF71CDFF);
  hud_box(list, 560, 30, 630, 80, 0xFF285028);
  draw_label(list, kStyleLarge, "ORVETH", 250, 40, 34, 0xFFE6E6E8);
  return list;
}

TEST_F(Pictures, HudBeforeAndAfterTheRewrite) {
  if (!ctx_) return;
  const DisplayList before = hud(game_render());
  check(before, 640, "hud_4x3.png");
  DisplayList after = before;
  bkdc::widescreen::widen_display_list(after, true, 0);
  check(after, 854, "hud_16x9.png");
}

TEST_F(Pictures, PictureFrameBeforeAndAfterTheRewrite) {
  if (!ctx_) return;
  // The picture: a 1024 x 1024 linear ARGB4444 texture whose top-left 640 x 448 texels hold a
  // chequered picture with a border, a circle and a caption.
  constexpr uint32_t kPicture = 0x400000;
  std::vector<uint32_t> rgba(1024 * 1024, 0xFF000000);
  for (uint32_t y = 0; y < 448; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      const int dx = int(x) - 320, dy = int(y) - 224;
      uint32_t c = ((x / 40 + y / 40) & 1) ? 0xFF806040 : 0xFF405080;
      if (dx * dx + dy * dy < 150 * 150) c = 0xFF30A0E0;
      if (x < 6 || y < 6 || x >= 634 || y >= 442) c = 0xFFF0F0F0;
      rgba[y * 1024 + x] = c;
    }
  draw_text(rgba.data(), 1024, 1024, 1024, 200, 206, "PICTURE FRAME", TextStyle{0xFFFFFFFF, 0, 3});
  for (size_t i = 0; i < rgba.size(); ++i) {
    const uint32_t p = rgba[i];
    const uint16_t t = uint16_t((p >> 28) << 12 | ((p >> 4) & 15) << 8 | ((p >> 12) & 15) << 4 | ((p >> 20) & 15));
    vram[kPicture + 2 * i] = uint8_t(t);
    vram[kPicture + 2 * i + 1] = uint8_t(t >> 8);
  }
  DisplayList list;
  list.clear_geometry();
  Strip s;
  s.first = 0, s.count = 4, s.pcw = 0x82000008 | kTranslucent << 24, s.isp = 0x90000020, s.tsp = 0x2080247F;
  s.tcw = 1u << 26 | 2u << 27 | kPicture / 8;
  const float xs[4] = {0, 640, 0, 640}, ys[4] = {20, 20, 468, 468};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.x = xs[i], v.y = ys[i], v.z = 1, v.base = 0xFFFFFFFF;
    v.u = i & 1 ? 640 / 1024.0f : 0, v.v = i & 2 ? 448 / 1024.0f : 0;
    list.vertices.push_back(v);
  }
  list.strips[kTranslucent].push_back(s);
  check(list, 640, "frame_4x3.png");
  bkdc::widescreen::widen_display_list(list, false, 0);
  ASSERT_EQ(list.strips[kTranslucent].size(), 3u);
  check(list, 854, "frame_16x9.png");
}

// The Options pages over a front end of the game's kind: its footer marker and a panel.
TEST_F(Pictures, OptionsPages) {
  if (!ctx_) return;
  bkdc::controls::default_profile(bkdc::controls::active_profile);
  struct Page {
    int page, selected;
    uint32_t word;
    uint16_t id;
    const char* golden;
  } pages[] = {{1, 2, 0x8C211D20, 2016, "options_video.png"},
               {2, 9, 0x8C211F14, 2009, "options_bindings.png"},
               {4, 1, 0x8C2102D4, 3019, "options_quit.png"}};
  for (const Page& p : pages) {
    SCOPED_TRACE(p.golden);
    bkdc::OptionsState o;
    o.page = p.page, o.selected = p.selected;
    o.remembered = bkdc::MenuItemRef{0x8C300400, p.word, p.id};
    DisplayList list = game_render();
    flat(list, kTranslucent, 40, 70, 600, 420, 5, 0x60101030, 0x60101030, 0x84000000, 0x94900000);  // cleared
    flat(list, kTranslucent, 0, 422, 640, 470, 5, 0xFF202040, 0xFF202040, 0x84000000, 0x2C9024DB);  // footer
    bkdc::paint_options_for(list, o, o.remembered);
    check(list, 640, p.golden);
  }
}

}  // namespace
