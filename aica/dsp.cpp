#include "aica/dsp.hpp"

#include <algorithm>
#include <cstring>

namespace vorda::aica {

namespace {

uint16_t reg16(const uint8_t* regs, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, regs + offset, 2);
  return v;
}

// Wraps to 32 bits without signed overflow.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

int32_t sext(uint32_t v, int bits) {
  uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>((v & ((sign << 1) - 1)) ^ sign) - static_cast<int32_t>(sign);
}

}  // namespace

namespace {

[[gnu::always_inline]] inline int32_t float_to_value(uint16_t word) {
  uint32_t s = word >> 15;
  uint32_t e = (word >> 11) & 0xF;
  uint32_t m = word & 0x7FF;
  uint32_t v = s << 23 | (s ^ (e <= 11 ? 1u : 0u)) << 22 | m << 11;
  return sext(v, 24) >> std::min<uint32_t>(e, 11);
}

[[gnu::always_inline]] inline uint16_t value_to_float(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  uint32_t s = (v >> 23) & 1;
  uint32_t differs = (v ^ (v << 1)) & 0xFFF000;  // bit k set: bit k differs from bit k - 1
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
bool high_slot(uint32_t offset) { return (offset >> 2) & 1; }

}  // namespace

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
    u = static_cast<uint32_t>(sext(value, 8)) << (low_bits + 8) | (u & ((1u << (low_bits + 8)) - 1));
  }
  v = static_cast<int32_t>(u);
}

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
    s.memory = (i & 1) && (s.flags & (kMrd | kMwt));
    s.loads = (s.flags & (kYrl | kFrcl | kAdrl | kEwt)) != 0;
    s.iwt_slot = (s.flags & kIwt) ? s.iwa : 64;
    s.twt_mask = (s.flags & kTwt) ? 127 : 0;
    s.twt_slot = (s.flags & kTwt) ? 0 : 128;
    s.doubles = s.shift == 1 || s.shift == 2;
    s.saturates = s.shift < 2;
  }
  if (length > 0) stopped = 0;
}

void Dsp::run(uint8_t* regs, uint8_t* ram) {
  if (program_changed) decode(regs);
  if (stopped) return;

  using namespace dsp_flag;
  int32_t acc = 0, y = 0, frc = 0, adrs = 0;
  int32_t read_slot[4] = {};
  const uint32_t ct = mdec_ct;
  // INPUTS 0-63 for the run (MEMS, written back at the end, MIXS, EXTS, zeros)
  // and slot 64 for the writes of steps without IWT.
  int32_t inputs_of[65];
  std::memcpy(inputs_of, mems, sizeof mems);
  for (int n = 0; n < 16; ++n) inputs_of[32 + n] = static_cast<int32_t>(static_cast<uint32_t>(mixs[n]) << 4);
  for (int n = 0; n < 2; ++n) inputs_of[48 + n] = static_cast<int16_t>(reg16(regs, kDspExts + 4 * n)) * 256;
  std::fill(inputs_of + 50, inputs_of + 65, 0);

  // Stores through regs and ram may alias any member: keep what the loop reads in locals.
  const int32_t n = length;
  const uint32_t base = ring_base, mask = ring_mask;
  for (int32_t i = 0; i < n; ++i) {
    const DspStep& s = steps[i];
    if (s.flags & kAllZero) {
      int32_t t = temp[ct & 127];
      acc = wrap32(t + ((static_cast<int64_t>(t) * frc) >> 12));
      continue;
    }

    const int32_t inputs = inputs_of[s.ira];
    inputs_of[s.iwt_slot] = read_slot[i & 3];

    const uint16_t f = s.flags;
    const int32_t t = temp[(s.tra + ct) & 127];
    int64_t b = (f & kZero) ? 0 : (f & kBsel) ? acc : t;
    if (f & kNegb) b = -b;
    const int64_t x = (f & kXsel) ? inputs : t;

    int32_t factor;
    switch (s.ysel) {
      case 0: factor = frc; break;
      case 1: factor = static_cast<int16_t>(reg16(regs, kDspCoef + 4 * i)) >> 3; break;
      case 2: factor = y >> 11; break;
      default: factor = (y >> 4) & 0xFFF; break;
    }

    const int64_t doubled = int64_t{acc} << s.doubles;
    const int32_t shifted =
        s.saturates ? static_cast<int32_t>(std::clamp<int64_t>(doubled, -0x800000, 0x7FFFFF)) : wrap32(doubled);

    acc = wrap32(b + ((x * factor) >> 12));

    temp[((s.twa + ct) & s.twt_mask) | s.twt_slot] = shifted;

    if (s.memory) {
      uint32_t address = reg16(regs, kDspMadrs + 4u * s.masa);
      if (f & kAdreb) address += static_cast<uint32_t>(adrs) & 0xFFF;
      if (f & kNxadr) address += 1;
      address = (f & kTable) ? address & 0xFFFF : (address + ct) & mask;
      uint8_t* word = ram + ((base + 2 * address) & 0x1FFFFE);
      if (f & kMrd) {
        uint16_t w;
        std::memcpy(&w, word, 2);
        read_slot[(i + 2) & 3] = float_to_value(w);
      }
      if (f & kMwt) {
        uint16_t w = value_to_float(shifted);
        std::memcpy(word, &w, 2);
      }
    }

    // Y, FRC and ADRS are read before this point of a step, so their loads wait until here.
    if (s.loads) {
      if (f & kYrl) y = inputs;
      if (f & kFrcl) frc = s.shift == 3 ? shifted & 0xFFF : shifted >> 11;
      if (f & kAdrl) adrs = s.shift == 3 ? shifted >> 12 : inputs >> 16;
      if (f & kEwt) {
        uint32_t out = (static_cast<uint32_t>(shifted) >> 8) & 0xFFFF;
        std::memcpy(regs + kDspEfreg + 4 * s.ewa, &out, 4);
      }
    }
  }

  std::memcpy(mems, inputs_of, sizeof mems);
  mdec_ct = ct <= 1 ? ring_mask + 1 : ct - 1;
}

}  // namespace vorda::aica
