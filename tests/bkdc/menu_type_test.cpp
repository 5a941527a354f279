// Menu type on a synthetic font atlas laid out as the game lays out its own: glyph and width
// maps in guest RAM, glyph polygons in a render; and the menu drawing primitives and pad diagram.
#include "bkdc/controls_profile.hpp"
#include "bkdc/extensions.hpp"
#include "bkdc/menu_drawing.hpp"
#include "bkdc/menu_type.hpp"
#include "font_fixture.hpp"
#include "mem/bare_memory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace font_fixture;

using namespace vorda::render;
using namespace bkdc::type;

struct MenuType : testing::Test {
  Guest guest;
  void SetUp() override {
    forget_fonts();
    attach_memory(&guest.memory);
  }
  void TearDown() override { attach_memory(nullptr); }
};

// The game's two fonts as the one supported release lays them out, and attach leaving each with
// an empty template and its maps to be read again.
TEST(MenuTypeFonts, TheGamesTwoFonts) {
  const struct {
    const char* name;
    FontAtlas& (*font)();
    uint32_t texture_size, columns, rows, cell_width, cell_height, glyph_map, width_map, tsp;
  } fonts[] = {
      {"font A", font_a, 256, 14, 9, 17, 17, 0x8C20BBF4, 0x8C27A40C, 0x2C9024ED},
      {"font B", font_b, 512, 9, 21, 25, 24, 0x8C20BC7C, 0x8C27A48C, 0x949004F6},
  };
  vorda::mem::BareMemory memory;
  attach_memory(&memory);
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.name);
    const FontAtlas& a = f.font();
    EXPECT_EQ(a.texture_size, f.texture_size);
    EXPECT_EQ(a.columns, f.columns);
    EXPECT_EQ(a.rows, f.rows);
    EXPECT_EQ(a.cell_width, f.cell_width);
    EXPECT_EQ(a.cell_height, f.cell_height);
    EXPECT_EQ(a.glyph_map_address, f.glyph_map);
    EXPECT_EQ(a.width_map_address, f.width_map);
    EXPECT_EQ(a.font_tsp, f.tsp);
    EXPECT_FALSE(a.learned);
    const Strip& t = a.strip_template;
    EXPECT_EQ(std::vector<uint32_t>({t.first, t.count, t.pcw, t.isp, t.tsp, t.tcw, t.tsp1, t.tcw1, t.clip_mode}),
              std::vector<uint32_t>({0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0}));
    EXPECT_EQ(std::vector<uint32_t>({t.clip.x0, t.clip.y0, t.clip.x1, t.clip.y1}),
              std::vector<uint32_t>({0, 0, 1280, 480}));
  }
  attach_memory(nullptr);
}

TEST_F(MenuType, LearnsTheMapsAndTakesTemplatesFromTheRender) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  EXPECT_TRUE(fonts_ready());
  EXPECT_TRUE(font_a().learned);
  EXPECT_EQ(font_a().width_of_char['A'], 10);
  EXPECT_EQ(font_a().cell_of_char['B'], 3);
  EXPECT_EQ(font_a().char_of_cell[5], '?');
  EXPECT_EQ(font_b().width_of_char['C'], 15);
  EXPECT_EQ(font_a().strip_template.tcw, kTcwA);
  EXPECT_EQ(font_b().strip_template.tcw, kTcwB);
  EXPECT_EQ(glyph_at(list, list.strips[kTranslucent][0]), 'A');
  EXPECT_EQ(glyph_at(list, list.strips[kTranslucent][1]), 'B');

  // A later render without a font B glyph: B stays learned but has no template.
  DisplayList only_a = game_render(false);
  EXPECT_FALSE(learn_fonts(only_a));
  EXPECT_FALSE(fonts_ready());
  EXPECT_TRUE(font_b().learned);
  const size_t strips = only_a.strips[kTranslucent].size();
  draw_label(only_a, kStyleLarge, "AB", 10, 10, 20, 0xFFFFFFFF);
  draw_label(only_a, kStyleTitle, "AB", 10, 10, 20, 0xFFFFFFFF);
  EXPECT_EQ(only_a.strips[kTranslucent].size(), strips);
  draw_label(only_a, kStyleSmall, "AB", 10, 10, 18, 0xFFFFFFFF);
  EXPECT_EQ(only_a.strips[kTranslucent].size(), strips + 2);
}

TEST_F(MenuType, WhatIsNotAGameGlyph) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  struct Case {
    const char* name;
    float extra;
    uint32_t tcw;
    uint32_t isp;
    float z;
  } cases[] = {
      {"the glyph's own quad", 0, kTcwA, 0x84000020, 4},
      {"two texels wider", 2, kTcwA, 0x84000020, 4},
      {"another texture word", 0, 0x1111, 0x84000020, 4},
      {"another ISP word", 0, kTcwA, 0x84000008, 4},
      {"nearer than 1", 0, kTcwA, 0x84000020, 0.5f},
  };
  for (const Case& c : cases) {
    DisplayList probe = list;
    add_game_glyph(probe, font_a(), 2, 10, c.tcw, 0, 0, c.extra);
    Strip& s = probe.strips[kTranslucent].back();
    s.isp = c.isp;
    for (uint32_t i = 0; i < 4; ++i) probe.vertices[s.first + i].z = c.z;
    EXPECT_EQ(glyph_at(probe, s), c.extra == 0 && c.tcw == kTcwA && c.isp == 0x84000020 && c.z >= 1 ? 'A' : 0) << c.name;
  }
  // A strip whose vertices run past the list is never read.
  DisplayList broken = list;
  broken.strips[kTranslucent][0].first = uint32_t(broken.vertices.size() - 2);
  EXPECT_EQ(glyph_at(broken, broken.strips[kTranslucent][0]), 0);
}

TEST_F(MenuType, TablesThatDoNotLookLikeTheGamesAreNotLearned) {
  guest.memory.write8(font_a().glyph_map_address + 1, '2');
  DisplayList list = game_render();
  EXPECT_FALSE(learn_fonts(list));
  EXPECT_FALSE(font_a().learned);
  EXPECT_EQ(font_a().width_of_char['A'], 0);
  // Tried again with the next render once the game's table is in place.
  guest.memory.write8(font_a().glyph_map_address + 1, '1');
  EXPECT_TRUE(learn_fonts(list));

  attach_memory(nullptr);
  forget_fonts();
  EXPECT_FALSE(learn_fonts(list));
  EXPECT_FALSE(font_a().learned);
}

TEST_F(MenuType, TextGeometry) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  const size_t before = list.vertices.size();
  // Style 0 at size 18: g = 1, so the width is the sum of the glyph widths.
  EXPECT_FLOAT_EQ(draw_text(&list, kStyleSmall, "AB", 100, 200, 18, 0xFF112233), 19);
  ASSERT_EQ(list.vertices.size(), before + 8);
  const Vertex* a = &list.vertices[before];
  EXPECT_FLOAT_EQ(a[0].x, 100);
  EXPECT_FLOAT_EQ(a[1].x, 111);
  EXPECT_FLOAT_EQ(a[2].y, 218);
  EXPECT_FLOAT_EQ(a[0].u, 0);
  EXPECT_FLOAT_EQ(a[1].u, 11 / 256.0f);
  EXPECT_FLOAT_EQ(a[0].v, 34 / 256.0f);
  EXPECT_FLOAT_EQ(a[3].v, 50 / 256.0f);
  EXPECT_EQ(a[0].z, 256);
  EXPECT_EQ(a[3].base, 0xFF112233u);
  EXPECT_EQ(a[3].offset, 0u);
  const Vertex* b = &list.vertices[before + 4];
  EXPECT_FLOAT_EQ(b[0].x, 110);  // the pen moved by A's width
  EXPECT_FLOAT_EQ(b[0].u, 0);  // cell 3 lies in column 0
  EXPECT_FLOAT_EQ(b[0].v, 51 / 256.0f);
  const Strip& last = list.strips[kTranslucent].back();
  EXPECT_EQ(last.tcw, kTcwA);
  EXPECT_EQ(last.first, before + 4);
  EXPECT_GE(list.depth.max, 256.0f);

  // Style 2: capitals, and the extra advance counts once between two letters.
  EXPECT_FLOAT_EQ(text_width(kStyleTitle, "ab", 25), (18 + 16) * (25 / 25.0f) + 0.42f * 25);
  EXPECT_FLOAT_EQ(text_width(kStyleSmall, "", 18), 0);
  // Font B's scale: g = size / (24 + 1).
  EXPECT_FLOAT_EQ(text_width(kStyleLarge, "A", 50), 36);
}

TEST_F(MenuType, SpacesAndUnknownCharacters) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  const size_t strips = list.strips[kTranslucent].size();
  // A known space advances and adds no quad; 'Q' has no glyph and draws '?'.
  EXPECT_FLOAT_EQ(draw_text(&list, kStyleSmall, "A Q", 0, 0, 18, 0xFFFFFFFF), 10 + 5 + 7);
  EXPECT_EQ(list.strips[kTranslucent].size(), strips + 2);
  EXPECT_FLOAT_EQ(list.vertices.back().u, 8 / 256.0f);  // the right edge of '?' in cell 5 (column 0): 7 + 1 texels
  // In font B the space has no glyph, so it draws '?'.
  const size_t b_strips = list.strips[kTranslucent].size();
  EXPECT_FLOAT_EQ(draw_text(&list, kStyleLarge, " ", 0, 0, 25, 0xFFFFFFFF), 12);
  EXPECT_EQ(list.strips[kTranslucent].size(), b_strips + 1);
}

TEST_F(MenuType, TitleLabelsHaveAShadow) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  const size_t before = list.vertices.size();
  draw_label(list, kStyleTitle, "ab", 100, 50, 25, 0xFFFFFFFF);
  ASSERT_EQ(list.vertices.size(), before + 16);
  const Vertex* shadow = &list.vertices[before];
  const Vertex* text = &list.vertices[before + 8];
  EXPECT_FLOAT_EQ(shadow[0].x, 100 + 0.19f * 25);
  EXPECT_FLOAT_EQ(shadow[0].y, 50 + 0.16f * 25);
  EXPECT_EQ(shadow[0].base, 0xB3000000u);
  EXPECT_FLOAT_EQ(text[0].x, 100);
  EXPECT_EQ(text[0].base, 0xFFFFFFFFu);
  EXPECT_EQ(text[0].u, shadow[0].u);  // 'A', drawn in capitals
  EXPECT_FLOAT_EQ(text[4].x, 100 + 18 + 0.42f * 25);
  const size_t count = list.vertices.size();
  draw_label(list, kStyleSmall, "A", 0, 0, 0, 0xFFFFFFFF);
  draw_label(list, kStyleSmall, "A", 0, 0, -3, 0xFFFFFFFF);
  EXPECT_EQ(list.vertices.size(), count);
}

TEST_F(MenuType, RetagsGameGlyphsForTheEnlargedFonts) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  add_game_glyph(list, font_a(), 2, 10, kTcwA, 0, 0, 3);  // not a glyph: unchanged
  // A 512-pixel band of one twelfth of font B's texture.
  Strip band;
  band.first = uint32_t(list.vertices.size());
  band.count = 4, band.isp = 0x84000020, band.tsp = font_b().font_tsp;
  for (int corner = 0; corner < 4; ++corner) {
    Vertex v;
    v.x = 64 + (corner & 1) * 512.0f, v.y = 100 + (corner >> 1) * 40.0f, v.z = 2;
    v.u = (corner & 1) ? 1.0f : 0.0f, v.v = (corner >> 1) ? 1 / 12.0f : 0.0f;
    list.vertices.push_back(v);
  }
  list.strips[kTranslucent].push_back(band);
  retag_glyphs(list);
  const auto& strips = list.strips[kTranslucent];
  EXPECT_EQ(strips[0].tsp, 0x949024EDu);
  EXPECT_EQ(strips[1].tsp, 0x949024F6u);
  EXPECT_EQ(strips[2].tsp, font_a().font_tsp);
  EXPECT_EQ(strips[3].tsp, font_b().font_tsp | 0x2000);
}

TEST(ExtensionRegistry, GameExtensionsTakeTheirSlotsInAnyOrder) {
  struct Named : vorda::host::Extension {
    const char* n;
    explicit Named(const char* name) : n(name) {}
    const char* name() const override { return n; }
  };
  static Named practice("practice"), options("options"), controls("controls"), widescreen("widescreen");
  auto& registry = vorda::host::extensions();
  const std::vector<vorda::host::Extension*> saved = registry;
  registry.clear();
  static Named shell_own("shell");
  registry.push_back(&shell_own);
  bkdc::register_extension(&widescreen, bkdc::ExtensionSlot::widescreen);
  bkdc::register_extension(&options, bkdc::ExtensionSlot::options);
  bkdc::register_fonts();
  bkdc::register_extension(&controls, bkdc::ExtensionSlot::controls);
  bkdc::register_extension(&practice, bkdc::ExtensionSlot::practice_unlock);
  bkdc::register_extension(&options, bkdc::ExtensionSlot::options);  // twice: once in the registry
  std::vector<std::string> names;
  for (auto* e : registry) names.push_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "practice", "options", "BK menu type", "controls", "widescreen"}));
  registry = saved;
}

// The pad diagram: shapes, then the labels of the current bindings.
struct PadDiagram : MenuType {
  // The text of every label drawn with font A's template, by side and row.
  // Columns: 0 the left labels, 1 the face-button letters, 2 the right labels.
  std::map<std::pair<int, int>, std::string> labels(const DisplayList& list, size_t first_strip) {
    std::map<std::pair<int, int>, std::string> rows;
    const FontAtlas& f = font_a();
    const auto& strips = list.strips[kTranslucent];
    for (size_t i = first_strip; i < strips.size(); ++i) {
      if (strips[i].tcw != kTcwA) continue;
      const Vertex& p0 = list.vertices[strips[i].first];
      const uint32_t cu = uint32_t(p0.u * 256 + 0.5f), cv = uint32_t(p0.v * 256 + 0.5f);
      const char c = char(f.char_of_cell[(cv / 17) + (cu / 17) * 9]);
      rows[std::pair(p0.x < 320 ? 0 : p0.x < 455 ? 1 : 2, int(p0.y))] += c;
    }
    return rows;
  }
};

TEST_F(PadDiagram, ShapesInOrderInFrontOfEachOther) {
  DisplayList list;
  list.clear_geometry();
  draw_pad_diagram(list);  // no template: shapes only
  const auto& strips = list.strips[kTranslucent];
  ASSERT_EQ(strips.size(), 44u);
  EXPECT_EQ(list.stats.strips_closed, 44u);
  EXPECT_EQ(strips[0].count, 34u);  // the left shoulder disc
  EXPECT_EQ(strips[1].count, 4u);
  EXPECT_EQ(strips[0].pcw, 0x828C0112u);
  EXPECT_EQ(strips[0].isp, 0x84000000u);
  EXPECT_EQ(strips[0].tsp, 0x94900000u);
  EXPECT_EQ(strips[0].tsp1, 0xFFFFFFFFu);
  float z = 3.0f;
  for (const Strip& s : strips) {
    z += 0.01f;
    EXPECT_FLOAT_EQ(list.vertices[s.first].z, z);
  }
  EXPECT_FLOAT_EQ(list.depth.max, z);
  // The first disc: centre (235, 111), radius 22, left-most slice first, top then bottom colour.
  const Vertex* d = &list.vertices[strips[0].first];
  EXPECT_FLOAT_EQ(d[0].x, 213);
  EXPECT_FLOAT_EQ(d[0].y, 111);
  EXPECT_EQ(d[0].base, 0xFFB1B6CDu);
  EXPECT_EQ(d[1].base, 0xFF303449u);
  EXPECT_NEAR(d[16].x, 235, 1e-4);
  EXPECT_NEAR(d[16].y, 89, 1e-4);
  EXPECT_NEAR(d[17].y, 133, 1e-4);
  EXPECT_FLOAT_EQ(d[32].x, 235 + 22 * -std::cos(16 * 0.19634955f));
}

TEST_F(PadDiagram, LabelsNameTheBoundActions) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  // The names are drawn with characters the test font lacks, so they come out as '?': compare lengths
  // and the characters the font has.
  bkdc::controls::default_profile(bkdc::controls::active_profile);
  const size_t first = list.strips[kTranslucent].size();
  draw_pad_diagram(list);
  auto rows = labels(list, first);
  auto text = [](const std::string& s) {
    std::string out;
    for (char c : s) out += std::strchr("01AB ?YXLTSR", c) ? c : '?';
    std::string squeezed;
    for (char c : out)
      if (c != ' ') squeezed += c;
    return squeezed;
  };
  // Left column: names and tags share a row; the name comes first.
  EXPECT_EQ(rows[std::pair(0, 86)], text("Alt Fire") + "LT");
  EXPECT_EQ(rows[std::pair(0, 115)], text("Prev Weapon") + "LB");
  EXPECT_EQ(rows[std::pair(0, 144)], text("Move") + "LS");
  EXPECT_EQ(rows[std::pair(0, 173)], text("Pause") + text("Start"));
  EXPECT_EQ(rows[std::pair(0, 202)], text("Aim") + "RS");
  EXPECT_EQ(rows[std::pair(2, 86)], text("Primary Fire") + "RT");
  EXPECT_EQ(rows[std::pair(2, 115)], text("Next Weapon") + "RB");
  EXPECT_EQ(rows[std::pair(2, 144)], text("Scores") + "Y");
  EXPECT_EQ(rows[std::pair(2, 173)], text("Target Lock") + "X");
  EXPECT_EQ(rows[std::pair(2, 202)], text("Crouch") + "B");
  EXPECT_EQ(rows[std::pair(2, 231)], text("Jump") + "A");
  EXPECT_EQ(rows[std::pair(1, 121)], "Y");  // the face-button letters
  EXPECT_EQ(rows[std::pair(1, 144)], "BX");
  EXPECT_EQ(rows[std::pair(1, 167)], "A");

  // The sticks swap, and a code bound to nothing shows "-".
  bkdc::controls::active_profile.move_stick_right = true;
  bkdc::controls::active_profile.pad[2] = 14;  // Prev Weapon off the left shoulder
  DisplayList again = game_render();
  ASSERT_TRUE(learn_fonts(again));
  const size_t from = again.strips[kTranslucent].size();
  draw_pad_diagram(again);
  rows = labels(again, from);
  EXPECT_EQ(rows[std::pair(0, 144)], text("Aim") + "LS");
  EXPECT_EQ(rows[std::pair(0, 202)], text("Move") + "RS");
  EXPECT_EQ(rows[std::pair(0, 115)], "?LB");
  bkdc::controls::default_profile(bkdc::controls::active_profile);
}

TEST_F(PadDiagram, NamesEndAtTheColumnEdge) {
  DisplayList list = game_render();
  ASSERT_TRUE(learn_fonts(list));
  bkdc::controls::default_profile(bkdc::controls::active_profile);
  const size_t first = list.vertices.size();
  draw_pad_diagram(list);
  // The right edge of the left column's names is x 155; right-column names start at 485.
  float left_end = 0, right_start = 1000;
  for (size_t i = first; i < list.vertices.size(); ++i) {
    const Vertex& v = list.vertices[i];
    if (v.z != 256) continue;
    if (v.y == 86 && v.x < 160) left_end = std::max(left_end, v.x);
    if (v.y == 86 && v.x > 480) right_start = std::min(right_start, v.x);
  }
  // The last quad reaches one texel (g = 17 / 18 pixels) past the end of its glyph.
  EXPECT_NEAR(left_end, 155 + 17 / 18.0f, 1e-3);
  EXPECT_FLOAT_EQ(right_start, 485);
}

}  // namespace
