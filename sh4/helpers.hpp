#pragma once
// The SH-4 operations that take more than a few statements on the context:
// SR and FPSCR writes, FRCHG, DIV1, FMAC, FIPR, FTRV, 64-bit FMOV transfers, the
// FSCA table, and the mapping of the guest floating-point mode onto the host.
// The short ones are inline so that translated code can expand them.

#include <cstdint>
#include <cstring>

#include "mem/memory.hpp"
#include "sh4/context.hpp"

namespace vorda::sh4 {

// Packed host mode: low byte non-zero = round toward zero, high byte non-zero
// = flush denormals (FPSCR.DN).
inline uint16_t packed_fp_mode(uint32_t fpscr) {
  return static_cast<uint16_t>((((fpscr >> 18) & 1u) << 8) | ((fpscr & kFpscrRm) != 0 ? 1u : 0u));
}

// Sets the rounding mode and MXCSR FTZ/DAZ of the calling thread.
void change_host_fp_mode(uint16_t packed);
// The same where the host does not already run the mode. Guest code writes
// FPSCR far more often than it changes these two fields (PR and SZ flips); the
// test reads the host's own register, whatever else may have changed it. Out
// of line: inline at every FPSCR write it made shards 5% dearer to compile.
void apply_fpscr_mode(uint16_t packed);
// The calling thread's current mode in packed form (DAZ is not consulted).
uint16_t host_fp_mode();
// Round to nearest, FTZ and DAZ clear.
void reset_host_fp_mode();

inline void swap_fp_banks(Context& ctx) {
  float tmp[16];
  std::memcpy(tmp, ctx.fr, sizeof tmp);
  std::memcpy(ctx.fr, ctx.xf, sizeof tmp);
  std::memcpy(ctx.xf, tmp, sizeof tmp);
}

// Floating-point registers as raw words and as single and double values. A
// double DRn is FRn (high half) and FR(n+1); the lowest bit of n is ignored.
// The word view may alias the float fields, so word and float accesses to
// one register keep their order.
using FpWord = uint32_t __attribute__((may_alias));
inline FpWord& frw(Context& c, unsigned i) { return reinterpret_cast<FpWord*>(c.fr)[i]; }
inline FpWord& xfw(Context& c, unsigned i) { return reinterpret_cast<FpWord*>(c.xf)[i]; }
inline float as_float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
inline uint32_t float_bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
inline float frf(Context& c, unsigned i) { return as_float(frw(c, i)); }
inline void set_frf(Context& c, unsigned i, float f) { frw(c, i) = float_bits(f); }

// A pair or double by its two halves, the high one first, as one 64-bit
// value in guest order (the first word in the high half).
[[gnu::always_inline]] inline uint64_t pair_bits(float hi, float lo) { return (uint64_t(float_bits(hi)) << 32) | float_bits(lo); }
[[gnu::always_inline]] inline float high_half(uint64_t v) { return as_float(uint32_t(v >> 32)); }
[[gnu::always_inline]] inline float low_half(uint64_t v) { return as_float(uint32_t(v)); }
[[gnu::always_inline]] inline double dr(float hi, float lo) {
  const uint64_t bits = pair_bits(hi, lo);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
[[gnu::always_inline]] inline uint64_t double_bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

[[gnu::always_inline]] inline double as_double(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
// DRn's two halves from their floats, and back.
[[gnu::always_inline]] inline void set_dr(float& hi, float& lo, double d) {
  const uint64_t bits = double_bits(d);
  hi = high_half(bits);
  lo = low_half(bits);
}

// A pair that a translated body keeps as one double local, where its double
// arithmetic needs no combining and splitting: its registers' words as the
// value's high and low halves, read, written and copied from the same half of
// another such pair (two such copies make one move).
#if defined(__x86_64__) && defined(__GNUC__)
// The halves are the two low lanes of the SSE register that holds the
// double: each moves in place, with no trip through a general register.
#if defined(__clang__)
// clang ties no float output to a double input; the lanes read as a vector's
// compile to the same shufps (and to nothing for the low half).
typedef float LanesOfFloat __attribute__((vector_size(16)));
typedef double LanesOfDouble __attribute__((vector_size(16)));
[[gnu::always_inline]] inline float high_of(double d) { return ((LanesOfFloat)(LanesOfDouble){d, 0.0})[1]; }
[[gnu::always_inline]] inline float low_of(double d) { return ((LanesOfFloat)(LanesOfDouble){d, 0.0})[0]; }
#else
[[gnu::always_inline]] inline float high_of(double d) {
  float f;
  asm("shufps $0x55, %0, %0" : "=x"(f) : "0"(d));
  return f;
}
[[gnu::always_inline]] inline float low_of(double d) {
  float f;
  asm("" : "=x"(f) : "0"(d));
  return f;
}
#endif
[[gnu::always_inline]] inline void set_high(double& d, float f) { asm("unpcklps %1, %0" : "+x"(d) : "x"(f)); }
[[gnu::always_inline]] inline void set_low(double& d, float f) { asm("movss %1, %0" : "+x"(d) : "x"(f)); }
[[gnu::always_inline]] inline void copy_high(double& d, double from) {
  asm("movss %1, %0" : "+x"(from) : "x"(d));
  d = from;
}
[[gnu::always_inline]] inline void copy_low(double& d, double from) { asm("movss %1, %0" : "+x"(d) : "x"(from)); }
#else
[[gnu::always_inline]] inline float high_of(double d) { return high_half(double_bits(d)); }
[[gnu::always_inline]] inline float low_of(double d) { return low_half(double_bits(d)); }
[[gnu::always_inline]] inline void set_high(double& d, float f) {
  d = as_double((double_bits(d) & 0xFFFFFFFFu) | (uint64_t(float_bits(f)) << 32));
}
[[gnu::always_inline]] inline void set_low(double& d, float f) {
  d = as_double((double_bits(d) & 0xFFFFFFFF00000000u) | float_bits(f));
}
[[gnu::always_inline]] inline void copy_high(double& d, double from) {
  d = as_double((double_bits(d) & 0xFFFFFFFFu) | (double_bits(from) & 0xFFFFFFFF00000000u));
}
[[gnu::always_inline]] inline void copy_low(double& d, double from) {
  d = as_double((double_bits(d) & 0xFFFFFFFF00000000u) | (double_bits(from) & 0xFFFFFFFFu));
}
#endif
[[gnu::always_inline]] inline void set_dr(double& d, double v) { d = v; }

// Pairs and doubles are read and written through the float fields, bit for
// bit: unlike the word view, a float store cannot change FPSCR or the memory's
// head fields, so the compiler keeps them in registers across FMOVs.
inline double drf(Context& c, unsigned n) { return dr(c.fr[n & 14], c.fr[(n & 14) | 1]); }
inline void set_drf(Context& c, unsigned n, double d) {
  const uint64_t bits = double_bits(d);
  c.fr[n & 14] = high_half(bits);
  c.fr[(n & 14) | 1] = low_half(bits);
}

// With FPSCR.SZ set, an even register number names DRn, an odd one XD(n-1);
// the first word of a pair is its high half. Forced inline: the interpreter's
// run loop is too large for the compiler to inline them on its own.
[[gnu::always_inline]] inline float* pair_floats(Context& c, unsigned r) { return (r & 1) ? &c.xf[r & 14] : &c.fr[r & 14]; }
[[gnu::always_inline]] inline uint64_t get_pair(Context& c, unsigned r) {
  const float* p = pair_floats(c, r);
  return pair_bits(p[0], p[1]);
}
[[gnu::always_inline]] inline void set_pair(Context& c, unsigned r, uint64_t v) {
  float* p = pair_floats(c, r);
  p[0] = high_half(v);
  p[1] = low_half(v);
}

// FTRC: truncation toward zero, saturated; NaN gives 0x80000000.
inline uint32_t ftrc(double v) {
  if (__builtin_isnan(v)) return 0x80000000u;
  if (v >= 2147483648.0) return 0x7FFFFFFFu;
  if (v <= -2147483648.0) return 0x80000000u;
  return uint32_t(int32_t(v));
}

// The banks exchanged by an FPSCR write: out of line, as such writes are rare.
[[gnu::cold]] void exchange_fp_banks(Context& ctx);

// LDS to FPSCR.
inline void set_fpscr(Context& ctx, uint32_t value) {
  const uint32_t v = value & kFpscrWriteMask;
  if ((ctx.fpscr ^ v) & kFpscrFr) [[unlikely]] exchange_fp_banks(ctx);
  ctx.fpscr = v;
  apply_fpscr_mode(packed_fp_mode(v));
}

// LDC to SR. A change of BL or IMASK makes the next deadline test poll.
inline void set_sr(Context& ctx, uint32_t value) {
  if ((ctx.sr ^ value) & kSrRb) {
    uint32_t tmp[8];
    std::memcpy(tmp, ctx.r, sizeof tmp);
    std::memcpy(ctx.r, ctx.r_bank, sizeof tmp);
    std::memcpy(ctx.r_bank, tmp, sizeof tmp);
  }
  if ((ctx.sr ^ value) & (kSrBl | kSrImask)) ctx.deadline = 0;
  ctx.t = value & 1u;
  ctx.sr = value & kSrWriteMask;
}

// FRCHG: the host mode is left alone.
inline void frchg(Context& ctx) {
  swap_fp_banks(ctx);
  ctx.fpscr ^= kFpscrFr;
}

// One DIV1 step on SR and T; returns the new Rn and updates Q and T.
inline uint32_t div1(uint32_t& sr, uint32_t& t, uint32_t rn, uint32_t rm) {
  const uint32_t old_q = (sr >> 8) & 1u;
  const uint32_t m = (sr >> 9) & 1u;
  const uint32_t msb = rn >> 31;
  const uint32_t x = (rn << 1) | (t & 1u);
  uint32_t result, q;
  if (old_q == m) {  // Q = M: subtract
    result = x - rm;
    const uint32_t borrow = x < rm ? 1u : 0u;
    q = old_q == 0 ? msb ^ borrow : (msb ^ borrow) ^ 1u;
  } else {           // Q != M: add
    result = x + rm;
    const uint32_t carry = result < x ? 1u : 0u;
    q = old_q == 0 ? (msb ^ carry) ^ 1u : msb ^ carry;
  }
  sr = (sr & ~kSrQ) | (q << 8);
  t = q == m ? 1u : 0u;
  return result;
}
inline uint32_t div1(Context& ctx, uint32_t rn, uint32_t rm) { return div1(ctx.sr, ctx.t, rn, rm); }

// Whether the host has fused multiply-add, tested once at start-up.
inline const bool host_fma = [] {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") != 0;
#else
  return false;
#endif
}();

// libm's fmaf, out of line: a call inside a hot loop makes the compiler keep
// the loop's values where the call cannot clobber them.
[[gnu::cold, gnu::noinline]] float fmac_libm(float a, float b, float c);

// FMAC: a * b + c rounded once under the host FP mode. With the host's
// instruction inline, else libm's fmaf, which picks the same instruction on
// such a host. The sum is the instruction's destination, so a chain of FMACs
// stays in one register; a and b are its multiplicands in the order libm's
// fmaf(a, b, c) gives them, so of two NaN operands the same one comes out.
inline float fmac(float a, float b, float c) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (host_fma) [[likely]] {
    asm("vfmadd231ss %1, %2, %0" : "+x"(c) : "x"(a), "x"(b));
    return c;
  }
#endif
  return fmac_libm(a, b, c);
}

// FIPR FVm,FVn: double products and sums, one rounding to single.
inline float fipr(const float* a, const float* b) {
  double sum = static_cast<double>(a[0]) * b[0];
  sum += static_cast<double>(a[1]) * b[1];
  sum += static_cast<double>(a[2]) * b[2];
  sum += static_cast<double>(a[3]) * b[3];
  return static_cast<float>(sum);
}
// The same on the context, into FR(n+3).
inline float fipr(Context& ctx, unsigned m, unsigned n) {
  const float result = fipr(ctx.fr + m, ctx.fr + n);
  ctx.fr[n + 3] = result;
  return result;
}

// FTRV XMTRX,FVn on `v` in place: XMTRX element (row i, column j) is XF(4j+i).
inline void ftrv(const float* xf, float* v) {
  const double e = v[0], f = v[1], g = v[2], h = v[3];
  for (unsigned i = 0; i < 4; ++i) {
    double sum = static_cast<double>(xf[i]) * e;
    sum += static_cast<double>(xf[4 + i]) * f;
    sum += static_cast<double>(xf[8 + i]) * g;
    sum += static_cast<double>(xf[12 + i]) * h;
    v[i] = static_cast<float>(sum);
  }
}
inline void ftrv(Context& ctx, unsigned n) { ftrv(ctx.xf, ctx.fr + n); }

// 64-bit FMOV transfers: the word at the address is the high half. Each word
// takes the 32-bit fast path on its own.
// When the pair lies inside RAM below its last word, both words take the RAM
// path: one 8-byte access with the halves swapped does the work of two.
template <typename Spill = mem::NoSync, typename Reload = mem::NoSync>
[[gnu::always_inline]] inline uint64_t read64(Memory& mem, uint32_t address, const Spill& spill = {}, const Reload& reload = {}) {
  if (mem.ram && mem::in_ram<8>(address)) [[likely]] {
    const uint64_t v = mem::load_le<uint64_t>(mem.ram + (address & mem::kRamMask));
    return (v << 32) | (v >> 32);
  }
  const uint64_t hi = mem::read32_fast(mem, address, &Memory::read32, spill, reload);
  const uint64_t lo = mem::read32_fast(mem, address + 4, &Memory::read32, spill, reload);
  return (hi << 32) | lo;
}

template <typename Spill = mem::NoSync, typename Reload = mem::NoSync>
[[gnu::always_inline]] inline void write64(Memory& mem, uint32_t address, uint64_t value, const Spill& spill = {},
                    const Reload& reload = {}) {
  if (mem.fast_writes && mem::in_ram<8>(address)) [[likely]] {
    mem::store_ram<uint64_t>(mem.ram + (address & mem::kRamMask), (value << 32) | (value >> 32));
    return;
  }
  mem::write32_fast(mem, address, static_cast<uint32_t>(value >> 32), &Memory::write32, spill, reload);
  mem::write32_fast(mem, address + 4, static_cast<uint32_t>(value), &Memory::write32, spill, reload);
}

// 64-bit FMOV between a register pair and guest memory. The guest's first
// word is the pair's high half, which is also the order of the two float
// fields: inside RAM the eight bytes move as they lie.
template <typename Spill = mem::NoSync, typename Reload = mem::NoSync>
[[gnu::always_inline]] inline void load_pair(Memory& mem, Context& c, unsigned r, uint32_t address,
                                             const Spill& spill = {}, const Reload& reload = {}) {
  if (mem.ram && mem::in_ram<8>(address)) [[likely]] {
    const uint64_t raw = mem::load_le<uint64_t>(mem.ram + (address & mem::kRamMask));
    float* p = pair_floats(c, r);
    p[0] = as_float(uint32_t(raw));
    p[1] = as_float(uint32_t(raw >> 32));
    return;
  }
  set_pair(c, r, read64(mem, address, spill, reload));
}

template <typename Spill = mem::NoSync, typename Reload = mem::NoSync>
[[gnu::always_inline]] inline void store_pair(Memory& mem, Context& c, unsigned r, uint32_t address,
                                              const Spill& spill = {}, const Reload& reload = {}) {
  if (mem.fast_writes && mem::in_ram<8>(address)) [[likely]] {
    const float* p = pair_floats(c, r);
    mem::store_ram<uint64_t>(mem.ram + (address & mem::kRamMask),
                             (uint64_t(float_bits(p[1])) << 32) | float_bits(p[0]));
    return;
  }
  write64(mem, address, get_pair(c, r), spill, reload);
}

// A pair's 64 bits as they lie in the context and in guest RAM: the first
// word (the high half) in the low 32 bits. The guest order of read64 and
// write64 has the halves exchanged.
[[gnu::always_inline]] inline uint64_t swap_halves(uint64_t v) { return (v << 32) | (v >> 32); }
[[gnu::always_inline]] inline uint64_t pair_raw(const Context& c, unsigned r) {
  uint64_t v;
  std::memcpy(&v, (r & 1) ? &c.xf[r & 14] : &c.fr[r & 14], 8);
  return v;
}
[[gnu::always_inline]] inline void set_pair_raw(Context& c, unsigned r, uint64_t v) {
  std::memcpy(pair_floats(c, r), &v, 8);
}

// DRr (r even) in the context as a double, and back: one 64-bit access.
[[gnu::always_inline]] inline double dr_raw(const Context& c, unsigned r) { return as_double(swap_halves(pair_raw(c, r))); }
[[gnu::always_inline]] inline void set_dr_raw(Context& c, unsigned r, double d) {
  set_pair_raw(c, r, swap_halves(double_bits(d)));
}

// A pair that a translated body moves whole but leaves in the context, since
// it also reaches the pair's registers one by one: reads and assignments of
// its raw value, as of a local.
class PairRef {
 public:
  PairRef(Context& c, unsigned r) : p_(pair_floats(c, r)) {}
  operator uint64_t() const {
    uint64_t v;
    std::memcpy(&v, p_, 8);
    return v;
  }
  const PairRef& operator=(uint64_t v) const {
    std::memcpy(p_, &v, 8);
    return *this;
  }
  const PairRef& operator=(const PairRef& o) const { return *this = uint64_t(o); }

 private:
  float* p_;
};

// The same moves at `p`, inside RAM, for a translated body: on a pair's raw
// value in a local or the context, or on its two halves wherever they are kept.
[[gnu::always_inline]] inline void load_pair_at(const uint8_t* p, uint64_t& raw) { raw = mem::load_le<uint64_t>(p); }
[[gnu::always_inline]] inline void load_pair_at(const uint8_t* p, const PairRef& raw) {
  raw = mem::load_le<uint64_t>(p);
}
[[gnu::always_inline]] inline void load_pair_at(const uint8_t* p, float& hi, float& lo) {
  const uint64_t raw = mem::load_le<uint64_t>(p);
  hi = low_half(raw);
  lo = high_half(raw);
}
[[gnu::always_inline]] inline void load_pair_at(const uint8_t* p, double& d) {
  d = as_double(swap_halves(mem::load_le<uint64_t>(p)));
}
[[gnu::always_inline]] inline void store_pair_at(uint8_t* p, uint64_t raw) { mem::store_ram<uint64_t>(p, raw); }
[[gnu::always_inline]] inline void store_pair_at(uint8_t* p, float hi, float lo) {
  mem::store_ram<uint64_t>(p, pair_bits(lo, hi));
}

// The same on a translated body's copy of the memory head; false, with
// nothing moved, when the pair is not inside RAM.
template <typename... Pair>
[[gnu::always_inline]] inline bool load_pair(const mem::Head& h, uint32_t address, Pair&&... pair) {
  uint64_t offset;
  if (!mem::ram_offset(h.read_bias, address, 8, offset)) return false;
  load_pair_at(h.ram + offset, pair...);
  return true;
}
template <typename... Pair>
[[gnu::always_inline]] inline bool store_pair(const mem::Head& h, uint32_t address, Pair... pair) {
  uint64_t offset;
  if (!mem::ram_offset(h.write_bias, address, 8, offset)) return false;
  store_pair_at(h.ram + offset, pair...);
  return true;
}

struct FscaPair {
  float sin;
  float cos;
};
static_assert(sizeof(FscaPair) == 8);

// 65,536 {sin, cos} pairs indexed by FPUL & 0xFFFF (units of 2*pi/65,536),
// built once on first use; the same pointer on every call.
const FscaPair* fsca_table();

// The first half of the sine wave the table is built from, as raw bits
// (generated data, see tools/gen_fsca_table.py).
inline constexpr int kFscaSineCount = 32768;
extern const uint32_t fsca_sine_bits[kFscaSineCount];

}  // namespace vorda::sh4
