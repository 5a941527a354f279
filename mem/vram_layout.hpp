#pragma once
// The two views of video RAM over the one linear buffer the host keeps.

#include <cstdint>

namespace vorda::mem {

// Offset in the linear video-RAM buffer of an address of the 32-bit view: word
// w of the lower 4 MB lies at 8w, word w of the upper 4 MB at 8w + 4.
inline constexpr uint32_t vram32_to_64(uint32_t address) {
  return ((address & 0x3FFFFC) << 1) | ((address >> 20) & 4) | (address & 3);
}

}  // namespace vorda::mem
