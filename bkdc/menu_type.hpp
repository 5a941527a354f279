#pragma once
// The game's two menu fonts, learned from the running game: its glyph polygons are recognised
// in a render, the glyph and width maps are read once from guest RAM, and one glyph strip per
// font serves as the template for new text drawn on the game's own font texture.

#include "render/display_list.hpp"

#include <cstdint>
#include <string_view>

namespace vorda {
class Memory;
}

namespace bkdc::type {

struct FontAtlas {
  uint32_t texture_size;
  uint32_t columns;
  uint32_t rows;
  uint32_t cell_width;
  uint32_t cell_height;
  uint32_t glyph_map_address;
  uint32_t width_map_address;
  uint32_t font_tsp;
  vorda::render::Strip strip_template;
  uint8_t char_of_cell[256];
  uint8_t cell_of_char[256];
  uint8_t width_of_char[256];
  bool learned;
};

// Text styles: 0 font A; 1 font B; 2 font B in capitals, spaced wider, with a shadow as a label.
constexpr int kStyleSmall = 0, kStyleLarge = 1, kStyleTitle = 2;

bool learn_fonts(vorda::render::DisplayList& list);
bool fonts_ready();
uint8_t glyph_at(const vorda::render::DisplayList& list, const vorda::render::Strip& strip);
float draw_text(vorda::render::DisplayList* list, int style, std::string_view text, float x, float y, float size,
                uint32_t color);
float text_width(int style, std::string_view text, float size);
void draw_label(vorda::render::DisplayList& list, int style, std::string_view text, float x, float y, float size,
                uint32_t color);
void retag_glyphs(vorda::render::DisplayList& list);

// The Fonts extension's state, for the shell's attach and stop and for tests.
void attach_memory(vorda::Memory* memory);
FontAtlas& font_a();
FontAtlas& font_b();

}  // namespace bkdc::type
