// The sample generators: per format, loop mode and loop-start link, the step
// routine that advances a channel's position and leaves s0 and s1, and the
// prime routine run at key-on.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "aica/channels.hpp"
#include "aica/voice_steps.hpp"

namespace vorda::aica {

namespace {

enum Format { kPcm16, kPcm8, kAdpcm, kAdpcmLong, kNoise };

constexpr int32_t kAdpcmScale[8] = {230, 230, 230, 230, 307, 409, 512, 614};

// Audio RAM is little-endian, as the host is.
static_assert(std::endian::native == std::endian::little);

int32_t ram16(const uint8_t* ram, uint32_t address) {
  int16_t v;
  std::memcpy(&v, ram + (address & 0x1FFFFE), 2);
  return v;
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

namespace {

// A voice's fields as the generator, envelope, filter and LFO steps use them,
// copied out of its channel for a run and stored back after it; what the
// steps do not change is fixed for the run. It also keeps what a run may
// reuse: the loop limit, the phase advance and the last look-ahead decode.
struct VoiceRun {
  static constexpr bool kRun = true;
  const uint8_t* ram;
  uint8_t* regs;
  uint32_t sa, lsa, end, pitch_step;
  uint32_t position, phase;
  int32_t s0, s1;
  uint8_t lp, active, voff;
  int32_t adpcm_step, adpcm_saved_step, adpcm_saved_value;
  uint8_t adpcm_saved;
  uint32_t noise;
  int32_t att_left, att_right, att_send;
  int32_t envelope_level, envelope_state;
  uint32_t attack_divisor, decay1_inc, decay_level, decay2_inc, release_inc;
  int32_t filter_level, filter_state, filter_y1, filter_y2, filter_error, q_value;
  const uint32_t* filter_inc;
  const int32_t* filter_target;
  int32_t filter_coef_level;
  int64_t filter_lq, filter_u;
  uint8_t filter_remainder;
  int32_t lfo_countdown, lfo_reload;
  uint8_t lfo_phase, lfo_amplitude, lfo_shift;
  int32_t lfo_pitch;
  const int32_t* lfo_row;
  int32_t lfo_amplitude_wave, lfo_pitch_wave;
  uint32_t limit = lsa <= end ? end : lsa;
  uint32_t advance = (uint32_t(lfo_pitch) * pitch_step) >> 10;  // the pitch step with the LFO's factor
  uint32_t gain_at;
  int64_t gain_left, gain_right, gain_send;
  uint32_t ahead_k = ~0u;  // the nibble `ahead` decoded, if any
  AdpcmResult ahead{};

  explicit VoiceRun(const Channel& c)
      : ram(c.ram), regs(c.regs), sa(c.sa), lsa(c.lsa), end(c.end), pitch_step(c.pitch_step),
        position(c.position), phase(c.phase), s0(c.s0), s1(c.s1), lp(c.lp), active(c.active), voff(c.voff),
        adpcm_step(c.adpcm_step), adpcm_saved_step(c.adpcm_saved_step), adpcm_saved_value(c.adpcm_saved_value),
        adpcm_saved(c.adpcm_saved), noise(c.noise), att_left(c.att_left), att_right(c.att_right),
        att_send(c.att_send), envelope_level(c.envelope_level), envelope_state(c.envelope_state),
        attack_divisor(c.attack_divisor), decay1_inc(c.decay1_inc), decay_level(c.decay_level),
        decay2_inc(c.decay2_inc), release_inc(c.release_inc), filter_level(c.filter_level),
        filter_state(c.filter_state), filter_y1(c.filter_y1), filter_y2(c.filter_y2),
        filter_error(c.filter_error), q_value(c.q_value), filter_inc(c.filter_inc),
        filter_target(c.filter_target), filter_coef_level(c.filter_coef_level), filter_lq(c.filter_lq),
        filter_u(c.filter_u), filter_remainder(c.filter_remainder), lfo_countdown(c.lfo_countdown),
        lfo_reload(c.lfo_reload), lfo_phase(c.lfo_phase), lfo_amplitude(c.lfo_amplitude),
        lfo_shift(c.lfo_shift), lfo_pitch(c.lfo_pitch), lfo_row(c.lfo_row),
        lfo_amplitude_wave(c.lfo_amplitude_wave), lfo_pitch_wave(c.lfo_pitch_wave), gain_at(c.gain_at),
        gain_left(c.gain_left), gain_right(c.gain_right), gain_send(c.gain_send) {}

  void store(Channel& c) const {
    c.position = position;
    c.phase = phase;
    c.s0 = s0;
    c.s1 = s1;
    c.lp = lp;
    c.active = active;
    c.adpcm_step = adpcm_step;
    c.adpcm_saved_step = adpcm_saved_step;
    c.adpcm_saved_value = adpcm_saved_value;
    c.adpcm_saved = adpcm_saved;
    c.noise = noise;
    c.envelope_level = envelope_level;
    c.envelope_state = envelope_state;
    c.filter_level = filter_level;
    c.filter_state = filter_state;
    c.filter_y1 = filter_y1;
    c.filter_y2 = filter_y2;
    c.filter_error = filter_error;
    c.filter_coef_level = filter_coef_level;
    c.filter_lq = filter_lq;
    c.filter_u = filter_u;
    c.filter_remainder = filter_remainder;
    c.lfo_countdown = lfo_countdown;
    c.lfo_phase = lfo_phase;
    c.lfo_amplitude = lfo_amplitude;
    c.lfo_pitch = lfo_pitch;
    c.gain_at = gain_at;
    c.gain_left = gain_left;
    c.gain_right = gain_right;
    c.gain_send = gain_send;
  }
};

// The index after p.
template <typename V>
[[gnu::always_inline]] inline uint32_t next_of(const V& v, uint32_t p) {
  return v.lsa < v.end && p + 1 >= v.end ? v.lsa : p + 1;
}

template <typename V>
[[gnu::always_inline]] inline void end_note_of(V& v) {
  v.lp = 1;
  v.active = 0;
  v.envelope_state = envelope::kRelease;
  v.regs[0x01] &= ~0x40;
  v.envelope_level = kSilentLevel;
  v.position = 0;
}

template <typename V>
[[gnu::always_inline]] inline int32_t noise_of(V& v) {
  v.noise = v.noise * 1103515245u + 12345u;
  return int32_t(v.noise) >> 16;
}

template <typename V>
[[gnu::always_inline]] inline uint32_t adpcm_nibble(const V& v, uint32_t k) {
  const uint8_t byte = v.ram[(v.sa + k / 2) & 0x1FFFFF];
  return (k & 1) ? byte >> 4 : byte & 15;
}

// Nibble k decoded from the previous value and quantiser step; within a run,
// the look-ahead's own decode when it was of k from the same values.
template <typename V>
[[gnu::always_inline]] inline AdpcmResult adpcm_decode_of(V& v, uint32_t k, int32_t previous) {
  if constexpr (V::kRun) {
    const bool reuse = k == v.ahead_k;
    v.ahead_k = ~0u;
    if (reuse) return v.ahead;
  }
  return decode_nibble(previous, v.adpcm_step, adpcm_nibble(v, k));
}

// Decodes nibble k into s0; `save` is the loop-start save of PCMS 2.
template <typename V>
[[gnu::always_inline]] inline void adpcm_decode_at(V& v, uint32_t k, bool save) {
  int32_t previous = v.s0;
  if (save && k == v.lsa) {
    if (v.adpcm_saved) {
      v.adpcm_step = v.adpcm_saved_step;
      previous = v.adpcm_saved_value;
    } else {
      v.adpcm_saved = 1;
      v.adpcm_saved_step = v.adpcm_step;
      v.adpcm_saved_value = v.s0;
    }
  }
  const AdpcmResult r = adpcm_decode_of(v, k, previous);
  v.s0 = r.value;
  v.adpcm_step = r.step;
}

// s1 from the nibble after the position, leaving the decoder as it is.
template <typename V>
[[gnu::always_inline]] inline void adpcm_look_ahead(V& v, bool save) {
  const uint32_t k = next_of(v, v.position);
  int32_t previous = v.s0, q = v.adpcm_step;
  if (save && k == v.lsa && v.adpcm_saved) {
    previous = v.adpcm_saved_value;
    q = v.adpcm_saved_step;
  }
  const AdpcmResult r = decode_nibble(previous, q, adpcm_nibble(v, k));
  if constexpr (V::kRun) {
    v.ahead = r;
    v.ahead_k = k;
  }
  v.s1 = r.value;
}

// The position at which a step wraps to LSA or ends the note.
template <typename V>
[[gnu::always_inline]] inline uint32_t loop_limit(const V& v) {
  if constexpr (V::kRun)
    return v.limit;
  else
    return v.lsa <= v.end ? v.end : v.lsa;
}

template <typename V>
[[gnu::always_inline]] inline uint32_t pitch_advance(const V& v) {
  if constexpr (V::kRun)
    return v.advance;
  else
    return (uint32_t(v.lfo_pitch) * v.pitch_step) >> 10;
}

template <int Format, bool Loop, bool Link, typename V>
[[gnu::always_inline]] inline void generator_step(V& v) {
  const uint32_t n = v.phase + pitch_advance(v);
  v.phase = n & 1023;
  const uint32_t whole = n >> 10;
  if (whole == 0) return;
  const uint32_t e = v.end, lsa = v.lsa;
  const uint32_t limit = loop_limit(v);
  constexpr bool kDecoded = Format == kAdpcm || Format == kAdpcmLong;
  constexpr bool kSave = Format == kAdpcm;
  // Short of the loop's end (and with PCMS 2 of the loop start's save) the
  // steps need no checks: one add, or the nibbles decoded one after another.
  if (v.position + whole < limit && (!kSave || lsa - v.position - 1 >= whole)) {
    if constexpr (kDecoded) {
      uint32_t k = v.position + 1;
      AdpcmResult d = adpcm_decode_of(v, k, v.s0);
      for (const uint32_t last = v.position + whole; k != last;) {
        ++k;
        d = decode_nibble(d.value, d.step, adpcm_nibble(v, k));
      }
      v.s0 = d.value;
      v.adpcm_step = d.step;
    }
    v.position += whole;
    if (Link && v.envelope_state == envelope::kAttack && v.position >= lsa) v.envelope_state = envelope::kDecay1;
  } else {
    for (uint32_t i = 0; i < whole; ++i) {
      ++v.position;
      if (Link && v.envelope_state == envelope::kAttack && v.position >= lsa) v.envelope_state = envelope::kDecay1;
      if (lsa <= e) {
        if (v.position >= e) {
          if (Loop) {
            v.position = lsa;
            v.lp = 1;
          } else {
            end_note_of(v);
          }
        }
      } else if (v.position >= lsa) {
        end_note_of(v);
      }
      if constexpr (kDecoded) adpcm_decode_at(v, v.position, kSave);
    }
  }
  if constexpr (Format == kPcm16) {
    v.s0 = ram16(v.ram, v.sa + 2 * v.position);
    v.s1 = ram16(v.ram, v.sa + 2 * next_of(v, v.position));
  } else if constexpr (Format == kPcm8) {
    v.s0 = ram8(v.ram, v.sa + v.position);
    v.s1 = ram8(v.ram, v.sa + next_of(v, v.position));
  } else if constexpr (Format == kNoise) {
    v.s0 = noise_of(v);
    v.s1 = noise_of(v);
  } else {
    adpcm_look_ahead(v, kSave);
  }
}

}  // namespace

uint32_t Channel::next(uint32_t p) const { return next_of(*this, p); }

void Channel::end_note() { end_note_of(*this); }

void Channel::lfo_update() { lfo_refresh(*this); }

template <int Format, bool Loop, bool Link>
void Channel::step_generic() {
  generator_step<Format, Loop, Link>(*this);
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

bool Channel::voice(int32_t& left, int32_t& right, int32_t& send) {
  auto step_source = [this] { (this->*step)(); };
  return filter_on ? voice_sample<true>(*this, left, right, send, step_source)
                   : voice_sample<false>(*this, left, right, send, step_source);
}

template <int Format, bool Loop, bool Link>
bool Channel::voice_with(Channel& ch, int32_t& left, int32_t& right, int32_t& send) {
  auto step_source = [&ch] { generator_step<Format, Loop, Link>(ch); };
  return ch.filter_on ? voice_sample<true>(ch, left, right, send, step_source)
                      : voice_sample<false>(ch, left, right, send, step_source);
}

namespace {

// Samples of a run while the envelope stays in one state (kHeld: all of
// them); false when the note ended.
template <int Format, bool Loop, bool Link, bool Filter, int32_t State, typename V>
[[gnu::always_inline]] inline bool run_in_state(V& v, int32_t* __restrict& dry, int32_t* __restrict& send,
                                                const int32_t* last) {
  constexpr int32_t kState = State >= kHeld ? envelope::kDecay1 : State;
  while (send != last) {
    int32_t l, r, s;
    const bool sounding = voice_sample<Filter, State>(v, l, r, s, [&v] { generator_step<Format, Loop, Link>(v); });
    dry[0] += l;
    dry[1] += r;
    *send += s;
    dry += 2;
    ++send;
    if (!sounding || !v.active) return false;
    if (State < kHeld && v.envelope_state != kState) break;
  }
  return true;
}

}  // namespace

// Whether every phase of the LFO gives amplitude 0 and the unit pitch factor,
// as it does with both depths 0.
template <typename V>
bool lfo_still(const V& v) {
  return v.lfo_shift == 8 && v.lfo_row == kPitchLfo[0].data() && v.lfo_amplitude == 0 && v.lfo_pitch == 1024 &&
         v.lfo_reload > 0;
}

namespace {

// Whether the filter envelope keeps its level and state at every step: at a
// target it no longer leaves, or short of one with no rate.
template <typename V>
bool filter_held(const V& v) {
  const int32_t target = v.filter_target[v.filter_state];
  return v.filter_level == target ? v.filter_state >= envelope::kDecay2 : v.filter_inc[v.filter_state] == 0;
}

// Kept out of line, the loops below get registers of their own.

template <bool Wide>
[[gnu::always_inline]] inline int32_t pcm_sample(const uint8_t* from, size_t d) {
  if constexpr (Wide) {
    int16_t s;
    std::memcpy(&s, from + 2 * d, 2);
    return int32_t(s);
  } else {
    return int32_t(int8_t(from[d])) * 256;
  }
}

// n samples at phases at, at + advance, ... past source sample 0, interpolated
// between sample(at >> 10) and sample((at >> 10) + 1), each in -32768..32767.
template <typename Sample, typename Pairs>
[[gnu::always_inline]] inline void interpolate_over(const Sample& sample, const Pairs& pairs_at, uint32_t at,
                                                    uint32_t advance, int32_t* __restrict t, uint32_t n) {
  uint32_t i = 0;
#if defined(__SSE2__)
  // Four at a time: each sample's pair (s0, s1) as 16-bit halves, multiplied
  // by (1024 - w, 0) and (0, w) in two multiply-adds.
  const __m128i fraction = _mm_set1_epi32(1023), unit = _mm_set1_epi32(1024);
  const __m128i step = _mm_set1_epi32(int32_t(4 * advance));
  __m128i phases = _mm_setr_epi32(int32_t(at), int32_t(at + advance), int32_t(at + 2 * advance),
                                  int32_t(at + 3 * advance));
  for (; i + 4 <= n; i += 4) {
    const __m128i pairs = pairs_at(at >> 10, (at + advance) >> 10, (at + 2 * advance) >> 10,
                                   (at + 3 * advance) >> 10);
    const __m128i w = _mm_and_si128(phases, fraction);
    const __m128i first = _mm_srai_epi32(_mm_madd_epi16(pairs, _mm_sub_epi32(unit, w)), 10);
    const __m128i second = _mm_srai_epi32(_mm_madd_epi16(pairs, _mm_slli_epi32(w, 16)), 10);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_add_epi32(first, second));
    phases = _mm_add_epi32(phases, step);
    at += 4 * advance;
  }
#endif
  for (; i < n; ++i, at += advance) t[i] = interpolate(at & 1023, sample(at >> 10), sample(size_t(at >> 10) + 1));
}

#if defined(__SSE2__)
// The pairs (s0, s1) of four samples of 16-bit source from, whose two words sit side by side.
inline __m128i word_pairs(const uint8_t* from, size_t p0, size_t p1, size_t p2, size_t p3) {
  auto pair = [from](size_t p) {
    int32_t w;
    std::memcpy(&w, from + 2 * p, 4);
    return _mm_cvtsi32_si128(w);
  };
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(pair(p0), pair(p1)), _mm_unpacklo_epi32(pair(p2), pair(p3)));
}
#endif

// The same over the PCM from the position `from`.
template <bool Wide>
[[gnu::noinline]] void interpolate_pcm(const uint8_t* from, uint32_t at, uint32_t advance, int32_t* __restrict t,
                                       uint32_t n) {
  auto sample = [from](size_t d) { return pcm_sample<Wide>(from, d); };
  auto pairs = [from](size_t p0, size_t p1, size_t p2, size_t p3) {
#if defined(__SSE2__)
    if constexpr (Wide) {
      return word_pairs(from, p0, p1, p2, p3);
    } else {
      // The two bytes b0, b1 as one word in each lane: the pair is (b0 × 256, b1 × 256).
      __m128i w = _mm_setzero_si128();
      auto word = [from](size_t p) {
        uint16_t v;
        std::memcpy(&v, from + p, 2);
        return int(v);
      };
      w = _mm_insert_epi16(w, word(p0), 0);
      w = _mm_insert_epi16(w, word(p1), 2);
      w = _mm_insert_epi16(w, word(p2), 4);
      w = _mm_insert_epi16(w, word(p3), 6);
      const __m128i low = _mm_and_si128(_mm_slli_epi32(w, 8), _mm_set1_epi32(0xFFFF));
      const __m128i high = _mm_slli_epi32(_mm_and_si128(w, _mm_set1_epi32(0xFF00)), 16);
      return _mm_or_si128(low, high);
    }
#endif
  };
  interpolate_over(sample, pairs, at, advance, t, n);
}

// The same over decoded samples d, d[j] the one j + 1 past the position.
[[gnu::noinline]] void interpolate_decoded(const int16_t* __restrict d, uint32_t at, uint32_t advance,
                                           int32_t* __restrict t, uint32_t n) {
  auto sample = [d](size_t k) { return int32_t(d[k - 1]); };
  auto pairs = [d](size_t p0, size_t p1, size_t p2, size_t p3) {
#if defined(__SSE2__)
    return word_pairs(reinterpret_cast<const uint8_t*>(d - 1), p0, p1, p2, p3);
#endif
  };
  interpolate_over(sample, pairs, at, advance, t, n);
}

[[gnu::always_inline]] inline uint32_t nibble_at(const uint8_t* base, uint32_t k) {
  return uint32_t(base[k >> 1] >> ((k << 2) & 4)) & 15;
}

// A nibble's terms in the decoder: the difference's odd multiple of the step,
// its sign as a mask, and the step's scale.
struct NibbleTerms {
  int32_t multiple, sign, scale, unused;
};

constexpr NibbleTerms nibble_terms(uint32_t n) {
  return {int32_t(2 * (n & 7) + 1), (n & 8) ? -1 : 0, kAdpcmScale[n & 7], 0};
}

// By byte, the terms of its low nibble then its high one: one index for both.
constexpr std::array<std::array<NibbleTerms, 2>, 256> kByteTerms = [] {
  std::array<std::array<NibbleTerms, 2>, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) t[b] = {nibble_terms(b & 15), nibble_terms(b >> 4)};
  return t;
}();

// Nibbles k0 to k0 + n - 1 from SA at base decoded one after another from r,
// their values into d; returns the last value and step.
[[gnu::noinline]] AdpcmResult decode_nibbles(const uint8_t* base, uint32_t k0, uint32_t n, AdpcmResult r,
                                             int16_t* __restrict d) {
  // The limits held in registers: left as constants, each clamp would load them anew.
  int32_t high = 32767, low = -32768, most = 24576, least = 127;
  asm("" : "+r"(high), "+r"(low), "+r"(most), "+r"(least));
  int32_t value = r.value, step = r.step;
  // The difference added as (diff ^ sign) - sign: diff, or -diff for a set sign bit.
  auto decode = [&](const NibbleTerms& c) {
    int32_t diff = (step * c.multiple) >> 3;
    diff = diff > high ? high : diff;
    value += (diff ^ c.sign) - c.sign;
    value = value > high ? high : value;
    value = value < low ? low : value;
    step = (step * c.scale) >> 8;
    step = step > most ? most : step;
    step = step < least ? least : step;
  };
  int16_t* const d_end = d + n;
  const uint8_t* p = base + (k0 >> 1);
  if ((k0 & 1) && d != d_end) {
    decode(kByteTerms[*p++][1]);
    *d++ = int16_t(value);
  }
  for (int16_t* const pairs_end = d + ((d_end - d) & ~ptrdiff_t(1)); d != pairs_end; d += 2) {
    const auto& both = kByteTerms[*p++];
    decode(both[0]);
    d[0] = int16_t(value);
    decode(both[1]);
    d[1] = int16_t(value);
  }
  if (d != d_end) {
    decode(kByteTerms[*p][0]);
    *d = int16_t(value);
  }
  return {value, step};
}

// The interpolated source of n samples into t a step at a time; returns the
// samples done, fewer than n when the generator ended the note.
template <int Format, bool Loop, bool Link, typename V>
[[gnu::always_inline]] inline uint32_t held_source_steps(V& v, int32_t* __restrict t, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    t[i++] = interpolate(v.phase, v.s0, v.s1);
    generator_step<Format, Loop, Link>(v);
    if (!v.active) return i;
  }
  return n;
}

// ADPCM decodes the nibbles a stretch passes into a buffer of this many.
constexpr uint32_t kMostNibbles = 1024;

// The interpolated source of n samples into t (16 times it is x), for a voice
// whose envelope and filter envelope hold and whose pitch stays as it is;
// returns the samples done, fewer than n when the generator ended the note.
template <int Format, bool Loop, bool Link, typename V>
[[gnu::always_inline]] inline uint32_t held_source_part(V& v, int32_t* __restrict t, uint32_t n) {
  constexpr bool kPcm = Format == kPcm16 || Format == kPcm8;
  constexpr bool kDecoded = Format == kAdpcm || Format == kAdpcmLong;
  // The furthest position of the stretch, and the bytes from SA up to the
  // sample after it.
  const uint64_t reach = uint64_t(v.position) + ((uint64_t(v.phase) + uint64_t(v.advance) * n) >> 10);
  const uint64_t span = Format == kPcm16 ? 2 * reach + 4 : Format == kPcm8 ? reach + 2 : (reach + 1) / 2 + 1;
  // Short of the loop's end (and with PCMS 2 of the loop start's save) and of
  // the end of audio RAM, the source reads straight on. s0 and s1 are the
  // channel's until the position first moves.
  const bool straight = (kPcm || kDecoded) && reach + 1 < loop_limit(v) && v.sa + span <= 0x200000 &&
                        (Format != kAdpcm || uint64_t(uint32_t(v.lsa - v.position - 1)) > reach - v.position);
  if (!straight) return held_source_steps<Format, Loop, Link>(v, t, n);
  // Sample i is at phase + i × advance past the position; those short of the
  // next source sample take the channel's s0 and s1.
  const uint8_t* const base = v.ram + v.sa;
  const uint32_t advance = v.advance;
  const uint32_t moved = (v.phase + advance * n) >> 10;  // the whole samples the stretch moves
  if (kDecoded && moved >= kMostNibbles) return held_source_steps<Format, Loop, Link>(v, t, n);
  const int32_t s0 = v.s0, s1 = v.s1;
  if constexpr (kPcm) {
    const uint8_t* const from = base + (Format == kPcm16 ? 2 * size_t(v.position) : v.position);
    interpolate_pcm<Format == kPcm16>(from, v.phase, advance, t, n);
    if (moved) {
      v.s0 = pcm_sample<Format == kPcm16>(from, moved);
      v.s1 = pcm_sample<Format == kPcm16>(from, moved + 1);
    }
  } else if constexpr (kDecoded) {
    // Nibbles position + 1 to position + moved + 1 decoded one after another
    // into d[1] on; d[0] is the position's own.
    int16_t d[kMostNibbles + 2];
    d[0] = int16_t(s0);
    const uint32_t k0 = v.position + 1;
    const AdpcmResult r = decode_nibbles(base, k0, moved, {s0, v.adpcm_step}, d + 1);
    v.adpcm_step = r.step;
    const AdpcmResult ahead = decode_nibble(r.value, r.step, nibble_at(base, k0 + moved));
    d[moved + 1] = int16_t(ahead.value);
    if constexpr (V::kRun) {
      v.ahead = ahead;
      v.ahead_k = k0 + moved;
    }
    interpolate_decoded(d + 1, v.phase, advance, t, n);
    if (moved) {
      v.s0 = d[moved];
      v.s1 = ahead.value;
    }
  }
  // The samples short of the next source sample take the channel's s0 and s1.
  for (uint32_t i = 0, at = v.phase; i < n && at < 1024; ++i, at += advance) t[i] = interpolate(at, s0, s1);
  v.position += moved;
  v.phase = (v.phase + advance * n) & 1023;
  return n;
}

// The same in parts that each pass fewer nibbles than ADPCM's buffer holds.
template <int Format, bool Loop, bool Link, typename V>
[[gnu::always_inline]] inline uint32_t held_source(V& v, int32_t* __restrict t, uint32_t n) {
  uint32_t part = n;
  if constexpr (Format == kAdpcm || Format == kAdpcmLong) {
    // A part of m samples moves (phase + m × advance) >> 10 < kMostNibbles.
    constexpr uint32_t kReach = (kMostNibbles - 1) * 1024 - 1023;
    if (v.phase + uint64_t(v.advance) * n > kReach) part = std::max<uint32_t>(1, kReach / v.advance);
  }
  uint32_t done = 0;
  do {
    const uint32_t m = std::min(part, n - done);
    const uint32_t d = held_source_part<Format, Loop, Link>(v, t + done, m);
    done += d;
    if (d < m) break;
  } while (done < n);
  return done;
}

// The filter's state over a stretch: its last two outputs, and the low 30
// bits of its last sum (minus the error it keeps).
struct FilterState {
  int64_t y1, y2, low;
};

// n samples of t through the filter with fixed coefficients, each replaced
// by the filter's output; `keep` masks the previous sum's bits added back.
[[gnu::noinline]] FilterState filter_over(int32_t* __restrict t, uint32_t n, int64_t u16, int64_t c1, int64_t c2,
                                          int64_t keep, FilterState f) {
  int64_t high = 524287, low = -524288;
  asm("" : "+r"(high), "+r"(low));  // held in registers, as in decode_nibbles
  int64_t y1 = f.y1, y2 = f.y2, sum = f.low;
  // One output from the last two (a, then b), into b and *p.
  auto step = [&](int32_t* p, int64_t a, int64_t& b) {
    // The terms of older samples first, off the path from one output to the next.
    const int64_t older = *p * u16 + b * c2 - (sum & keep);
    sum = a * c1 - older;
    const int64_t y = sum >> 30;
    b = y > high ? high : y < low ? low : y;
    *p = int32_t(b);
  };
  // Two at a time, the outputs taking turns in y1 and y2.
  int32_t* p = t;
  for (int32_t* const pairs_end = t + (n & ~1u); p != pairs_end; p += 2) {
    step(p, y1, y2);
    step(p + 1, y2, y1);
  }
  if (n & 1) {
    step(p, y1, y2);
    std::swap(y1, y2);
  }
  return {y1, y2, sum};
}

// n samples of interpolated source t through the filter with fixed
// coefficients, each replaced by the filter's output.
template <typename V>
[[gnu::always_inline]] inline void held_filter(V& v, int32_t* __restrict t, uint32_t n) {
  if (n == 0) return;
  // x = 16 t and u <= 63: the input's product fits 32 bits.
  const int64_t u16 = 16 * v.filter_u;
  const int64_t c1 = (int64_t(1) << 31) - v.filter_lq - v.filter_u;
  const int64_t c2 = (int64_t(1) << 30) - v.filter_lq;
  // The error subtracted is minus the previous sum's low 30 bits.
  const int64_t keep = v.filter_remainder ? 0x3FFFFFFF : 0;
  const FilterState f = filter_over(t, n, u16, c1, c2, keep, {v.filter_y1, v.filter_y2, -int64_t(v.filter_error)});
  v.filter_y1 = int32_t(f.y1);
  v.filter_y2 = int32_t(f.y2);
  v.filter_error = int32_t(0u - (uint32_t(f.low) & 0x3FFFFFFF));
}

#if defined(__SSE2__)
// A gain as the pair (g >> 1, g - (g >> 1)), both 16-bit, in each 32-bit lane:
// a multiply-add of a pair (a, a) with it is a × g.
inline __m128i gain_halves(int64_t g) {
  return _mm_set1_epi32(int32_t(uint32_t(g - (g >> 1)) << 16 | uint32_t(g >> 1)));
}

// Four samples' left, right and send added into dry and send at i.
[[gnu::always_inline]] inline void add_four(int32_t* __restrict dry, int32_t* __restrict send, uint32_t i, __m128i l,
                                            __m128i r, __m128i e) {
  __m128i* const d = reinterpret_cast<__m128i*>(dry + 2 * i);
  _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), _mm_unpacklo_epi32(l, r)));
  _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), _mm_unpackhi_epi32(l, r)));
  __m128i* const o = reinterpret_cast<__m128i*>(send + i);
  _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), e));
}

// Each 16-bit value of the low four lanes of a, paired with itself in a 32-bit lane.
inline __m128i self_pairs(__m128i a) {
  const __m128i packed = _mm_packs_epi32(a, a);
  return _mm_unpacklo_epi16(packed, packed);
}
#endif

// n samples with fixed gains into dry and send: of interpolated source t
// (x is 16 t), or with Filter of the filter's output t.
template <bool Filter>
[[gnu::noinline]] void mix_held(int64_t gl, int64_t gr, int64_t gs, const int32_t* __restrict t, uint32_t n,
                                int32_t* __restrict dry, int32_t* __restrict send) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i hl = gain_halves(gl), hr = gain_halves(gr), hs = gain_halves(gs);
  if constexpr (Filter) {
    // y lies in -2^19..2^19 - 1: y = 16 h + l with h 16-bit and l 0-15, and
    // y × g >> k is (h × g + (l × g >> 4)) >> (k - 4), every term 32-bit.
    const __m128i nibble = _mm_set1_epi32(15);
    for (; i + 4 <= n; i += 4) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      const __m128i h = self_pairs(_mm_srai_epi32(y, 4)), l = self_pairs(_mm_and_si128(y, nibble));
      auto scaled = [h, l](__m128i g) {
        return _mm_add_epi32(_mm_madd_epi16(h, g), _mm_srai_epi32(_mm_madd_epi16(l, g), 4));
      };
      add_four(dry, send, i, _mm_srai_epi32(scaled(hl), 15), _mm_srai_epi32(scaled(hr), 15),
               _mm_srai_epi32(scaled(hs), 11));
    }
  } else {
    // t lies in -32768..32767: t × g in one multiply-add of 16-bit pairs.
    for (; i + 4 <= n; i += 4) {
      const __m128i pairs = self_pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)));
      add_four(dry, send, i, _mm_srai_epi32(_mm_madd_epi16(pairs, hl), 15),
               _mm_srai_epi32(_mm_madd_epi16(pairs, hr), 15), _mm_srai_epi32(_mm_madd_epi16(pairs, hs), 11));
    }
  }
#endif
  for (; i < n; ++i) {
    const int64_t x = Filter ? int64_t(t[i]) : 16 * int64_t(t[i]);
    dry[2 * i] += int32_t((x * gl) >> 19);
    dry[2 * i + 1] += int32_t((x * gr) >> 19);
    send[i] += int32_t((x * gs) >> 15);
  }
}

template <int Format, bool Loop, bool Link, bool Filter, typename V>
[[gnu::always_inline]] inline bool held_stretch(V& v, int32_t* __restrict& dry, int32_t* __restrict& send,
                                                uint32_t n) {
  int32_t t[kMaxRun];
  const uint32_t done = held_source<Format, Loop, Link>(v, t, n);
  if constexpr (Filter) held_filter(v, t, done);
  mix_held<Filter>(v.gain_left, v.gain_right, v.gain_send, t, done, dry, send);
  dry += 2 * done;
  send += done;
  return v.active;
}

// A held envelope over the rest of the run, in stretches between LFO steps
// with the gains and pitch of each; false when the note ended.
template <int Format, bool Loop, bool Link, bool Filter, typename V>
[[gnu::always_inline]] inline bool run_held(V& v, int32_t* __restrict& dry, int32_t* __restrict& send,
                                            const int32_t* last) {
  if constexpr (Filter) filter_coefficients(v);
  if (lfo_still(v)) {
    update_gains(v);
    const int32_t* const first = send;
    const bool sounding = held_stretch<Format, Loop, Link, Filter>(v, dry, send, uint32_t(last - send));
    lfo_steps_static(v, uint32_t(send - first));
    return sounding;
  }
  // The source of every stretch into t, then the filter, whose coefficients
  // hold, over all of it at once, then each stretch mixed with its gains.
  struct Stretch {
    int64_t left, right, send;
    uint32_t n;
  };
  int32_t t[kMaxRun];
  Stretch stretches[kMaxRun];
  uint32_t count = 0, total = 0;
  const uint32_t n_run = uint32_t(last - send);
  bool sounding = true;
  while (sounding && total != n_run) {
    update_gains(v);
    const uint32_t n = uint32_t(std::min<int64_t>(n_run - total, v.lfo_countdown));
    const uint32_t done = held_source<Format, Loop, Link>(v, t + total, n);
    stretches[count++] = {v.gain_left, v.gain_right, v.gain_send, done};
    total += done;
    sounding = v.active;
    v.lfo_countdown -= int32_t(done);
    if (v.lfo_countdown == 0) {
      v.lfo_countdown = v.lfo_reload;
      ++v.lfo_phase;
      lfo_refresh(v);
    }
  }
  if constexpr (Filter) held_filter(v, t, total);
  const int32_t* from = t;
  for (uint32_t i = 0; i < count; ++i) {
    const Stretch& s = stretches[i];
    mix_held<Filter>(s.left, s.right, s.send, from, s.n, dry, send);
    from += s.n;
    dry += 2 * s.n;
    send += s.n;
  }
  return sounding;
}

}  // namespace

// The voice over a run: the same steps over its fields in locals, in stretches
// of one envelope state. A decay 1 that does not move holds for the whole run
// (only key-on and register writes change it, and neither happens in a run),
// and with an LFO that changes nothing its gains hold too.
template <int Format, bool Loop, bool Link, bool Filter>
void Channel::run_body(Channel& ch, uint32_t n, int32_t* __restrict dry, int32_t* __restrict send) {
  VoiceRun v(ch);
  const int32_t* const last = send + n;
  for (bool sounding = true; sounding && send != last;) {
    switch (v.envelope_state) {
      case envelope::kAttack:
        sounding = run_in_state<Format, Loop, Link, Filter, envelope::kAttack>(v, dry, send, last);
        break;
      case envelope::kDecay1:
        if (v.decay1_inc == 0 && uint32_t(v.envelope_level >> 16) < v.decay_level) {
          if ((!Filter || filter_held(v)) && v.lfo_countdown > 0 && v.lfo_reload > 0) {
            sounding = run_held<Format, Loop, Link, Filter>(v, dry, send, last);
          } else if (lfo_still(v)) {
            const int32_t* const first = send;
            update_gains(v);
            sounding = run_in_state<Format, Loop, Link, Filter, kHeldStill>(v, dry, send, last);
            lfo_steps_static(v, uint32_t(send - first));
          } else {
            sounding = run_in_state<Format, Loop, Link, Filter, kHeld>(v, dry, send, last);
          }
        } else {
          sounding = run_in_state<Format, Loop, Link, Filter, envelope::kDecay1>(v, dry, send, last);
        }
        break;
      case envelope::kDecay2:
        sounding = run_in_state<Format, Loop, Link, Filter, envelope::kDecay2>(v, dry, send, last);
        break;
      default:
        sounding = run_in_state<Format, Loop, Link, Filter, envelope::kRelease>(v, dry, send, last);
        break;
    }
  }
  v.store(ch);
}

template <int Format, bool Loop, bool Link>
void Channel::run_with(Channel& ch, uint32_t n, int32_t* dry, int32_t* send) {
  if (ch.filter_on)
    run_body<Format, Loop, Link, true>(ch, n, dry, send);
  else
    run_body<Format, Loop, Link, false>(ch, n, dry, send);
}

void Channel::choose_voice_routines(uint32_t source, uint32_t mode) {
  using Routines = std::pair<VoiceRoutine, RunRoutine>;
  // Entry 4 × source + mode, the format numbered as the source and the mode LPCTL << 1 | LPSLNK.
  static constexpr auto kRoutines = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Routines, sizeof...(I)>{Routines{&voice_with<int(I / 4), (I & 2) != 0, (I & 1) != 0>,
                                                       &run_with<int(I / 4), (I & 2) != 0, (I & 1) != 0>}...};
  }(std::make_index_sequence<20>{});
  static_assert(kPcm16 == 0 && kPcm8 == 1 && kAdpcm == 2 && kAdpcmLong == 3 && kNoise == 4);
  voice_routine = kRoutines[4 * source + mode].first;
  run_routine = kRoutines[4 * source + mode].second;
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
  const AdpcmResult r = adpcm_decode(0, adpcm_step, adpcm_nibble(*this, 0));
  s0 = r.value;
  adpcm_step = r.step;
  adpcm_look_ahead(*this, true);
}

void Channel::prime_adpcm_long() {
  const AdpcmResult r = adpcm_decode(0, 127, adpcm_nibble(*this, 0));
  s0 = r.value;
  adpcm_step = r.step;
  s1 = adpcm_decode(s0, adpcm_step, adpcm_nibble(*this, 1)).value;
}

void Channel::prime_noise() {
  s0 = noise_of(*this);
  s1 = noise_of(*this);
}

}  // namespace vorda::aica
