// The sample generators: per format, loop mode and loop-start link, the step
// routine that advances a channel's position and leaves s0 and s1, and the
// prime routine run at key-on.

#include <algorithm>

#include "aica/channels.hpp"
#include "aica/voice_steps.hpp"

namespace vorda::aica {

namespace {

enum Format { kPcm16, kPcm8, kAdpcm, kAdpcmLong, kNoise };

constexpr int32_t kAdpcmScale[8] = {230, 230, 230, 230, 307, 409, 512, 614};

int32_t ram16(const uint8_t* ram, uint32_t address) {
  address &= 0x1FFFFE;
  return int16_t(uint16_t(ram[address] | (ram[address + 1] << 8)));
}

int32_t ram8(const uint8_t* ram, uint32_t address) { return int32_t(int8_t(ram[address & 0x1FFFFF])) * 256; }

// The decoder's own steps stay within 127..24576, so its products fit 32 bits.
[[gnu::always_inline]] inline AdpcmResult decode_nibble(int32_t previous, int32_t step, uint32_t nibble) {
  const int32_t diff = std::min((step * int32_t(2 * (nibble & 7) + 1)) >> 3, 32767);
  const int32_t value = std::clamp((nibble & 8) ? previous - diff : previous + diff, -32768, 32767);
  const int32_t next = std::clamp((step * kAdpcmScale[nibble & 7]) >> 8, 127, 24576);
  return {value, next};
}

}  // namespace

AdpcmResult adpcm_decode(int32_t previous, int32_t step, uint32_t nibble) {
  const int32_t diff = int32_t(std::min<int64_t>((int64_t(step) * (2 * (nibble & 7) + 1)) >> 3, 32767));
  const int32_t value = std::clamp((nibble & 8) ? previous - diff : previous + diff, -32768, 32767);
  const int32_t next = std::clamp(int32_t((int64_t(step) * kAdpcmScale[nibble & 7]) >> 8), 127, 24576);
  return {value, next};
}

void Channel::derive_loop() {
  lsa = reg16(0x08);
  lea = reg16(0x0C);
  end = ((reg16(0x00) >> 7) & 3) == 3 && !(reg16(0x00) & 0x400) ? (lea + 3) & ~3u : lea;
}

uint32_t Channel::next(uint32_t p) const { return lsa < end && p + 1 >= end ? lsa : p + 1; }

void Channel::end_note() {
  lp = 1;
  active = 0;
  envelope_state = envelope::kRelease;
  regs[0x01] &= ~0x40;
  envelope_level = kSilentLevel;
  position = 0;
}

int32_t Channel::noise_value() {
  noise = noise * 1103515245u + 12345u;
  return int32_t(noise) >> 16;
}

[[gnu::always_inline]] inline int32_t Channel::adpcm_nibble(uint32_t k) const {
  const uint8_t byte = ram[(sa + k / 2) & 0x1FFFFF];
  return (k & 1) ? byte >> 4 : byte & 15;
}

// Decodes nibble k into s0; `save` is the loop-start save of PCMS 2.
[[gnu::always_inline]] inline void Channel::adpcm_decode_at(uint32_t k, bool save) {
  int32_t previous = s0;
  if (save && k == lsa) {
    if (adpcm_saved) {
      adpcm_step = adpcm_saved_step;
      previous = adpcm_saved_value;
    } else {
      adpcm_saved = 1;
      adpcm_saved_step = adpcm_step;
      adpcm_saved_value = s0;
    }
  }
  const AdpcmResult r = decode_nibble(previous, adpcm_step, uint32_t(adpcm_nibble(k)));
  s0 = r.value;
  adpcm_step = r.step;
}

[[gnu::always_inline]] inline void Channel::adpcm_look_ahead(bool save) {
  const uint32_t k = next(position);
  int32_t v = s0, q = adpcm_step;
  if (save && k == lsa && adpcm_saved) {
    v = adpcm_saved_value;
    q = adpcm_saved_step;
  }
  s1 = decode_nibble(v, q, uint32_t(adpcm_nibble(k))).value;
}

template <int Format, bool Loop, bool Link>
[[gnu::always_inline]] inline void Channel::step_generic() {
  const uint32_t n = phase + ((uint32_t(lfo_pitch) * pitch_step) >> 10);
  phase = n & 1023;
  const uint32_t whole = n >> 10;
  if (whole == 0) return;
  const uint32_t e = end;
  // Without a decoder to step and short of the loop's end, the steps are one add.
  const bool decoded = Format == kAdpcm || Format == kAdpcmLong;
  if (!decoded && position + whole < (lsa <= e ? e : lsa)) {
    position += whole;
    if (Link && envelope_state == envelope::kAttack && position >= lsa) envelope_state = envelope::kDecay1;
  } else {
    for (uint32_t i = 0; i < whole; ++i) {
      ++position;
      if (Link && envelope_state == envelope::kAttack && position >= lsa) envelope_state = envelope::kDecay1;
      if (lsa <= e) {
        if (position >= e) {
          if (Loop) {
            position = lsa;
            lp = 1;
          } else {
            end_note();
          }
        }
      } else if (position >= lsa) {
        end_note();
      }
      if constexpr (decoded) adpcm_decode_at(position, Format == kAdpcm);
    }
  }
  if constexpr (Format == kPcm16) {
    s0 = ram16(ram, sa + 2 * position);
    s1 = ram16(ram, sa + 2 * next(position));
  } else if constexpr (Format == kPcm8) {
    s0 = ram8(ram, sa + position);
    s1 = ram8(ram, sa + next(position));
  } else if constexpr (Format == kNoise) {
    s0 = noise_value();
    s1 = noise_value();
  } else {
    adpcm_look_ahead(Format == kAdpcm);
  }
}

void Channel::step_pcm16_once() { step_generic<kPcm16, false, false>(); }
void Channel::step_pcm16_once_link() { step_generic<kPcm16, false, true>(); }
void Channel::step_pcm16_loop() { step_generic<kPcm16, true, false>(); }
void Channel::step_pcm16_loop_link() { step_generic<kPcm16, true, true>(); }
void Channel::step_pcm8_once() { step_generic<kPcm8, false, false>(); }
void Channel::step_pcm8_once_link() { step_generic<kPcm8, false, true>(); }
void Channel::step_pcm8_loop() { step_generic<kPcm8, true, false>(); }
void Channel::step_pcm8_loop_link() { step_generic<kPcm8, true, true>(); }
void Channel::step_adpcm_once() { step_generic<kAdpcm, false, false>(); }
void Channel::step_adpcm_once_link() { step_generic<kAdpcm, false, true>(); }
void Channel::step_adpcm_loop() { step_generic<kAdpcm, true, false>(); }
void Channel::step_adpcm_loop_link() { step_generic<kAdpcm, true, true>(); }
void Channel::step_adpcm_long_once() { step_generic<kAdpcmLong, false, false>(); }
void Channel::step_adpcm_long_once_link() { step_generic<kAdpcmLong, false, true>(); }
void Channel::step_adpcm_long_loop() { step_generic<kAdpcmLong, true, false>(); }
void Channel::step_adpcm_long_loop_link() { step_generic<kAdpcmLong, true, true>(); }
void Channel::step_noise_once() { step_generic<kNoise, false, false>(); }
void Channel::step_noise_once_link() { step_generic<kNoise, false, true>(); }
void Channel::step_noise_loop() { step_generic<kNoise, true, false>(); }
void Channel::step_noise_loop_link() { step_generic<kNoise, true, true>(); }

template <int Format, bool Loop, bool Link>
bool Channel::voice_with(Channel& ch, int32_t& left, int32_t& right, int32_t& send) {
  return ch.voice_body(left, right, send, [&ch] { ch.step_generic<Format, Loop, Link>(); });
}

// The voice over a run: `voice_body` with its generator step, sample after
// sample, with what changes in locals and what the run cannot change read once.
template <int Format, bool Loop, bool Link>
void Channel::run_with(Channel& ch, uint32_t n, int32_t* dry, int32_t* send) {
  if (ch.filter_on)
    run_body<Format, Loop, Link, true>(ch, n, dry, send);
  else
    run_body<Format, Loop, Link, false>(ch, n, dry, send);
}

template <int Format, bool Loop, bool Link, bool Filter>
void Channel::run_body(Channel& ch, uint32_t n, int32_t* __restrict dry, int32_t* __restrict send) {
  constexpr bool kDecoded = Format == kAdpcm || Format == kAdpcmLong;
  constexpr bool kSave = Format == kAdpcm;
  const uint8_t* const ram = ch.ram;
  uint8_t* const regs = ch.regs;
  const uint32_t sa = ch.sa, lsa = ch.lsa, e = ch.end, pitch_step = ch.pitch_step;
  const uint32_t limit = lsa <= e ? e : lsa;
  const int32_t* const gain_left = &kSummedAttenuationGain[uint32_t(ch.att_left)];
  const int32_t* const gain_right = &kSummedAttenuationGain[uint32_t(ch.att_right)];
  const int32_t* const gain_send = &kSummedAttenuationGain[uint32_t(ch.att_send)];
  const bool voff = ch.voff;
  const uint32_t attack_divisor = ch.attack_divisor, decay1_inc = ch.decay1_inc, decay_level = ch.decay_level;
  const uint32_t decay2_inc = ch.decay2_inc, release_inc = ch.release_inc;
  const int64_t q_value = ch.q_value;

  uint32_t phase = ch.phase, position = ch.position;
  int32_t s0 = ch.s0, s1 = ch.s1;
  int32_t level = ch.envelope_level, state = ch.envelope_state;
  int32_t countdown = ch.lfo_countdown;
  int32_t lfo_amplitude = ch.lfo_amplitude;
  uint32_t advance = (uint32_t(ch.lfo_pitch) * pitch_step) >> 10;
  int32_t adpcm_step = ch.adpcm_step, saved_step = ch.adpcm_saved_step, saved_value = ch.adpcm_saved_value;
  uint8_t saved = ch.adpcm_saved;
  uint32_t ahead_k = ~0u;  // the nibble that `ahead` decoded in this run, if any
  AdpcmResult ahead{};
  uint32_t noise = ch.noise;
  uint8_t lp = ch.lp, active = ch.active;
  int32_t filter_level = ch.filter_level, filter_state = ch.filter_state;
  int32_t y1 = ch.filter_y1, y2 = ch.filter_y2, error = ch.filter_error;
  int32_t coef_level = ch.filter_coef_level;
  int64_t lq = ch.filter_lq, u = ch.filter_u;
  uint8_t remainder = ch.filter_remainder;

  uint32_t i = 0;
  auto nibble = [&](uint32_t k) -> uint32_t {
    const uint8_t byte = ram[(sa + k / 2) & 0x1FFFFF];
    return (k & 1) ? byte >> 4 : byte & 15;
  };
  auto next = [&](uint32_t p) { return lsa < e && p + 1 >= e ? lsa : p + 1; };
  // Ends the note; the run stops after the sample.
  auto end_note = [&] {
    n = i + 1;
    lp = 1;
    active = 0;
    state = envelope::kRelease;
    regs[0x01] &= ~0x40;
    level = kSilentLevel;
    position = 0;
  };

  uint32_t gain_at = ~0u;  // the attenuation the three gains below are for
  int64_t gl = 0, gr = 0, gs = 0;
  do {
    const int32_t w = int32_t(phase);
    int32_t x = (((1024 - w) * s0) >> 10) + ((w * s1) >> 10);
    x *= 16;
    if constexpr (Filter) {
      if (filter_level != coef_level) {
        const int64_t fe = filter_level >> 25;
        const int64_t m = 512 + ((filter_level >> 16) & 511);
        const int64_t l = m << (fe + 5);
        coef_level = filter_level;
        u = (((m - 1) >> 3) * (m << (2 * fe))) >> 17;
        lq = l + (q_value * l) / 4096;
        remainder = fe > 0;
      }
      const int64_t r = remainder ? error : 0;
      const int64_t acc = int64_t(y1) * ((int64_t(1) << 31) - lq - u) - int64_t(x) * u -
                          int64_t(y2) * ((int64_t(1) << 30) - lq) - r;
      const int64_t y = acc >> 30;
      error = int32_t(uint32_t(uint64_t(y << 30) - uint64_t(acc)));
      y2 = y1;
      y1 = int32_t(std::clamp<int64_t>(y, -524288, 524287));
      x = y1;
    }
    const uint32_t a = voff ? 0 : uint32_t((level >> 18) + lfo_amplitude);
    if (a != gain_at) {
      gain_at = a;
      gl = gain_left[a];
      gr = gain_right[a];
      gs = gain_send[a];
    }
    dry[2 * i] += int32_t((int64_t(x) * gl) >> 19);
    dry[2 * i + 1] += int32_t((int64_t(x) * gr) >> 19);
    send[i] += int32_t((int64_t(x) * gs) >> 15);

    switch (state) {
      case envelope::kAttack:
        if (attack_divisor != 0) {
          const int64_t t =
              int64_t(level) - 1 - int64_t((uint64_t(uint32_t(level)) << 16) / attack_divisor);
          if (t <= 0xFFFF) {
            level = 0;
            if (!(regs[0x15] & 0x40)) state = envelope::kDecay1;
          } else {
            level = int32_t(t);
          }
        }
        break;
      case envelope::kDecay1:
        level += int32_t(decay1_inc);
        if (uint32_t(level >> 16) >= decay_level) state = envelope::kDecay2;
        break;
      case envelope::kDecay2: {
        const int64_t t = int64_t(level) + decay2_inc;
        if (t > 0x3FEFFFF) {
          level = kSilentLevel;
          state = envelope::kRelease;
          regs[0x01] &= ~0x40;
        } else {
          level = int32_t(t);
        }
        break;
      }
      default: {
        const int64_t t = int64_t(level) + release_inc;
        if (t > 0x3FEFFFF) {
          active = 0;
          regs[0x01] &= ~0x40;
          level = kSilentLevel;
          position = 0;
          goto done;
        }
        level = int32_t(t);
        break;
      }
    }

    if constexpr (Filter) {
      const int32_t target = ch.filter_target[filter_state];
      const int32_t inc = int32_t(ch.filter_inc[filter_state]);
      if (filter_level < target)
        filter_level += std::min(inc, target - filter_level);
      else if (filter_level > target)
        filter_level -= std::min(inc, filter_level - target);
      else if (filter_state < envelope::kDecay2)
        ++filter_state;
    }

    const uint32_t np = phase + advance;
    phase = np & 1023;
    const uint32_t whole = np >> 10;
    if (whole != 0) {
      if (!kDecoded && position + whole < limit) {
        position += whole;
        if (Link && state == envelope::kAttack && position >= lsa) state = envelope::kDecay1;
      } else if (kDecoded && position + whole < limit && (!kSave || lsa - position - 1 >= whole)) {
        // Short of the loop's end and, with PCMS 2, of the loop start's save.
        uint32_t k = position + 1;
        AdpcmResult d = k == ahead_k ? ahead : decode_nibble(s0, adpcm_step, nibble(k));
        for (const uint32_t last = position + whole; k != last;) {
          ++k;
          d = decode_nibble(d.value, d.step, nibble(k));
        }
        ahead_k = ~0u;
        s0 = d.value;
        adpcm_step = d.step;
        position += whole;
        if (Link && state == envelope::kAttack && position >= lsa) state = envelope::kDecay1;
      } else {
        for (uint32_t k = 0; k < whole; ++k) {
          ++position;
          if (Link && state == envelope::kAttack && position >= lsa) state = envelope::kDecay1;
          if (lsa <= e) {
            if (position >= e) {
              if (Loop) {
                position = lsa;
                lp = 1;
              } else {
                end_note();
              }
            }
          } else if (position >= lsa) {
            end_note();
          }
          if constexpr (kDecoded) {
            int32_t previous = s0;
            if (kSave && position == lsa) {
              if (saved) {
                adpcm_step = saved_step;
                previous = saved_value;
              } else {
                saved = 1;
                saved_step = adpcm_step;
                saved_value = s0;
              }
            }
            // The first nibble after a look-ahead is the one it decoded, from the same values.
            const AdpcmResult d =
                position == ahead_k ? ahead : decode_nibble(previous, adpcm_step, nibble(position));
            ahead_k = ~0u;
            s0 = d.value;
            adpcm_step = d.step;
          }
        }
      }
      if constexpr (Format == kPcm16) {
        s0 = ram16(ram, sa + 2 * position);
        s1 = ram16(ram, sa + 2 * next(position));
      } else if constexpr (Format == kPcm8) {
        s0 = ram8(ram, sa + position);
        s1 = ram8(ram, sa + next(position));
      } else if constexpr (Format == kNoise) {
        noise = noise * 1103515245u + 12345u;
        s0 = int32_t(noise) >> 16;
        noise = noise * 1103515245u + 12345u;
        s1 = int32_t(noise) >> 16;
      } else {
        const uint32_t k = next(position);
        int32_t v = s0, q = adpcm_step;
        if (kSave && k == lsa && saved) {
          v = saved_value;
          q = saved_step;
        }
        ahead = decode_nibble(v, q, nibble(k));
        ahead_k = k;
        s1 = ahead.value;
      }
    }

    if (--countdown <= 0) {
      countdown = ch.lfo_reload;
      ++ch.lfo_phase;
      ch.lfo_update();
      lfo_amplitude = ch.lfo_amplitude;
      advance = (uint32_t(ch.lfo_pitch) * pitch_step) >> 10;
    }
  } while (++i < n);

done:
  ch.phase = phase;
  ch.position = position;
  ch.s0 = s0;
  ch.s1 = s1;
  ch.envelope_level = level;
  ch.envelope_state = state;
  ch.lfo_countdown = countdown;
  ch.adpcm_step = adpcm_step;
  ch.adpcm_saved_step = saved_step;
  ch.adpcm_saved_value = saved_value;
  ch.adpcm_saved = saved;
  ch.noise = noise;
  ch.lp = lp;
  ch.active = active;
  ch.filter_level = filter_level;
  ch.filter_state = filter_state;
  ch.filter_y1 = y1;
  ch.filter_y2 = y2;
  ch.filter_error = error;
  ch.filter_coef_level = coef_level;
  ch.filter_lq = lq;
  ch.filter_u = u;
  ch.filter_remainder = remainder;
}

Channel::RunRoutine Channel::run_for(uint32_t source, uint32_t mode) {
  static constexpr RunRoutine kRuns[5][4] = {
      {&Channel::run_with<kPcm16, false, false>, &Channel::run_with<kPcm16, false, true>,
       &Channel::run_with<kPcm16, true, false>, &Channel::run_with<kPcm16, true, true>},
      {&Channel::run_with<kPcm8, false, false>, &Channel::run_with<kPcm8, false, true>,
       &Channel::run_with<kPcm8, true, false>, &Channel::run_with<kPcm8, true, true>},
      {&Channel::run_with<kAdpcm, false, false>, &Channel::run_with<kAdpcm, false, true>,
       &Channel::run_with<kAdpcm, true, false>, &Channel::run_with<kAdpcm, true, true>},
      {&Channel::run_with<kAdpcmLong, false, false>, &Channel::run_with<kAdpcmLong, false, true>,
       &Channel::run_with<kAdpcmLong, true, false>, &Channel::run_with<kAdpcmLong, true, true>},
      {&Channel::run_with<kNoise, false, false>, &Channel::run_with<kNoise, false, true>,
       &Channel::run_with<kNoise, true, false>, &Channel::run_with<kNoise, true, true>},
  };
  return kRuns[source][mode];
}

Channel::VoiceRoutine Channel::voice_for(uint32_t source, uint32_t mode) {
  static constexpr VoiceRoutine kVoices[5][4] = {
      {&Channel::voice_with<kPcm16, false, false>, &Channel::voice_with<kPcm16, false, true>,
       &Channel::voice_with<kPcm16, true, false>, &Channel::voice_with<kPcm16, true, true>},
      {&Channel::voice_with<kPcm8, false, false>, &Channel::voice_with<kPcm8, false, true>,
       &Channel::voice_with<kPcm8, true, false>, &Channel::voice_with<kPcm8, true, true>},
      {&Channel::voice_with<kAdpcm, false, false>, &Channel::voice_with<kAdpcm, false, true>,
       &Channel::voice_with<kAdpcm, true, false>, &Channel::voice_with<kAdpcm, true, true>},
      {&Channel::voice_with<kAdpcmLong, false, false>, &Channel::voice_with<kAdpcmLong, false, true>,
       &Channel::voice_with<kAdpcmLong, true, false>, &Channel::voice_with<kAdpcmLong, true, true>},
      {&Channel::voice_with<kNoise, false, false>, &Channel::voice_with<kNoise, false, true>,
       &Channel::voice_with<kNoise, true, false>, &Channel::voice_with<kNoise, true, true>},
  };
  return kVoices[source][mode];
}

void Channel::prime_pcm16() {
  s0 = ram16(ram, sa);
  s1 = ram16(ram, sa + 2 * next(0));
}

void Channel::prime_pcm8() {
  s0 = ram8(ram, sa);
  s1 = ram8(ram, sa + next(0));
}

void Channel::prime_adpcm() {
  if (lsa == 0) {
    adpcm_saved = 1;
    adpcm_saved_step = adpcm_step;
    adpcm_saved_value = 0;
  }
  const AdpcmResult r = adpcm_decode(0, adpcm_step, uint32_t(adpcm_nibble(0)));
  s0 = r.value;
  adpcm_step = r.step;
  adpcm_look_ahead(true);
}

void Channel::prime_adpcm_long() {
  const AdpcmResult r = adpcm_decode(0, 127, uint32_t(adpcm_nibble(0)));
  s0 = r.value;
  adpcm_step = r.step;
  s1 = adpcm_decode(s0, adpcm_step, uint32_t(adpcm_nibble(1))).value;
}

void Channel::prime_noise() {
  s0 = noise_value();
  s1 = noise_value();
}

}  // namespace vorda::aica
