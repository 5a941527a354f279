#pragma once
// Video RAM as the host keeps it: one linear buffer in the order of the 64-bit (texture) view.

#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace vorda::render
