// Per-sample voice processing (interpolation, filter, envelope, levels, LFO)
// and the output mix with the DSP and the master stage.

#include "aica/voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "aica/cdda_input.hpp"
#include "aica/channels.hpp"
#include "aica/probe.hpp"
#include "aica/voice_steps.hpp"

namespace vorda::aica {

namespace {

std::array<std::array<int32_t, 256>, 8> make_pitch_lfo() {
  static constexpr double kDepth[8] = {0, 3.61, 7.22, 14.44, 28.88, 57.75, 115.5, 231};
  std::array<std::array<int32_t, 256>, 8> t{};
  for (int s = 0; s < 8; ++s)
    for (int i = 0; i < 256; ++i)
      t[s][i] = int32_t(std::trunc(1024.0 * std::exp2(kDepth[s] * (i - 128) / (128.0 * 1200.0))));
  return t;
}

std::array<int32_t, 256> make_attenuation_gain() {
  std::array<int32_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = int32_t(std::floor(32768.0 * std::exp2(-i / 16.0)));
  return t;
}

std::array<int32_t, kSummedAttenuations> make_summed_attenuation_gain(const std::array<int32_t, 256>& gain) {
  std::array<int32_t, kSummedAttenuations> t{};
  for (uint32_t i = 0; i < kSummedAttenuations; ++i) t[i] = gain[std::min<uint32_t>(i, 255)];
  return t;
}

uint16_t reg16(const uint8_t* regs, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, regs + offset, 2);  // the register file is little-endian, as the host is
  return v;
}

// The EFSDL/EFPAN rule for one effect or CD input: its level, and the pan gain
// of each side; the side that is not attenuated has gain 32768, which passes the
// level's value through unchanged.
struct EffectSend {
  int32_t level = 0, left = 0, right = 0;

  static EffectSend of(uint32_t reg) {
    const int32_t pan = kLevelGain[15 - (reg & 15)];
    const bool attenuate_right = (reg & 16) != 0;  // EFPAN bit 4
    return {kLevelGain[(reg >> 8) & 15], attenuate_right ? 32768 : pan, attenuate_right ? pan : 32768};
  }
  void add(int32_t z, int32_t& l, int32_t& r) const {
    const int32_t v = (z * level) >> 15;
    l += (left * v) >> 15;
    r += (right * v) >> 15;
  }
};

}  // namespace

// The sends of a run: the CD inputs', and the effect outputs' that add anything.
struct EffectLevels {
  EffectSend cd[2];
  uint32_t count = 0;
  uint32_t efreg[16];  // the output's register offset
  EffectSend output[16];
#if defined(__SSE2__)
  // The level and pan gains of outputs 4q to 4q + 3, each gain g as the 16-bit
  // pair (g >> 1, g - (g >> 1)): a multiply-add of a pair (a, a) with it is a × g.
  __m128i level[4], left[4], right[4];
#endif

  // The master stage's register and whether it soft-clips, as they stay over a run.
  uint32_t master;
  bool soft_clip;

  EffectLevels(const uint8_t* regs, const uint8_t* soft) : master(reg16(regs, 0x2800)), soft_clip(soft && *soft) {
    for (uint32_t i = 0; i < 2; ++i) cd[i] = EffectSend::of(reg16(regs, 0x2040 + 4 * i));
    int32_t halves[3][16];
    for (uint32_t n = 0; n < 16; ++n) {
      const EffectSend send = EffectSend::of(reg16(regs, 0x2000 + 4 * n));
      const int32_t gains[3] = {send.level, send.left, send.right};
      for (int g = 0; g < 3; ++g)
        halves[g][n] = int32_t(uint32_t(gains[g] - (gains[g] >> 1)) << 16 | uint32_t(gains[g] >> 1));
      if (!send.level) continue;  // adds nothing
      efreg[count] = kDspEfreg + 4 * n;
      output[count++] = send;
    }
#if defined(__SSE2__)
    for (uint32_t q = 0; q < 4; ++q) {
      level[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves[0] + 4 * q));
      left[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves[1] + 4 * q));
      right[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves[2] + 4 * q));
    }
#endif
  }

  // The effect outputs in EFREG through their levels and pans into l and r.
  void add_outputs(const uint8_t* regs, int32_t& l, int32_t& r) const {
#if defined(__SSE2__)
    // Each value's low 16 bits paired with themselves in its 32-bit lane.
    auto pairs = [](__m128i a) {
      const __m128i high = _mm_slli_epi32(a, 16);
      return _mm_or_si128(high, _mm_srli_epi32(high, 16));
    };
    __m128i sum_l = _mm_setzero_si128(), sum_r = _mm_setzero_si128();
    for (uint32_t q = 0; q < 4; ++q) {
      // EFREG n sits in the low half of its 4-byte slot.
      const __m128i z = pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(regs + kDspEfreg + 16 * q)));
      const __m128i v = pairs(_mm_srai_epi32(_mm_madd_epi16(z, level[q]), 15));
      sum_l = _mm_add_epi32(sum_l, _mm_srai_epi32(_mm_madd_epi16(v, left[q]), 15));
      sum_r = _mm_add_epi32(sum_r, _mm_srai_epi32(_mm_madd_epi16(v, right[q]), 15));
    }
    // Left in the low two lanes, right in the high two, then each pair summed.
    __m128i both = _mm_add_epi32(_mm_unpacklo_epi64(sum_l, sum_r), _mm_unpackhi_epi64(sum_l, sum_r));
    both = _mm_add_epi32(both, _mm_srli_epi64(both, 32));
    l += _mm_cvtsi128_si32(both);
    r += _mm_cvtsi128_si32(_mm_unpackhi_epi64(both, both));
#else
    for (uint32_t j = 0; j < count; ++j) output[j].add(int16_t(reg16(regs, efreg[j])), l, r);
#endif
  }
};

namespace {

int32_t soft_clip_value(int32_t v) {
  const int32_t c = v < 0 ? -v : v;
  if (c <= 24576) return v;
  const int32_t m = int32_t(24576.0f + 8191.0f * std::tanh(float(c - 24576) / 8191.0f));
  return v < 0 ? -m : m;
}

}  // namespace

const int32_t kQTable[32] = {2048,  1536,  1024,  512,   0,     -256,  -512,  -768,  -1024, -1280, -1536,
                             -1792, -2048, -2176, -2304, -2432, -2560, -2688, -2816, -2944, -3072, -3136,
                             -3200, -3264, -3328, -3392, -3456, -3520, -3584, -3648, -3712, -3776};
const std::array<std::array<int32_t, 256>, 8> kPitchLfo = make_pitch_lfo();
const std::array<int32_t, 256> kAttenuationGain = make_attenuation_gain();
const std::array<int32_t, kSummedAttenuations> kSummedAttenuationGain =
    make_summed_attenuation_gain(kAttenuationGain);
const int32_t kLevelGain[16] = {0,    256,  362,  512,  724,  1024,  1448,  2048,
                                2896, 4096, 5792, 8192, 11585, 16384, 23170, 32768};

// Inlined into the loop over a run's samples.
[[gnu::always_inline]] inline void Synth::finish_sample(int32_t left, int32_t right, uint64_t k, std::FILE* probe,
                                                        const EffectLevels& effects, const int32_t* sends,
                                                        int16_t& out_left, int16_t& out_right) {
  int16_t cd_left, cd_right;
  cdda_input(cd_left, cd_right);
  const int16_t cd[2] = {cd_left, cd_right};
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t* slot = regs + kDspExts + 4 * i;
    slot[0] = uint8_t(cd[i]);
    slot[1] = uint8_t(uint16_t(cd[i]) >> 8);
    slot[2] = slot[3] = 0;
  }
  effects.cd[0].add(cd_left, left, right);
  effects.cd[1].add(cd_right, left, right);
  const int32_t dry_left = left, dry_right = right;
  if (sends)
    dsp.run_sends(regs, ram, sends);
  else
    dsp.run(regs, ram);
  if (!dsp.stopped) effects.add_outputs(regs, left, right);
  if (probe) {
    std::fprintf(probe, "sample %llu dry %d %d dsp %d %d\n", static_cast<unsigned long long>(k), dry_left, dry_right,
                 left - dry_left, right - dry_right);
    std::fflush(probe);
  }

  const uint32_t master = effects.master;
  if (master & 0x8000) left = right = (left + right) >> 1;
  left = int32_t((int64_t(left) * kLevelGain[master & 15]) >> 15);
  right = int32_t((int64_t(right) * kLevelGain[master & 15]) >> 15);
  if (master & 0x100) {
    left >>= 2;
    right >>= 2;
  }
  if (effects.soft_clip) {
    left = soft_clip_value(left);
    right = soft_clip_value(right);
  }
  out_left = int16_t(std::clamp(left, -32768, 32767));
  out_right = int16_t(std::clamp(right, -32768, 32767));
  if (out_left || out_right) ++loud_samples;
}

void Synth::mix(int16_t& out_left, int16_t& out_right) {
  ++samples_mixed;
  const uint64_t k = samples_mixed - 1;
  probe_init();
  std::FILE* probe = probe_for(k);
  if (probe) probe_changes(regs);
  std::fill(std::begin(dsp.mixs), std::end(dsp.mixs), 0);
  int32_t left = 0, right = 0;
  for (uint32_t i = 0; i < kChannels; ++i) {
    Channel& ch = channels[i];
    if (!ch.active) continue;
    int32_t l, r, send;
    if (probe) {
      const ProbeVoice before(ch);
      ch.voice_routine(ch, l, r, send);
      before.print(probe, ch, l, r, send);
    } else {
      ch.voice_routine(ch, l, r, send);
    }
    left += l;
    right += r;
    *ch.mixs_slot += send;
  }
  finish_sample(left, right, k, probe, EffectLevels(regs, soft_clip), nullptr, out_left, out_right);
}

void Synth::mix_run(uint32_t n, int16_t* out, bool ring_meets) {
  probe_init();
  for (bool first = true; n > 0; first = false) {
    uint32_t run = std::min(n, kMaxRun);
    // The probe logs sample by sample, and a voice may play what the DSP stores.
    bool single = first ? ring_meets : ring_meets_voices();
    for (uint32_t i = 0; i < run && !single; ++i) single = probe_for(samples_mixed + i) != nullptr;
    if (single) {
      run = 1;
      mix(out[0], out[1]);
    } else {
      render_run(run, out);
    }
    out += 2 * run;
    n -= run;
  }
}

namespace {

// Rows of 16 sends by sample out of 16 rows of kMaxRun by send, for samples 0 to n - 1.
void transpose_sends(const int32_t (*sends)[kMaxRun], uint32_t n, int32_t (*rows)[16]) {
  uint32_t i = 0;
#if defined(__SSE2__)
  // 4 by 4 blocks: four sends' samples i to i + 3 into four samples' sends.
  for (; i + 4 <= n; i += 4) {
    for (uint32_t s = 0; s < 16; s += 4) {
      auto row = [&](uint32_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sends[s + k] + i)); };
      const __m128i a = row(0), b = row(1), c = row(2), d = row(3);
      const __m128i ab_low = _mm_unpacklo_epi32(a, b), ab_high = _mm_unpackhi_epi32(a, b);
      const __m128i cd_low = _mm_unpacklo_epi32(c, d), cd_high = _mm_unpackhi_epi32(c, d);
      auto put = [&](uint32_t k, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[i + k] + s), v); };
      put(0, _mm_unpacklo_epi64(ab_low, cd_low));
      put(1, _mm_unpackhi_epi64(ab_low, cd_low));
      put(2, _mm_unpacklo_epi64(ab_high, cd_high));
      put(3, _mm_unpackhi_epi64(ab_high, cd_high));
    }
  }
#endif
  for (; i < n; ++i)
    for (uint32_t s = 0; s < 16; ++s) rows[i][s] = sends[s][i];
}

}  // namespace

void Synth::render_run(uint32_t n, int16_t* out) {
  int32_t dry[2 * kMaxRun] = {};
  int32_t sends[16][kMaxRun] = {};
  for (uint32_t i = 0; i < kChannels; ++i) {
    Channel& ch = channels[i];
    if (ch.active) ch.run_routine(ch, n, dry, sends[ch.mixs_slot - dsp.mixs]);
  }
  const EffectLevels effects(regs, soft_clip);
  // Each sample's 16 sends side by side, for the DSP's MIXS.
  int32_t mixs[kMaxRun][16];
  const bool dsp_runs = dsp.may_run();
  if (dsp_runs) transpose_sends(sends, n, mixs);
  dsp.begin_run();
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t k = samples_mixed++;
    finish_sample(dry[2 * i], dry[2 * i + 1], k, nullptr, effects, dsp_runs ? mixs[i] : nullptr, out[2 * i],
                  out[2 * i + 1]);
  }
  dsp.end_run();
  for (uint32_t s = 0; s < 16; ++s) dsp.mixs[s] = sends[s][n - 1];
}

namespace {

// The bytes from SA that a voice at this position can read before its loop
// points change: a sample beyond the furthest of position, LSA and the loop end.
uint32_t voice_span(const Channel& ch) {
  const uint32_t r0 = ch.reg16(0x00);
  if (r0 & 0x400) return 0;  // noise
  const uint32_t last = std::max({ch.position, ch.lsa, ch.end}) + 2;
  switch ((r0 >> 7) & 3) {
    case 0: return 2 * last;
    case 1: return last;
    default: return last / 2 + 1;
  }
}

// The bytes from the ring's base the DSP can read and write: table addressing
// reaches 64K words whatever the ring's size.
constexpr uint32_t kDspReach = 0x20000;

// Whether [a, a + la) and [b, b + lb) meet in the 2 MB of audio RAM, addresses wrapping.
bool ram_ranges_meet(uint32_t a, uint32_t la, uint32_t b, uint32_t lb) {
  constexpr uint32_t kMask = 0x1FFFFF;
  if (la == 0 || lb == 0) return false;
  return ((b - a) & kMask) < la || ((a - b) & kMask) < lb;
}

}  // namespace

Synth::VoiceReach Synth::voice_reach() const {
  VoiceReach reach;
  const bool dsp_runs = dsp.may_run();
  for (uint32_t i = 0; i < kChannels; ++i) {
    const Channel& ch = channels[i];
    if (!ch.active) continue;
    const uint32_t span = voice_span(ch);
    reach.ram.cover(ch.sa, span);
    reach.meets_ring |= dsp_runs && ram_ranges_meet(ch.sa, span, dsp.ring_base, kDspReach);
  }
  return reach;
}

mem::RamGuard Synth::dsp_ram() const {
  mem::RamGuard ring;
  if (dsp.may_run()) ring.cover(dsp.ring_base, kDspReach);
  return ring;
}

bool Synth::ring_meets_voices() const {
  if (!dsp.may_run()) return false;
  for (uint32_t i = 0; i < kChannels; ++i) {
    const Channel& ch = channels[i];
    if (ch.active && ram_ranges_meet(ch.sa, voice_span(ch), dsp.ring_base, kDspReach)) return true;
  }
  return false;
}

}  // namespace vorda::aica
