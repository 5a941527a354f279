/*
 * Checks texture descriptors, texel and palette conversion, twiddled addressing and whole-texture
 * decoding against hand-computed values and slow reference code. from_words turns control words
 * into a TextureInfo, level_offset and twiddle_index locate its texels, and decode_texture puts
 * these together into row-ordered RGBA. The tests follow that order, so a fault in a lower step
 * shows up in its own test before the decoding tests. Decoding expectations are built from
 * twiddle_reference and the scalar converter, which are themselves pinned by separate cases. The
 * last tests cover the memory limits and refused input, where the output must still be sized and
 * zeroed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "render/texture.hpp"

namespace {

using vorda::render::convert_palette;
using vorda::render::convert_texels;
using vorda::render::convert_texels_scalar;
using vorda::render::decode_texture;
using vorda::render::level_offset;
using vorda::render::Palette;
using vorda::render::TextureInfo;
using vorda::render::twiddle_index;

// 8 MiB is half of what the address field can reach (0xFFFFF8), so a valid descriptor may still
// point past the memory.
constexpr std::size_t kVram = 8 * 1024 * 1024;

// Twiddled index built one output bit at a time: a y bit, then an x bit, while both sides have bits;
// then the rest of the longer side.
std::uint32_t twiddle_reference(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // Bits needed for each side, rounded up: a width of 23 takes 5 bits, as 32 would. Positions then
  // leave gaps, so the highest one can exceed width * height.
  std::uint32_t xbits = 0, ybits = 0;
  while ((1u << xbits) < width) ++xbits;
  while ((1u << ybits) < height) ++ybits;
  std::uint32_t out = 0, bit = 0, xi = 0, yi = 0;
  while (xi < xbits && yi < ybits) {
    // y goes first, so (0, 1) is position 1 and (1, 0) is position 2.
    out |= ((y >> yi++) & 1) << bit++;
    out |= ((x >> xi++) & 1) << bit++;
  }
  while (xi < xbits) out |= ((x >> xi++) & 1) << bit++;
  while (yi < ybits) out |= ((y >> yi++) & 1) << bit++;
  return out;
}

// Copies in the host's byte order and works at odd addresses. The position is not checked, so both
// bytes must lie inside the vector.
void put16(std::vector<std::uint8_t>& vram, std::size_t at, std::uint16_t v) {
  std::memcpy(&vram[at], &v, 2);
}

// A palette whose entry i reads 0xC0000000 | i, so a decoded texel names its palette index.
Palette index_palette() {
  Palette p;
  // The index needs at most 10 bits and cannot touch the marker in the top byte, which also tells
  // a real palette colour from a zeroed texel.
  for (std::uint32_t i = 0; i < p.size(); ++i) p[i] = 0xC0000000u | i;
  return p;
}

// Only for formats whose texels stand alone: in format 3 a single texel has no partner to take
// chroma from and would come out grey.
std::uint32_t convert_one(std::uint32_t format, std::uint16_t texel) {
  std::uint32_t out = 0;
  convert_texels_scalar(format, &texel, 1, 1, &out);
  return out;
}

// --- descriptors -------------------------------------------------------------------------------------

TEST(TextureInfo, DefaultIsAnEightByEightTwiddled1555AtZero) {
  // Other tests start from a default TextureInfo and change a few fields, so they depend on these
  // values.
  const TextureInfo t;
  EXPECT_EQ(t.address, 0u);
  EXPECT_EQ(t.width, 8u);
  EXPECT_EQ(t.height, 8u);
  EXPECT_EQ(t.format, 0u);
  EXPECT_TRUE(t.twiddled);
  EXPECT_FALSE(t.vq || t.mipmapped || t.stride_select);
  EXPECT_EQ(t.palette_offset, 0u);
}

TEST(TextureInfo, FromWords) {
  // The low 21 bits of tcw times 8 are the address; bits 27 to 29 are the format, bit 30 VQ and
  // bit 31 mipmaps. Bits 25 and 26 are stride select and scan order, or part of the bank for
  // palette formats. In tsp the low three bits give the height and the next three the width, as 8
  // shifted left: 0x38 is 1024 x 8.
  struct Case {
    const char* what;
    std::uint32_t tcw, tsp, stride;
    bool ok;
    std::uint32_t address, width, height, format;
    bool twiddled, vq, mipmapped, stride_select;
    // Offsets count palette entries: pal4 bank 63 is 63 * 16 = 1008 and pal8 bank 3 is 3 * 256 =
    // 768. The size includes smaller mipmap levels, so 64 x 64 in 565 takes 2 * (1365 + 3 + 4096)
    // = 10928 bytes.
    std::uint32_t palette_offset, vram_size;
  };
  const Case cases[] = {
      {"all zero", 0, 0, 0, true, 0, 8, 8, 0, true, false, false, false, 0, 128},
      {"address field only", 0x001FFFFF, 0, 0, true, 0xFFFFF8, 8, 8, 0, true, false, false, false, 0, 128},
      {"bit 21 is no address bit", 0x00200001, 0, 0, true, 8, 8, 8, 0, true, false, false, false, 0, 128},
      {"1024 x 8 565", 0x08000000, 0x38, 0, true, 0, 1024, 8, 1, true, false, false, false, 0, 16384},
      {"mipmapped 64 x 32 is square", 0x88000000, 0x1A, 0, true, 0, 64, 64, 1, true, false, true, false, 0,
       10928},
      {"scan order set reads linear", 0x14000000, 0x09, 0, true, 0, 16, 16, 2, false, false, false, false, 0,
       512},
      {"stride select without stride", 0x0A000000, 0x09, 0, true, 0, 16, 16, 1, false, false, false, true, 0,
       512},
      {"stride 640", 0x0A000000, 0x3F, 640, true, 0, 640, 1024, 1, false, false, false, true, 0, 1310720},
      {"stride ignored without select", 0x08000000, 0x09, 640, true, 0, 16, 16, 1, true, false, false, false,
       0, 512},
      {"stride 1025", 0x0A000000, 0x09, 1025, false, 0, 16, 16, 1, false, false, false, true, 0, 0},
      {"yuv422", 0x1C000000, 0x13, 0, true, 0, 32, 64, 3, false, false, false, false, 0, 4096},
      {"bump", 0x20000000, 0, 0, true, 0, 8, 8, 4, true, false, false, false, 0, 128},
      {"pal4 bank 63", 0x2FE00000, 0x1B, 0, true, 0, 64, 64, 5, true, false, false, true, 1008, 2048},
      {"pal8 bank 3", 0x36000000, 0x24, 0, true, 0, 128, 128, 6, true, false, false, true, 768, 16384},
      {"pal4 mipmapped", 0xA8000000, 0x09, 0, true, 0, 16, 16, 5, true, false, true, false, 0, 172},
      {"vq 565 with scan order set", 0x4C000000, 0x2D, 0, true, 0, 256, 256, 1, true, true, false, false, 0,
       18432},
      {"vq pal8 bank 2", 0x74000010, 0x1B, 0, true, 128, 64, 64, 6, true, true, false, false, 512, 3072},
      {"vq mipmapped", 0xC8000000, 0x1B, 0, true, 0, 64, 64, 1, true, true, true, false, 0, 3414},
      {"reserved format", 0x38000000, 0, 0, false, 0, 8, 8, 7, true, false, false, false, 0, 0},
      {"reserved vq mipmapped", 0xFFFFFFFF, 0xFF, 0, false, 0xFFFFF8, 1024, 1024, 7, true, true, true, true,
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureInfo t;
    EXPECT_EQ(TextureInfo::from_words(c.tcw, c.tsp, c.stride, t), c.ok);
    EXPECT_EQ(t.address, c.address);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
    EXPECT_EQ(t.format, c.format);
    EXPECT_EQ(t.vq, c.vq);
    EXPECT_EQ(t.mipmapped, c.mipmapped);
    EXPECT_EQ(t.stride_select, c.stride_select);
    // Refused words still fill in address, size, format and flags, checked above. The remaining
    // fields are compared only for accepted ones.
    if (!c.ok) continue;
    EXPECT_EQ(t.twiddled, c.twiddled);
    EXPECT_EQ(t.palette_offset, c.palette_offset);
    EXPECT_EQ(t.vram_size(), c.vram_size);
  }
}

TEST(TextureInfo, VramSizeOfTheReservedFormatIsZero) {
  TextureInfo t;
  t.format = 7;
  EXPECT_EQ(t.vram_size(), 0u);
}

TEST(TextureInfo, Describe) {
  TextureInfo t;
  EXPECT_EQ(t.describe(), "8x8 1555 twiddled at 0x000000");
  ASSERT_TRUE(TextureInfo::from_words(0xC8012345, 0x1B, 0, t));
  // The address field 0x012345 times 8 is 0x091a28.
  EXPECT_EQ(t.describe(), "64x64 565 twiddled vq mipmapped at 0x091a28");
  ASSERT_TRUE(TextureInfo::from_words(0x1C000000 | (0x700000 / 8), 0x13, 0, t));
  EXPECT_EQ(t.describe(), "32x64 yuv422 linear at 0x700000");
  const char* names[] = {"1555", "565", "4444", "yuv422", "bump", "pal4", "pal8", "reserved", "reserved"};
  // The loop runs to 8, one past the 3-bit range, to show that a larger format number also reads
  // as reserved.
  for (std::uint32_t f = 0; f < 9; ++f) EXPECT_STREQ(vorda::render::format_name(f), names[f]);
}

// --- texel conversion ---------------------------------------------------------------------------------

TEST(ConvertTexels, HandComputedTexels) {
  struct Case {
    std::uint32_t format;
    std::uint16_t texel;
    std::uint32_t rgba;
  };
  // Results hold red in the lowest byte and alpha in the highest. Short channels repeat their top
  // bits below: 565 texel 0x8410 has red 16, giving 16 << 3 | 16 >> 2 = 0x84, and green 32, giving
  // 32 << 2 | 32 >> 4 = 0x82. A 1555 texel has alpha 0 or 255 by its top bit.
  const Case cases[] = {
      {0, 0x8000, 0xFF000000}, {0, 0x7FFF, 0x00FFFFFF}, {0, 0x7C00, 0x000000FF}, {0, 0x0421, 0x00080808},
      {0, 0xD5AA, 0xFF526BAD}, {1, 0xF800, 0xFF0000FF}, {1, 0x07E0, 0xFF00FF00}, {1, 0x001F, 0xFFFF0000},
      {1, 0x0000, 0xFF000000}, {1, 0x8410, 0xFF848284}, {2, 0xF000, 0xFF000000}, {2, 0x1234, 0x11443322},
      {2, 0x0FFF, 0x00FFFFFF}, {4, 0x0000, 0xFFFF8080}, {4, 0x1234, 0xFFFF8080}, {8, 0xFFFF, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " texel 0x" << std::hex << c.texel);
    // Nine texels: eight through the vector path and one through the scalar remainder.
    std::vector<std::uint16_t> in(9, c.texel);
    // The filler matches none of the expected colours, so a texel left unwritten fails the
    // comparison.
    std::vector<std::uint32_t> out(9, 0x12345678);
    convert_texels(c.format, in.data(), 9, 1, out.data());
    for (const std::uint32_t v : out) EXPECT_EQ(v, c.rgba);
  }
}

TEST(ConvertTexels, YuvPairsShareTheirChroma) {
  struct Case {
    const char* what;
    std::uint8_t u, y0, v, y1;
    std::uint32_t first, second;
  };
  // Chroma 128 is neutral, so the grey pair keeps its luma as it is: 16 stays 0x10 and 235 stays
  // 0xEB, with no stretching to the full range. In the clamped case red stops at 255 and blue at
  // 0.
  const Case cases[] = {
      {"grey pair", 128, 16, 128, 235, 0xFF101010, 0xFFEBEBEB},
      {"clamped both ways", 0x00, 128, 0xFF, 128, 0xFF0055FF, 0xFF0055FF},
      {"divisions truncate toward zero", 127, 100, 127, 100, 0xFF636563, 0xFF636563},
      {"blue-ish", 200, 50, 100, 60, 0xFFAD2D0C, 0xFFB73716},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Chroma sits in the low bytes, U in the first word and V in the second; each texel's own luma
    // is in its high byte.
    const std::uint16_t pair[2] = {static_cast<std::uint16_t>(c.u | c.y0 << 8),
                                   static_cast<std::uint16_t>(c.v | c.y1 << 8)};
    for (const std::uint32_t width : {2u, 8u, 10u}) {  // scalar only, vector only, both
      std::vector<std::uint16_t> in;
      for (std::uint32_t i = 0; i < width; i += 2) in.insert(in.end(), pair, pair + 2);
      std::vector<std::uint32_t> out(width);
      convert_texels(3, in.data(), width, 1, out.data());
      for (std::uint32_t i = 0; i < width; i += 2) {
        EXPECT_EQ(out[i], c.first) << width;
        EXPECT_EQ(out[i + 1], c.second) << width;
      }
    }
  }
}

TEST(ConvertTexels, YuvPairsRestartOnEveryRowAndALoneTexelIsGrey) {
  // Width 3: each row is one pair and a lone texel whose own low byte is ignored.
  const std::uint16_t in[6] = {0x1000 | 200, 0x2000 | 100, 0x4000 | 0,
                               0x1000 | 200, 0x2000 | 100, 0x8000 | 255};
  // If pairing ran on across the row end, the third texel would join the first one of row two. The
  // rows start with equal pairs, so equal results show that pairing starts afresh.
  std::uint32_t out[6];
  convert_texels(3, in, 3, 2, out);
  EXPECT_EQ(out[2], 0xFF404040u);
  EXPECT_EQ(out[5], 0xFF808080u);
  EXPECT_EQ(out[0], out[3]);
  EXPECT_EQ(out[1], out[4]);
}

// Hand-made cases cannot cover all bit patterns, so random ones compare the two paths. The widths
// are odd and mostly lie next to multiples of eight, where the vector part hands over to the
// scalar remainder.
TEST(ConvertTexels, VectorPathEqualsScalarOnRandomTexels) {
  std::mt19937 rng(20);
  for (std::uint32_t format = 0; format < 6; ++format) {
    for (const std::uint32_t width : {1u, 3u, 7u, 9u, 15u, 17u, 31u, 33u, 63u, 1023u}) {
      for (const std::uint32_t height : {1u, 2u, 5u}) {
        std::vector<std::uint16_t> in(width * height);
        for (auto& t : in) t = static_cast<std::uint16_t>(rng());
        // Different fillers, so a texel that neither path writes cannot pass as equal.
        std::vector<std::uint32_t> fast(in.size(), 1), slow(in.size(), 2);
        convert_texels(format, in.data(), width, height, fast.data());
        convert_texels_scalar(format, in.data(), width, height, slow.data());
        ASSERT_EQ(fast, slow) << "format " << format << " " << width << "x" << height;
      }
    }
  }
}

TEST(ConvertPalette, EachFormatReadsItsWords) {
  struct Case {
    std::uint32_t format, word, rgba, zero;  // colour of the word and of a zero word
  };
  // The 16-bit formats use only the low half of a word; the other bits are noise here and must not
  // matter. Format 3 is 32-bit ARGB, so red and blue swap places: 0x80FF4020 becomes 0x802040FF.
  // Format 7 gives the same result, so bits above the low two are ignored.
  const Case cases[] = {
      {0, 0xABCD8000, 0xFF000000, 0}, {0, 0x00007C00, 0x000000FF, 0}, {1, 0xFFFFF800, 0xFF0000FF, 0xFF000000},
      {2, 0x00001234, 0x11443322, 0}, {3, 0x80FF4020, 0x802040FF, 0}, {7, 0x80FF4020, 0x802040FF, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> words(1024, c.word);
    // A different last word shows that the conversion reaches entry 1023 and treats it separately
    // from its neighbours.
    words[1023] = 0;
    Palette p;
    convert_palette(words.data(), c.format, p);
    EXPECT_EQ(p[0], c.rgba) << c.format;
    EXPECT_EQ(p[1022], c.rgba) << c.format;
    EXPECT_EQ(p[1023], c.zero) << c.format;
  }
}

// --- twiddled order -------------------------------------------------------------------------------------

TEST(Twiddle, EqualsBitByBitReferenceForEverySize) {
  for (std::uint32_t width = 8; width <= 1024; width *= 2) {
    for (std::uint32_t height = 8; height <= 1024; height *= 2) {
      // Each position must be below width * height and appear once. Together these prove that the
      // mapping is a permutation, with no texel lost or read twice.
      std::vector<bool> seen(width * height);
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint32_t t = twiddle_index(x, y, width, height);
          ASSERT_EQ(t, twiddle_reference(x, y, width, height))
              << width << "x" << height << " at " << x << "," << y;
          ASSERT_LT(t, width * height);
          ASSERT_FALSE(seen[t]);
          seen[t] = true;
        }
      }
    }
  }
}

TEST(Twiddle, LongerSideBitsFollowThePairs) {
  // Three bit pairs fill bits 0 to 5 for the shorter side of 8, so the fourth bit of the longer
  // side lands at bit 6, which is 64.
  EXPECT_EQ(twiddle_index(8, 0, 16, 8), 64u);
  EXPECT_EQ(twiddle_index(0, 8, 8, 16), 64u);
  EXPECT_EQ(twiddle_index(1, 0, 8, 8), 2u);
  EXPECT_EQ(twiddle_index(0, 1, 8, 8), 1u);
  EXPECT_EQ(twiddle_index(7, 7, 8, 8), 63u);
  // The low three x bits go to bits 1, 3 and 5, together 0x2A; the upper seven follow from bit 6.
  EXPECT_EQ(twiddle_index(1023, 0, 1024, 8), (1023u >> 3 << 6) | 0x2A);
}

// --- decoding ---------------------------------------------------------------------------------------------

struct Decode : testing::Test {
  std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(kVram);
  Palette palette = index_palette();
  std::vector<std::uint32_t> out;

  bool decode(const TextureInfo& t) { return decode_texture(t, vram.data(), vram.size(), palette, out); }
  // Output rows are packed at the texture's own width. The checked access throws if a decode
  // produced too few texels.
  std::uint32_t at(const TextureInfo& t, std::uint32_t x, std::uint32_t y) const {
    return out.at(y * t.width + x);
  }
};

TEST_F(Decode, Twiddled16BitTexels) {
  TextureInfo t;
  t.address = 0x1000;
  t.width = 16;
  t.height = 8;
  t.format = 1;
  // Each texel stores its own twiddled position in both bytes, so a decoded colour tells where it
  // was read from. The checks at (0, 1), (1, 0) and (8, 0) expect positions 1, 2 and 64.
  for (std::uint32_t p = 0; p < 128; ++p)
    put16(vram, t.address + 2 * p, static_cast<std::uint16_t>(p * 0x0101));
  ASSERT_TRUE(decode(t));
  ASSERT_EQ(out.size(), 128u);
  EXPECT_EQ(at(t, 0, 0), convert_one(1, 0));
  EXPECT_EQ(at(t, 0, 1), convert_one(1, 1 * 0x0101));
  EXPECT_EQ(at(t, 1, 0), convert_one(1, 2 * 0x0101));
  EXPECT_EQ(at(t, 8, 0), convert_one(1, 64 * 0x0101));
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 16; ++x)
      EXPECT_EQ(at(t, x, y),
                convert_one(1, static_cast<std::uint16_t>(twiddle_reference(x, y, 16, 8) * 0x0101)));
}

TEST_F(Decode, LinearTexelsWithStride) {
  TextureInfo t;
  // tsp 0 alone would mean 8 x 8; the stride of 24 replaces the width, and a row takes 24 texels.
  ASSERT_TRUE(TextureInfo::from_words(0x0A000000 | (0x2000 / 8), 0x00, 24, t));  // 24 x 8 linear 565
  for (std::uint32_t p = 0; p < 24 * 8; ++p) put16(vram, 0x2000 + 2 * p, static_cast<std::uint16_t>(p));
  ASSERT_TRUE(decode(t));
  ASSERT_EQ(out.size(), 24u * 8);
  EXPECT_EQ(at(t, 23, 0), convert_one(1, 23));
  EXPECT_EQ(at(t, 0, 1), convert_one(1, 24));
  EXPECT_EQ(at(t, 5, 7), convert_one(1, 7 * 24 + 5));
}

TEST_F(Decode, PaletteTexelsTakeTheBankOffset) {
  TextureInfo t;
  ASSERT_TRUE(TextureInfo::from_words(0x36000000 | (0x3000 / 8), 0x00, 0, t));  // pal8 bank 3, 8 x 8
  // Runs from 3 to 255 without wrapping. With bank 3 the last index is 768 + 255 = 1023, the final
  // palette entry.
  for (std::uint32_t p = 0; p < 64; ++p) vram[0x3000 + p] = static_cast<std::uint8_t>(p * 4 + 3);
  ASSERT_TRUE(decode(t));
  EXPECT_EQ(at(t, 0, 0), 0xC0000000u | (768 + 3));
  EXPECT_EQ(at(t, 1, 0), 0xC0000000u | (768 + 11));   // twiddled position 2
  EXPECT_EQ(at(t, 7, 7), 0xC0000000u | (768 + 255));  // position 63

  ASSERT_TRUE(TextureInfo::from_words(0x2FE00000 | (0x3000 / 8), 0x00, 0, t));  // pal4 bank 63
  vram[0x3000] = 0x21;
  // Byte 31 holds the last two of the 64 texels, positions 62 and 63.
  vram[0x3000 + 31] = 0xF7;
  ASSERT_TRUE(decode(t));
  EXPECT_EQ(at(t, 0, 0), 0xC0000000u | (1008 + 1));   // even position: low nibble
  EXPECT_EQ(at(t, 0, 1), 0xC0000000u | (1008 + 2));   // odd position: high nibble
  EXPECT_EQ(at(t, 7, 6), 0xC0000000u | (1008 + 7));   // position 62
  EXPECT_EQ(at(t, 7, 7), 0xC0000000u | (1008 + 15));  // position 63

  // Nibble order does not depend on the layout. Only the coordinates move: position 1 is now x = 1
  // and no longer y = 1.
  t.twiddled = false;  // a linear palette texture, made by hand
  ASSERT_TRUE(decode(t));
  EXPECT_EQ(at(t, 0, 0), 0xC0000000u | (1008 + 1));
  EXPECT_EQ(at(t, 1, 0), 0xC0000000u | (1008 + 2));
  EXPECT_EQ(at(t, 7, 7), 0xC0000000u | (1008 + 15));
}

TEST_F(Decode, BumpIsAFlatNormal) {
  TextureInfo t;
  t.format = 4;
  // The data varies from byte to byte, so a constant result shows that the texels have no
  // influence.
  for (std::uint32_t i = 0; i < 128; ++i) vram[i] = static_cast<std::uint8_t>(i * 37);
  ASSERT_TRUE(decode(t));
  for (const std::uint32_t v : out) EXPECT_EQ(v, 0xFFFF8080u);
}

// VQ with a codebook whose every byte names its code and place: code c, byte b holds c ^ (b * 0x11).
TEST_F(Decode, VqAtAllThreeIndexDensities) {
  const std::uint32_t base = 0x10000;
  for (std::uint32_t c = 0; c < 256; ++c)
    for (std::uint32_t b = 0; b < 8; ++b) vram[base + c * 8 + b] = static_cast<std::uint8_t>(c ^ (b * 0x11));
  auto book = [&](std::uint32_t code, std::uint32_t byte) { return vram[base + code * 8 + byte]; };
  // 1024 index bytes are what the densest case, 565, needs for 64 x 64. As 7 is odd, every 256 of
  // them name each code once.
  for (std::uint32_t i = 0; i < 1024; ++i) vram[base + 2048 + i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto code_at = [&](std::uint32_t i) { return static_cast<std::uint8_t>(i * 7 + 1); };

  struct Case {
    const char* what;
    std::uint32_t tcw;
  };
  // A codebook entry has 8 bytes whatever the format, so it covers 4, 8 or 16 texels, and the
  // three cases read 1024, 512 and 256 index bytes.
  const Case cases[] = {{"565: four texels per code", 0x48000000},
                        {"pal8: eight per code", 0x70000000},
                        {"pal4: sixteen per code", 0x68000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureInfo t;
    ASSERT_TRUE(TextureInfo::from_words(c.tcw | (base / 8), 0x1B, 0, t));  // 64 x 64
    ASSERT_TRUE(decode(t));
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        // Both steps work on the twiddled position: divided by the texels per code it selects the
        // index byte, and the remainder selects the texel inside the entry.
        const std::uint32_t i = twiddle_reference(x, y, 64, 64);
        std::uint32_t want;
        if (t.format == 1) {
          const std::uint8_t code = code_at(i / 4);
          want = convert_one(
              1, static_cast<std::uint16_t>(book(code, (i % 4) * 2) | book(code, (i % 4) * 2 + 1) << 8));
        } else if (t.format == 6) {
          want = palette[book(code_at(i / 8), i % 8)];
        } else {
          const std::uint8_t b = book(code_at(i / 16), (i % 16) / 2);
          want = palette[(i % 2) ? b >> 4 : b & 15];
        }
        ASSERT_EQ(at(t, x, y), want) << x << "," << y;
      }
    }
  }
  // Hand-checked corners of the 565 case: texel (1, 1) is the fourth of code 1, texel (2, 0) the first of
  // index byte 2 (code 15).
  TextureInfo t;
  ASSERT_TRUE(TextureInfo::from_words(0x48000000 | (base / 8), 0x1B, 0, t));
  ASSERT_TRUE(decode(t));
  // Position 3 takes bytes 6 and 7 of its entry, hence the factors 0x66 and 0x77. Index byte 0
  // holds 0 * 7 + 1 = 1.
  EXPECT_EQ(at(t, 1, 1), convert_one(1, static_cast<std::uint16_t>((1 ^ 0x66) | (1 ^ 0x77) << 8)));
  // Texel (2, 0) is position 8, so its index byte is 8 / 4 = 2, which holds 2 * 7 + 1 = 15.
  EXPECT_EQ(at(t, 2, 0), convert_one(1, static_cast<std::uint16_t>(15 | (15 ^ 0x11) << 8)));
}

// Every decoding path (2 x 2 blocks, single texels, odd sizes from a stride) against the per-texel
// definition on random video memory.
TEST_F(Decode, EveryPathEqualsThePerTexelDefinition) {
  std::mt19937 rng(111);
  // The first 128 KiB are enough, as the largest case ends far below that.
  for (std::size_t i = 0; i < 0x20000; ++i) vram[i] = static_cast<std::uint8_t>(rng());
  struct Case {
    std::uint32_t format, width, height;
    bool vq, twiddled;
  };
  const Case cases[] = {
      {1, 64, 16, false, true}, {1, 23, 8, false, true}, {2, 24, 8, false, false}, {0, 7, 16, false, false},
      {1, 16, 64, true, true},  {1, 23, 8, true, true},  {3, 9, 8, false, false},  {6, 24, 8, false, true},
      {5, 23, 8, false, true},  {6, 24, 16, true, true}, {5, 23, 8, true, true},   {5, 23, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height
                                    << (c.vq ? " vq" : "") << (c.twiddled ? " twiddled" : ""));
    TextureInfo t;
    // Non-zero, so a decoder that ignored the address would read other random bytes and fail.
    t.address = 0x800;
    t.format = c.format;
    t.width = c.width;
    t.height = c.height;
    t.vq = c.vq;
    t.twiddled = c.twiddled;
    // A pal4 bank of 32 checks that the offset is added; for pal8 the whole first 256 entries are
    // used.
    t.palette_offset = c.format == 5 ? 32 : 0;
    ASSERT_TRUE(decode(t));
    const std::uint8_t* base = vram.data() + t.address;
    // 16-bit texels are first collected in row order and converted together at the end, since
    // format 3 takes chroma from the neighbour in the row.
    std::vector<std::uint16_t> raster(c.width * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint32_t p =
            (c.vq || c.twiddled) ? twiddle_reference(x, y, c.width, c.height) : y * c.width + x;
        std::uint32_t want = 0;
        if (c.vq) {
          const std::uint8_t* codes = base + 2048;
          if (c.format == 6) {
            want = palette[base[codes[p / 8] * 8 + p % 8]];
          } else if (c.format == 5) {
            // The shift is 0 for even positions and 4 for odd ones, so the low nibble comes first.
            want = palette[32 + ((base[codes[p / 16] * 8 + (p % 16) / 2] >> (4 * (p % 2))) & 15)];
          } else {
            const std::uint8_t* texel = base + codes[p / 4] * 8 + (p % 4) * 2;
            raster[y * c.width + x] = static_cast<std::uint16_t>(texel[0] | texel[1] << 8);
          }
        } else if (c.format == 6) {
          want = palette[base[p]];
        } else if (c.format == 5) {
          want = palette[32 + ((base[p / 2] >> (4 * (p % 2))) & 15)];
        } else {
          raster[y * c.width + x] = static_cast<std::uint16_t>(base[2 * p] | base[2 * p + 1] << 8);
        }
        if (c.format >= 5) {
          ASSERT_EQ(at(t, x, y), want) << x << "," << y;
        }
      }
    }
    // Formats below 5 left want at 0 in the loop and are compared here as a whole image.
    if (c.format < 5) {
      std::vector<std::uint32_t> want(raster.size());
      convert_texels_scalar(c.format, raster.data(), c.width, c.height, want.data());
      ASSERT_EQ(out, want);
    }
  }
}

// Smaller levels come first. For side 8 they hold 1 + 4 + 16 = 21 texels, and 3 more are skipped,
// so 565 starts at 2 * 24 = 48 bytes and pal4 at 12. With VQ the offset also includes the 2048
// bytes of codebook and counts one index byte per 4 texels, rounded down, plus one: 21 / 4 + 1 =
// 6.
TEST(MipChain, LevelOffsets) {
  struct Case {
    const char* what;
    std::uint32_t tcw, tsp, offset;
  };
  const Case cases[] = {
      {"8 x 8 565 after S = 21", 0x88000000, 0x00, 48},
      {"16 x 16 565", 0x88000000, 0x09, 176},
      {"1024 x 1024 1555", 0x80000000, 0x3F, 2 * (349525 + 3)},
      {"8 x 8 pal8", 0xB0000000, 0x00, 24},
      {"8 x 8 pal4", 0xA8000000, 0x00, 12},
      {"16 x 16 pal4", 0xA8000000, 0x09, 44},
      {"8 x 8 vq", 0xC8000000, 0x00, 2048 + 5 + 1},
      {"64 x 64 vq pal4", 0xE8000000, 0x1B, 2048 + 1365 / 4 + 1},
      {"not mipmapped", 0x08000000, 0x09, 0},
      {"vq not mipmapped", 0x48000000, 0x09, 2048},
  };
  for (const Case& c : cases) {
    TextureInfo t;
    ASSERT_TRUE(TextureInfo::from_words(c.tcw, c.tsp, 0, t));
    EXPECT_EQ(level_offset(t), c.offset) << c.what;
  }
}

TEST_F(Decode, MipLevelsOfOneChain) {
  TextureInfo t;
  ASSERT_TRUE(TextureInfo::from_words(0x88000000 | (0x4000 / 8), 0x1B, 0, t));  // 64 x 64 565 mipmapped
  // Each level's texels hold its size: 8 x 8 at +2 * (21 + 3), 16 x 16 at +2 * (85 + 3), 64 x 64 at the end.
  const std::uint32_t sizes[] = {8, 16, 64};
  for (const std::uint32_t s : sizes) {
    // The offset of a level depends on its size, not on the full texture, so changing width and
    // height of the same descriptor selects another level at the same address.
    TextureInfo level = t;
    level.width = level.height = s;
    // Levels do not overlap: 8 x 8 takes bytes 48 to 175 and 16 x 16 starts at 176. Filling one
    // leaves the others intact.
    for (std::uint32_t p = 0; p < s * s; ++p)
      put16(vram, 0x4000 + level_offset(level) + 2 * p, static_cast<std::uint16_t>(s));
  }
  for (const std::uint32_t s : sizes) {
    TextureInfo level = t;
    level.width = level.height = s;
    ASSERT_TRUE(decode(level));
    ASSERT_EQ(out.size(), s * s);
    for (const std::uint32_t v : out) ASSERT_EQ(v, convert_one(1, static_cast<std::uint16_t>(s))) << s;
  }
}

// Data that ends exactly at the end of video memory decodes; a memory one byte shorter fails cleanly.
TEST(DecodeBounds, DataEndingAtTheEndOfVideoMemory) {
  struct Case {
    const char* what;
    std::uint32_t tcw, tsp;
    // The exact count, which also serves to build a memory with no byte to spare.
    std::uint64_t bytes;  // from the texture address to the last byte read
  };
  const Case cases[] = {
      {"1024 x 1024 twiddled 565", 0x08000000, 0x3F, 2u << 20},
      {"1024 x 8 linear 4444", 0x14000000, 0x38, 16384},
      {"8 x 1024 twiddled 1555", 0x00000000, 0x07, 16384},
      {"pal8", 0x30000000, 0x12, 1024},
      {"pal4", 0x28000000, 0x12, 512},
      {"mipmapped 565", 0x88000000, 0x1B, 2 * (1365 + 3 + 4096)},
      {"mipmapped pal4", 0xA8000000, 0x00, 12 + 32},
      {"vq 565 index bytes", 0x48000000, 0x2D, 2048 + 65536 / 4},
      {"vq pal4 index bytes", 0x68000000, 0x1B, 2048 + 4096 / 16},
      {"mipmapped vq pal8", 0xF0000000, 0x1B, 2048 + 1365 / 4 + 1 + 4096 / 8},
  };
  const Palette palette = index_palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureInfo t;
    ASSERT_TRUE(TextureInfo::from_words(c.tcw, c.tsp, 0, t));
    // An address on the 8-byte grid such that the data ends exactly at a memory end of that length.
    const std::uint64_t address = (kVram - c.bytes) & ~std::uint64_t{7};
    const std::size_t exact = address + c.bytes;
    t.address = static_cast<std::uint32_t>(address);
    std::vector<std::uint8_t> vram(exact, 0x5A);
    std::vector<std::uint32_t> out;
    EXPECT_TRUE(decode_texture(t, vram.data(), vram.size(), palette, out));
    EXPECT_EQ(out.size(), std::size_t{t.width} * t.height);
    // At least, not equal, because vram_size may be larger than what is read: a 64 x 64 VQ pal8
    // texture reports 3072 bytes while its decode reads 2048 + 512.
    EXPECT_GE(t.vram_size(), c.bytes) << "the span a write must hit to retire the texture";
    vram.pop_back();  // one byte short: the decoder must not read the missing byte
    // pop_back alone keeps the old allocation. Asking for a tight one lets a memory checker notice
    // a read of the missing byte.
    vram.shrink_to_fit();
    // Wrong size and non-zero content, so the failing call has to resize and clear the output
    // itself.
    out.assign(3, 0xFFFFFFFF);
    EXPECT_FALSE(decode_texture(t, vram.data(), vram.size(), palette, out));
    ASSERT_EQ(out.size(), std::size_t{t.width} * t.height);
    for (const std::uint32_t v : out) ASSERT_EQ(v, 0u);
  }
}

// Every refusal returns false and leaves no stale pixels: a valid size gives a zeroed image of
// that size, an invalid size an empty one.
TEST_F(Decode, RefusedDescriptions) {
  struct Case {
    const char* what;
    TextureInfo t;
    std::size_t size;  // of the zero output
  };
  // Builds a default 8 x 8 descriptor and applies one edit, so each case can be written inside the
  // table and differs only in what it tests.
  auto with = [](auto edit) {
    TextureInfo t;
    edit(t);
    return t;
  };
  const Case cases[] = {
      {"reserved format", with([](TextureInfo& t) { t.format = 7; }), 64},
      {"format past the table", with([](TextureInfo& t) { t.format = 9; }), 64},
      {"address past the memory", with([](TextureInfo& t) { t.address = 0xFFFFF8; }), 64},
      {"codebook past the memory", with([](TextureInfo& t) {
         t.vq = true;
         // Leaves 2040 bytes, 8 short of the 2048 that the codebook needs.
         t.address = kVram - 2040;
       }),
       64},
      {"palette bank past the palette", with([](TextureInfo& t) {
         t.format = 6;
         // 769 + 255 is 1024, one past the last entry. Video memory is all zeros here, so no texel
         // would reach that far; the limit applies to the whole bank, not to the indices in use.
         t.palette_offset = 769;
       }),
       64},
      {"zero width", with([](TextureInfo& t) { t.width = 0; }), 0},
      {"width past 1024", with([](TextureInfo& t) { t.width = 2048; }), 0},
  };
  for (const Case& c : cases) {
    out.assign(5, 7);
    EXPECT_FALSE(decode(c.t)) << c.what;
    EXPECT_EQ(out.size(), c.size) << c.what;
    for (const std::uint32_t v : out) EXPECT_EQ(v, 0u) << c.what;
  }
  out.assign(5, 7);
  // With no memory at all the default 8 x 8 texture still yields 64 zero texels.
  EXPECT_FALSE(decode_texture(TextureInfo{}, nullptr, 0, palette, out));
  EXPECT_EQ(out.size(), 64u);
}

}  // namespace
