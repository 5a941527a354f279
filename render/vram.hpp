#pragma once
// Video RAM as the host keeps it: one linear buffer in the order of the 64-bit (texture) view.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorda::render {

inline constexpr uint32_t kVramBytes = 0x800000;

// Offset in the linear buffer of a byte of the 32-bit view: two 4 MB halves selected by bit 22,
// word w of the lower half at 8w, of the upper half at 8w + 4.
constexpr uint32_t vram32_to_64(uint32_t address) {
  return ((address & 0x3FFFFC) << 1) | ((address >> 20) & 4) | (address & 3);
}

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

}  // namespace vorda::render
