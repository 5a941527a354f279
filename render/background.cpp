// The ISP background object, read from the object list in video memory and added to a display
// list as a quad behind everything.

#include <bit>

#include "render/display_list.hpp"
#include "render/pvr_registers.hpp"
#include "render/vram.hpp"

namespace vorda::render {

bool DisplayList::add_background(const uint32_t* regs, const uint8_t* vram, size_t vram_size) {
  if (!regs || !vram || !vram_size) return false;
  const uint32_t tag = pvr_reg::read(regs, pvr_reg::kIspBackgndT);
  const uint32_t base = ((pvr_reg::read(regs, pvr_reg::kParamBase) & 0xF00000) + ((tag >> 1) & 0x7FFFFC)) & 0x7FFFFF;
  // Addresses stay 64-bit so that an object near the end of the view never wraps to its start.
  auto word = [&](uint64_t address) { return read_vram32(vram, vram_size, address); };
  auto real = [&](uint64_t address) { return std::bit_cast<float>(word(address)); };

  const uint32_t isp = word(base), tsp = word(base + 4), tcw = word(base + 8);
  if (!isp && !tsp && !tcw) return false;

  const uint32_t skip = (tag >> 24) & 7;
  const bool shadow = (tag >> 27) & 1;
  const bool two_volumes = shadow && ((pvr_reg::read(regs, pvr_reg::kFpuShadScale) >> 8) & 1);
  const uint64_t stride = (skip + (two_volumes ? skip : 0) + 3) * 4;
  const bool textured = (isp >> 25) & 1, has_offset = (isp >> 24) & 1, uv16 = (isp >> 22) & 1;

  float z = std::bit_cast<float>(pvr_reg::read(regs, pvr_reg::kIspBackgndD)) - 0.000001f;
  if (!(z > 1e-11f)) z = 1e-11f;

  Vertex p[4];
  uint64_t at = base + 12 + (tag & 7) * stride;
  for (int i = 0; i < 3; ++i, at += stride) {
    uint64_t a = at;
    Vertex& v = p[i];
    v.x = real(a);
    v.y = real(a + 4);
    v.z = z;
    a += 12;
    if (textured) {
      if (uv16) {
        // Low half u, high half v: the other way round from TA vertex parameters.
        const uint32_t uv = word(a);
        v.u = std::bit_cast<float>(uv << 16);
        v.v = std::bit_cast<float>(uv & 0xFFFF0000);
        a += 4;
      } else {
        v.u = real(a);
        v.v = real(a + 4);
        a += 8;
      }
    }
    v.base = word(a);
    a += 4;
    v.offset = has_offset ? word(a) : 0;
  }

  // Widen the quad by 256 pixels on each side of the 640-pixel screen.
  if (textured) {
    if (p[2].x == p[1].x) {
      p[2].x = p[0].x;
      p[2].u = p[0].u;
    }
    p[0].x -= 256;
    p[2].x -= 256;
    p[1].x += 256;
    const float w = 0.4f * (p[1].u - p[0].u);
    p[0].u -= w;
    p[2].u -= w;
    p[1].u += w;
    p[3] = p[2];
    p[3].x = p[1].x;
    p[3].u = p[1].u;
  } else {
    p[0].x = -256, p[0].y = 0;
    p[1].x = 896, p[1].y = 0;
    p[2].x = -256, p[2].y = 480;
    p[3] = p[2];
    p[3].x = 896;
  }

  Strip strip;
  strip.first = static_cast<uint32_t>(vertices.size());
  strip.count = 4;
  for (const Vertex& v : p) {
    vertices.push_back(v);
    depth.extend(v.z);
  }
  strip.pcw = (tag >> 27 & 1) << 7 | uint32_t{textured} << 3 | uint32_t{has_offset} << 2 | (isp >> 23 & 1) << 1 |
              (isp >> 22 & 1);
  strip.isp = (isp & 0x03FFFFFF) | 0xE0000000;  // depth test always passes
  strip.tsp = tsp;
  strip.tcw = tcw;
  auto& opaque = strips[kOpaque];
  opaque.insert(opaque.begin(), strip);
  return true;
}

}  // namespace vorda::render
