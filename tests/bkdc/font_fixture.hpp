#pragma once
// A synthetic font atlas laid out as the game lays out its own: glyph and width maps in guest
// RAM, and game glyph polygons in a render.

#include "bkdc/menu_type.hpp"
#include "mem/bare_memory.hpp"
#include "render/display_list.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace font_fixture {

using namespace vorda::render;
using namespace bkdc::type;

inline constexpr uint32_t kTcwA = 0x0000ABCD, kTcwB = 0x0000BEEF;

// The characters and widths each test font holds, cell by cell from cell 0.
inline const std::pair<char, uint8_t> kCellsA[] = {{'0', 8}, {'1', 6}, {'A', 10}, {'B', 9}, {' ', 5}, {'?', 7},
                                            {'Y', 9}, {'X', 9}, {'L', 7},  {'T', 8}, {'S', 8}, {'R', 9}};
inline const std::pair<char, uint8_t> kCellsB[] = {{'0', 14}, {'1', 10}, {'A', 18}, {'B', 16}, {'?', 12}, {'C', 15}};

struct Guest {
  vorda::mem::BareMemory memory;
  Guest() {
    lay_out(font_a(), kCellsA, std::size(kCellsA));
    lay_out(font_b(), kCellsB, std::size(kCellsB));
  }
  template <size_t N>
  void lay_out(const FontAtlas& f, const std::pair<char, uint8_t> (&cells)[N], size_t) {
    for (size_t j = 0; j < N; ++j) {
      memory.write8(f.glyph_map_address + uint32_t(j), uint8_t(cells[j].first));
      memory.write8(f.width_map_address + uint32_t(j), cells[j].second);
    }
  }
};

inline void forget_fonts() {
  for (FontAtlas* f : {&font_a(), &font_b()}) {
    std::fill(std::begin(f->char_of_cell), std::end(f->char_of_cell), 0);
    std::fill(std::begin(f->cell_of_char), std::end(f->cell_of_char), 0);
    std::fill(std::begin(f->width_of_char), std::end(f->width_of_char), 0);
  }
}

// A game glyph: the quad of cell `cell` of font f, `extra` texels wider than the glyph.
inline void add_game_glyph(DisplayList& list, const FontAtlas& f, uint32_t cell, uint8_t width, uint32_t tcw, float x, float y,
                    float extra = 0) {
  const float s = float(f.texture_size);
  const float u0 = float((cell / f.rows) * f.cell_width), v0 = float((cell % f.rows) * f.cell_height);
  Strip strip;
  strip.first = uint32_t(list.vertices.size());
  strip.count = 4, strip.isp = 0x84000020, strip.tsp = f.font_tsp, strip.tcw = tcw, strip.pcw = 0x82840108;
  for (int corner = 0; corner < 4; ++corner) {
    Vertex v;
    v.x = x + (corner & 1) * 20, v.y = y + (corner >> 1) * 20, v.z = 4;
    v.u = (u0 + ((corner & 1) ? width + 1 + extra : 0)) / s;
    v.v = (v0 + ((corner >> 1) ? f.cell_height - 1 : 0)) / s;
    list.vertices.push_back(v);
  }
  list.strips[kTranslucent].push_back(strip);
}

inline DisplayList game_render(bool with_b = true) {
  DisplayList list;
  list.clear_geometry();
  add_game_glyph(list, font_a(), 2, 10, kTcwA, 50, 50);  // 'A'
  if (with_b) add_game_glyph(list, font_b(), 3, 16, kTcwB, 90, 50);  // 'B'
  return list;
}

}  // namespace font_fixture
