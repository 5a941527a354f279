/*
 * Turns texture control words into a TextureInfo and decodes the texels it describes into RGBA
 * words. TextureInfo::from_words unpacks the words, level_offset finds where the full-size level
 * starts, and decode_texture checks the sides, then lets decode_into check memory bounds and
 * choose a read path. Paletted texels are looked up one by one in a table that convert_palette
 * makes beforehand, while 16-bit texels are gathered into raster order in bands and go through
 * convert_texels. That conversion runs an eight-at-a-time kernel where one is chosen and finishes
 * with scalar code giving the same values. No state is kept between calls.
 */
#include "render/texture.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "texel loads assume a little-endian host");

namespace vorda::render {

namespace {

// Sizes the arrays in TwiddleTables, so a side above this must be turned away before the tables
// are built; decode_texture does that.
constexpr std::uint32_t kMaxSide = 1024;
constexpr std::uint32_t kCodebookBytes = 2048;

// Nothing is masked here: each argument must already be 0 to 255, or it spills into the next
// channel.
std::uint32_t pack_rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Refilling the low bits from the top ones maps the full range onto 0 to 255: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132. A plain shift would stop at 248.
std::uint32_t widen5(std::uint32_t v) { return (v << 3) | (v >> 2); }
std::uint32_t widen6(std::uint32_t v) { return (v << 2) | (v >> 4); }
// Multiplying by 17 repeats the nibble: 10 (0xA) gives 170 (0xAA).
std::uint32_t widen4(std::uint32_t v) { return v * 17; }

std::uint32_t texel_1555(std::uint32_t t) {
  // Alpha is the single top bit, so a texel is either fully opaque or fully transparent, and a
  // transparent one still keeps its colour.
  return pack_rgba(widen5((t >> 10) & 31), widen5((t >> 5) & 31), widen5(t & 31), (t & 0x8000) ? 255 : 0);
}
std::uint32_t texel_565(std::uint32_t t) {
  return pack_rgba(widen5((t >> 11) & 31), widen6((t >> 5) & 63), widen5(t & 31), 255);
}
std::uint32_t texel_4444(std::uint32_t t) {
  return pack_rgba(widen4((t >> 8) & 15), widen4((t >> 4) & 15), widen4(t & 15), widen4((t >> 12) & 15));
}

constexpr std::uint32_t kBumpTexel = 0xFFFF8080;  // a flat normal

std::uint32_t clamp_byte(int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); }

// One YUV422 texel with the chroma of its pair; divisions truncate toward zero.
std::uint32_t texel_yuv(int y, int u, int v) {
  // With y = 100, u = 128 and v = 0, du is 0 and dv is -128: red is 100 - 176, clamped to 0; green
  // is 100 + 88 = 188; blue stays 100.
  const int du = u - 128;
  const int dv = v - 128;
  return pack_rgba(clamp_byte(y + (11 * dv) / 8), clamp_byte(y - (11 * du + 22 * dv) / 32),
                   clamp_byte(y + (110 * du) / 64), 255);
}

// A row's texels pair up from its start; a lone last texel of an odd row keeps neutral chroma.
void yuv_row_scalar(const std::uint16_t* in, std::uint32_t* out, std::uint32_t from, std::uint32_t width) {
  // `from` must be even, or U and V would be taken from the wrong halves of neighbouring pairs.
  // The vector kernel meets this by returning a multiple of eight.
  std::uint32_t x = from;
  for (; x + 1 < width; x += 2) {
    const int u = in[x] & 0xFF;
    const int v = in[x + 1] & 0xFF;
    out[x] = texel_yuv(in[x] >> 8, u, v);
    out[x + 1] = texel_yuv(in[x + 1] >> 8, u, v);
  }
  if (x < width) out[x] = texel_yuv(in[x] >> 8, 128, 128);
}

#if defined(__SSE2__)

// Widens n-bit fields held in 16-bit lanes to 8 bits by replicating their top bits.
__m128i widen5_x8(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); }
__m128i widen6_x8(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 2), _mm_srli_epi16(v, 4)); }
__m128i widen4_x8(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 4), v); }

// Interleaves eight (R, G, B, A) 16-bit lanes holding bytes into eight RGBA words.
void store_rgba_x8(std::uint32_t* out, __m128i r, __m128i g, __m128i b, __m128i a) {
  // Each 16-bit lane becomes R | G << 8 or B | A << 8. Unpacking then puts the first in the low
  // half of a 32-bit word and the second in the high half, the same layout as pack_rgba; the low
  // unpack yields texels 0 to 3 and the high one 4 to 7.
  const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
  const __m128i ba = _mm_or_si128(b, _mm_slli_epi16(a, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(rg, ba));
}

__m128i load_x8(const std::uint16_t* in) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)); }

// Converts whole groups of eight and returns how many texels were done, leaving up to seven for
// the caller. For n = 20 it returns 16; below 8 it touches nothing and returns 0.
std::size_t convert_1555_simd(const std::uint16_t* in, std::uint32_t* out, std::size_t n) {
  const __m128i m5 = _mm_set1_epi16(31);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i t = load_x8(in + i);
    // The arithmetic shift spreads bit 15 over the lane, giving 0xFFFF or 0, and the logical shift
    // by 8 trims that to 255 or 0.
    const __m128i a = _mm_srli_epi16(_mm_srai_epi16(t, 15), 8);
    store_rgba_x8(out + i, widen5_x8(_mm_and_si128(_mm_srli_epi16(t, 10), m5)),
                  widen5_x8(_mm_and_si128(_mm_srli_epi16(t, 5), m5)), widen5_x8(_mm_and_si128(t, m5)), a);
  }
  return i;
}

std::size_t convert_565_simd(const std::uint16_t* in, std::uint32_t* out, std::size_t n) {
  const __m128i m5 = _mm_set1_epi16(31);
  const __m128i m6 = _mm_set1_epi16(63);
  const __m128i a = _mm_set1_epi16(255);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i t = load_x8(in + i);
    // Red needs no mask: the logical shift by 11 leaves just its five bits. Green and blue still
    // have neighbours above them to clear.
    store_rgba_x8(out + i, widen5_x8(_mm_srli_epi16(t, 11)),
                  widen6_x8(_mm_and_si128(_mm_srli_epi16(t, 5), m6)), widen5_x8(_mm_and_si128(t, m5)), a);
  }
  return i;
}

std::size_t convert_4444_simd(const std::uint16_t* in, std::uint32_t* out, std::size_t n) {
  const __m128i m4 = _mm_set1_epi16(15);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i t = load_x8(in + i);
    store_rgba_x8(out + i, widen4_x8(_mm_and_si128(_mm_srli_epi16(t, 8), m4)),
                  widen4_x8(_mm_and_si128(_mm_srli_epi16(t, 4), m4)), widen4_x8(_mm_and_si128(t, m4)),
                  widen4_x8(_mm_srli_epi16(t, 12)));
  }
  return i;
}

// x / 2^shift truncating toward zero, on signed 16-bit lanes.
template <int Shift>
__m128i div_trunc(__m128i x) {
  // An arithmetic shift rounds down, while the integer division in texel_yuv truncates, so
  // negative lanes first get 2^Shift - 1 added. For -11 / 8 a bare shift gives -2; with the bias,
  // (-11 + 7) >> 3 is -1, matching the scalar path.
  const __m128i bias = _mm_and_si128(_mm_srai_epi16(x, 15), _mm_set1_epi16((1 << Shift) - 1));
  return _mm_srai_epi16(_mm_add_epi16(x, bias), Shift);
}

// Four YUV pairs at a time; returns where the scalar path takes over in the row.
std::uint32_t yuv_row_simd(const std::uint16_t* in, std::uint32_t* out, std::uint32_t width) {
  const __m128i low = _mm_set1_epi16(0xFF);
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i t = load_x8(in + x);
    const __m128i y = _mm_srli_epi16(t, 8);
    const __m128i chroma = _mm_and_si128(t, low);  // U in even lanes, V in odd lanes
    // Copies lanes 0, 2, 4 and 6 over their odd neighbours, so both texels of a pair see the same
    // U. The next shuffle does likewise for V from the odd lanes.
    const __m128i u =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i v =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    const __m128i du = _mm_sub_epi16(u, c128);
    const __m128i dv = _mm_sub_epi16(v, c128);
    // The low 16 bits of each product are exact, since the chroma differences lie in -128 to 127:
    // the largest magnitudes are 1408 for red, 4224 for the green sum and 14080 for blue, all
    // within a signed lane.
    const __m128i rd = div_trunc<3>(_mm_mullo_epi16(dv, _mm_set1_epi16(11)));
    const __m128i gd = div_trunc<5>(
        _mm_add_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(11)), _mm_mullo_epi16(dv, _mm_set1_epi16(22))));
    const __m128i bd = div_trunc<6>(_mm_mullo_epi16(du, _mm_set1_epi16(110)));
    // The sums can leave the byte range on both sides (blue runs from -220 to 473), so they are
    // limited as signed values before the lanes are packed.
    auto clamp = [&](__m128i c) { return _mm_min_epi16(_mm_max_epi16(c, zero), c255); };
    store_rgba_x8(out + x, clamp(_mm_add_epi16(y, rd)), clamp(_mm_sub_epi16(y, gd)),
                  clamp(_mm_add_epi16(y, bd)), c255);
  }
  return x;
}

using VectorKernel = std::size_t (*)(const std::uint16_t*, std::uint32_t*,
                                     std::size_t);  // returns texels done
using RowKernel = std::uint32_t (*)(const std::uint16_t*, std::uint32_t*, std::uint32_t);

constexpr VectorKernel kVector1555 = convert_1555_simd;
constexpr VectorKernel kVector565 = convert_565_simd;
constexpr VectorKernel kVector4444 = convert_4444_simd;
constexpr RowKernel kVectorYuv = yuv_row_simd;
#else
constexpr VectorKernel kVector1555 = nullptr;
constexpr VectorKernel kVector565 = nullptr;
constexpr VectorKernel kVector4444 = nullptr;
constexpr RowKernel kVectorYuv = nullptr;
#endif

// The vector kernel (when there is one) converts runs of eight; the scalar path finishes the rest.
template <std::uint32_t (*Texel)(std::uint32_t)>
void convert_flat(const std::uint16_t* in, std::uint32_t* out, std::size_t n, VectorKernel vector) {
  // `i` carries on where the kernel stopped, so no texel is converted twice or skipped.
  std::size_t i = vector ? vector(in, out, n) : 0;
  for (; i < n; ++i) out[i] = Texel(in[i]);
}

void convert(std::uint32_t format, const std::uint16_t* in, std::uint32_t width, std::uint32_t height,
             std::uint32_t* out, bool vectorised) {
  // The 1555, 565 and 4444 formats treat the image as one run of n texels, because each texel
  // stands alone. YUV422 must go row by row, since pairing starts afresh on each row.
  const std::size_t n = std::size_t{width} * height;
  switch (format) {
    case kFormat1555: return convert_flat<texel_1555>(in, out, n, vectorised ? kVector1555 : nullptr);
    case kFormat565: return convert_flat<texel_565>(in, out, n, vectorised ? kVector565 : nullptr);
    case kFormat4444: return convert_flat<texel_4444>(in, out, n, vectorised ? kVector4444 : nullptr);
    case kFormatYuv422: {
      const RowKernel vector = vectorised ? kVectorYuv : nullptr;
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint16_t* row = in + std::size_t{y} * width;
        std::uint32_t* dst = out + std::size_t{y} * width;
        yuv_row_scalar(row, dst, vector ? vector(row, dst, width) : 0, width);
      }
      return;
    }
    // Bump texels are not read at all; the whole image gets the same colour.
    case kFormatBump: return std::fill(out, out + n, kBumpTexel);
    // Formats without a direct 16-bit conversion, the paletted ones included, come out as
    // transparent black. decode_into therefore resolves palette lookups itself.
    default: return std::fill(out, out + n, 0u);
  }
}

// Number of index bits a side of `size` texels needs.
std::uint32_t side_bits(std::uint32_t size) { return size <= 1 ? 0 : std::bit_width(size - 1); }

// Spreads the low 16 bits of v to the even bit positions.
std::uint32_t spread_bits(std::uint32_t v) {
  // Each step halves the size of the groups being moved apart. For v = 5 (binary 101) the result
  // is 17 (binary 10001).
  v &= 0xFFFF;
  v = (v | (v << 8)) & 0x00FF00FF;
  v = (v | (v << 4)) & 0x0F0F0F0F;
  v = (v | (v << 2)) & 0x33333333;
  v = (v | (v << 1)) & 0x55555555;
  return v;
}

std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  // Copying the bytes puts no alignment demand on the address, which a cast to a 16-bit pointer
  // would.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Per-axis parts of the twiddled index: the index of (x, y) is column[x] | row[y].
struct TwiddleTables {
  // Just the first `width` entries here, and the first `height` of `row`, are filled; the rest
  // stay uninitialised and must not be read.
  std::array<std::uint32_t, kMaxSide> column;
  std::array<std::uint32_t, kMaxSide> row;
  std::uint32_t max_index;  // of the whole texture; both tables grow with their coordinate

  TwiddleTables(std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t x = 0; x < width; ++x) column[x] = twiddle_index(x, 0, width, height);
    for (std::uint32_t y = 0; y < height; ++y) row[y] = twiddle_index(0, y, width, height);
    // Columns and rows use separate index bits, so the largest of each combine into the overall
    // largest. For 8 x 8 that is 42 | 21 = 63. Both sides must be at least 1.
    max_index = column[width - 1] | row[height - 1];
  }
};

bool fits(std::uint64_t start, std::uint64_t bytes, std::size_t vram_length) {
  // Testing `start` first keeps the subtraction from wrapping, and subtracting instead of adding
  // start + bytes avoids overflow in the sum.
  return start <= vram_length && bytes <= vram_length - start;
}

}  // namespace

const char* format_name(std::uint32_t format) {
  static constexpr const char* kNames[] = {"1555", "565",  "4444", "yuv422",
                                           "bump", "pal4", "pal8", "reserved"};
  // Any number above kFormatReserved is clamped to the last name, so an out-of-range format cannot
  // index past the table.
  return kNames[std::min<std::uint32_t>(format, kFormatReserved)];
}

// Fields are stored as they are decoded, so after a false return `out` is partly filled and should
// not be used.
bool TextureInfo::from_words(std::uint32_t tcw, std::uint32_t tsp, std::uint32_t stride, TextureInfo& out) {
  out.palette_offset = 0;
  // The low 21 bits count units of 8 bytes: 0x1000 becomes 0x8000. The mask drops the flag and
  // format bits that the multiplication moves up.
  out.address = (tcw * 8) & 0xFFFFF8;
  out.mipmapped = (tcw >> 31) & 1;
  out.vq = (tcw >> 30) & 1;
  out.stride_select = (tcw >> 25) & 1;
  out.format = (tcw >> 27) & 7;
  // Three bits per side give 8, 16 and so on up to 1024, which is kMaxSide.
  out.width = 8u << ((tsp >> 3) & 7);
  out.height = 8u << (tsp & 7);
  // A pal4 bank starts at a multiple of 16, at most 1008, and a pal8 bank at a multiple of 256, at
  // most 768, so a full bank ends within 1024 entries.
  const std::uint32_t bank4 = ((tcw >> 21) & 0x3F) * 16;
  const std::uint32_t bank8 = ((tcw >> 25) & 3) * 256;

  // A zero stride leaves the width from `tsp` in force.
  if (out.stride_select && stride != 0) {
    if (stride > kMaxSide) return false;
    out.width = stride;
  }
  if (out.format == kFormatReserved) return false;
  if (out.vq || out.format == kFormatPal4 || out.format == kFormatPal8) {
    out.twiddled = true;
  } else {
    out.twiddled = ((tcw >> 25) & 3) == 0;  // scan order and stride select both clear
  }
  if (out.format == kFormatPal4) out.palette_offset = bank4;
  if (out.format == kFormatPal8) out.palette_offset = bank8;
  // Mipmapped textures are made square because level_offset adds up the smaller levels as s * s.
  if (out.mipmapped && out.height != out.width) out.height = out.width;
  return true;
}

std::uint32_t TextureInfo::vram_size() const {
  // The texture's own level ends the span; the codebook and the smaller levels lie before it.
  const std::uint32_t n = width * height;
  // Counts one code byte per four texels: an unmipmapped 64 x 64 texture takes 2048 + 1024 = 3072
  // bytes.
  if (vq) return level_offset(*this) + n / 4;
  switch (format) {
    case kFormatPal4: return level_offset(*this) + n / 2;
    case kFormatPal8: return level_offset(*this) + n;
    case kFormatReserved: return 0;
    default: return format < kFormatReserved ? level_offset(*this) + 2 * n : 0;
  }
}

std::string TextureInfo::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "%ux%u %s%s%s%s at 0x%06x", width, height, format_name(format),
                twiddled ? " twiddled" : " linear", vq ? " vq" : "", mipmapped ? " mipmapped" : "", address);
  return text;
}

// `words` must hold as many entries as the palette, while null gives an all-transparent one. Just
// the low two bits of `format` count: 3 means 32-bit ARGB words, and 0 to 2 are passed on as texel
// formats, so the two numberings must agree.
void convert_palette(const std::uint32_t* words, std::uint32_t format, Palette& out) {
  if (words == nullptr) {
    out.fill(0);
    return;
  }
  format &= 3;
  if (format == 3) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint32_t w = words[i];
      out[i] = pack_rgba((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF, w >> 24);
    }
    return;
  }
  std::array<std::uint16_t, 1024> low;
  // A 16-bit palette entry sits in the low half of its word. Packing the halves together lets the
  // whole palette be converted as a 1024 x 1 image.
  for (std::size_t i = 0; i < low.size(); ++i) low[i] = static_cast<std::uint16_t>(words[i]);
  convert_texels(format, low.data(), 1024, 1, out.data());
}

void convert_texels(std::uint32_t format, const std::uint16_t* texels, std::uint32_t width,
                    std::uint32_t height, std::uint32_t* out) {
  convert(format, texels, width, height, out, true);
}

void convert_texels_scalar(std::uint32_t format, const std::uint16_t* texels, std::uint32_t width,
                           std::uint32_t height, std::uint32_t* out) {
  convert(format, texels, width, height, out, false);
}

// Interleaves the bits both axes have, with y in the even positions and x in the odd ones; in an 8
// x 8 texture (5, 3) gives 34 | 5 = 39. The longer axis puts its remaining bits on top, so a 16 x
// 8 texture is two 8 x 8 squares in a row and (9, 0) gives 64 + 2 = 66.
std::uint32_t twiddle_index(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t xbits = side_bits(width);
  const std::uint32_t ybits = side_bits(height);
  const std::uint32_t pairs = std::min(xbits, ybits);
  const std::uint32_t mask = (1u << pairs) - 1;
  std::uint32_t index = spread_bits(y & mask) | (spread_bits(x & mask) << 1);
  if (xbits > pairs) index |= (x >> pairs) << (2 * pairs);
  if (ybits > pairs) index |= (y >> pairs) << (2 * pairs);
  return index;
}

// Returns the byte distance from the texture's address to its full-size level. For a mipmapped
// width of 8 the smaller levels hold 1 + 4 + 16 = 21 texels, giving 48 for 16-bit formats, 24 for
// pal8, 12 for pal4 and 2048 + 5 + 1 = 2054 for VQ.
std::uint32_t level_offset(const TextureInfo& info) {
  if (!info.mipmapped) return info.vq ? kCodebookBytes : 0;
  std::uint32_t smaller = 0;  // texels of all smaller levels
  for (std::uint32_t s = 1; s < info.width; s *= 2) smaller += s * s;
  if (info.vq) return kCodebookBytes + smaller / 4 + 1;
  switch (info.format) {
    case kFormatPal8: return smaller + 3;
    case kFormatPal4: return (4 * (smaller + 3)) / 8;
    default: return 2 * (smaller + 3);
  }
}

namespace {

// 16-bit formats are gathered in raster order a band of rows at a time, each band converted in one pass,
// so the buffer stays in the first-level cache. Bands hold an even number of rows.
constexpr std::uint32_t kBandTexels = 8192;

template <typename Gather>
void gather_and_convert(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t* dst,
                        Gather gather) {
  std::array<std::uint16_t, kBandTexels> band;
  // Rounding down to even keeps 2 x 2 blocks from straddling two bands: a width of 600 gives 13
  // rows, cut to 12. Widths up to kMaxSide always fit at least 8 rows.
  const std::uint32_t rows = std::max<std::uint32_t>(2, kBandTexels / width) & ~1u;
  for (std::uint32_t y = 0; y < height; y += rows) {
    // The last band may be shorter. With an even height it still has an even number of rows, as
    // gather_blocks needs.
    const std::uint32_t count = std::min(rows, height - y);
    gather(y, count, band.data());
    convert_texels(format, band.data(), width, count, dst + std::size_t{y} * width);
  }
}

// With both sides even, twiddled index bits 0 and 1 are y0 and x0, so every 2 x 2 block of texels is four
// consecutive 16-bit values in the order (0, 0), (0, 1), (1, 0), (1, 1) as (x, y): in the texel data, or
// in one VQ code. `block` gives their address from the twiddled index of the block's first texel.
template <typename Block>
void gather_blocks(const TwiddleTables& tables, std::uint32_t width, std::uint32_t y0, std::uint32_t rows,
                   std::uint16_t* band, Block block) {
  // `rows` and `width` must be even: each pass writes two rows and two columns, so an odd count
  // would write beyond the band's share.
  for (std::uint32_t y = 0; y < rows; y += 2) {
    const std::uint32_t ty = tables.row[y0 + y];
    std::uint16_t* upper = band + std::size_t{y} * width;
    std::uint16_t* lower = upper + width;
    for (std::uint32_t x = 0; x < width; x += 2) {
      const std::uint8_t* texels = block(tables.column[x] | ty);
      upper[x] = load16(texels);
      lower[x] = load16(texels + 2);
      upper[x + 1] = load16(texels + 4);
      lower[x + 1] = load16(texels + 6);
    }
  }
}

std::uint32_t pal4_texel(const std::uint8_t* src, std::size_t p, const std::uint32_t* colours) {
  const std::uint8_t b = src[p / 2];
  // The even position is the low nibble: for byte 0x5A, p = 0 selects colour 10 and p = 1 selects
  // colour 5.
  return colours[(p & 1) ? b >> 4 : b & 15];
}

// Decodes into `dst` (width x height texels); false, before writing anything, for any read out of bounds.
bool decode_into(const TextureInfo& info, const std::uint8_t* vram, std::size_t vram_length,
                 const Palette& palette, std::uint32_t* dst) {
  const std::uint32_t width = info.width;
  const std::uint32_t height = info.height;
  const std::size_t n = std::size_t{width} * height;
  const std::uint32_t format = info.format;
  if (format >= kFormatReserved || vram == nullptr) return false;
  const bool pal4 = format == kFormatPal4;
  const bool pal8 = format == kFormatPal8;
  // A 4-bit or 8-bit index can reach the end of its bank, so checking the bank once here covers
  // every later lookup.
  if ((pal4 || pal8) && info.palette_offset + (pal4 ? 16u : 256u) > palette.size()) return false;
  const std::uint32_t* colours = palette.data() + info.palette_offset;
  const TwiddleTables tables(width, height);
  // The sum is made in 64 bits so that a large address cannot wrap round and pass the bounds
  // check.
  const std::uint64_t start = std::uint64_t{info.address} + level_offset(info);

  if (info.vq) {
    // 256 codes of 8 bytes: 4 texels of 16 bits, 8 of pal8 or 16 of pal4 each.
    if (!fits(info.address, kCodebookBytes, vram_length)) return false;
    // Base-two logarithm of the texels per code: a twiddled index shifted right by it picks the
    // code, and the bits shifted out pick the texel inside the code.
    const std::uint32_t shift = pal4 ? 4 : pal8 ? 3 : 2;
    // One byte per code, up to the one holding the last texel: a 64 x 64 16-bit texture has a
    // largest index of 4095, so 1024 bytes are needed.
    if (!fits(start, (tables.max_index >> shift) + 1, vram_length)) return false;
    const std::uint8_t* book = vram + info.address;
    const std::uint8_t* codes = vram + start;
    if (pal4 || pal8) {
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t ty = tables.row[y];
        std::uint32_t* row = dst + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint32_t t = tables.column[x] | ty;
          // For t = 29, pal8 reads byte 5 of code 3, while pal4 reads texel 13 of code 1, the high
          // nibble of its byte 6.
          row[x] = pal8 ? colours[book[codes[t >> 3] * 8 + (t & 7)]]
                        : pal4_texel(book + codes[t >> 4] * 8, t & 15, colours);
        }
      }
    } else if (width % 2 == 0 && height % 2 == 0) {
      gather_and_convert(format, width, height, dst,
                         [&](std::uint32_t y0, std::uint32_t rows, std::uint16_t* band) {
                           gather_blocks(tables, width, y0, rows, band,
                                         [&](std::uint32_t t) { return book + codes[t >> 2] * 8; });
                         });
    } else {
      // With an odd side the last row or column has no partner, so blocks cannot be copied whole
      // and each texel is looked up by itself. For t = 6 that is code 1, byte offset 4.
      gather_and_convert(
          format, width, height, dst, [&](std::uint32_t y0, std::uint32_t rows, std::uint16_t* band) {
            for (std::uint32_t y = 0; y < rows; ++y) {
              const std::uint32_t ty = tables.row[y0 + y];
              for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t t = tables.column[x] | ty;
                band[std::size_t{y} * width + x] = load16(book + codes[t >> 2] * 8 + (t & 3) * 2);
              }
            }
          });
    }
    return true;
  }

  // The twiddled maximum can exceed n - 1 when a side is not a power of two: 640 x 512 has 327680
  // texels but reaches index 360447. A check against n alone would let reads run past the end.
  const std::uint64_t last = info.twiddled ? tables.max_index : n - 1;  // largest texel position read
  // A last position of 4095 needs 4096 bytes in pal8, 2048 in pal4 and 8192 in the 16-bit formats.
  const std::uint64_t bytes = pal8 ? last + 1 : pal4 ? last / 2 + 1 : 2 * (last + 1);
  // The read loops below have no checks of their own and rely on this one.
  if (!fits(start, bytes, vram_length)) return false;
  const std::uint8_t* src = vram + start;
  if (pal4 || pal8) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t ty = tables.row[y];
      const std::size_t linear = std::size_t{y} * width;
      std::uint32_t* row = dst + linear;
      for (std::uint32_t x = 0; x < width; ++x) {
        // from_words marks paletted textures as twiddled, so the linear position applies just to a
        // TextureInfo filled in some other way.
        const std::size_t p = info.twiddled ? (tables.column[x] | ty) : linear + x;
        row[x] = pal8 ? colours[src[p]] : pal4_texel(src, p, colours);
      }
    }
  } else if (info.twiddled && width % 2 == 0 && height % 2 == 0) {
    gather_and_convert(format, width, height, dst,
                       [&](std::uint32_t y0, std::uint32_t rows, std::uint16_t* band) {
                         gather_blocks(tables, width, y0, rows, band,
                                       [&](std::uint32_t t) { return src + 2 * std::size_t{t}; });
                       });
  } else if (info.twiddled) {
    gather_and_convert(format, width, height, dst,
                       [&](std::uint32_t y0, std::uint32_t rows, std::uint16_t* band) {
                         for (std::uint32_t y = 0; y < rows; ++y) {
                           const std::uint32_t ty = tables.row[y0 + y];
                           std::uint16_t* row = band + std::size_t{y} * width;
                           for (std::uint32_t x = 0; x < width; ++x)
                             row[x] = load16(src + 2 * std::size_t{tables.column[x] | ty});
                         }
                       });
  } else {
    gather_and_convert(format, width, height, dst,
                       [&](std::uint32_t y0, std::uint32_t rows, std::uint16_t* band) {
                         // Linear texels are already in raster order with no gap between rows, so
                         // a band is one plain copy.
                         std::memcpy(band, src + 2 * std::size_t{y0} * width, 2 * std::size_t{rows} * width);
                       });
  }
  return true;
}

}  // namespace

bool decode_texture(const TextureInfo& info, const std::uint8_t* vram, std::size_t vram_length,
                    const Palette& palette, std::vector<std::uint32_t>& out) {
  // These limits must hold before decode_into runs: zero sides would index the twiddle tables at
  // -1, and larger ones would overrun them. This failure leaves `out` empty, while later ones
  // leave it full size and zeroed.
  if (info.width == 0 || info.height == 0 || info.width > kMaxSide || info.height > kMaxSide) {
    out.clear();
    return false;
  }
  // Every texel is written on success, so only a failure needs the zero fill.
  out.resize(std::size_t{info.width} * info.height);
  if (decode_into(info, vram, vram_length, palette, out.data())) return true;
  // A reused vector keeps its old texels through resize, so without this a failed decode could
  // show the previous picture.
  std::fill(out.begin(), out.end(), 0u);
  return false;
}

}  // namespace vorda::render
