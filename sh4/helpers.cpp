#include "sh4/helpers.hpp"

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cfenv>

namespace vorda::sh4 {
namespace {

constexpr unsigned kMxcsrFtz = 1u << 15;
constexpr unsigned kMxcsrDaz = 1u << 6;
constexpr unsigned kMxcsrRoundToZero = 3u << 13;  // the rounding field, all set

// MXCSR's rounding, FTZ and DAZ fields, and their value for a packed mode.
constexpr unsigned kMxcsrFpMode = kMxcsrRoundToZero | kMxcsrFtz | kMxcsrDaz;
constexpr unsigned mxcsr_fp_mode(uint16_t packed) {
  return ((packed & 0xFF) != 0 ? kMxcsrRoundToZero : 0u) | ((packed >> 8) != 0 ? kMxcsrFtz | kMxcsrDaz : 0u);
}

}  // namespace

// Through a pointer: as a builtin, the compiler may swap the two multiplicands
// (GCC does), and with them which of two NaNs comes out.
float fmac_libm(float a, float b, float c) {
  static float (*const volatile libm_fmaf)(float, float, float) = ::fmaf;
  return libm_fmaf(a, b, c);
}

void change_host_fp_mode(uint16_t packed) {
  std::fesetround((packed & 0xFF) != 0 ? FE_TOWARDZERO : FE_TONEAREST);
  unsigned csr = _mm_getcsr();
  if ((packed >> 8) != 0)
    csr |= kMxcsrFtz | kMxcsrDaz;
  else
    csr &= ~(kMxcsrFtz | kMxcsrDaz);
  _mm_setcsr(csr);
}

void apply_fpscr_mode(uint16_t packed) {
  if ((__builtin_ia32_stmxcsr() & kMxcsrFpMode) != mxcsr_fp_mode(packed)) [[unlikely]]
    change_host_fp_mode(packed);
}

void exchange_fp_banks(Context& ctx) { swap_fp_banks(ctx); }

uint16_t host_fp_mode() {
  const unsigned toward_zero = std::fegetround() == FE_TOWARDZERO ? 1u : 0u;
  const unsigned ftz = (_mm_getcsr() & kMxcsrFtz) != 0 ? 1u : 0u;
  return static_cast<uint16_t>((ftz << 8) | toward_zero);
}

void reset_host_fp_mode() {
  std::fesetround(FE_TONEAREST);
  _mm_setcsr(_mm_getcsr() & ~(kMxcsrFtz | kMxcsrDaz));
}

const FscaPair* fsca_table() {
  static FscaPair pairs[65536];
  static const bool built = [] {
    // sin[i] for the whole circle: the second half is the first with the sign inverted.
    auto sine = [](int i) {
      const uint32_t bits = fsca_sine_bits[i & (kFscaSineCount - 1)];
      return std::bit_cast<float>(i < kFscaSineCount ? bits : bits ^ 0x80000000u);
    };
    for (int j = 0; j < 65536; ++j) pairs[j] = {sine(j), sine((j + 16384) & 0xFFFF)};
    return true;
  }();
  (void)built;
  return pairs;
}

}  // namespace vorda::sh4
