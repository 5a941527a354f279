// Enlarged, smoothed replacements for the game's two menu font textures.
#pragma once

#include <cstdint>
#include <vector>

namespace bkdc {

// TSP words of the glyph strips that the Fonts extension retags, one per menu font.
inline constexpr std::uint32_t kSmallFontTsp = 0x949024ED;  // 256 x 256 texels
inline constexpr std::uint32_t kLargeFontTsp = 0x949024F6;  // 512 x 512 texels

// Recognises a decoded font texture (RGBA texels in raster order) by its TSP word and content hash and
// replaces it with an image four times as wide and high; returns 4 then. Any other texture is left
// untouched and the result is 1.
std::uint32_t enhance_known_texture(std::vector<std::uint32_t>& image, std::uint32_t tsp);

}  // namespace bkdc
