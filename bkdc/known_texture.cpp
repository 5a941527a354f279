#include "bkdc/known_texture.hpp"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bkdc {

namespace {

struct KnownFont {
  std::uint32_t tsp;
  std::uint32_t size;         // texels per side
  std::uint32_t glyph_width;  // glyph area from the top-left corner
  std::uint32_t glyph_height;
  std::uint32_t band;  // rows per glyph band; its last row is spacing
  std::uint32_t hashes[2];
  float side;
  float centre;
};

constexpr KnownFont kFonts[] = {
    {kSmallFontTsp, 256, 238, 153, 17, {0x27DB3E2E, 0x01D138F3}, 0.15f, 0.70f},
    {kLargeFontTsp, 512, 225, 504, 24, {0x2D3EC7F1, 0x031A2069}, 0.115f, 0.77f},
};

constexpr std::uint32_t kScale = 4;

// FNV-1a over whole 32-bit texels.
std::uint32_t texel_hash(const std::vector<std::uint32_t>& texels) {
  std::uint32_t h = 0x811C9DC5;
  for (const std::uint32_t w : texels) h = (h ^ w) * 0x01000193;
  return h;
}

// (H + 2) rows of (W + 2) floats around the glyph area, with a ring of zeros; the padding lets the
// enlargement load four values from any row start without leaving the allocation.
struct Grid {
  std::uint32_t stride;
  std::uint32_t rows;
  std::vector<float> values;

  Grid(std::uint32_t width, std::uint32_t height)
      : stride(width + 2), rows(height + 2), values(std::size_t{stride} * rows + 4, 0.0f) {}
  float* row(std::uint32_t r) { return values.data() + std::size_t{r} * stride; }
  const float* row(std::uint32_t r) const { return values.data() + std::size_t{r} * stride; }
};

// R of every glyph texel in the first a - 1 rows of each band, for columns of the band that hold at
// least one transparent texel there.
void fill_intensity(const std::vector<std::uint32_t>& image, const KnownFont& font, Grid& grid) {
  for (std::uint32_t top = 0; top < font.glyph_height; top += font.band) {
    const std::uint32_t rows = std::min(font.band - 1, font.glyph_height - top);
    for (std::uint32_t x = 0; x < font.glyph_width; ++x) {
      bool transparent = false;
      for (std::uint32_t i = 0; i < rows; ++i) transparent |= (image[(top + i) * font.size + x] >> 24) == 0;
      if (!transparent) continue;
      for (std::uint32_t i = 0; i < rows; ++i)
        grid.row(top + i + 1)[x + 1] = static_cast<float>(image[(top + i) * font.size + x] & 0xFF);
    }
  }
}

// out[i] = side * (before[i] + after[i]) + centre * at[i]; the same arithmetic in both paths, so the
// result does not depend on the vector width.
void weigh(const float* before, const float* at, const float* after, float* out, std::uint32_t count,
           float side, float centre) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128 vs = _mm_set1_ps(side);
  const __m128 vc = _mm_set1_ps(centre);
  for (; i + 4 <= count; i += 4) {
    const __m128 sum = _mm_add_ps(_mm_loadu_ps(before + i), _mm_loadu_ps(after + i));
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(vs, sum), _mm_mul_ps(vc, _mm_loadu_ps(at + i))));
  }
#endif
  for (; i < count; ++i) out[i] = side * (before[i] + after[i]) + centre * at[i];
}

// Separable 3 x 3 filter (side, centre, side) over the interior; the border stays 0.
void blur(const Grid& in, const KnownFont& font, Grid& out) {
  const std::uint32_t width = font.glyph_width;
  Grid across(width, font.glyph_height);  // horizontal pass of every row, border rows included
  for (std::uint32_t r = 0; r < in.rows; ++r) {
    const float* row = in.row(r);
    weigh(row, row + 1, row + 2, across.row(r) + 1, width, font.side, font.centre);
  }
  for (std::uint32_t r = 1; r <= font.glyph_height; ++r)
    weigh(across.row(r - 1) + 1, across.row(r) + 1, across.row(r + 1) + 1, out.row(r) + 1, width, font.side,
          font.centre);
}

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
float unit(float t) { return std::min(std::max(t, 0.0f), 1.0f); }

std::uint32_t tone_scalar(float v) {
  const float alpha =
      (0.38f * smooth(unit((v - 10.0f) / 70.0f)) + 0.62f * smooth(unit(v / 125.0f))) * 255.0f + 0.5f;
  const float grey = smooth(unit((v - 92.0f) / 80.0f)) * (0.72f * 255.0f) + 0.28f * v + 0.5f;
  const auto a = static_cast<std::uint32_t>(std::min(alpha, 255.0f));
  const auto g = static_cast<std::uint32_t>(std::min(grey, 255.0f));
  return g | (g << 8) | (g << 16) | (a << 24);
}

#if defined(__SSE2__)
__m128 smooth_x4(__m128 t) {
  return _mm_mul_ps(_mm_mul_ps(t, t), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), t)));
}
__m128 unit_x4(__m128 t) { return _mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

__m128i tone_x4(__m128 v) {
  const __m128 s1 = smooth_x4(unit_x4(_mm_div_ps(_mm_sub_ps(v, _mm_set1_ps(10.0f)), _mm_set1_ps(70.0f))));
  const __m128 s2 = smooth_x4(unit_x4(_mm_div_ps(v, _mm_set1_ps(125.0f))));
  const __m128 s3 = smooth_x4(unit_x4(_mm_div_ps(_mm_sub_ps(v, _mm_set1_ps(92.0f)), _mm_set1_ps(80.0f))));
  const __m128 alpha = _mm_add_ps(
      _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.38f), s1), _mm_mul_ps(_mm_set1_ps(0.62f), s2)),
                 _mm_set1_ps(255.0f)),
      _mm_set1_ps(0.5f));
  const __m128 grey =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(s3, _mm_set1_ps(0.72f * 255.0f)), _mm_mul_ps(_mm_set1_ps(0.28f), v)),
                 _mm_set1_ps(0.5f));
  const __m128i a = _mm_cvttps_epi32(_mm_min_ps(alpha, _mm_set1_ps(255.0f)));
  const __m128i g = _mm_cvttps_epi32(_mm_min_ps(grey, _mm_set1_ps(255.0f)));
  return _mm_or_si128(_mm_or_si128(g, _mm_slli_epi32(g, 8)),
                      _mm_or_si128(_mm_slli_epi32(g, 16), _mm_slli_epi32(a, 24)));
}
#endif

// Bilinear enlargement by 4 with the tone curve, into the top-left 4W x 4H of `out`.
void enlarge(const Grid& grid, const KnownFont& font, std::vector<std::uint32_t>& out) {
  const std::uint32_t out_size = font.size * kScale;
  const std::uint32_t out_width = font.glyph_width * kScale;
  for (std::uint32_t y = 0; y < font.glyph_height * kScale; ++y) {
    const std::uint32_t gy = (y + 2) >> 2;
    const float fy = (static_cast<float>((y + 2) & 3) + 0.5f) * 0.25f;
    const float gy_rest = 1.0f - fy;
    const float* g0 = grid.row(gy);
    const float* g1 = grid.row(gy + 1);
    std::uint32_t* dst = out.data() + std::size_t{y} * out_size;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // Four result texels share grid columns k and k + 1 (the first two) or k + 1 and k + 2.
    const __m128 fx = _mm_setr_ps(0.625f, 0.875f, 0.125f, 0.375f);
    const __m128 vfy = _mm_set1_ps(fy);
    const __m128 vrest = _mm_set1_ps(gy_rest);
    for (; x + 4 <= out_width; x += 4) {
      const std::uint32_t k = x >> 2;
      const __m128 r0 = _mm_loadu_ps(g0 + k);
      const __m128 r1 = _mm_loadu_ps(g1 + k);
      const __m128 a0 = _mm_shuffle_ps(r0, r0, _MM_SHUFFLE(1, 1, 0, 0));
      const __m128 b0 = _mm_shuffle_ps(r0, r0, _MM_SHUFFLE(2, 2, 1, 1));
      const __m128 a1 = _mm_shuffle_ps(r1, r1, _MM_SHUFFLE(1, 1, 0, 0));
      const __m128 b1 = _mm_shuffle_ps(r1, r1, _MM_SHUFFLE(2, 2, 1, 1));
      const __m128 top = _mm_add_ps(a0, _mm_mul_ps(_mm_sub_ps(b0, a0), fx));
      const __m128 bottom = _mm_add_ps(a1, _mm_mul_ps(_mm_sub_ps(b1, a1), fx));
      const __m128 v = _mm_add_ps(_mm_mul_ps(bottom, vfy), _mm_mul_ps(top, vrest));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), tone_x4(v));
    }
#endif
    for (; x < out_width; ++x) {
      const std::uint32_t gx = (x + 2) >> 2;
      const float fx = (static_cast<float>((x + 2) & 3) + 0.5f) * 0.25f;
      const float top = g0[gx] + (g0[gx + 1] - g0[gx]) * fx;
      const float bottom = g1[gx] + (g1[gx + 1] - g1[gx]) * fx;
      dst[x] = tone_scalar(bottom * fy + top * gy_rest);
    }
  }
}

}  // namespace

std::uint32_t enhance_known_texture(std::vector<std::uint32_t>& image, std::uint32_t tsp) {
  const auto font =
      std::find_if(std::begin(kFonts), std::end(kFonts), [tsp](const KnownFont& f) { return f.tsp == tsp; });
  if (font == std::end(kFonts)) return 1;
  if (image.size() != std::size_t{font->size} * font->size) return 1;
  const std::uint32_t h = texel_hash(image);
  if (h != font->hashes[0] && h != font->hashes[1]) return 1;

  Grid intensity(font->glyph_width, font->glyph_height);
  fill_intensity(image, *font, intensity);
  Grid blurred(font->glyph_width, font->glyph_height);
  blur(intensity, *font, blurred);
  std::vector<std::uint32_t> result(std::size_t{font->size} * kScale * font->size * kScale, 0);
  enlarge(blurred, *font, result);
  image.swap(result);
  return kScale;
}

}  // namespace bkdc
