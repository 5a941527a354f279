/*
 * Builds DSP programs in a register image for the tests. encode_step packs the fields of one step
 * into four 16-bit words, set_step stores them through set_reg in that step's 16 bytes, and
 * write_reverb_program fills in a whole program the same way. The helpers touch only the byte
 * vector, so a Dsp that has already decoded a program must be told of a change with
 * mark_program_changed.
 */
#pragma once
// Encodes DSP steps into the four MPRO words of the register window.

#include <cstdint>
#include <cstring>
#include <vector>

#include "aica/dsp.hpp"

namespace vorda::aica::test {

struct DspFields {
  uint32_t tra = 0, twt = 0, twa = 0;
  uint32_t xsel = 0, ysel = 0, ira = 0, iwt = 0, iwa = 0;
  uint32_t table = 0, mwt = 0, mrd = 0, ewt = 0, ewa = 0, adrl = 0, frcl = 0, shift = 0;
  uint32_t yrl = 0, negb = 0, zero = 0, bsel = 0;
  uint32_t masa = 0, adreb = 0, nxadr = 0;
};

// Fields are not masked: a value wider than its field spills into its neighbour's bits, as a TWA
// of 128 would set TWT.
inline void encode_step(const DspFields& f, uint16_t words[4]) {
  words[0] = static_cast<uint16_t>(f.tra << 9 | f.twt << 8 | f.twa << 1);
  words[1] = static_cast<uint16_t>(f.xsel << 15 | f.ysel << 13 | f.ira << 7 | f.iwt << 6 | f.iwa << 1);
  words[2] = static_cast<uint16_t>(f.table << 15 | f.mwt << 14 | f.mrd << 13 | f.ewt << 12 | f.ewa << 8 |
                                   f.adrl << 7 | f.frcl << 6 | f.shift << 4 | f.yrl << 3 | f.negb << 2 |
                                   f.zero << 1 | f.bsel);
  words[3] = static_cast<uint16_t>(f.masa << 9 | f.adreb << 8 | f.nxadr << 7);
}

// A 16-bit register in its 4-byte slot of the 32 KB register file.
inline void set_reg(std::vector<uint8_t>& regs, uint32_t offset, uint32_t value) {
  uint32_t slot = value & 0xFFFF;
  std::memcpy(regs.data() + offset, &slot, 4);
}

inline uint16_t get_reg(const std::vector<uint8_t>& regs, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, regs.data() + offset, 2);
  return v;
}

inline void set_step(std::vector<uint8_t>& regs, uint32_t index, const DspFields& f) {
  uint16_t words[4];
  encode_step(f, words);
  for (uint32_t w = 0; w < 4; ++w) set_reg(regs, kDspMpro + 16 * index + 4 * w, words[w]);
}

// A reverb-like program of 128 steps whose odd steps all move ring words, with
// its coefficients and memory addresses.
inline void write_reverb_program(std::vector<uint8_t>& regs) {
  for (uint32_t i = 0; i < 128; ++i) {
    set_reg(regs, kDspCoef + 4 * i, 0x1000 + 97 * i);
    if (i < 64) set_reg(regs, kDspMadrs + 4 * i, 0x123 * i);
    DspFields f{.tra = i & 127, .twt = 1, .twa = (i * 5) & 127, .xsel = i & 1, .ysel = (i >> 1) & 3,
                .ira = (i * 3) & 63, .iwt = (i & 2) >> 1, .iwa = i & 31, .ewt = (i % 8) == 0,
                .ewa = (i / 8) & 15, .adrl = (i % 16) == 3, .frcl = (i % 4) == 2, .shift = i & 3,
                .yrl = (i % 5) == 0, .bsel = 1, .masa = (i >> 1) & 63, .adreb = (i % 3) == 0};
    // Steps 1, 5, 9 and so on read, steps 3, 7, 11 and so on write. The word step 1 reads lands in
    // slot 3, where step 3, which has IWT set, picks it up.
    if (i & 1) (i & 2 ? f.mwt : f.mrd) = 1;
    set_step(regs, i, f);
  }
}

}  // namespace vorda::aica::test
