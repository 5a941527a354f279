// Options painting on renders shaped like the game's front end: relabelled screens, cleared
// screens with an open page, key hints, and the page layouts.
#include "bkdc/controls_state.hpp"
#include "bkdc/options.hpp"
#include "bkdc/options_paint.hpp"
#include "font_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace font_fixture;
using bkdc::MenuItemRef;
using bkdc::OptionsState;

constexpr uint32_t kQuit = 0x8C2102D4, kKeyboardVideo = 0x8C211D20, kController = 0x8C211F14;
constexpr uint32_t kGold = 0xFFFFBF52, kLight = 0xFFE6E6E8;

// A flat quad of the game's front end.
void quad(DisplayList& list, float x, float y, uint32_t tsp, float z = 5, uint32_t count = 4, uint32_t base = 0xFFFFFFFF) {
  Strip s;
  s.first = uint32_t(list.vertices.size());
  s.count = count, s.tsp = tsp, s.isp = 0x84000000;
  for (uint32_t i = 0; i < count; ++i) {
    Vertex v;
    v.x = x + (i & 1) * 10, v.y = y + (i >> 1) * 10, v.z = z, v.base = base;
    list.vertices.push_back(v);
  }
  list.strips[kTranslucent].push_back(s);
}

struct Paint : testing::Test {
  Guest guest;
  OptionsState o;
  void SetUp() override {
    forget_fonts();
    attach_memory(&guest.memory);
    bkdc::controls::game_state() = {};
    bkdc::launch_settings = {};
  }
  void TearDown() override {
    attach_memory(nullptr);
    bkdc::controls::game_state() = {};
  }
  // A front-end render: both fonts' glyphs, the footer marker at `footer` and a few more quads.
  DisplayList front_end(float footer = 422) {
    DisplayList list = game_render();
    quad(list, 0, footer, 0x2C9024DB);
    return list;
  }
  void paint(DisplayList& list, uint32_t word, uint16_t id, uint32_t item = 0x8C300400) {
    bkdc::paint_options_for(list, o, MenuItemRef{item, word, id});
  }
  // New text quads (z 256) by font and y: their count, first x and colour.
  struct Text {
    int quads = 0;
    float x0 = 1e9f, x1 = -1e9f;
    uint32_t color = 0;
  };
  // Texts are told apart by font, y and the half of the screen they start in ('B' and 'b').
  std::map<std::pair<char, int>, Text> texts(const DisplayList& list) {
    std::map<std::pair<char, int>, Text> out;
    for (const Strip& s : list.strips[kTranslucent]) {
      const Vertex& v = list.vertices[s.first];
      if (v.z != 256) continue;
      const bool right = v.x >= 320 && v.y == 390;
      Text& t = out[std::pair(s.tcw == kTcwA ? 'A' : right ? 'b' : 'B', int(v.y))];
      ++t.quads;
      t.x0 = std::min(t.x0, v.x);
      t.x1 = std::max(t.x1, list.vertices[s.first + 3].x);
      t.color = v.base;
    }
    return out;
  }
  // Strips of the game's (not the painter's text, which lies at z 256) with the TSP word.
  int count_tsp(const DisplayList& list, uint32_t tsp) {
    int n = 0;
    for (const Strip& s : list.strips[kTranslucent]) n += s.tsp == tsp && list.vertices[s.first].z != 256;
    return n;
  }
};

TEST_F(Paint, ARenderWithoutTranslucentStripsIsLeftAlone) {
  DisplayList list;
  list.clear_geometry();
  quad(list, 0, 0, 0x12345678);
  list.strips[kOpaque] = list.strips[kTranslucent];
  list.strips[kTranslucent].clear();
  const size_t vertices = list.vertices.size();
  paint(list, kQuit, 3019);
  EXPECT_EQ(list.vertices.size(), vertices);
  EXPECT_TRUE(list.strips[kTranslucent].empty());
}

TEST_F(Paint, QuitScreenRelabelled) {
  DisplayList list = front_end();
  add_game_glyph(list, font_a(), 2, 10, kTcwA, 300, 271);  // the game's label
  list.vertices[list.strips[kTranslucent].back().first].base = 0xFF123456;
  quad(list, 455, 432, 0x949004C9);  // a footer icon, y >= 419
  quad(list, 100, 300, 0x11111111);  // anything else stays
  paint(list, kQuit, 3019);
  auto t = texts(list);
  EXPECT_EQ(t[std::pair('B', 271)].color, 0xFF123456u) << "Quit Game in the removed label's colour";
  EXPECT_EQ(t[std::pair('B', 271)].quads, 9);  // "Quit Game": the space of font B has no glyph
  EXPECT_GT(t[std::pair('A', 430)].quads, 0) << "help line and prompts";
  EXPECT_EQ(count_tsp(list, 0x949004C9), 0);
  EXPECT_EQ(count_tsp(list, 0x2C9024DB), 1) << "the footer marker stays";
  EXPECT_EQ(count_tsp(list, 0x11111111), 1);
}

TEST_F(Paint, QuitScreenWithTheFooterElsewhere) {
  DisplayList list = front_end(430);
  add_game_glyph(list, font_a(), 2, 10, kTcwA, 300, 271);
  quad(list, 200, 425, 0x22222222);  // y >= 419: removed for item 3019 although the marker is not at 422
  paint(list, kQuit, 3019);
  auto t = texts(list);
  EXPECT_EQ(t.count(std::pair('B', 271)), 1u);
  EXPECT_EQ(t.count(std::pair('A', 430)), 0u) << "no help line or prompts";
  EXPECT_EQ(count_tsp(list, 0x22222222), 0);
  EXPECT_EQ(count_tsp(list, 0x2C9024DB), 1);
}

TEST_F(Paint, KeyboardAndVideoScreenWithAnotherItem) {
  DisplayList list = front_end();
  quad(list, 460, 425, 0x33333333);  // footer, x >= 450: goes
  quad(list, 100, 425, 0x44444444);  // footer, x < 450: stays (no help here)
  add_game_glyph(list, font_b(), 2, 18, kTcwB, 300, 240);  // the game's entry: goes
  paint(list, kKeyboardVideo, 2020);
  auto t = texts(list);
  EXPECT_EQ(t[std::pair('B', 240)].color, kLight);
  EXPECT_EQ(t[std::pair('B', 275)].color, kLight);
  EXPECT_EQ(count_tsp(list, 0x33333333), 0);
  EXPECT_EQ(count_tsp(list, 0x44444444), 1);
  // Prompts but no help line: the left-most text at y 430 is the confirm key near x 442.
  EXPECT_GT(t[std::pair('A', 430)].x0, 400);

  DisplayList focused = front_end();
  paint(focused, kKeyboardVideo, 2013);
  auto f = texts(focused);
  EXPECT_EQ(f[std::pair('B', 240)].color, kGold);
  EXPECT_EQ(f[std::pair('B', 275)].color, kLight);
  EXPECT_FLOAT_EQ(f[std::pair('A', 430)].x0, 12) << "the help line starts at x 12";
}

TEST_F(Paint, AnOpenPageClearsTheFrontEnd) {
  o.page = 1, o.remembered = MenuItemRef{0x8C300400, kKeyboardVideo, 2016};
  DisplayList list = front_end();
  quad(list, 100, 100, 0x51, 5, 6);   // not 4 vertices: stays
  quad(list, 100, 100, 0x52, 0.5f);  // z below 1: stays
  quad(list, 100, 100, 0x53, 150);   // z above 100: stays
  quad(list, 100, 100, 0x54, 50);    // goes
  quad(list, 100, 50, 0x55, 50);     // goes (page 1 keeps nothing above 74)
  paint(list, kKeyboardVideo, 2016);
  EXPECT_EQ(count_tsp(list, 0x51) + count_tsp(list, 0x52) + count_tsp(list, 0x53), 3);
  EXPECT_EQ(count_tsp(list, 0x54) + count_tsp(list, 0x55), 0);
  EXPECT_EQ(count_tsp(list, 0x2C9024DB), 1);
  EXPECT_EQ(count_tsp(list, font_a().font_tsp) + count_tsp(list, 0x949024ED), 0) << "the game's own glyphs went";
  auto t = texts(list);
  EXPECT_EQ(t.count(std::pair('B', 31)), 1u) << "the title";
  for (int k = 0; k < 8; ++k) EXPECT_EQ(t.count(std::pair('B', 98 + 33 * k)), 1u) << k;
  EXPECT_EQ(t[std::pair('B', 98)].color, kGold);
  EXPECT_EQ(t[std::pair('A', 98)].quads, 2) << "the arrows of the selected row";
  EXPECT_EQ(count_tsp(list, 0x94900000), 3) << "the selection bar";

  o.page = 4, o.selected = 1;
  DisplayList quit = front_end();
  quad(quit, 100, 50, 0x55, 50);  // page 4 keeps what lies above 74
  paint(quit, kQuit, 3019, 0x8C300400);
  EXPECT_EQ(count_tsp(quit, 0x55), 1);
  auto q = texts(quit);
  EXPECT_EQ(q[std::pair('B', 191)].color, kLight);
  EXPECT_EQ(q[std::pair('B', 248)].color, kGold) << "Yes is drawn last";
}

TEST_F(Paint, ScrollWindowsCountersAndButtons) {
  o.remembered = MenuItemRef{0x8C300400, kController, 2009};
  struct Case {
    int page, scroll, selected;
    int first_row, shown;
  } cases[] = {{2, 6, 10, 6, 9}, {3, 6, 10, 6, 10}, {3, 0, 16, 0, 10}};
  for (const Case& c : cases) {
    o.page = c.page, o.scroll = c.scroll, o.selected = c.selected;
    DisplayList list = front_end();
    paint(list, c.page == 2 ? kController : kKeyboardVideo, c.page == 2 ? 2009 : 2013);
    auto t = texts(list);
    int rows = 0;
    for (int k = 0; k < 10; ++k) rows += t.count(std::pair('B', 84 + 28 * k)) ? 1 : 0;
    EXPECT_EQ(rows, c.shown) << c.page << " " << c.scroll;
    const int n = bkdc::options_setting_rows(c.page);
    const bool on_save = c.selected == n;
    EXPECT_EQ(count_tsp(list, 0x94900000), on_save ? 0 : 3);
    EXPECT_EQ(t[std::pair('B', 390)].color, on_save ? kGold : kLight) << "Accept";
    EXPECT_EQ(t[std::pair('b', 390)].color, kLight) << "Cancel";
    // The counter: "N / M" of the dim colour.
    EXPECT_EQ(t[std::pair('A', 365)].color, 0xFFB8BACAu);
  }
}

TEST_F(Paint, KeyHintsOnOtherMenus) {
  DisplayList list = front_end(400 + 22);
  quad(list, 455, 432, 0x949004C9);
  quad(list, 555, 432, 0x949004C9);
  quad(list, 300, 432, 0x949004C9);  // not at a prompt's x: stays
  paint(list, 0x8C999990, 7);
  EXPECT_EQ(count_tsp(list, 0x949004C9), 1);
  auto t = texts(list);
  ASSERT_EQ(t.count(std::pair('A', 430)), 1u);
  EXPECT_NEAR(t[std::pair('A', 430)].x1, 570, 1.5) << "Esc ends at the back icon's x + 15";

  // With a gamepad in use the icons stay.
  bkdc::controls::game_state().gamepad_device = 1;
  DisplayList pad = front_end();
  quad(pad, 455, 432, 0x949004C9);
  paint(pad, 0x8C999990, 7);
  EXPECT_EQ(count_tsp(pad, 0x949004C9), 1);
}

TEST_F(Paint, FittedTextShrinksToFillItsWidth) {
  o.page = 1, o.remembered = MenuItemRef{0x8C300400, kKeyboardVideo, 2016};
  DisplayList list = front_end();
  ASSERT_TRUE(learn_fonts(list));
  font_b().width_of_char['?'] = 24;  // "1920 x 1080" at size 23 is now wider than its 184
  ASSERT_GT(text_width(kStyleLarge, "1920 x 1080", 23), 184);
  paint(list, kKeyboardVideo, 2016);
  float first_x = 1e9f, last_x = 0;
  for (const Strip& s : list.strips[kTranslucent]) {
    const Vertex& v = list.vertices[s.first];
    if (v.z == 256 && v.y == 98 && v.x > 330 && v.x < 530 && s.tcw == kTcwB) {
      first_x = std::min(first_x, v.x);
      last_x = std::max(last_x, v.x);
    }
  }
  EXPECT_FLOAT_EQ(first_x, 428 - 92) << "starts at the box's left limit";
  font_b().width_of_char['?'] = 12;
}

}  // namespace
