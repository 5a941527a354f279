#pragma once
// Video RAM as the host keeps it: one linear buffer in the order of the 64-bit (texture) view.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mem/vram_layout.hpp"

namespace vorda::render {

inline constexpr uint32_t kVramBytes = 0x800000;

using mem::vram32_to_64;

// The 32-bit word at a 32-bit-view address (a multiple of 4). Words past the end of the view,
// or whose bytes lie past the end of the buffer once mapped, read as 0.
inline uint32_t read_vram32(const uint8_t* vram, size_t size, uint64_t address) {
  if (address + 4 > kVramBytes) return 0;
  const size_t offset = vram32_to_64(static_cast<uint32_t>(address));
  if (offset + 4 > size) return 0;
  uint32_t w;
  std::memcpy(&w, vram + offset, 4);
  return w;
}

// The bytes of the linear buffer that a span of the 32-bit view covers, as [begin, end): the view's two
// 4 MB halves interleave by words, so the span touches every other word of a range about twice as long.
// An empty span, or one that runs past the end of the view, gives {0, SIZE_MAX}.
inline std::pair<size_t, size_t> vram32_span(uint64_t address, uint64_t bytes) {
  constexpr uint64_t kHalf = kVramBytes / 2;
  if (bytes == 0 || address > kVramBytes || bytes > kVramBytes - address) return {0, SIZE_MAX};
  const uint64_t end = address + bytes;
  size_t begin = SIZE_MAX, last = 0;
  if (address < kHalf) {  // mapping is monotonic within each half
    begin = vram32_to_64(static_cast<uint32_t>(address));
    last = vram32_to_64(static_cast<uint32_t>((end < kHalf ? end : kHalf) - 1));
  }
  if (end > kHalf) {
    const uint64_t first = address > kHalf ? address : kHalf;
    const size_t b = vram32_to_64(static_cast<uint32_t>(first)), l = vram32_to_64(static_cast<uint32_t>(end - 1));
    if (b < begin) begin = b;
    if (l > last) last = l;
  }
  return {begin, last + 1};
}

}  // namespace vorda::render
