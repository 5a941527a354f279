#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bkdc/known_texture.hpp"

namespace {

using bkdc::enhance_known_texture;
using Image = std::vector<std::uint32_t>;

struct Font {
  const char* name;
  std::uint32_t tsp, size, width, height, band;
  std::uint32_t hashes[2];
  float side, centre;
};

const Font kFontA{"font A", 0x949024ED, 256, 238, 153, 17, {0x27DB3E2E, 0x01D138F3}, 0.15f, 0.70f};
const Font kFontB{"font B", 0x949024F6, 512, 225, 504, 24, {0x2D3EC7F1, 0x031A2069}, 0.115f, 0.77f};

constexpr std::uint32_t kPrime = 0x01000193;

std::uint32_t fnv1a_words(const Image& image, std::size_t count) {
  std::uint32_t h = 0x811C9DC5;
  for (std::size_t i = 0; i < count; ++i) h = (h ^ image[i]) * kPrime;
  return h;
}

// The hash's last step is a multiplication by an odd number, so the last texel can be chosen to give
// any hash at all: w = (target * prime^-1) ^ h, with h the hash of the texels before it.
void forge_hash(Image& image, std::uint32_t target) {
  std::uint32_t inverse = kPrime;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 5; ++i) inverse *= 2 - kPrime * inverse;
  image.back() = (target * inverse) ^ fnv1a_words(image, image.size() - 1);
}

// A font-like image: grey glyphs with matching alpha on a transparent background, one shape per cell
// (rings of different radii crossed by bars), cells of band-height rows.
Image draw_font(const Font& f) {
  Image image(f.size * f.size, 0);
  const std::uint32_t columns = f.band == 17 ? 14 : 9;  // cells across
  const float cell_w = static_cast<float>(f.width) / static_cast<float>(columns);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      const std::uint32_t cy = y / f.band;
      const std::uint32_t cx = static_cast<std::uint32_t>(static_cast<float>(x) / cell_w);
      const std::uint32_t cell = cy * columns + cx;
      const float px = static_cast<float>(x) - (static_cast<float>(cx) + 0.5f) * cell_w;
      const float py = static_cast<float>(y % f.band) - static_cast<float>(f.band - 1) / 2.0f;
      const float radius = 2.5f + static_cast<float>(cell % 5);
      float ink = 1.6f - std::fabs(std::sqrt(px * px + py * py) - radius);
      if (cell % 3 == 0) ink = std::max(ink, 1.4f - std::fabs(px - static_cast<float>(cell % 7) + 3.0f));
      if (cell % 4 == 1) ink = std::max(ink, 1.2f - std::fabs(py + px * 0.5f));
      if (y % f.band == f.band - 1) ink = 0;  // spacing row
      const auto v = static_cast<std::uint32_t>(std::clamp(ink, 0.0f, 1.0f) * 255.0f);
      image[y * f.size + x] = v * 0x01010101u;
    }
  }
  return image;
}

// The enhancement written out point by point, as a reference for the vectorised code.
Image reference(const Image& image, const Font& f) {
  const std::uint32_t gw = f.width + 2, gh = f.height + 2;
  std::vector<float> grid(gw * gh, 0.0f), blurred(gw * gh, 0.0f);
  auto g = [&](std::uint32_t r, std::uint32_t c) -> float& { return grid[r * gw + c]; };
  for (std::uint32_t top = 0; top < f.height; top += f.band) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      bool any = false;
      for (std::uint32_t i = 0; i + 1 < f.band; ++i) any = any || (image[(top + i) * f.size + x] >> 24) == 0;
      for (std::uint32_t i = 0; any && i + 1 < f.band; ++i)
        g(top + i + 1, x + 1) = static_cast<float>(image[(top + i) * f.size + x] & 0xFF);
    }
  }
  for (std::uint32_t r = 1; r <= f.height; ++r) {
    for (std::uint32_t c = 1; c <= f.width; ++c) {
      float sums[3];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t row = r - 1 + k;
        sums[k] = f.side * (g(row, c - 1) + g(row, c + 1)) + f.centre * g(row, c);
      }
      blurred[r * gw + c] = f.side * (sums[0] + sums[2]) + f.centre * sums[1];
    }
  }
  auto b = [&](std::uint32_t r, std::uint32_t c) { return blurred[r * gw + c]; };
  auto s = [](float t) { return t * t * (3.0f - 2.0f * t); };
  auto clamp = [](float t) { return std::min(std::max(t, 0.0f), 1.0f); };
  Image out(16 * f.size * f.size, 0);
  for (std::uint32_t y = 0; y < 4 * f.height; ++y) {
    for (std::uint32_t x = 0; x < 4 * f.width; ++x) {
      const std::uint32_t gy = (y + 2) >> 2, gx = (x + 2) >> 2;
      const float fy = (static_cast<float>((y + 2) & 3) + 0.5f) * 0.25f;
      const float fx = (static_cast<float>((x + 2) & 3) + 0.5f) * 0.25f;
      const float top = b(gy, gx) + (b(gy, gx + 1) - b(gy, gx)) * fx;
      const float bottom = b(gy + 1, gx) + (b(gy + 1, gx + 1) - b(gy + 1, gx)) * fx;
      const float v = bottom * fy + top * (1.0f - fy);
      const float t1 = clamp((v - 10.0f) / 70.0f), t2 = clamp(v / 125.0f), t3 = clamp((v - 92.0f) / 80.0f);
      const auto alpha = static_cast<std::uint32_t>((0.38f * s(t1) + 0.62f * s(t2)) * 255.0f + 0.5f);
      const auto grey = static_cast<std::uint32_t>(s(t3) * (0.72f * 255.0f) + 0.28f * v + 0.5f);
      out[y * 4 * f.size + x] = grey * 0x010101u | alpha << 24;
    }
  }
  return out;
}

TEST(KnownTexture, BothFontsAtBothAcceptedHashesAreEnlarged) {
  for (const Font* f : {&kFontA, &kFontB}) {
    for (const std::uint32_t hash : f->hashes) {
      SCOPED_TRACE(testing::Message() << f->name << " hash 0x" << std::hex << hash);
      Image image = draw_font(*f);
      forge_hash(image, hash);
      ASSERT_EQ(fnv1a_words(image, image.size()), hash);
      const Image want = reference(image, *f);
      ASSERT_EQ(enhance_known_texture(image, f->tsp), 4u);
      ASSERT_EQ(image.size(), std::size_t{16} * f->size * f->size);
      EXPECT_TRUE(image == want);
      // Outside the 4W x 4H area the result is transparent black; inside it the glyphs show.
      const std::uint32_t side = 4 * f->size;
      for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = (y < 4 * f->height ? 4 * f->width : 0); x < side; ++x)
          ASSERT_EQ(image[y * side + x], 0u) << x << "," << y;
      EXPECT_GT(std::count_if(image.begin(), image.end(), [](std::uint32_t t) { return t >> 24 == 255; }),
                1000);
    }
  }
}

// Glyph texels that are all transparent (R 255, alpha 0) over the whole glyph area, with the values that
// follow by hand.
TEST(KnownTexture, HandComputedTexels) {
  Image image(256 * 256, 0);
  for (std::uint32_t y = 0; y < 153; ++y)
    for (std::uint32_t x = 0; x < 238; ++x) image[y * 256 + x] = 0x000000FF;
  forge_hash(image, kFontA.hashes[0]);
  ASSERT_EQ(enhance_known_texture(image, kFontA.tsp), 4u);
  // (0, 0): v = 0.625 * 0.625 * blur(1, 1) = 0.390625 * 184.2375 = 71.97; alpha 190, grey 20.
  EXPECT_EQ(image[0], 0xBE141414u);
  // Deep inside a band every weight sees 255, and the tone curve ends at 255 for both.
  EXPECT_EQ(image[(4 * 8 + 2) * 1024 + 400], 0xFFFFFFFFu);
  // The band's last row (16) stays 0: result rows around 4 * 17 - 2 darken.
  EXPECT_LT(image[(4 * 17 - 2) * 1024 + 400] & 0xFF, 0xFFu);
  EXPECT_EQ(image[4 * 238 - 1], 0xBE141414u);  // the same weights at the right border
  EXPECT_EQ(image[4 * 238], 0u);
}

TEST(KnownTexture, IntensityGridRules) {
  struct Case {
    const char* what;
    std::uint32_t texel;        // written over the rows below
    std::uint32_t first, last;  // band rows [first, last] of every band
    bool blank;                 // the result is all transparent black
  };
  const Case cases[] = {
      {"opaque columns are never copied", 0xFFFFFFFF, 0, 15, true},
      {"the band's last row is never copied", 0x000000FF, 16, 16, true},
      {"one transparent texel copies its column", 0x000000FF, 3, 3, false},
      {"only R counts", 0x00FFFF00, 0, 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(256 * 256, 0xFF000000);  // opaque black: a column of it alone is not copied
    for (std::uint32_t y = 0; y < 153; ++y)
      if (y % 17 >= c.first && y % 17 <= c.last)
        for (std::uint32_t x = 0; x < 238; ++x) image[y * 256 + x] = c.texel;
    forge_hash(image, kFontA.hashes[1]);
    ASSERT_EQ(enhance_known_texture(image, kFontA.tsp), 4u);
    EXPECT_EQ(std::all_of(image.begin(), image.end(), [](std::uint32_t t) { return t == 0; }), c.blank);
  }
}

TEST(KnownTexture, OtherTexturesPassUnchanged) {
  Image font_a = draw_font(kFontA);
  forge_hash(font_a, kFontA.hashes[0]);
  Image font_b = draw_font(kFontB);
  forge_hash(font_b, kFontB.hashes[0]);
  Image wrong_hash = font_a;
  forge_hash(wrong_hash, kFontA.hashes[0] + 1);
  Image large_under_a(512 * 512, 0);
  forge_hash(large_under_a, kFontA.hashes[0]);  // the right hash, but not 65,536 texels
  const Image empty;
  Image small_under_b(256 * 256, 0);
  forge_hash(small_under_b, kFontB.hashes[1]);
  struct Case {
    const char* what;
    const Image& image;
    std::uint32_t tsp;
  };
  const Case cases[] = {
      {"an unaccepted hash", wrong_hash, kFontA.tsp},
      {"the font under another TSP word", font_a, 0x949024EE},
      {"the font under the unretagged word", font_a, 0x2C9024ED},
      {"the font under the other font's word", font_a, kFontB.tsp},
      {"font B under font A's word", font_b, kFontA.tsp},
      {"512 x 512 under font A's word", large_under_a, kFontA.tsp},
      {"256 x 256 under font B's word", small_under_b, kFontB.tsp},
      {"an empty image", empty, kFontA.tsp},
  };
  for (const Case& c : cases) {
    Image image = c.image;
    EXPECT_EQ(enhance_known_texture(image, c.tsp), 1u) << c.what;
    EXPECT_TRUE(image == c.image) << c.what;
  }
}

}  // namespace
