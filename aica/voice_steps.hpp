#pragma once
// The per-sample voice steps (envelope, filter envelope, filter, LFO) and the
// voice body around a generator step, over a voice's state V: the channel
// itself, sample by sample, or a run's copy of its fields in locals (`VoiceRun`),
// which also keeps what stays fixed within a run (V::kRun).

#include <algorithm>

#include "aica/channels.hpp"
#include "aica/voice.hpp"

namespace vorda::aica {

// The envelope's step in a known state; false when it ended the note.
template <int32_t State, typename V>
[[gnu::always_inline]] inline bool envelope_step_in(V& v) {
  if constexpr (State == envelope::kAttack) {
    if (v.attack_divisor == 0) return true;
    const int64_t level = int64_t(v.envelope_level) - 1 -
                          int64_t((uint64_t(uint32_t(v.envelope_level)) << 16) / v.attack_divisor);
    if (level <= 0xFFFF) {
      v.envelope_level = 0;
      if (!(v.regs[0x15] & 0x40)) v.envelope_state = envelope::kDecay1;
    } else {
      v.envelope_level = int32_t(level);
    }
    return true;
  } else if constexpr (State == envelope::kDecay1) {
    v.envelope_level += int32_t(v.decay1_inc);
    if (uint32_t(v.envelope_level >> 16) >= v.decay_level) v.envelope_state = envelope::kDecay2;
    return true;
  } else if constexpr (State == envelope::kDecay2) {
    const int64_t t = int64_t(v.envelope_level) + v.decay2_inc;
    if (t > 0x3FEFFFF) {
      v.envelope_level = kSilentLevel;
      v.envelope_state = envelope::kRelease;
      v.regs[0x01] &= ~0x40;
    } else {
      v.envelope_level = int32_t(t);
    }
    return true;
  } else {
    const int64_t t = int64_t(v.envelope_level) + v.release_inc;
    if (t > 0x3FEFFFF) {
      v.active = 0;
      v.regs[0x01] &= ~0x40;
      v.envelope_level = kSilentLevel;
      v.position = 0;
      return false;
    }
    v.envelope_level = int32_t(t);
    return true;
  }
}

// False when the envelope ended the note.
template <typename V>
[[gnu::always_inline]] inline bool envelope_step(V& v) {
  switch (v.envelope_state) {
    case envelope::kAttack: return envelope_step_in<envelope::kAttack>(v);
    case envelope::kDecay1: return envelope_step_in<envelope::kDecay1>(v);
    case envelope::kDecay2: return envelope_step_in<envelope::kDecay2>(v);
    default: return envelope_step_in<envelope::kRelease>(v);
  }
}

template <typename V>
[[gnu::always_inline]] inline void filter_envelope_step(V& v) {
  const int32_t target = v.filter_target[v.filter_state];
  const int32_t inc = int32_t(v.filter_inc[v.filter_state]);
  if (v.filter_level < target)
    v.filter_level += std::min(inc, target - v.filter_level);
  else if (v.filter_level > target)
    v.filter_level -= std::min(inc, v.filter_level - target);
  else if (v.filter_state < envelope::kDecay2)
    ++v.filter_state;
}

// The filter's coefficients for its envelope's level now.
template <typename V>
[[gnu::always_inline]] inline void filter_coefficients(V& v) {
  if (v.filter_level != v.filter_coef_level) {
    const int64_t e = v.filter_level >> 25;
    const int64_t m = 512 + ((v.filter_level >> 16) & 511);
    const int64_t l = m << (e + 5);
    v.filter_coef_level = v.filter_level;
    v.filter_u = (((m - 1) >> 3) * (m << (2 * e))) >> 17;
    v.filter_lq = l + (int64_t(v.q_value) * l) / 4096;
    v.filter_remainder = e > 0;
  }
}

template <typename V>
[[gnu::always_inline]] inline int32_t filter_sample(V& v, int32_t x) {
  filter_coefficients(v);
  const int64_t u = v.filter_u, lq = v.filter_lq;
  const int64_t r = v.filter_remainder ? v.filter_error : 0;
  const int64_t acc = int64_t(v.filter_y1) * ((int64_t(1) << 31) - lq - u) - int64_t(x) * u -
                      int64_t(v.filter_y2) * ((int64_t(1) << 30) - lq) - r;
  const int64_t y = acc >> 30;
  v.filter_error = int32_t(uint32_t(uint64_t(y << 30) - uint64_t(acc)));
  v.filter_y2 = v.filter_y1;
  v.filter_y1 = int32_t(std::clamp<int64_t>(y, -524288, 524287));
  return v.filter_y1;
}

// The amplitude value and pitch factor at the LFO's phase.
template <typename V>
[[gnu::always_inline]] inline void lfo_refresh(V& v) {
  const uint32_t p = v.lfo_phase;
  const uint32_t s = v.lfo_shift;
  const uint32_t noise_index = (p * 109 + 57) & 255;
  switch (v.lfo_amplitude_wave) {
    case 0: v.lfo_amplitude = uint8_t(p >> s); break;
    case 1: v.lfo_amplitude = uint8_t(p < 128 ? 0 : 255 >> s); break;
    case 2: v.lfo_amplitude = uint8_t((p < 128 ? 2 * p : 510 - 2 * p) >> s); break;
    default: v.lfo_amplitude = uint8_t(noise_index >> s); break;
  }
  switch (v.lfo_pitch_wave) {
    case 0: v.lfo_pitch = v.lfo_row[p]; break;
    case 1: v.lfo_pitch = v.lfo_row[p < 128 ? 0 : 255]; break;
    case 2: v.lfo_pitch = v.lfo_row[p < 128 ? 2 * p : 2 * (255 - p)]; break;
    default: v.lfo_pitch = v.lfo_row[noise_index]; break;
  }
  if constexpr (V::kRun) v.advance = (uint32_t(v.lfo_pitch) * v.pitch_step) >> 10;
}

template <typename V>
[[gnu::always_inline]] inline void lfo_step(V& v) {
  if (--v.lfo_countdown > 0) return;
  v.lfo_countdown = v.lfo_reload;
  ++v.lfo_phase;
  lfo_refresh(v);
}

// The three gains for the envelope's and the LFO's attenuation now.
template <typename V>
[[gnu::always_inline]] inline void update_gains(V& v) {
  // min(min(e + lfo, 255) + att, 255) is min(e + lfo + att, 255) for att >= 0.
  const uint32_t a = v.voff ? 0 : uint32_t((v.envelope_level >> 18) + v.lfo_amplitude);
  if (a != v.gain_at) {
    v.gain_at = a;
    v.gain_left = kSummedAttenuationGain[a + uint32_t(v.att_left)];
    v.gain_right = kSummedAttenuationGain[a + uint32_t(v.att_right)];
    v.gain_send = kSummedAttenuationGain[a + uint32_t(v.att_send)];
  }
}

// `lfo_step` n times over, for an LFO whose every phase gives the same
// amplitude and pitch factor.
template <typename V>
[[gnu::always_inline]] inline void lfo_steps_static(V& v, uint32_t n) {
  if (int64_t(n) < v.lfo_countdown) {
    v.lfo_countdown -= int32_t(n);
    return;
  }
  n -= uint32_t(v.lfo_countdown);
  v.lfo_phase = uint8_t(v.lfo_phase + 1 + n / uint32_t(v.lfo_reload));
  v.lfo_countdown = v.lfo_reload - int32_t(n % uint32_t(v.lfo_reload));
}

// The source at a 10-bit phase between s0 and s1.
[[gnu::always_inline]] inline int32_t interpolate(uint32_t phase, int32_t s0, int32_t s1) {
  const int32_t w = int32_t(phase);
  return (((1024 - w) * s0) >> 10) + ((w * s1) >> 10);
}

// One sample of the voice: its left, right and send contributions; false when
// the envelope ended the note. A State of 0-3 is the envelope's known state,
// -1 none; kHeld, a decay 1 that neither moves nor can end within the run;
// kHeldStill, the same with an LFO that changes nothing: the gains are set
// before the run, and the caller steps the LFO after it.
inline constexpr int32_t kHeld = 4;
inline constexpr int32_t kHeldStill = 5;
template <bool Filter, int32_t State = -1, typename V, typename Step>
[[gnu::always_inline]] inline bool voice_sample(V& v, int32_t& left, int32_t& right, int32_t& send,
                                                const Step& step_source) {
  int32_t x = 16 * interpolate(v.phase, v.s0, v.s1);
  if (Filter) x = filter_sample(v, x);
  if constexpr (State != kHeldStill) update_gains(v);
  left = int32_t((int64_t(x) * v.gain_left) >> 19);
  right = int32_t((int64_t(x) * v.gain_right) >> 19);
  send = int32_t((int64_t(x) * v.gain_send) >> 15);
  if constexpr (State < 0) {
    if (!envelope_step(v)) return false;
  } else if constexpr (State < kHeld) {
    if (!envelope_step_in<State>(v)) return false;
  }
  if (Filter) filter_envelope_step(v);
  step_source();
  if constexpr (State != kHeldStill) lfo_step(v);
  return true;
}

}  // namespace vorda::aica
