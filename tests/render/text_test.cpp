// On-screen text: fill clipping and blending, glyph placement, box geometry, and a reviewed
// picture of every glyph.
#include "render/png.hpp"
#include "render/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vorda::render::draw_text;
using vorda::render::fill_rect;
using vorda::render::TextStyle;

struct Canvas {
  uint32_t width, height;
  std::vector<uint32_t> px;
  Canvas(uint32_t w, uint32_t h, uint32_t fill = 0xFF000000) : width(w), height(h), px(size_t(w) * h, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * width + x]; }
  int count(uint32_t value) const {
    int n = 0;
    for (uint32_t p : px) n += p == value;
    return n;
  }
  // Bounding box of the pixels that differ from `background`: x0, y0, x1, y1 (ends excluded).
  std::array<int, 4> bounds(uint32_t background) const {
    std::array<int, 4> b{int(width), int(height), -1, -1};
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (at(x, y) != background) {
          b[0] = std::min(b[0], int(x)), b[1] = std::min(b[1], int(y));
          b[2] = std::max(b[2], int(x) + 1), b[3] = std::max(b[3], int(y) + 1);
        }
    return b;
  }
};

TEST(FillRect, ClipsToTheImage) {
  struct Case {
    int x, y, w, h;
    int filled;
  } cases[] = {
      {2, 3, 4, 5, 20},      // inside
      {-3, -2, 5, 4, 4},     // top-left corner: columns 0-1, rows 0-1
      {14, 6, 10, 10, 4},    // bottom-right corner: columns 14-15, rows 6-7
      {-40, 0, 10, 8, 0},    // wholly left
      {0, 8, 16, 3, 0},      // wholly below
      {0, 0, 0, 5, 0},       // empty width
      {0, 0, 5, -1, 0},      // negative height
      {-100, -100, 1000, 1000, 16 * 8},
  };
  for (const Case& c : cases) {
    Canvas canvas(16, 8);
    fill_rect(canvas.px.data(), canvas.width, canvas.width, canvas.height, c.x, c.y, c.w, c.h, 0xFF00FF00);
    EXPECT_EQ(canvas.count(0xFF00FF00), c.filled) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  fill_rect(nullptr, 16, 16, 8, 0, 0, 4, 4, 0xFFFFFFFF);  // no pixels: nothing to do, no crash
}

TEST(FillRect, RespectsTheStride) {
  std::vector<uint32_t> px(10 * 4, 0x11111111);  // 8-pixel image in 10-pixel rows
  fill_rect(px.data(), 10, 8, 4, 0, 0, 100, 100, 0xFF222222);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(px[y * 10 + x], x < 8 ? 0xFF222222u : 0x11111111u) << x << "," << y;
}

TEST(FillRect, BlendsEachChannelAndLeavesItOpaque) {
  struct Case {
    uint32_t dst, color, expect;
  } cases[] = {
      {0x00123456, 0x00FFFFFF, 0x00123456},  // alpha 0: unchanged, even its alpha byte
      {0x00123456, 0xFFABCDEF, 0xFFABCDEF},  // alpha 255: stored as given
      {0xFFFFFFFF, 0x80000000, 0xFF7F7F7F},  // (0*128 + 255*127 + 127) / 255 = 127
      {0xFF000000, 0x80FFFFFF, 0xFF808080},  // (255*128 + 127) / 255 = 128
      {0x00102030, 0x01FFFFFF, 0xFF112131},  // (255 + 254*d + 127) / 255 for d = 16, 32, 48
      {0x40C08040, 0xFE000000, 0xFF010100},  // (d + 127) / 255: 192 and 128 give 1, 64 gives 0
  };
  for (const Case& c : cases) {
    uint32_t px = c.dst;
    fill_rect(&px, 1, 1, 1, 0, 0, 1, 1, c.color);
    EXPECT_EQ(px, c.expect) << std::hex << c.dst << " under " << c.color;
  }
}

TEST(DrawText, PlacesDotsCellsAndTheBox) {
  // Scale 2, three letters: 36 pixels of cells, a box 38 x 18 from two pixels up and left.
  Canvas canvas(64, 32);
  draw_text(canvas.px.data(), canvas.width, canvas.width, canvas.height, 10, 6, "III",
            TextStyle{0xFFFFFFFF, 0xFF0000FF, 2});
  EXPECT_EQ(canvas.bounds(0xFF000000), (std::array<int, 4>{8, 4, 8 + 38, 4 + 18}));
  EXPECT_EQ(canvas.count(0xFF0000FF) + canvas.count(0xFFFFFFFF), 38 * 18);
  // 'I' has 3 + 1 + 1 + 1 + 1 + 1 + 3 = 11 dots, each a 2 x 2 square.
  EXPECT_EQ(canvas.count(0xFFFFFFFF), 3 * 11 * 4);
  // The middle column of each 'I' (dot column 2) lies at x + 4 + 12 k.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(canvas.at(10 + 12 * k + 4, 6 + 2 * 3), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.at(10 + 12 * k + 2, 6 + 2 * 3), 0xFF0000FFu);
  }
  EXPECT_EQ(vorda::render::text_width("III", 2), 36u);
  EXPECT_EQ(vorda::render::text_height(2), 16u);
  EXPECT_EQ(vorda::render::text_width("", 2), 0u);
}

TEST(DrawText, LowerCaseUnknownCharactersAndNothingToDraw) {
  auto render = [](std::string_view text, uint32_t scale = 1) {
    Canvas canvas(80, 12);
    draw_text(canvas.px.data(), canvas.width, canvas.width, canvas.height, 1, 1, text,
              TextStyle{0xFFFFFFFF, 0, scale});
    return canvas.px;
  };
  EXPECT_EQ(render("fps: 59.9"), render("FPS: 59.9"));
  // '#' is not in the font: its cell stays empty and the next glyph moves on by six.
  EXPECT_EQ(render("A#B"), render("A B"));
  EXPECT_NE(render("A#B"), render("AB"));
  const std::vector<uint32_t> blank(80 * 12, 0xFF000000);
  EXPECT_EQ(render(""), blank);
  EXPECT_EQ(render("A", 0), blank);
  draw_text(nullptr, 80, 80, 12, 0, 0, "A", TextStyle{});
}

TEST(DrawText, HalfAlphaDotsOverAWhiteBoxAreOpaqueGrey) {
  Canvas canvas(32, 16, 0x00000000);
  draw_text(canvas.px.data(), canvas.width, canvas.width, canvas.height, 2, 2, "-",
            TextStyle{0x80000000, 0xFFFFFFFF, 1});
  // Row 3 of '-' is all five dots.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(canvas.at(2 + c, 2 + 3), 0xFF7F7F7Fu);
  EXPECT_EQ(canvas.at(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(canvas.count(0xFF7F7F7F), 5);
}

TEST(DrawText, TextPartlyOffTheImageIsClipped) {
  Canvas canvas(20, 10);
  draw_text(canvas.px.data(), canvas.width, canvas.width, canvas.height, -4, -3, "HELLO WORLD",
            TextStyle{0xFFFFFFFF, 0xC0202020, 3});
  draw_text(canvas.px.data(), canvas.width, canvas.width, canvas.height, 1 << 30, 5, "X",
            TextStyle{0xFFFFFFFF, 0xFF202020, 1u << 20});
  EXPECT_GT(canvas.count(0xFFFFFFFF), 0);
}

// Every glyph at scale 3 on a translucent box over a gradient; the golden was looked at.
TEST(DrawText, EveryGlyphMatchesTheReviewedPicture) {
  const std::string lines[] = {" !%()+,-./0123456789:<=>", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
  Canvas canvas(6 * 3 * 26 + 12, 2 * 9 * 3 + 12);
  for (uint32_t y = 0; y < canvas.height; ++y)
    for (uint32_t x = 0; x < canvas.width; ++x)
      canvas.px[y * canvas.width + x] = 0xFF000000u | (x * 255 / canvas.width) << 16 | (y * 4) << 8;
  for (int i = 0; i < 2; ++i)
    draw_text(canvas.px.data(), canvas.width, canvas.width, canvas.height, 6, 6 + i * 27, lines[i],
              TextStyle{0xFFFFFFFF, 0xA0000000, 3});

  const std::filesystem::path out = std::filesystem::path(::testing::TempDir()) / "text_glyphs.png";
  ASSERT_TRUE(vorda::png::write_file(out, reinterpret_cast<const uint8_t*>(canvas.px.data()), canvas.width,
                                     canvas.height));
  vorda::png::Image golden;
  std::string error;
  ASSERT_TRUE(vorda::png::read_file(VORDA_TEXT_GOLDEN, golden, &error)) << error;
  ASSERT_EQ(golden.width, canvas.width);
  ASSERT_EQ(golden.height, canvas.height);
  EXPECT_TRUE(golden.pixels == canvas.px) << "differs from the golden; the new picture is " << out;
}

}  // namespace
