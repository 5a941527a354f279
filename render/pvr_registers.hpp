#pragma once
// PowerVR register offsets the host side reads from the core's register file (2,048 words
// indexed by offset / 4).

#include <cstdint>

namespace vorda::render::pvr_reg {

inline constexpr uint32_t kParamBase = 0x020;
inline constexpr uint32_t kFbRCtrl = 0x044;
inline constexpr uint32_t kFbWCtrl = 0x048;
inline constexpr uint32_t kFbWLinestride = 0x04C;
inline constexpr uint32_t kFbRSof1 = 0x050;
inline constexpr uint32_t kFbRSize = 0x05C;
inline constexpr uint32_t kFbWSof1 = 0x060;
inline constexpr uint32_t kFbXClip = 0x068;
inline constexpr uint32_t kFbYClip = 0x06C;
inline constexpr uint32_t kFpuShadScale = 0x074;
inline constexpr uint32_t kIspBackgndD = 0x088;
inline constexpr uint32_t kIspBackgndT = 0x08C;
inline constexpr uint32_t kFogColRam = 0x0B0;
inline constexpr uint32_t kFogColVert = 0x0B4;
inline constexpr uint32_t kFogDensity = 0x0B8;
inline constexpr uint32_t kFogClampMax = 0x0BC;
inline constexpr uint32_t kFogClampMin = 0x0C0;
inline constexpr uint32_t kFogTable = 0x200;  // 128 words
inline constexpr uint32_t kFogTableEntries = 128;
inline constexpr uint32_t kWords = 2048;

inline uint32_t read(const uint32_t* regs, uint32_t offset) { return regs[offset / 4]; }

}  // namespace vorda::render::pvr_reg
