#pragma once
// The SH-4 register state every translated function, runtime entry point and
// the interpreter work on. The layout is fixed: generated code addresses the
// fields directly.

#include <cstddef>
#include <cstdint>

namespace vorda::sh4 {

struct Context {
  uint32_t r[16];       // R0-R15 of the bank in use
  uint32_t r_bank[8];   // R0_BANK-R7_BANK
  uint32_t pc;
  uint32_t pr;          // right after pc: a call stores both in one 64-bit store
  uint32_t gbr;
  uint32_t vbr;
  uint32_t sr;          // bit 0 is a copy; `t` is authoritative
  uint32_t ssr;
  uint32_t spc;
  uint32_t sgr;
  uint32_t dbr;
  uint32_t mach;
  uint32_t macl;
  uint32_t fpul;
  uint32_t fpscr;
  uint32_t t;           // the T bit, 0 or 1
  float fr[16];         // FR0-FR15 of the bank in use
  float xf[16];         // XF0-XF15
  uint64_t cycles;      // SH-4 cycles at 200 MHz
  uint64_t deadline;    // next event check; all ones = none, 0 = at the next test
};

inline constexpr uint32_t kSrWriteMask = 0x700083F3u;
inline constexpr uint32_t kFpscrWriteMask = 0x003FFFFFu;
inline constexpr uint32_t kResetSr = 0x700000F0u;
inline constexpr uint32_t kResetFpscr = 0x00040001u;
inline constexpr uint64_t kNoDeadline = ~uint64_t{0};

// SR bits
inline constexpr uint32_t kSrT = 1u << 0;
inline constexpr uint32_t kSrS = 1u << 1;
inline constexpr uint32_t kSrImask = 0xF0u;
inline constexpr uint32_t kSrQ = 1u << 8;
inline constexpr uint32_t kSrM = 1u << 9;
inline constexpr uint32_t kSrFd = 1u << 15;
inline constexpr uint32_t kSrBl = 1u << 28;
inline constexpr uint32_t kSrRb = 1u << 29;
inline constexpr uint32_t kSrMd = 1u << 30;

// FPSCR bits
inline constexpr uint32_t kFpscrRm = 0x3u;
inline constexpr uint32_t kFpscrDn = 1u << 18;
inline constexpr uint32_t kFpscrPr = 1u << 19;
inline constexpr uint32_t kFpscrSz = 1u << 20;
inline constexpr uint32_t kFpscrFr = 1u << 21;

// The whole status register as the guest sees it.
inline uint32_t composed_sr(const Context& ctx) { return (ctx.sr & ~1u) | (ctx.t & 1u); }

static_assert(sizeof(float) == 4);
static_assert(offsetof(Context, r) == 0);
static_assert(offsetof(Context, r_bank) == 64);
static_assert(offsetof(Context, pc) == 96);
static_assert(offsetof(Context, pr) == 100);
static_assert(offsetof(Context, gbr) == 104);
static_assert(offsetof(Context, vbr) == 108);
static_assert(offsetof(Context, sr) == 112);
static_assert(offsetof(Context, ssr) == 116);
static_assert(offsetof(Context, spc) == 120);
static_assert(offsetof(Context, sgr) == 124);
static_assert(offsetof(Context, dbr) == 128);
static_assert(offsetof(Context, mach) == 132);
static_assert(offsetof(Context, macl) == 136);
static_assert(offsetof(Context, fpul) == 140);
static_assert(offsetof(Context, fpscr) == 144);
static_assert(offsetof(Context, t) == 148);
static_assert(offsetof(Context, fr) == 152);
static_assert(offsetof(Context, xf) == 216);
static_assert(offsetof(Context, cycles) == 280);
static_assert(offsetof(Context, deadline) == 288);
static_assert(sizeof(Context) == 296);

}  // namespace vorda::sh4
