/*
 * Keeps each channel's decoded fields in step with its register bytes, and starts and ends notes.
 * A register write is stored first, then write_channel hands its offset to write_register, which
 * reruns the derive functions chosen for that offset. A KYONEX write makes the Synth sweep its
 * channels and compare KYONB with their envelope state. Setup and reset clear the channels, then
 * replay the stored registers through the same path and leave the channels silent.
 */
#include "aica/channels.hpp"

#include <algorithm>

#include "aica/probe.hpp"
#include "aica/voice.hpp"

namespace vorda::aica {

namespace {

constexpr uint32_t kAttackTable[64] = {
    0x00000000, 0x00000000, 0xD7F399F2, 0xB7F58323, 0x9FF6F208, 0x7FF8DB3A, 0x6AA4CC06, 0x5AA5C09E,
    0x4FFBB904, 0x3FFCAD9D, 0x3552A603, 0x2D532050, 0x27FE1C83, 0x1FFE96CF, 0x1AA99302, 0x16EE1059,
    0x14438E73, 0x0FFF8B69, 0x0D550982, 0x0B77482E, 0x0A22073B, 0x080005B6, 0x06AAC4C4, 0x05DE0432,
    0x051143A1, 0x040042DF, 0x0377C27F, 0x02EF421E, 0x0288E1D7, 0x020734AF, 0x01AE7AD9, 0x0177E11A,
    0x0141475C, 0x0103DA68, 0x00D413E4, 0x00B8C707, 0x00A44D63, 0x00822D53, 0x0066E07E, 0x00593A16,
    0x005266E3, 0x0040A831, 0x00366B6D, 0x002EE98D, 0x002973D6, 0x00209498, 0x001A7041, 0x0017B577,
    0x0014FAB3, 0x0010E2A1, 0x000E2800, 0x000CCABB, 0x000B6D81, 0x000961CA, 0x000804C8, 0x0006DC46,
    0x000650D0, 0x0004F47F, 0x000423EB, 0x000387DE, 0x000342AF, 0x0002EC6E, 0x00010000, 0x00010000,
};

// Attenuation for a 4-bit level: 15 gives 0, each step down adds 8, and 0 jumps to 255 instead of
// 120.
constexpr int32_t kLevelAtt[16] = {255, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8, 0};

}  // namespace

const uint32_t kIncrementTable[64] = {
    0,      0,      13,     15,     17,     21,     26,     30,     34,     43,     51,     60,     69,
    86,     103,    120,    137,    171,    206,    242,    277,    346,    411,    476,    543,    692,
    845,    951,    1087,   1383,   1654,   1926,   2205,   2767,   3308,   3902,   4476,   5636,   6616,
    7609,   8951,   10870,  13834,  15528,  17903,  22379,  26697,  31056,  35389,  44757,  54348,  60870,
    69170,  84541,  108696, 126812, 138340, 179029, 214330, 249466, 281804, 353894, 422706, 490885,
};

void Channel::write_register(uint32_t reg, uint32_t size) {
  reg &= 0x7F;
  const bool word = size != 1;
  if (word) reg &= ~1u;
  switch (reg) {
    case 0x00:
    case 0x01:
      derive_routines();
      derive_loop();
      if (word || reg == 0x00) derive_sa();
      if ((word || reg == 0x01) && (regs[0x01] & 0x80)) {
        regs[0x01] &= 0x7F;  // KYONEX always reads back as 0
        // The sweep comes after the derivations because key_on runs the prime routine chosen from
        // the new registers. It visits the other channels as well.
        owner->kyonex_sweep();
      }
      return;
    case 0x04:
    case 0x05:
      derive_sa();
      return;
    case 0x08:
    case 0x09:
    case 0x0C:
    case 0x0D:
      derive_loop();
      return;
    case 0x10:
    case 0x11:
      derive_envelope();
      return;
    case 0x14:
    case 0x15:
      derive_routines();
      derive_envelope();
      return;
    case 0x18:
    case 0x19:
      derive_pitch();
      // The octave and the top bit of the pitch fraction feed key_scale, so envelope and filter
      // rates move with the pitch.
      derive_envelope();
      derive_filter();
      return;
    case 0x1C:
    case 0x1D:
      derive_lfo();
      return;
    case 0x20:
      derive_levels(true);
      return;
    case 0x24:
    case 0x25:
    case 0x29:
      derive_levels(false);
      return;
    case 0x28:
      derive_filter();
      derive_levels(false);
      return;
    default:
      if (reg >= 0x2C && reg < 0x46 && (reg & 3) < 2) derive_filter();
      return;
  }
}

void Channel::derive_routines() {
  static constexpr Routine kSteps[5][4] = {
      {&Channel::step_pcm16_once, &Channel::step_pcm16_once_link, &Channel::step_pcm16_loop,
       &Channel::step_pcm16_loop_link},
      {&Channel::step_pcm8_once, &Channel::step_pcm8_once_link, &Channel::step_pcm8_loop,
       &Channel::step_pcm8_loop_link},
      {&Channel::step_adpcm_once, &Channel::step_adpcm_once_link, &Channel::step_adpcm_loop,
       &Channel::step_adpcm_loop_link},
      {&Channel::step_adpcm_long_once, &Channel::step_adpcm_long_once_link, &Channel::step_adpcm_long_loop,
       &Channel::step_adpcm_long_loop_link},
      {&Channel::step_noise_once, &Channel::step_noise_once_link, &Channel::step_noise_loop,
       &Channel::step_noise_loop_link},
  };
  static constexpr Routine kPrimes[5] = {&Channel::prime_pcm16, &Channel::prime_pcm8, &Channel::prime_adpcm,
                                         &Channel::prime_adpcm_long, &Channel::prime_noise};
  const uint32_t r0 = reg16(0x00);
  const uint32_t source = (r0 & 0x400) ? 4 : (r0 >> 7) & 3;
  const uint32_t mode = ((r0 >> 9) & 1) << 1 | ((reg16(0x14) >> 14) & 1);
  // With the noise bit clear, 0x0280 in the first register and bit 14 of 0x14 clear give source 1
  // and mode 2, which is step_pcm8_loop.
  step = kSteps[source][mode];
  prime = kPrimes[source];
  choose_voice_routines(source, mode);
}

void Channel::derive_sa() {
  const uint32_t r0 = reg16(0x00);
  sa = (r0 & 0x7F) << 16 | reg16(0x04);
  if (((r0 >> 7) & 3) == 0) sa &= ~1u;
}

int32_t Channel::key_scale() const {
  const int32_t krs = int32_t(reg16(0x14) >> 10) & 15;
  if (krs == 15) return 0;
  const uint32_t r18 = reg16(0x18);
  // Sign-extends the 4-bit octave: 15 becomes -1 and 8 becomes -8.
  const int32_t oct = (int32_t((r18 >> 11) & 15) ^ 8) - 8;
  // KRS 2 with octave -1 and bit 9 set gives 1 + 2 * (2 - 1) = 3; a negative sum counts as 0
  // before the bit is added.
  return int32_t((r18 >> 9) & 1) + std::max(0, 2 * (krs + oct));
}

namespace {
// Rate 10 with scale 3 gives index 23; rate 31 with scale 5 would give 67 and is held at 63.
uint32_t rate_index(uint32_t rate, int32_t ks) { return uint32_t(std::min<int32_t>(2 * int32_t(rate) + ks, 63)); }
}  // namespace

void Channel::derive_envelope() {
  const int32_t ks = key_scale();
  const uint32_t r10 = reg16(0x10), r14 = reg16(0x14);
  attack_divisor = kAttackTable[rate_index(r10 & 31, ks)];
  decay1_inc = kIncrementTable[rate_index((r10 >> 6) & 31, ks)];
  decay2_inc = kIncrementTable[rate_index((r10 >> 11) & 31, ks)];
  release_inc = kIncrementTable[rate_index(r14 & 31, ks)];
  decay_level = ((r14 >> 5) & 31) * 32;
}

void Channel::derive_pitch() {
  const uint32_t r18 = reg16(0x18);
  const uint32_t oct = (r18 >> 11) & 15;
  const uint32_t base = 1024 + (r18 & 0x3FF);
  // 1024 is one source sample per output sample, since the phase has 10 fraction bits. Octave 1
  // doubles it to 2048, and 15, meaning -1, halves it to 512.
  pitch_step = oct < 8 ? base << oct : base >> (16 - oct);
}

void Channel::derive_levels(bool slot) {
  const uint32_t r20 = reg16(0x20), r24 = reg16(0x24), r28 = reg16(0x28);
  voff = (r28 & 0x40) != 0;
  const int32_t t = voff ? 0 : int32_t(r28 >> 8);
  const int32_t base = t + kLevelAtt[(r24 >> 8) & 15];
  const uint32_t dipan = r24 & 31;
  // Bit 4 of DIPAN picks the side that is lowered, the right when set. DIPAN 0x12 adds
  // kLevelAtt[13], 16, to the right and leaves the left at base.
  const int32_t pan = kLevelAtt[15 - (dipan & 15)];
  att_left = (dipan & 16) ? base : base + pan;
  att_right = (dipan & 16) ? base + pan : base;
  att_send = t + kLevelAtt[(r20 >> 4) & 15];
  // Marks the cached gains as stale, since they were worked out from the former attenuations.
  gain_at = ~0u;
  // The pointer leads into the owner's own Dsp and stays good because a Synth cannot be copied or
  // moved.
  if (slot) mixs_slot = &owner->dsp.mixs[r20 & 15];
}

void Channel::derive_filter() {
  const uint32_t r28 = reg16(0x28);
  if (r28 & 0x20) {
    filter_on = 0;
    return;
  }
  const uint32_t q = r28 & 31;
  bool high = q == 4;
  // The filter is also skipped when Q is 4 and all five levels, the start level and the four
  // targets, are at least 8184.
  for (uint32_t r = 0x2C; r <= 0x3C; r += 4) high = high && (reg16(r) & 0x1FFF) >= 8184;
  if (high) {
    filter_on = 0;
    return;
  }
  filter_on = 1;
  q_value = kQTable[q];
  filter_coef_level = -1;
  for (uint32_t k = 0; k < 4; ++k) filter_target[k] = int32_t(reg16(0x30 + 4 * k) & 0x1FFF) << 16;
  const int32_t ks = key_scale();
  const uint32_t r40 = reg16(0x40), r44 = reg16(0x44);
  filter_inc[0] = kIncrementTable[rate_index((r40 >> 8) & 31, ks)];
  filter_inc[1] = kIncrementTable[rate_index(r40 & 31, ks)];
  filter_inc[2] = kIncrementTable[rate_index((r44 >> 8) & 31, ks)];
  filter_inc[3] = kIncrementTable[rate_index(r44 & 31, ks)];
}

void Channel::derive_lfo() {
  const uint32_t r = reg16(0x1C);
  lfo_amplitude_wave = int32_t(r >> 3) & 3;
  lfo_pitch_wave = int32_t(r >> 8) & 3;
  lfo_shift = uint8_t(8 - (r & 7));
  lfo_row = kPitchLfo[(r >> 5) & 7].data();
  if (lfo_amplitude_wave == 3 && lfo_pitch_wave == 3) {
    lfo_reload = lfo_countdown = 1;
  } else {
    const uint32_t f = (r >> 10) & 31;
    // The count runs from 1020 at f = 0, 128 * 8 - 4, down to 1 at f = 31, 1 * 5 - 4.
    lfo_reload = lfo_countdown = int32_t((128u >> (f >> 2)) * (8 - (f & 3))) - 4;
  }
  if (r & 0x8000) {
    lfo_phase = 0;
    lfo_amplitude = uint8_t(lfo_amplitude_wave == 3 ? 57 >> lfo_shift : 0);
    lfo_pitch = lfo_row[lfo_pitch_wave == 3 ? 57 : 0];
  } else {
    // The phase is kept, but shift, row or waves may have changed, so the outputs are worked out
    // again from it.
    lfo_update();
  }
}

// The resets come before the prime call, so what prime sets up is not overwritten.
void Channel::key_on() {
  envelope_level = 0x2800000;
  envelope_state = envelope::kAttack;
  active = 1;
  filter_state = envelope::kAttack;
  filter_y1 = 0;
  position = 0;
  phase = 0;
  lp = 0;
  adpcm_saved = 0;
  adpcm_saved_value = 0;
  adpcm_step = 127;
  adpcm_saved_step = 0;
  filter_level = int32_t(reg16(0x2C) & 0x1FFF) << 16;
  filter_y2 = 0;
  filter_error = 0;
  s0 = 0;
  (this->*prime)();
  ++owner->key_ons;
}

// The channel stays active and keeps its present level; the release stage goes on from there.
void Channel::key_off() {
  envelope_state = envelope::kRelease;
  filter_state = envelope::kRelease;
  ++owner->key_offs;
}

void Synth::kyonex_sweep() {
  for (uint32_t i = 0; i < kChannels; ++i) {
    Channel& ch = channels[i];
    const bool kyonb = (ch.regs[0x01] & 0x40) != 0;
    // The envelope state stands for the key's former position, so a held note is not restarted,
    // while one still fading out in release is.
    const bool released = ch.envelope_state == envelope::kRelease;
    if (kyonb && released)
      ch.key_on();
    else if (!kyonb && !released)
      ch.key_off();
  }
}

void Synth::init(uint8_t* registers, uint8_t* audio_ram) {
  regs = registers;
  ram = audio_ram;
  dsp_work_writes = key_ons = key_offs = samples_mixed = loud_samples = 0;
  soft_clip = nullptr;
  channels = std::make_unique<Channel[]>(kChannels);
  clear_channels();
  dsp.clear();
  rederive_channels();
}

void Synth::reset() {
  dsp.clear();
  clear_channels();
  rederive_channels();
  key_ons = key_offs = samples_mixed = loud_samples = 0;
}

// Drops each channel's owner, regs and ram pointers, so rederive_channels must follow before any
// register write.
void Synth::clear_channels() {
  for (uint32_t i = 0; i < kChannels; ++i) {
    Channel& ch = channels[i];
    ch = Channel{};
    ch.envelope_level = 0;
    ch.envelope_state = envelope::kAttack;
    ch.lfo_pitch = 0;
    ch.lfo_row = kPitchLfo[0].data();
  }
}

void Synth::rederive_channels() {
  for (uint32_t i = 0; i < kChannels; ++i) {
    Channel& ch = channels[i];
    ch.owner = this;
    ch.regs = regs + 128 * i;
    ch.ram = ram;
    ch.index = i;
    for (uint32_t reg = 0; reg < 128; reg += 2) ch.write_register(reg, 2);
    ch.active = 0;
    ch.envelope_state = envelope::kRelease;
    // With KYONB left set in a released channel, the next KYONEX from any channel would start a
    // note.
    ch.regs[0x01] &= ~0x40;
    ch.envelope_level = kSilentLevel;
    ch.position = 0;
  }
}

void Synth::write_channel(uint32_t channel, uint32_t reg, uint32_t size) {
  probe_init();
  if (probe_for(samples_mixed)) {
    // The device has stored the write already, so the probe gets the merged 16-bit register, even
    // for a byte write.
    const uint32_t at = 128 * (channel & 63) + ((reg & 0x7F) & ~1u);
    probe_write(channel & 63, reg & 0x7F, size, uint32_t(regs[at] | regs[at + 1] << 8), samples_mixed);
  }
  channels[channel & 63].write_register(reg, size);
}

uint32_t Synth::active_channels() const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < kChannels; ++i) n += channels[i].active != 0;
  return n;
}

}  // namespace vorda::aica
