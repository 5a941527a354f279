/*
 * Byte offsets that the core switches on and passes to r(), which divides them by 4: STARTRENDER
 * at 0x014 is word 5.
 */
#pragma once
// PowerVR register offsets from the register base 0x005F8000; the core keeps
// them as 2,048 words indexed by offset / 4.

#include <cstdint>

namespace vorda::pvr::reg {

inline constexpr uint32_t kId = 0x000;
inline constexpr uint32_t kRevision = 0x004;
inline constexpr uint32_t kSoftReset = 0x008;
inline constexpr uint32_t kStartRender = 0x014;
// Compared with kTaIspBase at STARTRENDER: when both are equal, the held list is rendered, or the
// current one if none is held.
inline constexpr uint32_t kParamBase = 0x020;
inline constexpr uint32_t kFbRCtrl = 0x044;
inline constexpr uint32_t kFbWCtrl = 0x048;
inline constexpr uint32_t kFbWLinestride = 0x04C;
inline constexpr uint32_t kFbRSof1 = 0x050;
inline constexpr uint32_t kFbRSof2 = 0x054;
inline constexpr uint32_t kFbRSize = 0x05C;
inline constexpr uint32_t kFbWSof1 = 0x060;
inline constexpr uint32_t kFbWSof2 = 0x064;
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
inline constexpr uint32_t kTaIspBase = 0x128;
inline constexpr uint32_t kTaNextOpb = 0x134;
// Grows by 32 with each parameter and is reloaded from kTaIspBase by a TA_LIST_INIT write with bit
// 31 set.
inline constexpr uint32_t kTaItpCurrent = 0x138;
inline constexpr uint32_t kTaListInit = 0x144;
inline constexpr uint32_t kTaYuvTexBase = 0x148;
inline constexpr uint32_t kTaYuvTexCtrl = 0x14C;
// Guest writes are ignored; the converter stores its macroblock count here.
inline constexpr uint32_t kTaYuvTexCnt = 0x150;
inline constexpr uint32_t kTaListCont = 0x160;
inline constexpr uint32_t kTaNextOpbInit = 0x164;
// The last entry is at 0x3FC, so the table fills words 128 to 255 of the array.
inline constexpr uint32_t kFogTable = 0x200;  // 128 words
inline constexpr uint32_t kFogTableEntries = 128;
inline constexpr uint32_t kWords = 2048;

}  // namespace vorda::pvr::reg
