#pragma once
// The per-sample voice steps of a channel (envelope, filter envelope, filter,
// LFO) and the voice body around a generator step, inline so that each
// channel's voice routine runs one sample as one function.

#include <algorithm>

#include "aica/channels.hpp"
#include "aica/voice.hpp"

namespace vorda::aica {

inline bool Channel::step_envelope() {
  switch (envelope_state) {
    case envelope::kAttack: {
      if (attack_divisor == 0) return true;
      const int64_t level = int64_t(envelope_level) - 1 -
                            int64_t((uint64_t(uint32_t(envelope_level)) << 16) / attack_divisor);
      if (level <= 0xFFFF) {
        envelope_level = 0;
        if (!(regs[0x15] & 0x40)) envelope_state = envelope::kDecay1;
      } else {
        envelope_level = int32_t(level);
      }
      return true;
    }
    case envelope::kDecay1:
      envelope_level += int32_t(decay1_inc);
      if (uint32_t(envelope_level >> 16) >= decay_level) envelope_state = envelope::kDecay2;
      return true;
    case envelope::kDecay2: {
      const int64_t t = int64_t(envelope_level) + decay2_inc;
      if (t > 0x3FEFFFF) {
        envelope_level = kSilentLevel;
        envelope_state = envelope::kRelease;
        regs[0x01] &= ~0x40;
      } else {
        envelope_level = int32_t(t);
      }
      return true;
    }
    default: {
      const int64_t t = int64_t(envelope_level) + release_inc;
      if (t > 0x3FEFFFF) {
        active = 0;
        regs[0x01] &= ~0x40;
        envelope_level = kSilentLevel;
        position = 0;
        return false;
      }
      envelope_level = int32_t(t);
      return true;
    }
  }
}

inline void Channel::step_filter_envelope() {
  const int32_t target = filter_target[filter_state];
  const int32_t inc = int32_t(filter_inc[filter_state]);
  if (filter_level < target)
    filter_level += std::min(inc, target - filter_level);
  else if (filter_level > target)
    filter_level -= std::min(inc, filter_level - target);
  else if (filter_state < envelope::kDecay2)
    ++filter_state;
}

inline int32_t Channel::filter(int32_t x) {
  if (filter_level != filter_coef_level) {
    const int64_t e = filter_level >> 25;
    const int64_t m = 512 + ((filter_level >> 16) & 511);
    const int64_t l = m << (e + 5);
    filter_coef_level = filter_level;
    filter_u = (((m - 1) >> 3) * (m << (2 * e))) >> 17;
    filter_lq = l + (int64_t(q_value) * l) / 4096;
    filter_remainder = e > 0;
  }
  const int64_t u = filter_u, lq = filter_lq;
  const int64_t r = filter_remainder ? filter_error : 0;
  const int64_t acc = int64_t(filter_y1) * ((int64_t(1) << 31) - lq - u) - int64_t(x) * u -
                      int64_t(filter_y2) * ((int64_t(1) << 30) - lq) - r;
  const int64_t y = acc >> 30;
  filter_error = int32_t(uint32_t(uint64_t(y << 30) - uint64_t(acc)));
  filter_y2 = filter_y1;
  filter_y1 = int32_t(std::clamp<int64_t>(y, -524288, 524287));
  return filter_y1;
}

inline void Channel::lfo_update() {
  const uint32_t p = lfo_phase;
  const uint32_t s = lfo_shift;
  const uint32_t noise_index = (p * 109 + 57) & 255;
  switch (lfo_amplitude_wave) {
    case 0: lfo_amplitude = uint8_t(p >> s); break;
    case 1: lfo_amplitude = uint8_t(p < 128 ? 0 : 255 >> s); break;
    case 2: lfo_amplitude = uint8_t((p < 128 ? 2 * p : 510 - 2 * p) >> s); break;
    default: lfo_amplitude = uint8_t(noise_index >> s); break;
  }
  switch (lfo_pitch_wave) {
    case 0: lfo_pitch = lfo_row[p]; break;
    case 1: lfo_pitch = lfo_row[p < 128 ? 0 : 255]; break;
    case 2: lfo_pitch = lfo_row[p < 128 ? 2 * p : 2 * (255 - p)]; break;
    default: lfo_pitch = lfo_row[noise_index]; break;
  }
}

inline void Channel::step_lfo() {
  if (--lfo_countdown > 0) return;
  lfo_countdown = lfo_reload;
  ++lfo_phase;
  lfo_update();
}

template <typename Step>
inline bool Channel::voice_body(int32_t& left, int32_t& right, int32_t& send, const Step& step_source) {
  const int32_t w = int32_t(phase);
  int32_t x = (((1024 - w) * s0) >> 10) + ((w * s1) >> 10);
  x *= 16;
  if (filter_on) x = filter(x);
  // min(min(e + lfo, 255) + att, 255) is min(e + lfo + att, 255) for att >= 0.
  const int32_t a = voff ? 0 : (envelope_level >> 18) + lfo_amplitude;
  auto gain = [&](int32_t att) { return int64_t(x) * kSummedAttenuationGain[uint32_t(a + att)]; };
  left = int32_t(gain(att_left) >> 19);
  right = int32_t(gain(att_right) >> 19);
  send = int32_t(gain(att_send) >> 15);
  if (!step_envelope()) return false;
  if (filter_on) step_filter_envelope();
  step_source();
  step_lfo();
  return true;
}

}  // namespace vorda::aica
