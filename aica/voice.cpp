// Per-sample voice processing (interpolation, filter, envelope, levels, LFO)
// and the output mix with the DSP and the master stage.

#include "aica/voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>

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

uint16_t reg16(const uint8_t* regs, uint32_t offset) { return uint16_t(regs[offset] | (regs[offset + 1] << 8)); }

// The EFSDL/EFPAN rule for one effect or CD input.
void add_effect(int32_t z, uint32_t reg, int32_t& left, int32_t& right) {
  const int32_t v = (z * kLevelGain[(reg >> 8) & 15]) >> 15;
  const int32_t p = (kLevelGain[15 - (reg & 15)] * v) >> 15;
  if (reg & 16) {
    left += v;
    right += p;
  } else {
    left += p;
    right += v;
  }
}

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

void Channel::lfo_update() {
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

bool Channel::voice(int32_t& left, int32_t& right, int32_t& send) {
  return voice_body(left, right, send, [this] { (this->*step)(); });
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
  int16_t cd_left, cd_right;
  cdda_input(cd_left, cd_right);
  const int16_t cd[2] = {cd_left, cd_right};
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t* slot = regs + kDspExts + 4 * i;
    slot[0] = uint8_t(cd[i]);
    slot[1] = uint8_t(uint16_t(cd[i]) >> 8);
    slot[2] = slot[3] = 0;
  }
  add_effect(cd_left, reg16(regs, 0x2040), left, right);
  add_effect(cd_right, reg16(regs, 0x2044), left, right);
  const int32_t dry_left = left, dry_right = right;
  dsp.run(regs, ram);
  if (!dsp.stopped)
    for (uint32_t n = 0; n < 16; ++n)
      add_effect(int16_t(reg16(regs, kDspEfreg + 4 * n)), reg16(regs, 0x2000 + 4 * n), left, right);
  if (probe) {
    std::fprintf(probe, "sample %llu dry %d %d dsp %d %d\n", static_cast<unsigned long long>(k), dry_left, dry_right,
                 left - dry_left, right - dry_right);
    std::fflush(probe);
  }

  const uint32_t master = reg16(regs, 0x2800);
  if (master & 0x8000) left = right = (left + right) >> 1;
  left = int32_t((int64_t(left) * kLevelGain[master & 15]) >> 15);
  right = int32_t((int64_t(right) * kLevelGain[master & 15]) >> 15);
  if (master & 0x100) {
    left >>= 2;
    right >>= 2;
  }
  if (soft_clip && *soft_clip) {
    left = soft_clip_value(left);
    right = soft_clip_value(right);
  }
  out_left = int16_t(std::clamp(left, -32768, 32767));
  out_right = int16_t(std::clamp(right, -32768, 32767));
  if (out_left || out_right) ++loud_samples;
}

}  // namespace vorda::aica
