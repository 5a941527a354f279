#pragma once
// On-screen text for CPU-side RGBA images: an alpha-blended rectangle fill and a 5 x 7 dot font
// of 50 glyphs scaled by an integer factor, optionally over a translucent box.
//
// A colour's top byte is alpha; the three lower bytes are channels in the image's own byte order
// and are treated alike.

#include <cstdint>
#include <string_view>

namespace vorda::render {

struct TextStyle {
  uint32_t color = 0xFFFFFFFF;
  uint32_t box_color = 0;  // alpha 0: no box
  uint32_t scale = 1;      // pixels per font dot
};

// Fills the part of the rectangle that lies inside the image. Alpha 0 changes nothing, 255
// stores the colour, anything between blends each channel and leaves the pixel opaque.
void fill_rect(uint32_t* pixels, uint32_t stride, uint32_t image_width, uint32_t image_height,
               int64_t x, int64_t y, int64_t width, int64_t height, uint32_t color);

// Draws `text` with its top-left dot at (x, y). Lower case draws as upper case; characters
// outside the font leave a blank cell.
void draw_text(uint32_t* pixels, uint32_t stride, uint32_t image_width, uint32_t image_height,
               int64_t x, int64_t y, std::string_view text, const TextStyle& style);

inline uint64_t text_width(std::string_view text, uint32_t scale) {
  return uint64_t(text.size()) * scale * 6;
}
inline uint64_t text_height(uint32_t scale) { return uint64_t(scale) * 8; }

// The seven 5-bit rows of a character (bit 4 is the leftmost dot), or null outside the font.
const uint8_t* glyph_rows(char c);

}  // namespace vorda::render
