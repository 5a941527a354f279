/*
 * Computes one sample from the steps that Dsp::decode left in dsp.steps. TEMP and the inputs are
 * copied into local arrays with a spare slot each, the steps up to dsp.length run on them in
 * order, and TEMP, MEMS and MDEC_CT go back into the Dsp at the end, while EFREG and audio RAM are
 * written as the steps reach them. A stopped program returns early and leaves all of these
 * unchanged.
 */
#pragma once
// The effect DSP run one decoded step at a time, every field tested as it goes:
// the plain form the compiled program must match sample for sample.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "aica/dsp.hpp"

namespace vorda::aica::test {

inline void reference_run(Dsp& dsp, uint8_t* regs, uint8_t* ram) {
  if (dsp.program_changed) dsp.decode(regs);
  if (dsp.stopped) return;

  using namespace dsp_flag;
  auto reg16 = [](const uint8_t* p, uint32_t offset) {
    uint16_t v;
    std::memcpy(&v, p + offset, 2);
    return v;
  };
  auto wrap32 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  int32_t acc = 0, y = 0, frc = 0, adrs = 0;
  int32_t read_slot[4] = {};
  const uint32_t ct = dsp.mdec_ct;
  // Slot 128 takes the results of steps that store none, input slot 64 the
  // writes of steps without IWT.
  int32_t temp[129];
  std::memcpy(temp, dsp.temp, sizeof dsp.temp);
  int32_t inputs_of[65];
  std::memcpy(inputs_of, dsp.mems, sizeof dsp.mems);
  for (int n = 0; n < 16; ++n) inputs_of[32 + n] = static_cast<int32_t>(static_cast<uint32_t>(dsp.mixs[n]) << 4);
  for (int n = 0; n < 2; ++n) inputs_of[48 + n] = static_cast<int16_t>(reg16(regs, kDspExts + 4 * n)) * 256;
  std::fill(inputs_of + 50, inputs_of + 65, 0);

  for (int32_t i = 0; i < dsp.length; ++i) {
    const DspStep& s = dsp.steps[i];
    if (s.flags & kAllZero) {
      int32_t t = temp[ct & 127];
      acc = wrap32(t + ((static_cast<int64_t>(t) * frc) >> 12));
      continue;
    }

    // INPUTS is read before IWT's write, so a step that names one MEMS word for both sees the old
    // value.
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

    // ACC still holds the result of the step before. SHIFT 0 and 1 clamp to 24 bits, 2 and 3 wrap,
    // and 1 and 2 double first: ACC 0x600000 gives 0x7FFFFF under SHIFT 1 and 0xC00000 under SHIFT
    // 2.
    const int64_t doubled = int64_t{acc} << (s.shift == 1 || s.shift == 2 ? 1 : 0);
    const int32_t shifted =
        s.shift < 2 ? static_cast<int32_t>(std::clamp<int64_t>(doubled, -0x800000, 0x7FFFFF)) : wrap32(doubled);

    acc = wrap32(b + ((x * factor) >> 12));

    temp[((s.twa + ct) & s.twt_mask) | s.twt_slot] = shifted;

    if (s.memory) {
      uint32_t address = reg16(regs, kDspMadrs + 4u * s.masa);
      if (f & kAdreb) address += static_cast<uint32_t>(adrs) & 0xFFF;
      if (f & kNxadr) address += 1;
      address = (f & kTable) ? address & 0xFFFF : (address + ct) & dsp.ring_mask;
      // The mask keeps the byte address even and inside 2 MB: base 0x1FF800 plus word 0x400 wraps
      // to byte 0.
      uint8_t* word = ram + ((dsp.ring_base + 2 * address) & 0x1FFFFE);
      if (f & kMrd) {
        uint16_t w;
        std::memcpy(&w, word, 2);
        read_slot[(i + 2) & 3] = dsp_float_to_value(w);
      }
      if (f & kMwt) {
        uint16_t w = dsp_value_to_float(shifted);
        std::memcpy(word, &w, 2);
      }
    }

    // Y, FRC and ADRS are read before this point of a step, so their loads wait until here.
    if (f & kYrl) y = inputs;
    if (f & kFrcl) frc = s.shift == 3 ? shifted & 0xFFF : shifted >> 11;
    if (f & kAdrl) adrs = s.shift == 3 ? shifted >> 12 : inputs >> 16;
    if (f & kEwt) {
      uint32_t out = (static_cast<uint32_t>(shifted) >> 8) & 0xFFFF;
      std::memcpy(regs + kDspEfreg + 4 * s.ewa, &out, 4);
    }
  }

  std::memcpy(dsp.temp, temp, sizeof dsp.temp);
  std::memcpy(dsp.mems, inputs_of, sizeof dsp.mems);
  // Counts from ring_mask + 1 down to 1 and skips 0: with mask 0x7FFF, 1 is followed by 0x8000.
  dsp.mdec_ct = ct <= 1 ? dsp.ring_mask + 1 : ct - 1;
}

}  // namespace vorda::aica::test
