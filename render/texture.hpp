// PowerVR2 texture descriptors (TCW + TSP) and their decoding from video memory into RGBA texels.
// Everything here is a pure function of its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorda::render {

// Texel layout of every decoded image and palette: R in bits 0-7, G 8-15, B 16-23, A 24-31.
using Palette = std::array<std::uint32_t, 1024>;

enum TextureFormat : std::uint32_t {
  kFormat1555 = 0,
  kFormat565 = 1,
  kFormat4444 = 2,
  kFormatYuv422 = 3,
  kFormatBump = 4,
  kFormatPal4 = 5,
  kFormatPal8 = 6,
  kFormatReserved = 7,
};

// "1555", "565", "4444", "yuv422", "bump", "pal4", "pal8", "reserved" (also for values above 7).
const char* format_name(std::uint32_t format);

struct TextureInfo {
  std::uint32_t address = 0;  // byte address in video memory
  std::uint32_t width = 8;
  std::uint32_t height = 8;
  std::uint32_t format = kFormat1555;
  bool twiddled = true;
  bool vq = false;
  bool mipmapped = false;
  bool stride_select = false;
  std::uint32_t palette_offset = 0;  // first palette entry of the texture

  // Fills `out` from the texture control word and TSP word. `stride` is a row length in texels (0: none),
  // used when the TCW selects it. False for words that describe no usable texture (fields written so far
  // stay in `out`).
  static bool from_words(std::uint32_t tcw, std::uint32_t tsp, std::uint32_t stride, TextureInfo& out);

  // Bytes of video memory the texture occupies, mip chain included.
  std::uint32_t vram_size() const;

  // One line for diagnostics, e.g. "256x256 565 twiddled mipmapped at 0x100000".
  std::string describe() const;
};

// Converts the 1,024 palette RAM words (one entry per word) by PAL_RAM_CTRL & 3:
// 0 ARGB1555, 1 RGB565, 2 ARGB4444 (low 16 bits), 3 ARGB8888.
void convert_palette(const std::uint32_t* words, std::uint32_t format, Palette& out);

// Converts width x height 16-bit texels in raster order of formats 0-4 into RGBA; any other format
// writes zeros. `out` holds width x height entries and must not overlap `texels`.
void convert_texels(std::uint32_t format, const std::uint16_t* texels, std::uint32_t width,
                    std::uint32_t height, std::uint32_t* out);

// The plain per-texel path that the vectorised convert_texels must match exactly.
void convert_texels_scalar(std::uint32_t format, const std::uint16_t* texels, std::uint32_t width,
                           std::uint32_t height, std::uint32_t* out);

// Twiddled position of texel (x, y): the bits of x and y interleaved from the bottom, y first, for as many
// pairs as the shorter side has bits; the longer side's remaining bits follow in order.
std::uint32_t twiddle_index(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

// Resizes `out` to width x height zero texels and decodes the texture into it. For a mipmapped texture,
// a width and height set to a smaller power of two decode that level of the same chain. False (output
// all zero) for the reserved format, for sizes outside 1-1,024 (output then empty), for a palette range
// past the palette's end, and for any codebook, index or texel read past `vram_length`.
bool decode_texture(const TextureInfo& info, const std::uint8_t* vram, std::size_t vram_length,
                    const Palette& palette, std::vector<std::uint32_t>& out);

// Byte offset from `address` at which the texture's own level starts (after the smaller mip levels);
// for VQ, where its index bytes start.
std::uint32_t level_offset(const TextureInfo& info);

}  // namespace vorda::render
