/*
 * Checks the path between frame buffers in video RAM and 32-bit pixel arrays, in both directions.
 * Registers are first turned into a FramebufferInfo, by display_framebuffer for reading or
 * writeback_target for writing, and decode_framebuffer or write_back then moves the pixels. Frame
 * buffer addresses belong to the 32-bit view while the memory buffer is in the 64-bit view's
 * order, so expected offsets go through vram32_to_64. The last test runs the whole path against
 * the console memory as the CPU reaches it.
 */
#include "render/framebuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "mem/dc_memory.hpp"
#include "render/pvr_registers.hpp"
#include "render/vram.hpp"

namespace vorda::render {
namespace {

struct Regs {
  std::vector<uint32_t> words = std::vector<uint32_t>(pvr_reg::kWords, 0);
  uint32_t& operator[](uint32_t offset) { return words[offset / 4]; }
  const uint32_t* data() const { return words.data(); }
};

// Video RAM as the console keeps it (linear, the 64-bit view's order), reached at 32-bit-view addresses,
// where frame buffers lie.
struct Vram {
  explicit Vram(uint8_t fill = 0) : bytes(kVramBytes, fill) {}
  void put(uint32_t address, const std::vector<uint8_t>& data) {
    // Each byte is mapped by itself, because addresses next to each other in the 32-bit view may
    // lie apart in the linear buffer. A single block copy would put the bytes in the wrong place.
    for (size_t i = 0; i < data.size(); ++i) bytes[vram32_to_64(uint32_t(address + i))] = data[i];
  }
  std::vector<uint8_t> get(uint32_t address, uint32_t count) const {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(bytes[vram32_to_64(address + i)]);
    return out;
  }
  uint8_t* data() { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  std::vector<uint8_t> bytes;
};

// Packs words and lines less one, while the modulus goes in as it is. A modulus of 1 therefore
// means that lines follow each other directly.
uint32_t fb_size(uint32_t words, uint32_t lines, uint32_t modulus) {
  return (words - 1) | (lines - 1) << 10 | modulus << 20;
}

// --- display framebuffer ----------------------------------------------------------------------

TEST(DisplayFramebuffer, SizeAndGapFromTheRegisters) {
  // Width is words x 4 / bytes per pixel: 320 words of RGB565 or 480 of RGB888 make 640. The gap
  // is (modulus - 1) words in pixels, so 11 in RGB555 gives 10 x 4 / 2 = 20, and a modulus of 0
  // gives 0. With bit 23 clear 480 lines become 240, yet 200 lines stay 200.
  struct Case {
    const char* name;
    uint32_t ctrl, size, sof1;
    bool valid;
    uint32_t width, height, gap, format, concat;
    bool enabled;
  } cases[] = {
      {"RGB565 640 words is 1280 wide", 1u << 2 | 1, fb_size(640, 480, 1), 0, false, 1280, 240, 0, 1, 0, true},
      {"RGB565 320 words, 240 lines", 1u << 2 | 1, fb_size(320, 480, 1), 0, true, 640, 240, 0, 1, 0, true},
      {"RGB565 with bit 23", 1u << 23 | 1u << 2 | 1, fb_size(320, 480, 1), 0, true, 640, 480, 0, 1, 0, true},
      {"RGB888 480 words", 2u << 2, fb_size(480, 240, 0), 0, true, 640, 240, 0, 2, 0, false},
      {"RGB888 gap", 2u << 2, fb_size(480, 240, 4), 0, true, 640, 240, 4, 2, 0, false},  // trunc(2 x 6 / 3)
      {"ARGB8888 gap", 3u << 2 | 5u << 4, fb_size(640, 100, 9), 0, true, 640, 100, 8, 3, 5, false},
      {"RGB555 gap, address", 1, fb_size(320, 200, 11), 0xAB123456, true, 640, 200, 20, 0, 0, true},
      {"1024 is still valid", 1u << 2, fb_size(512, 10, 0), 0, true, 1024, 10, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Regs r;
    r[pvr_reg::kFbRCtrl] = c.ctrl;
    r[pvr_reg::kFbRSize] = c.size;
    r[pvr_reg::kFbRSof1] = c.sof1;
    FramebufferInfo fb;
    // The fields below are checked for the rejected 1280-wide case too, so they must be filled in
    // even when the result is false.
    EXPECT_EQ(display_framebuffer(r.data(), fb), c.valid);
    EXPECT_EQ(fb.width, c.width);
    EXPECT_EQ(fb.height, c.height);
    EXPECT_EQ(fb.line_gap, c.gap);
    EXPECT_EQ(fb.format, c.format);
    EXPECT_EQ(fb.concat, c.concat);
    EXPECT_EQ(fb.enabled, c.enabled);
    // Only 24 address bits count: 0xAB123456 becomes 0x123456.
    EXPECT_EQ(fb.address, c.sof1 & 0xFFFFFF);
  }
}

TEST(DisplayFramebuffer, Description) {
  FramebufferInfo fb;
  fb.address = 0x200000;
  fb.line_gap = 16;
  // Width, height and format come from the defaults of FramebufferInfo. The address is padded to
  // six hex digits, and the suffix appears only while the display is disabled.
  EXPECT_EQ(describe_framebuffer(fb), "640x480 RGB565 at 0x200000, stride +16 (display off)");
  fb.enabled = true;
  fb.format = kArgb4444;
  fb.width = 320;
  fb.height = 240;
  fb.address = 0x1234;
  EXPECT_EQ(describe_framebuffer(fb), "320x240 ARGB4444 at 0x001234, stride +16");
  // A format number without a name of its own falls back to RGB555.
  fb.format = 9;
  EXPECT_EQ(describe_framebuffer(fb), "320x240 RGB555 at 0x001234, stride +16");
  EXPECT_STREQ(framebuffer_format_name(kRgb888), "RGB888");
  EXPECT_STREQ(framebuffer_format_name(kArgb8888), "ARGB8888");
}

// --- one pixel per format ---------------------------------------------------------------------

TEST(DecodeFramebuffer, OnePixelPerFormatWithConcatBits) {
  // Output pixels have red in the low byte and alpha forced to FF. Five-bit channels are shifted
  // up by 3 and the concat bits fill the gap; green has six bits in RGB565, so it takes concat >>
  // 1, which turns 5 into 2 and 7 into 3.
  struct Case {
    uint32_t format;
    std::vector<uint8_t> bytes;
    uint32_t concat;
    uint32_t rgba;
  } cases[] = {
      // 0x5294 = 0 10100 10100 10100: 20 << 3 = 160, | 5 = 165 (0xA5).
      {kRgb555, {0x94, 0x52}, 5, 0xFFA5A5A5},
      {kRgb555, {0x94, 0x52}, 0, 0xFFA0A0A0},
      // 0xAD49 = 10101 101010 01001: R 168 | 5 = 173 (0xAD), G 168 | 2 = 170 (0xAA), B 72 | 5 = 77 (0x4D).
      {kRgb565, {0x49, 0xAD}, 5, 0xFF4DAAAD},
      {kRgb565, {0x49, 0xAD}, 7, 0xFF4FABAF},  // G ORs 3, R and B 7
      {kRgb565, {0xFF, 0xFF}, 0, 0xFFF8FCF8},
      {kRgb888, {0x11, 0x22, 0x33}, 7, 0xFF112233},  // bytes B, G, R; concat not used
      {kArgb8888, {0x11, 0x22, 0x33, 0x44}, 7, 0xFF112233},
      {kArgb4444, {0x21, 0x43}, 7, 0xFF112233},  // 1, 2, 3 x 17; alpha nibble not used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << framebuffer_format_name(c.format) << " concat " << c.concat);
    FramebufferInfo fb;
    fb.format = c.format;
    fb.concat = c.concat;
    fb.width = 1;
    fb.height = 1;
    fb.address = 6;  // an RGB888 or ARGB8888 pixel here straddles two words
    // The filler differs from the pixel bytes, so a byte fetched from the wrong place changes the
    // result.
    Vram vram(0xEE);
    vram.put(6, c.bytes);
    std::vector<uint32_t> out;
    ASSERT_TRUE(decode_framebuffer(fb, vram.data(), vram.size(), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.rgba) << std::hex << out[0];
  }
}

TEST(DecodeFramebuffer, LinesSkipTheGap) {
  FramebufferInfo fb;
  fb.format = kArgb4444;
  fb.width = 2;
  fb.height = 2;
  // The gap is counted in pixels, so it is two bytes here, and it follows the last line too.
  fb.line_gap = 1;
  // Pixels 0x0F00, 0x00F0 | gap | 0x000F, 0x0FFF | gap.
  Vram vram;
  vram.put(0, {0x00, 0x0F, 0xF0, 0x00, 0x55, 0x55, 0x0F, 0x00, 0xFF, 0x0F, 0x55, 0x55});
  // Starts larger than the picture and filled with 1, so the decoder must set the size itself and
  // not just append or overwrite the front.
  std::vector<uint32_t> out(100, 1);
  ASSERT_TRUE(decode_framebuffer(fb, vram.data(), vram.size(), out));
  EXPECT_EQ(out, (std::vector<uint32_t>{0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}));
}

TEST(DecodeFramebuffer, SizeCheckExactlyFitsVersusOneByteShort) {
  for (uint32_t format = 0; format < 5; ++format) {
    SCOPED_TRACE(framebuffer_format_name(format));
    FramebufferInfo fb;
    fb.format = format;
    fb.width = 7;
    fb.height = 3;
    fb.line_gap = 2;
    fb.address = 100;
    // The gap after the last line counts as part of the frame. With two bytes per pixel this is 3
    // x 9 x 2 = 54 bytes, so the last address is 153.
    const uint32_t extent = 3 * (7 + 2) * bytes_per_pixel(format);
    // The last byte's place in the linear buffer: twice as far in, as the two halves interleave.
    const size_t need = vram32_to_64(100 + extent - 1) + 1;
    // The range is half open and given in linear offsets, not in 32-bit view addresses.
    EXPECT_EQ(framebuffer_vram_range(fb), (std::pair<size_t, size_t>{vram32_to_64(100), need}));
    std::vector<uint8_t> vram(need, 0x7F);
    std::vector<uint32_t> out;
    EXPECT_TRUE(decode_framebuffer(fb, vram.data(), need, out));
    EXPECT_EQ(out.size(), 21u);
    // The buffer itself is large enough, only the stated size is one byte less: the check has to
    // go by the argument.
    EXPECT_FALSE(decode_framebuffer(fb, vram.data(), need - 1, out));

    // The view ends at 8 MB whatever the buffer holds.
    Vram full;
    // The frame ends exactly at the end of the view. One word further on it must be refused rather
    // than wrap round to the start.
    fb.address = uint32_t(kVramBytes - extent);
    EXPECT_TRUE(decode_framebuffer(fb, full.data(), full.size(), out));
    fb.address += 4;
    EXPECT_FALSE(decode_framebuffer(fb, full.data(), full.size(), out));
  }
  FramebufferInfo far;
  // The largest 24-bit address lies beyond the 8 MB of video RAM, so a register can name it and
  // the decoder has to refuse it.
  far.address = 0xFFFFFF;
  Vram full;
  std::vector<uint32_t> out;
  EXPECT_FALSE(decode_framebuffer(far, full.data(), full.size(), out));
  // A null buffer is refused even though the size given with it would be enough.
  EXPECT_FALSE(decode_framebuffer(FramebufferInfo{}, nullptr, 0x800000, out));
}

// --- write-back target ------------------------------------------------------------------------

TEST(WritebackTarget, FormatSizeAndStrideFromTheRegisters) {
  // The stride counts units of 8 bytes: 160 x 8 / 2 = 640 RGB565 pixels leave no gap, and 100 x 8
  // / 2 - 320 leaves 80. A stride shorter than the line gives 0, not a wrapped number. The size is
  // each clip maximum plus one, but if either maximum is 0 both dimensions come from the fallback.
  // Only the low three control bits choose the format.
  struct Case {
    const char* name;
    uint32_t ctrl, stride, xclip, yclip, fallback_w, fallback_h;
    bool ok;
    uint32_t format, width, height, gap;
  } cases[] = {
      {"clip maxima 639 x 479", 1, 160, 639u << 16, 479u << 16, 320, 240, true, kRgb565, 640, 480, 0},
      {"clip minima not used", 1, 160, 639u << 16 | 5, 479u << 16 | 7, 0, 0, true, kRgb565, 640, 480, 0},
      {"fallback size", 0, 100, 0, 479u << 16, 320, 240, true, kRgb555, 320, 240, 80},
      {"fallback width 0", 0, 100, 0, 0, 0, 240, false, kRgb555, 0, 0, 0},
      {"fallback height 0", 0, 100, 0, 0, 320, 0, false, kRgb555, 0, 0, 0},
      {"ARGB4444", 2, 80, 0, 0, 320, 240, true, kArgb4444, 320, 240, 0},
      {"pack 3 is RGB555", 3, 80, 0, 0, 320, 240, true, kRgb555, 320, 240, 0},
      {"RGB888 stride", 4, 240, 0, 0, 640, 480, true, kRgb888, 640, 480, 0},
      {"ARGB8888 (5)", 5, 320, 0, 0, 640, 480, true, kArgb8888, 640, 480, 0},
      {"ARGB8888 (6), stride short", 6 | 0xF8, 100, 0, 0, 640, 480, true, kArgb8888, 640, 480, 0},
      {"pack 7 fails", 7, 160, 639u << 16, 479u << 16, 640, 480, false, 0, 0, 0, 0},
      {"stride bits 0-8", 1, 0xE00 | 170, 639u << 16, 479u << 16, 0, 0, true, kRgb565, 640, 480, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Regs r;
    r[pvr_reg::kFbWCtrl] = c.ctrl;
    r[pvr_reg::kFbWLinestride] = c.stride;
    r[pvr_reg::kFbXClip] = c.xclip;
    r[pvr_reg::kFbYClip] = c.yclip;
    r[pvr_reg::kFbWSof1] = 0x01654320;
    FramebufferInfo fb;
    ASSERT_EQ(writeback_target(r.data(), c.fallback_w, c.fallback_h, fb), c.ok);
    // After a failure the target's contents are unspecified as far as this test goes, so callers
    // should not read them.
    if (!c.ok) continue;
    EXPECT_EQ(fb.format, c.format);
    EXPECT_EQ(fb.width, c.width);
    EXPECT_EQ(fb.height, c.height);
    EXPECT_EQ(fb.line_gap, c.gap);
    // Bit 24 of the register is not part of the address and is dropped.
    EXPECT_EQ(fb.address, 0x654320u);
    EXPECT_TRUE(fb.enabled);
  }
}

TEST(WritebackTarget, RenderWriteAddress) {
  Regs r;
  // The two registers differ in bit 24 only, which must not stop them from matching: both name
  // 0x200000, so the render goes to the displayed buffer.
  r[pvr_reg::kFbWSof1] = 0x01200000;
  r[pvr_reg::kFbRSof1] = 0x00200000;
  EXPECT_EQ(render_write_address(r.data()).address, 0x200000u);
  EXPECT_TRUE(render_write_address(r.data()).displayed);
  r[pvr_reg::kFbRSof1] = 0x00300000;
  EXPECT_FALSE(render_write_address(r.data()).displayed);
}

// --- write-back -------------------------------------------------------------------------------

TEST(WriteBack, OnePixelPerFormat) {
  // The source alpha of 0x80 must not reach memory. The formats with an alpha field store it as
  // all ones, and RGB555 leaves its top bit clear.
  const uint32_t px = 0x80C4A62D;  // R 0x2D, G 0xA6, B 0xC4, A 0x80
  struct Case {
    uint32_t format;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // 0x2D >> 3 = 5, 0xA6 >> 3 = 20, 0xC4 >> 3 = 24: 5 << 10 | 20 << 5 | 24 = 0x1698.
      {kRgb555, {0x98, 0x16}},
      // 5 << 11 | (0xA6 >> 2 = 41) << 5 | 24 = 0x2D38.
      {kRgb565, {0x38, 0x2D}},
      {kRgb888, {0xC4, 0xA6, 0x2D}},
      {kArgb8888, {0xC4, 0xA6, 0x2D, 0xFF}},
      // 0xF000 | 2 << 8 | 10 << 4 | 12.
      {kArgb4444, {0xAC, 0xF2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(framebuffer_format_name(c.format));
    FramebufferInfo fb;
    fb.format = c.format;
    fb.width = 1;
    fb.height = 1;
    fb.address = 2;  // RGB888 and ARGB8888 straddle two words
    Vram vram(0xEE);
    ASSERT_TRUE(write_back(fb, std::span(&px, 1), 1, 1, vram.data(), vram.size()));
    // Two untouched bytes on either side of the pixel catch a write that begins early or runs on.
    std::vector<uint8_t> expected = {0xEE, 0xEE};
    for (uint8_t b : c.bytes) expected.push_back(b);
    expected.push_back(0xEE);
    expected.push_back(0xEE);
    EXPECT_EQ(vram.get(0, uint32_t(expected.size())), expected);
    // Counts the filler over the whole of video RAM, so a stray write anywhere is noticed. This
    // works because none of the expected pixel bytes is 0xEE.
    EXPECT_EQ(size_t(std::count(vram.bytes.begin(), vram.bytes.end(), 0xEE)), kVramBytes - c.bytes.size());
  }
}

TEST(WriteBack, RoundTripThroughDecodeWithinEachFormatsPrecision) {
  // A fixed seed, so a failing pixel can be reproduced.
  std::mt19937 rng(19);
  const uint32_t w = 37, h = 11;
  std::vector<uint32_t> src(w * h);
  for (auto& p : src) p = rng();
  struct Case {
    uint32_t format;
    // Writing drops the low bits without rounding, so five bits lose up to 7 and six bits up to 3.
    // Four bits come back as the nibble x 17: 0x0F is stored as 0 and is off by 15.
    int tolerance[3];  // R, G, B
  } cases[] = {
      {kRgb555, {7, 7, 7}}, {kRgb565, {7, 3, 7}}, {kRgb888, {0, 0, 0}}, {kArgb8888, {0, 0, 0}}, {kArgb4444, {15, 15, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(framebuffer_format_name(c.format));
    FramebufferInfo fb;
    fb.format = c.format;
    fb.width = w;
    fb.height = h;
    fb.line_gap = 5;
    fb.address = 64;
    Vram vram;
    ASSERT_TRUE(write_back(fb, src, w, h, vram.data(), vram.size()));
    std::vector<uint32_t> out;
    ASSERT_TRUE(decode_framebuffer(fb, vram.data(), vram.size(), out));
    ASSERT_EQ(out.size(), src.size());
    for (size_t i = 0; i < src.size(); ++i) {
      // The source alpha is random, but decoding returns full opacity for every format.
      EXPECT_EQ(out[i] >> 24, 0xFFu);
      for (int ch = 0; ch < 3; ++ch) {
        const int a = (src[i] >> (8 * ch)) & 0xFF, b = (out[i] >> (8 * ch)) & 0xFF;
        ASSERT_LE(std::abs(a - b), c.tolerance[ch]) << "pixel " << i << " channel " << ch;
      }
    }
  }
}

TEST(WriteBack, GapBytesAreLeftAlone) {
  FramebufferInfo fb;
  fb.format = kRgb565;
  fb.width = 2;
  fb.height = 2;
  fb.line_gap = 1;
  const uint32_t src[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  Vram vram(0x55);
  ASSERT_TRUE(write_back(fb, src, 2, 2, vram.data(), vram.size()));
  // Two pixels, a two-byte gap, two pixels and a gap again. The last two bytes lie past the frame,
  // so an overrun would show there.
  EXPECT_EQ(vram.get(0, 14),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0x55, 0x55}));
}

TEST(WriteBack, NearestNeighbourScaling) {
  // A 1280 x 960 render into 640 x 480 takes every other pixel of every other line.
  const uint32_t sw = 1280, sh = 960;
  std::vector<uint32_t> src(sw * sh);
  // Each source pixel encodes its own position: the low bytes of x and y are in red and green and
  // their high bits in blue, so a pixel taken from the wrong place cannot match.
  for (uint32_t y = 0; y < sh; ++y)
    for (uint32_t x = 0; x < sw; ++x) src[y * sw + x] = (x & 0xFF) | (y & 0xFF) << 8 | (x >> 8) << 16 | (y >> 8) << 20;
  // The default size of 640 x 480 at address 0 without a gap is used, which the offsets below
  // depend on.
  FramebufferInfo fb;
  fb.format = kArgb8888;
  Vram vram;
  ASSERT_TRUE(write_back(fb, src, sw, sh, vram.data(), vram.size()));
  for (uint32_t y : {0u, 1u, 239u, 479u}) {
    for (uint32_t x : {0u, 1u, 320u, 639u}) {
      const std::vector<uint8_t> p = vram.get((y * 640 + x) * 4, 4);
      const uint32_t s = src[(2 * y) * sw + 2 * x];
      // Memory holds B, G, R, A, so red is the third byte.
      EXPECT_EQ(p[2], s & 0xFF);
      EXPECT_EQ(p[1], (s >> 8) & 0xFF);
      EXPECT_EQ(p[0], (s >> 16) & 0xFF);
    }
  }
  // Upscaling 3 x 2 into 4 x 3: columns 0, 0, 1, 2 and rows 0, 0, 1.
  FramebufferInfo up;
  up.format = kArgb8888;
  up.width = 4;
  up.height = 3;
  // The source column is x * 3 / 4 and the row y * 2 / 3, both truncated: x = 3 gives 2 and y = 2
  // gives 1. The values 1 to 6 sit in the red byte.
  const uint32_t small[6] = {1, 2, 3, 4, 5, 6};
  Vram vr;
  ASSERT_TRUE(write_back(up, small, 3, 2, vr.data(), vr.size()));
  std::vector<uint32_t> reds;
  for (uint32_t i = 0; i < 12; ++i) reds.push_back(vr.get(i * 4 + 2, 1)[0]);
  EXPECT_EQ(reds, (std::vector<uint32_t>{1, 1, 2, 3, 1, 1, 2, 3, 4, 4, 5, 6}));
}

TEST(WriteBack, SizeCheckAndEmptyInputs) {
  for (uint32_t format = 0; format < 5; ++format) {
    SCOPED_TRACE(framebuffer_format_name(format));
    FramebufferInfo fb;
    fb.format = format;
    fb.width = 5;
    fb.height = 4;
    fb.line_gap = 3;
    fb.address = 8;
    const size_t need = vram32_to_64(8 + 4 * (5 + 3) * bytes_per_pixel(format) - 1) + 1;
    // The sixteen bytes behind the frame are there to catch a write past the end.
    std::vector<uint8_t> vram(need + 16, 0);
    std::vector<uint32_t> src(5 * 4, 0xFFFFFFFF);
    EXPECT_FALSE(write_back(fb, src, 5, 4, vram.data(), need - 1));
    // The size is checked before the first pixel is stored, so a refused call leaves no
    // half-written frame.
    EXPECT_TRUE(std::all_of(vram.begin(), vram.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(write_back(fb, src, 5, 4, vram.data(), need));
    EXPECT_TRUE(std::all_of(vram.begin() + need, vram.end(), [](uint8_t b) { return b == 0; }));
  }
  FramebufferInfo fb;
  Vram vram;
  std::vector<uint32_t> src(4);
  // A source without width or height has no pixel to sample, so it is refused.
  EXPECT_FALSE(write_back(fb, src, 0, 4, vram.data(), vram.size()));
  EXPECT_FALSE(write_back(fb, src, 4, 0, vram.data(), vram.size()));
  EXPECT_FALSE(write_back(fb, src, 4, 2, vram.data(), vram.size()));  // fewer pixels than 4 x 2
  fb.height = 0;
  // An empty destination, unlike an empty source, counts as success: there is nothing to write.
  EXPECT_TRUE(write_back(fb, src, 2, 2, vram.data(), vram.size()));
}

// --- frames as guest code writes and reads them -----------------------------------------------

// Software-drawn frames are stored by the CPU through the 32-bit area (0xA5000000 + FB_R_SOF1), and a
// game that reads its render back does so there too; the console memory keeps video RAM in the 64-bit
// view's order. Buffers below, across and above the middle of video RAM, where the two halves meet.
TEST(GuestFrames, CpuDrawnFrameDecodesAndWriteBackReadsBackThroughThe32BitArea) {
  constexpr uint32_t kArea32 = 0xA5000000;
  // A frame takes 640 x 480 x 2 = 0x96000 bytes. Starting at 0x3C0000 it ends at 0x456000 and so
  // crosses the middle at 0x400000.
  for (uint32_t sof : {0x000000u, 0x200000u, 0x3C0000u, 0x600000u}) {
    SCOPED_TRACE(testing::Message() << std::hex << sof);
    mem::DcMemory memory;
    Regs regs;
    // Bit 23 keeps all 480 lines; without it the height would come out as 240. The concat bits are
    // 0, so decoded channels have zeros in their low bits.
    regs[pvr_reg::kFbRCtrl] = 1 | kRgb565 << 2 | 1u << 23;
    regs[pvr_reg::kFbRSize] = fb_size(320, 480, 1);
    regs[pvr_reg::kFbRSof1] = sof;
    FramebufferInfo fb;
    ASSERT_TRUE(display_framebuffer(regs.data(), fb));
    ASSERT_EQ(fb.width, 640u);

    // Two RGB565 pixels a word, as a frame is stored.
    auto pixel = [](uint32_t x, uint32_t y) { return uint16_t((x * 31 / 639) << 11 | (y * 63 / 479) << 5 | (x ^ y) % 32); };
    // The left pixel goes into the low half of each word, which the little-endian CPU places at
    // the lower address.
    for (uint32_t y = 0; y < 480; ++y)
      for (uint32_t x = 0; x < 640; x += 2)
        memory.write32(kArea32 + sof + (y * 640 + x) * 2, pixel(x, y) | uint32_t(pixel(x + 1, y)) << 16);
    std::vector<uint32_t> out;
    ASSERT_TRUE(decode_framebuffer(fb, memory.video_ram.get(), kVramBytes, out));
    // Mismatches are counted and checked once, so a wrong mapping gives one failure instead of up
    // to 307200.
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 480; ++y) {
      for (uint32_t x = 0; x < 640; ++x) {
        const uint16_t p = pixel(x, y);
        const uint32_t expected = 0xFF000000u | ((p >> 11) << 3) | (((p >> 5) & 63) << 2) << 8 | ((p & 31) << 3) << 16;
        wrong += out[y * 640 + x] != expected;
      }
    }
    EXPECT_EQ(wrong, 0u);

    // A render written back to FB_W_SOF1 reads back pixel for pixel through the same area.
    regs[pvr_reg::kFbWSof1] = sof ^ 0x100000;
    regs[pvr_reg::kFbWCtrl] = 1;  // RGB565
    regs[pvr_reg::kFbWLinestride] = 640 * 2 / 8;
    FramebufferInfo target;
    // The clip registers are still zero, so the size comes from the 640 x 480 passed in.
    ASSERT_TRUE(writeback_target(regs.data(), 640, 480, target));
    std::vector<uint32_t> render(640 * 480);
    // The unsigned product wraps by definition and scatters the values, so neighbouring pixels
    // differ and a swapped pair of words is noticed.
    for (uint32_t i = 0; i < render.size(); ++i) render[i] = (i * 2654435761u) | 0xFF000000u;
    ASSERT_TRUE(write_back(target, render, 640, 480, memory.video_ram.get(), kVramBytes));
    wrong = 0;
    for (uint32_t i = 0; i < render.size(); ++i) {
      const uint32_t r = render[i] & 0xFF, g = (render[i] >> 8) & 0xFF, b = (render[i] >> 16) & 0xFF;
      // Reads through the CPU's view and not with vram32_to_64, so the mapping is checked against
      // the memory's own and not against itself.
      wrong += memory.read16(kArea32 + target.address + i * 2) != ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    }
    EXPECT_EQ(wrong, 0u);
    const auto [begin, end] = framebuffer_vram_range(target);
    EXPECT_EQ(begin, vram32_to_64(target.address));
    EXPECT_LE(end, kVramBytes);
  }
}

}  // namespace
}  // namespace vorda::render
