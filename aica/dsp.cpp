/*
 * Runs the effect DSP's program once per output sample. A changed program is decoded into steps
 * and compiled into a list of ops at the next run_sample, which then executes them by machine code
 * or by the interpreter, both working on one DspFrame. TEMP lives in a sliding window and MEMS in
 * the frame while these are open; in a run they stay open from sample to sample, so end_run must
 * come before the temp and mems arrays are used.
 */
#include "aica/dsp.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorda::aica {

namespace {

uint16_t reg16(const uint8_t* regs, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, regs + offset, 2);
  return v;
}

// Wraps to 32 bits without signed overflow.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Bits above the field are masked off first: sext(0x1F0, 8) keeps 0xF0 and gives 0x70 - 0x80 =
// -16.
int32_t sext(uint32_t v, int bits) {
  uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((v & ((sign << 1) - 1)) ^ sign) - static_cast<int32_t>(sign);
}

constexpr DspTables make_tables() {
  DspTables t{};
  for (uint32_t se = 0; se < 32; ++se) {
    const uint32_t s = se >> 4, e = se & 15;
    // Exponents up to 11 imply a bit opposite to the sign; from 12 that bit equals the sign and
    // the shift stays at 19, so the mantissa lands unscaled in the low 11 bits.
    t.word_tops[se] = s << 31 | (s ^ (e <= 11 ? 1u : 0u)) << 30 | (8 + std::min<uint32_t>(e, 11));
  }
  for (uint32_t high = 0; high < 256; ++high) t.byte_tops[high] = t.word_tops[high >> 3];
  for (uint32_t top = 0; top < 8192; ++top) {
    const uint32_t v = top << 11;
    const uint32_t differs = (v ^ (v << 1)) & 0xFFF000;
    const uint32_t k = differs ? 31 - static_cast<uint32_t>(__builtin_clz(differs)) : 11;
    // The low bits hold the right shift that brings the mantissa into place, not the mantissa. For
    // 0x600000 the top bit differs, k is 23 and the entry 0x000B: a shift by 11 leaves 0x400.
    t.value_words[top] = static_cast<uint16_t>((v >> 8 & 0x8000) | (23 - k) << 11 | (std::max(k, 12u) - 12));
  }
  return t;
}

}  // namespace

// Built at compile time, so the tables are ready before any dynamic initialiser runs.
constinit const DspTables kDspTables = make_tables();

namespace {

const auto& kWordTops = kDspTables.word_tops;

[[gnu::always_inline]] inline int32_t float_to_value(uint16_t word) {
  // The shift is at least 8, so the count in bits 4-0 shifts itself out.
  const uint32_t v = kWordTops[word >> 11] | static_cast<uint32_t>(word & 0x7FF) << 19;
  // Word 0x0400 gives 0x60000008, and the shift by 8 makes 0x600000.
  return static_cast<int32_t>(v) >> (v & 31);
}

[[gnu::always_inline]] inline uint16_t value_to_float(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  uint32_t s = (v >> 23) & 1;
  uint32_t differs = (v ^ (v << 1)) & 0xFFF000;  // bit k set: bit k differs from bit k - 1
  // The exponent counts the sign copies below bit 23, up to 12: 0x600000 has none and becomes
  // 0x0400, while 5 gets e = 12 and becomes 0x6005.
  uint32_t e = differs ? 23 - (31 - __builtin_clz(differs)) : 12;
  uint32_t m = e <= 10 ? ((v << e) >> 11) & 0x7FF : v & 0x7FF;
  return static_cast<uint16_t>(s << 15 | e << 11 | m);
}

}  // namespace

int32_t dsp_float_to_value(uint16_t word) { return float_to_value(word); }
uint16_t dsp_value_to_float(int32_t value) { return value_to_float(value); }

void Dsp::clear() {
  *this = Dsp{};
  ring_mask = 0x7FFF;
  mdec_ct = 1;
  stopped = 1;
  program_changed = 1;
}

void Dsp::update_ring_buffer(const uint8_t* regs) {
  uint16_t r = reg16(regs, kDspRingReg);
  ring_base = (r & 0x3FFu) * 2048;
  // The mask counts 16-bit words, from 0x1FFF to 0xFFFF, while ring_base counts bytes.
  ring_mask = (8192u << ((r >> 13) & 3)) - 1;
}

namespace {

// The word behind a work-register offset (0x4000-0x457F).
template <typename D>
auto& work_word(D& dsp, uint32_t offset) {
  if (offset >= kDspMixs) return dsp.mixs[((offset - kDspMixs) >> 3) & 15];
  if (offset >= kDspMems) return dsp.mems[((offset - kDspMems) >> 3) & 31];
  return dsp.temp[((offset - kDspWork) >> 3) & 127];
}

// Bits the low slot holds; the high slot holds the 16 above them.
int low_slot_bits(uint32_t offset) { return offset >= kDspMixs ? 4 : 8; }
// Each word takes 8 bytes, so 0x400C is the high slot of TEMP word 1.
bool high_slot(uint32_t offset) { return (offset >> 2) & 1; }

}  // namespace

// Between samples of a run the newest TEMP and MEMS are in the window and frame, so the values
// here are current only once these are closed.
uint16_t Dsp::read_work(uint32_t offset, uint32_t size) const {
  const int32_t v = work_word(*this, offset);
  const int low_bits = low_slot_bits(offset);
  uint16_t value = high_slot(offset) ? static_cast<uint16_t>(v >> low_bits)
                                     : static_cast<uint16_t>(v & ((1 << low_bits) - 1));
  if (size == 1) return (offset & 1) ? value >> 8 : value & 0xFF;
  return value;
}

void Dsp::write_work(uint32_t offset, uint32_t value, uint32_t size) {
  int32_t& v = work_word(*this, offset);
  const int low_bits = low_slot_bits(offset);
  const uint32_t low_mask = (1u << low_bits) - 1;
  const bool byte = size == 1;
  const bool odd = (offset & 1) != 0;
  uint32_t u = static_cast<uint32_t>(v);
  if (!high_slot(offset)) {
    if (byte && odd) return;
    u = (u & ~low_mask) | (value & low_mask);
  } else if (!byte) {
    u = static_cast<uint32_t>(sext(value, 16)) << low_bits | (u & low_mask);
  } else if (!odd) {
    uint32_t field = 0xFFu << low_bits;
    u = (u & ~field) | ((value & 0xFF) << low_bits);
  } else {
    // The top byte carries the sign: 0x80 written over a TEMP word of 0x00123456 gives 0xFF803456.
    u = static_cast<uint32_t>(sext(value, 8)) << (low_bits + 8) | (u & ((1u << (low_bits + 8)) - 1));
  }
  v = static_cast<int32_t>(u);
}

namespace {

constexpr uint16_t kShapes = kDspShapes;
constexpr uint16_t kOpEnd = kDspOpEnd;

namespace fx = dsp_effect;
constexpr uint8_t kDoMrd = fx::kMrd, kDoMwt = fx::kMwt, kDoTable = fx::kTable, kDoYrl = fx::kYrl,
                  kDoFrcl = fx::kFrcl, kDoAdrl = fx::kAdrl, kDoEwt = fx::kEwt, kDoLoads = fx::kLoads;

// Whether a step reads the ACC the step before it left.
bool reads_acc(const DspStep& s) {
  using namespace dsp_flag;
  // TWT, FRCL, EWT, MWT and ADRL with shift 3 use the shifted ACC. Compile drops steps on this
  // answer, so a new use of ACC must be added here.
  const uint16_t f = s.flags;
  return (f & (kBsel | kZero)) == kBsel || (f & (kTwt | kFrcl | kEwt)) || (s.memory && (f & kMwt)) ||
         ((f & kAdrl) && s.shift == 3);
}

uint16_t step_kind(const DspStep& s) {
  using namespace dsp_flag;
  const uint16_t f = s.flags;
  const int b = (f & kZero) ? 0 : ((f & kBsel) ? 1 : 3) + ((f & kNegb) ? 1 : 0);
  // Machine::step takes this number apart again. TEMP as B, INPUTS as X, YSEL 1 and shift 0 give
  // ((3 * 2 + 1) * 4 + 1) * 4 = 116.
  const int shape = ((b * 2 + ((f & kXsel) ? 1 : 0)) * 4 + s.ysel) * 4 + s.shift;
  return static_cast<uint16_t>(shape + (s.memory ? kShapes : 0));
}

}  // namespace

void Dsp::decode(const uint8_t* regs) {
  length = 0;
  stopped = 1;
  program_changed = 0;
  for (int32_t i = 0; i < kDspSteps; ++i) {
    DspStep& s = steps[i];
    s = {};
    const uint8_t* p = regs + kDspMpro + 16 * i;
    uint16_t w0 = reg16(p, 0), w1 = reg16(p, 4), w2 = reg16(p, 8), w3 = reg16(p, 12);
    if ((w0 | w1 | w2 | w3) == 0) {
      s.flags = dsp_flag::kAllZero;
      // Slots 64 and 128 lie past the real INPUTS and TEMP, so a step without IWT or TWT stores
      // there without a test.
      s.iwt_slot = 64;
      s.twt_slot = 128;
      continue;
    }
    length = i + 1;
    s.tra = (w0 >> 9) & 0x7F;
    s.twa = (w0 >> 1) & 0x7F;
    s.ysel = (w1 >> 13) & 3;
    s.ira = (w1 >> 7) & 0x3F;
    s.iwa = (w1 >> 1) & 0x1F;
    s.ewa = (w2 >> 8) & 0xF;
    s.shift = (w2 >> 4) & 3;
    s.masa = (w3 >> 9) & 0x3F;
    auto flag = [](uint16_t word, int bit, uint16_t f) { return (word >> bit) & 1 ? f : 0; };
    using namespace dsp_flag;
    s.flags = static_cast<uint16_t>(
        flag(w0, 8, kTwt) | flag(w1, 15, kXsel) | flag(w1, 6, kIwt) | flag(w2, 12, kEwt) |
        flag(w2, 7, kAdrl) | flag(w2, 6, kFrcl) | flag(w2, 3, kYrl) | flag(w2, 2, kNegb) |
        flag(w2, 1, kZero) | flag(w2, 0, kBsel) | flag(w2, 14, kMwt) | flag(w2, 13, kMrd) |
        flag(w2, 15, kTable) | flag(w3, 8, kAdreb) | flag(w3, 7, kNxadr));
    // Even steps make no memory access, whatever their MRD and MWT bits say.
    s.memory = (i & 1) && (s.flags & (kMrd | kMwt));
    s.loads = (s.flags & (kYrl | kFrcl | kAdrl | kEwt)) != 0;
    s.iwt_slot = (s.flags & kIwt) ? s.iwa : 64;
    s.twt_mask = (s.flags & kTwt) ? 127 : 0;
    s.twt_slot = (s.flags & kTwt) ? 0 : 128;
  }
  if (length > 0) stopped = 0;
  compile();
}

void Dsp::compile() {
  using namespace dsp_flag;
  DspOp* op = ops;
  for (int32_t i = 0; i < length; ++i) {
    const DspStep& s = steps[i];
    const uint16_t f = s.flags;
    // A step whose only effect is the ACC the next step does not read is left out.
    const bool effects = (f & (kTwt | kIwt)) || s.memory || s.loads;
    // The next step is asked even if it is left out itself, which can keep a step too many but
    // does not drop a needed one.
    if (!effects && (i + 1 == length || !reads_acc(steps[i + 1]))) continue;
    DspOp& o = *op++;
    o = DspOp{};
    o.kind = step_kind(s);
    o.tra = s.tra;
    o.twa = static_cast<uint8_t>((s.twa & s.twt_mask) | s.twt_slot);
    o.ira = s.ira;
    o.iwa = s.iwt_slot;
    o.step = static_cast<uint8_t>(i);
    o.iwt_slot = static_cast<uint8_t>(i & 3);
    // A word read at step 5 goes to slot 3, which IWT takes at step 7. The slots follow the step
    // number, so leaving steps out does not change this delay.
    o.mrd_slot = static_cast<uint8_t>((i + 2) & 3);
    // Offsets, not values: coefficients and addresses are read from the registers as the step
    // runs, so changing them needs no new compile.
    o.coef = static_cast<uint16_t>(kDspCoef + 4 * i);
    o.madrs = static_cast<uint16_t>(kDspMadrs + 4 * s.masa);
    o.efreg = static_cast<uint16_t>(kDspEfreg + 4 * s.ewa);
    o.adreb = (f & kAdreb) ? 0xFFF : 0;
    o.nxadr = (f & kNxadr) ? 1 : 0;
    auto effect = [f](uint16_t flag, uint8_t bit) { return (f & flag) ? bit : 0; };
    o.effects = static_cast<uint8_t>(effect(kMrd, kDoMrd) | effect(kMwt, kDoMwt) | effect(kTable, kDoTable) |
                                     effect(kYrl, kDoYrl) | effect(kFrcl, kDoFrcl) | effect(kAdrl, kDoAdrl) |
                                     effect(kEwt, kDoEwt));
  }
  *op = DspOp{};
  // The end op stops the interpreter, so ops needs room for one more than the steps kept.
  op->kind = kOpEnd;
  code.reset();
}

namespace {

// The registers of one sample's run, kept in host registers and the stack frame
// by inlining every step into the loop.
struct Machine {
  int32_t acc = 0, y = 0, frc = 0, adrs = 0;
  int32_t* temp;  // TEMP rotated by MDEC_CT; slot 128 discards
  int32_t* in;    // INPUTS; slot 64 discards
  int32_t* read;  // the four read slots
  uint8_t* regs;
  uint8_t* ram;
  uint32_t ct, ring_mask, ring_base;

  template <int Kind>
  [[gnu::always_inline]] void step(const DspOp& op) {
    constexpr int Shape = Kind % kShapes;
    constexpr int B = Shape / 32, X = (Shape / 16) & 1, Y = (Shape / 4) & 3, S = Shape & 3;
    const int32_t t = temp[op.tra];
    uint32_t b;
    if constexpr (B == 0) b = 0;
    if constexpr (B == 1) b = static_cast<uint32_t>(acc);
    if constexpr (B == 2) b = 0u - static_cast<uint32_t>(acc);
    if constexpr (B == 3) b = static_cast<uint32_t>(t);
    if constexpr (B == 4) b = 0u - static_cast<uint32_t>(t);
    const int64_t x = X ? in[op.ira] : t;
    int32_t factor;
    if constexpr (Y == 0) factor = frc;
    // Factors have 12 fraction bits: coefficient 0x4000 becomes 2048, which halves x after the
    // shift by 12.
    if constexpr (Y == 1) factor = static_cast<int16_t>(reg16(regs, op.coef)) >> 3;
    if constexpr (Y == 2) factor = y >> 11;
    if constexpr (Y == 3) factor = (y >> 4) & 0xFFF;

    // This is the ACC of the step before, as acc is replaced below. Shifts 0 and 1 clamp to 24
    // bits, 2 and 3 wrap; 1 and 2 double.
    const int64_t doubled = int64_t{acc} << (S == 1 || S == 2 ? 1 : 0);
    const int32_t shifted =
        S < 2 ? static_cast<int32_t>(std::clamp<int64_t>(doubled, -0x800000, 0x7FFFFF)) : wrap32(doubled);
    acc = static_cast<int32_t>(b + static_cast<uint32_t>((x * factor) >> 12));
    temp[op.twa] = shifted;

    const uint8_t effects = op.effects;
    if constexpr (Kind >= kShapes) {
      uint32_t address = reg16(regs, op.madrs) + (static_cast<uint32_t>(adrs) & op.adreb) + op.nxadr;
      // ct falls by one per sample, so a word written at address 10 is found at 11 in the next
      // sample. Table accesses leave out ct and the ring mask.
      address = (effects & kDoTable) ? address & 0xFFFF : (address + ct) & ring_mask;
      uint8_t* word = ram + ((ring_base + 2 * address) & 0x1FFFFE);
      if (effects & kDoMrd) {
        uint16_t w;
        std::memcpy(&w, word, 2);
        read[op.mrd_slot] = float_to_value(w);
      }
      if (effects & kDoMwt) {
        const uint16_t w = value_to_float(shifted);
        std::memcpy(word, &w, 2);
      }
    }
    // Y, FRC and ADRS are read before this point of a step, so their loads wait until here.
    if (effects & kDoLoads) {
      if (effects & kDoYrl) y = in[op.ira];
      if (effects & kDoFrcl) frc = S == 3 ? shifted & 0xFFF : shifted >> 11;
      if (effects & kDoAdrl) adrs = S == 3 ? shifted >> 12 : in[op.ira] >> 16;
      if (effects & kDoEwt) {
        // Bits 23 to 8 go out, and the 4-byte store clears the register's upper half.
        const uint32_t out = (static_cast<uint32_t>(shifted) >> 8) & 0xFFFF;
        std::memcpy(regs + op.efreg, &out, 4);
      }
    }
    // Last, as the step reads INPUTS before IWT writes them.
    in[op.iwa] = read[op.iwt_slot];
  }
};

}  // namespace

// The step kinds 0-319 by their decimal digits.
#define VORDA_DSP_TEN(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) M(p##8) M(p##9)
#define VORDA_DSP_HUNDRED(M, p)                                                                           \
  VORDA_DSP_TEN(M, p##0) VORDA_DSP_TEN(M, p##1) VORDA_DSP_TEN(M, p##2) VORDA_DSP_TEN(M, p##3)             \
  VORDA_DSP_TEN(M, p##4) VORDA_DSP_TEN(M, p##5) VORDA_DSP_TEN(M, p##6) VORDA_DSP_TEN(M, p##7)             \
  VORDA_DSP_TEN(M, p##8) VORDA_DSP_TEN(M, p##9)
// The kinds must come out in ascending order, as run_steps indexes its label table by kind.
#define VORDA_DSP_KINDS(M)                                                                                \
  VORDA_DSP_TEN(M, ) VORDA_DSP_TEN(M, 1) VORDA_DSP_TEN(M, 2) VORDA_DSP_TEN(M, 3) VORDA_DSP_TEN(M, 4)      \
  VORDA_DSP_TEN(M, 5) VORDA_DSP_TEN(M, 6) VORDA_DSP_TEN(M, 7) VORDA_DSP_TEN(M, 8) VORDA_DSP_TEN(M, 9)     \
  VORDA_DSP_HUNDRED(M, 1) VORDA_DSP_HUNDRED(M, 2) VORDA_DSP_TEN(M, 30) VORDA_DSP_TEN(M, 31)
#define VORDA_DSP_LABEL(k) &&step_##k,
#define VORDA_DSP_STEP(k) \
  step_##k:               \
  m.step<k>(*op);         \
  goto* labels[(++op)->kind];

namespace {

void run_steps(const DspOp* op, DspFrame& f) {
  // ACC, Y, FRC and ADRS start each sample at 0, while TEMP, INPUTS and the registers are reached
  // through the frame's pointers.
  Machine m;
  m.temp = f.temp;
  m.in = f.in;
  m.read = f.read;
  m.regs = f.regs;
  m.ram = f.ram;
  m.ct = f.ct;
  m.ring_mask = f.ring_mask;
  m.ring_base = f.ring_base;
  static const void* const labels[] = {VORDA_DSP_KINDS(VORDA_DSP_LABEL) &&end};
  static_assert(sizeof labels / sizeof labels[0] == kOpEnd + 1);
  goto* labels[op->kind];
  VORDA_DSP_KINDS(VORDA_DSP_STEP)
end:
  return;
}

}  // namespace

void Dsp::run_sample(uint8_t* regs, uint8_t* ram, bool machine_code, const int32_t* sends) {
  if (program_changed) decode(regs);
  // Without a program MDEC_CT stands still too.
  if (stopped) return;

  if (window_pos < 0) open_window();
  // The slots for MDEC_CT: each step down moves them down one.
  while (((window_ct - mdec_ct) & 127) != 0) {
    if (window_pos == 0) {
      std::memmove(window + kWindow - 129, window, 128 * 4);
      window_pos = kWindow - 129;
    }
    --window_pos;
    // The old slot 127 becomes slot 0. A wrap of MDEC_CT from 1 to 8192 is also a single step,
    // since ring sizes are multiples of 128.
    window[window_pos] = window[window_pos + 128];
    window_ct = (window_ct - 1) & 127;
  }

  if (!frame_open) open_frame();
  DspFrame& f = frame;
  f.temp = window + window_pos;
  f.regs = regs;
  f.ram = ram;
  f.ct = mdec_ct;
  f.ring_mask = ring_mask;
  f.ring_base = ring_base;
  std::fill(std::begin(f.read), std::end(f.read), 0);
  // INPUTS for the sample: MIXS and EXTS; MEMS stay from the sample before.
#if defined(__SSE2__)
  for (int q = 0; q < 16; q += 4) {
    const __m128i mix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sends + q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f.in + 32 + q), _mm_slli_epi32(mix, 4));
  }
#else
  for (int n = 0; n < 16; ++n) f.in[32 + n] = static_cast<int32_t>(static_cast<uint32_t>(sends[n]) << 4);
#endif
  // EXTS is widened from 16 to 24 bits, as MIXS is from 20, to match MEMS.
  for (int n = 0; n < 2; ++n) f.in[48 + n] = static_cast<int16_t>(reg16(regs, kDspExts + 4 * n)) * 256;

  const DspCode::Entry entry = machine_code ? code.entry(ops, ring_base, ring_mask) : nullptr;
  if (entry) {
    entry(&f);
  } else {
    run_steps(ops, f);
  }

  // The count runs from the ring size down to 1; the size itself masks to 0 in an address.
  mdec_ct = f.ct <= 1 ? ring_mask + 1 : f.ct - 1;
  if (!in_run) {
    close_frame();
    close_window();
  }
}

void Dsp::open_frame() {
  frame_open = 1;
  frame.tables = &kDspTables;
  frame.clamp_high = 0x7FFFFF;
  frame.clamp_low = -0x800000;
  // MEMS, written back when the frame closes; INPUTS 50-63 read as zero, and
  // slot 64 takes the stores that are discarded.
  std::memcpy(frame.in, mems, sizeof mems);
  std::fill(frame.in + 50, frame.in + 65, 0);
}

void Dsp::close_frame() {
  std::memcpy(mems, frame.in, sizeof mems);
  frame_open = 0;
}

void Dsp::open_window() {
  window_pos = kWindow - 129;
  window_ct = mdec_ct & 127;
  // With a turn of 3, slot 0 holds temp[3] and slot 125 holds temp[0].
  const uint32_t turn = window_ct;
  std::memcpy(window + window_pos, temp + turn, (128 - turn) * 4);
  std::memcpy(window + window_pos + 128 - turn, temp, turn * 4);
}

void Dsp::close_window() {
  // MDEC_CT has already moved on for the next sample, so the turn must come from window_ct.
  const uint32_t turn = window_ct;
  std::memcpy(temp + turn, window + window_pos, (128 - turn) * 4);
  std::memcpy(temp, window + window_pos + 128 - turn, turn * 4);
  window_pos = -1;
}

void Dsp::end_run() {
  in_run = 0;
  // A run in which the DSP was stopped may have opened neither.
  if (frame_open) close_frame();
  if (window_pos >= 0) close_window();
}

#undef VORDA_DSP_STEP
#undef VORDA_DSP_LABEL
#undef VORDA_DSP_KINDS
#undef VORDA_DSP_HUNDRED
#undef VORDA_DSP_TEN

}  // namespace vorda::aica
