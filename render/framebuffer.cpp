/*
 * Describes frame buffers from the display and render registers and converts their pixels to and
 * from 32-bit RGBA with R in the lowest byte. display_framebuffer and writeback_target fill a
 * FramebufferInfo, which decode_framebuffer and write_back then use to walk video memory line by
 * line. Both check the whole extent before touching a pixel, because the per-pixel accesses have
 * no bounds checks. Widths and line gaps are in pixels, while addresses are in bytes of the 32-bit
 * view.
 */
#include "render/framebuffer.hpp"

#include <cstdio>

#include "render/pvr_registers.hpp"
#include "render/vram.hpp"

namespace vorda::render {
namespace {

// Frame buffers are addressed in the 32-bit view of video memory, where the CPU and the renderer write
// them; a pixel's bytes are found in the linear buffer one by one, since an RGB888 pixel can straddle two
// words that lie apart there.
struct View {
  uint8_t* vram;
  uint8_t& operator[](uint32_t address) const { return vram[vram32_to_64(address)]; }
};

// Both bytes are translated separately, since neighbours in the 32-bit view need not be neighbours
// in the linear buffer.
uint32_t load16(const View& v, uint32_t a) { return v[a] | v[a + 1] << 8; }
void store16(const View& v, uint32_t a, uint32_t value) {
  v[a] = static_cast<uint8_t>(value);
  v[a + 1] = static_cast<uint8_t>(value >> 8);
}

// The extent has to fit the 32-bit view, and its translated end has to fit the supplied buffer. An
// empty extent skips the second test.
bool holds(const FramebufferInfo& info, const uint8_t* vram, size_t vram_size) {
  const uint64_t extent = framebuffer_extent(info);
  if (!vram || info.address + extent > kVramBytes) return false;
  return extent == 0 || vram32_span(info.address, extent).second <= vram_size;
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16 | 0xFF000000u; }

}  // namespace

uint32_t bytes_per_pixel(uint32_t format) {
  switch (format) {
    case kRgb888: return 3;
    case kArgb8888: return 4;
    default: return 2;
  }
}

const char* framebuffer_format_name(uint32_t format) {
  switch (format) {
    case kRgb565: return "RGB565";
    case kRgb888: return "RGB888";
    case kArgb8888: return "ARGB8888";
    case kArgb4444: return "ARGB4444";
    default: return "RGB555";
  }
}

// The gap after the last line is counted too, so a buffer ending exactly at the end of memory
// passes the bounds check only if that gap fits as well.
uint64_t framebuffer_extent(const FramebufferInfo& info) {
  return uint64_t{info.height} * (uint64_t{info.width} + info.line_gap) * bytes_per_pixel(info.format);
}

bool display_framebuffer(const uint32_t* regs, FramebufferInfo& out) {
  out = {};
  if (!regs) return false;
  const uint32_t ctrl = pvr_reg::read(regs, pvr_reg::kFbRCtrl);
  const uint32_t size = pvr_reg::read(regs, pvr_reg::kFbRSize);
  out.enabled = ctrl & 1;
  out.concat = (ctrl >> 4) & 7;
  // The two register bits serve directly as the format number, so the format constants must keep
  // the register's numbering.
  out.format = (ctrl >> 2) & 3;
  // A line is measured in 32-bit words, stored minus one: 319 means 320 words, which is 640 pixels
  // at 16 bits, 426 at 24 bits or 320 at 32 bits.
  const uint32_t words = (size & 0x3FF) + 1;
  const uint32_t lines = ((size >> 10) & 0x3FF) + 1;
  const uint32_t modulus = (size >> 20) & 0x3FF;
  // The gap in 16-bit units; a modulus of 1 means adjacent lines, and 0 is treated alike so that
  // the subtraction cannot wrap.
  const uint32_t gap16 = modulus ? 2 * modulus - 2 : 0;
  switch (out.format) {
    case kRgb888:
      out.width = 4 * words / 3;
      out.line_gap = 2 * gap16 / 3;
      break;
    case kArgb8888:
      out.width = words;
      out.line_gap = gap16 / 2;
      break;
    default:
      out.width = 2 * words;
      out.line_gap = gap16;
      break;
  }
  out.address = pvr_reg::read(regs, pvr_reg::kFbRSof1) & 0xFFFFFF;
  // With bit 23 clear the height is capped at 240 lines, whatever the size register holds.
  out.height = (ctrl >> 23) & 1 ? lines : (lines < 240 ? lines : 240);
  // out is completely filled even when the width is rejected.
  return out.width <= 1024;
}

std::string describe_framebuffer(const FramebufferInfo& info) {
  char text[128];
  std::snprintf(text, sizeof text, "%ux%u %s at 0x%06x, stride +%u%s", info.width, info.height,
                framebuffer_format_name(info.format), info.address, info.line_gap, info.enabled ? "" : " (display off)");
  return text;
}

std::pair<size_t, size_t> framebuffer_vram_range(const FramebufferInfo& info) {
  const uint64_t extent = framebuffer_extent(info);
  // An empty buffer yields an empty range without asking for the span of zero bytes.
  if (extent == 0) return {0, 0};
  return vram32_span(info.address, extent);
}

bool decode_framebuffer(const FramebufferInfo& info, const uint8_t* vram, size_t vram_size,
                        std::vector<uint32_t>& out) {
  // On failure out keeps its earlier contents.
  if (!holds(info, vram, vram_size)) return false;
  out.assign(size_t{info.width} * info.height, 0);
  const uint32_t bpp = bytes_per_pixel(info.format);
  // The concat bits fill the low bits that widening leaves empty: a 5-bit 31 becomes 248 with c =
  // 0 and 255 with c = 7. Six-bit green has only two bits to fill, hence c >> 1.
  const uint32_t c = info.concat;
  // The cast only lets View serve both directions; this function does nothing but read through it.
  const View p{const_cast<uint8_t*>(vram)};
  uint32_t a = info.address;
  uint32_t* dst = out.data();
  for (uint32_t y = 0; y < info.height; ++y) {
    for (uint32_t x = 0; x < info.width; ++x, a += bpp) {
      uint32_t v;
      switch (info.format) {
        case kRgb565:
          v = load16(p, a);
          *dst++ = rgba((v >> 11) << 3 | c, ((v >> 5) & 63) << 2 | c >> 1, (v & 31) << 3 | c);
          break;
        case kRgb888:
        // Blue is stored first in both formats, and the fourth byte of ARGB8888 is ignored, as the
        // output alpha is fixed at 255.
        case kArgb8888: *dst++ = rgba(p[a + 2], p[a + 1], p[a]); break;
        case kArgb4444:
          v = load16(p, a);
          *dst++ = rgba(((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
          break;
        default:
          v = load16(p, a);
          *dst++ = rgba(((v >> 10) & 31) << 3 | c, ((v >> 5) & 31) << 3 | c, (v & 31) << 3 | c);
          break;
      }
    }
    a += info.line_gap * bpp;
  }
  return true;
}

bool writeback_target(const uint32_t* regs, uint32_t fallback_width, uint32_t fallback_height,
                      FramebufferInfo& out) {
  out = {};
  if (!regs) return false;
  const uint32_t xmax = (pvr_reg::read(regs, pvr_reg::kFbXClip) >> 16) & 0x7FF;
  const uint32_t ymax = (pvr_reg::read(regs, pvr_reg::kFbYClip) >> 16) & 0x3FF;
  // The clip limits are inclusive, so 639 and 479 describe 640 x 480. If either is zero, both
  // dimensions come from the fallback.
  if (xmax && ymax) {
    out.width = xmax + 1;
    out.height = ymax + 1;
  } else {
    if (!fallback_width || !fallback_height) return false;
    out.width = fallback_width;
    out.height = fallback_height;
  }
  static constexpr uint32_t kPackFormats[7] = {kRgb555, kRgb565, kArgb4444, kRgb555,
                                               kRgb888, kArgb8888, kArgb8888};
  const uint32_t pack = pvr_reg::read(regs, pvr_reg::kFbWCtrl) & 7;
  // Mode 7 has no entry in the table, so it must be refused before indexing.
  if (pack == 7) return false;
  out.format = kPackFormats[pack];
  out.address = pvr_reg::read(regs, pvr_reg::kFbWSof1) & 0xFFFFFF;
  out.enabled = true;
  // The stride register counts 8-byte units: 160 at 2 bytes per pixel is 640 pixels. A stride no
  // larger than the width gives a gap of 0, so lines are packed together.
  const uint32_t stride = (pvr_reg::read(regs, pvr_reg::kFbWLinestride) & 0x1FF) * 8 / bytes_per_pixel(out.format);
  out.line_gap = stride > out.width ? stride - out.width : 0;
  return true;
}

bool write_back(const FramebufferInfo& target, std::span<const uint32_t> rgba, uint32_t width,
                uint32_t height, uint8_t* vram, size_t vram_size) {
  if (!holds(target, vram, vram_size)) return false;
  // The source must hold every row in full, since the loops index it unchecked.
  if (!width || !height || rgba.size() < uint64_t{width} * height) return false;
  if (!target.height) return true;
  const uint32_t bpp = bytes_per_pixel(target.format);
  const View p{vram};
  uint32_t a = target.address;
  for (uint32_t i = 0; i < target.height; ++i) {
    // Picks the nearest lower source row: from 960 rows to 480, target row 3 reads row 6. The
    // quotient stays below height, and the 64-bit product cannot overflow.
    const uint32_t sy = height == target.height ? i : static_cast<uint32_t>(uint64_t{i} * height / target.height);
    const uint32_t* row = rgba.data() + size_t{sy} * width;
    for (uint32_t j = 0; j < target.width; ++j, a += bpp) {
      const uint32_t sx = width == target.width ? j : static_cast<uint32_t>(uint64_t{j} * width / target.width);
      const uint32_t px = row[sx];
      const uint32_t r = px & 0xFF, g = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF;
      switch (target.format) {
        case kRgb565: store16(p, a, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3); break;
        case kRgb888:
          p[a] = static_cast<uint8_t>(b);
          p[a + 1] = static_cast<uint8_t>(g);
          p[a + 2] = static_cast<uint8_t>(r);
          break;
        case kArgb8888:
          p[a] = static_cast<uint8_t>(b);
          p[a + 1] = static_cast<uint8_t>(g);
          p[a + 2] = static_cast<uint8_t>(r);
          p[a + 3] = 255;
          break;
        // The alpha nibble is written as fully opaque, whatever alpha the source pixel has.
        case kArgb4444: store16(p, a, 0xF000 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4); break;
        default: store16(p, a, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3); break;
      }
    }
    // The inner loop has already advanced a past the visible pixels, so only the gap remains.
    a += target.line_gap * bpp;
  }
  return true;
}

// Both addresses get the same 24-bit mask before the comparison, so the flag is true exactly when
// rendering targets the address that display_framebuffer reports.
RenderWriteAddress render_write_address(const uint32_t* regs) {
  const uint32_t w = pvr_reg::read(regs, pvr_reg::kFbWSof1) & 0xFFFFFF;
  const uint32_t r = pvr_reg::read(regs, pvr_reg::kFbRSof1) & 0xFFFFFF;
  return {w, w == r};
}

}  // namespace vorda::render
