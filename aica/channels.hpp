#pragma once
// The synthesis core: 64 channels, each keeping a decoded copy of its 128
// register bytes for the per-sample code, the effect DSP and the output mix.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "aica/dsp.hpp"
#include "mem/ram_guard.hpp"

namespace vorda::aica {

class Synth;

inline constexpr uint32_t kChannels = 64;
inline constexpr uint32_t kMaxRun = 64;  // samples a voice renders at a time
inline constexpr uint32_t kWorkBase = kDspWork;
inline constexpr uint32_t kWorkEnd = kDspWorkEnd;
inline constexpr int32_t kSilentLevel = 0x3FF0000;

namespace envelope {
inline constexpr int32_t kAttack = 0, kDecay1 = 1, kDecay2 = 2, kRelease = 3;
}

struct Channel {
  static constexpr bool kRun = false;  // the voice steps work on the channel itself
  using Routine = void (Channel::*)();
  // One output sample: left, right and send; false when the envelope ended the note.
  using VoiceRoutine = bool (*)(Channel& ch, int32_t& left, int32_t& right, int32_t& send);
  // Samples 0 to n - 1 of this voice added into `dry` (left, right pairs) and
  // `send`, stopping after the sample that ends the note.
  using RunRoutine = void (*)(Channel& ch, uint32_t n, int32_t* dry, int32_t* send);

  Synth* owner = nullptr;
  uint8_t* regs = nullptr;  // the channel's 128 register bytes
  uint32_t index = 0;
  uint32_t sa = 0;
  uint32_t position = 0;  // CA, relative to SA
  uint32_t phase = 0;     // 10-bit fraction below the position
  uint32_t pitch_step = 0;
  int32_t s0 = 0;
  int32_t s1 = 0;
  uint32_t lsa = 0;
  uint32_t lea = 0;
  uint32_t end = 0;  // the loop end LEA, rounded up to a whole byte of ADPCM nibbles
  const uint8_t* ram = nullptr;  // the owner's audio RAM
  uint8_t lp = 0;
  int32_t adpcm_step = 127;
  int32_t adpcm_saved_step = 0;
  int32_t adpcm_saved_value = 0;
  uint8_t adpcm_saved = 0;
  uint32_t noise = 0;
  int32_t att_left = 0;
  int32_t att_right = 0;
  int32_t att_send = 0;
  uint8_t voff = 0;  // the envelope and amplitude LFO do not attenuate
  uint32_t gain_at = ~0u;  // the attenuation the three gains below are for, ~0 for none
  int64_t gain_left = 0, gain_right = 0, gain_send = 0;
  int32_t* mixs_slot = nullptr;
  int32_t envelope_level = kSilentLevel;  // 16.16 attenuation, 0 loudest
  int32_t envelope_state = envelope::kRelease;
  uint32_t attack_divisor = 0;
  uint32_t decay1_inc = 0;
  uint32_t decay_level = 0;
  uint32_t decay2_inc = 0;
  uint32_t release_inc = 0;
  int32_t filter_level = 0;
  int32_t filter_state = 0;
  int32_t filter_y1 = 0;
  int32_t filter_y2 = 0;
  int32_t filter_error = 0;
  int32_t q_value = 0;
  uint32_t filter_inc[4] = {};     // attack, decay 1, decay 2, release
  int32_t filter_target[4] = {};   // FLV1 to FLV4 in the level's 16.16 form
  int32_t filter_coef_level = -1;  // the level the three terms below are for, -1 for none
  int64_t filter_lq = 0, filter_u = 0;
  uint8_t filter_remainder = 0;  // the previous result's remainder is subtracted
  uint8_t filter_on = 0;
  int32_t lfo_countdown = 0;
  int32_t lfo_reload = 0;
  uint8_t lfo_phase = 0;
  uint8_t lfo_amplitude = 0;
  uint8_t lfo_shift = 8;
  int32_t lfo_pitch = 1024;
  const int32_t* lfo_row = nullptr;
  int32_t lfo_amplitude_wave = 0;
  int32_t lfo_pitch_wave = 0;
  uint8_t active = 0;
  Routine step = &Channel::step_pcm16_once;
  Routine prime = &Channel::prime_pcm16;
  // `voice` with this channel's step routine built in; chosen with it.
  VoiceRoutine voice_routine = &Channel::voice_of;
  RunRoutine run_routine = nullptr;

  uint32_t reg16(uint32_t offset) const { return uint32_t(regs[offset] | (regs[offset + 1] << 8)); }
  void write_register(uint32_t reg, uint32_t size);
  void key_on();
  void key_off();
  void end_note();
  // Loop end and the index after p.
  uint32_t loop_end() const { return end; }
  uint32_t next(uint32_t p) const;

  // One output sample of this voice: its left, right and send contributions.
  // Returns false when the envelope ended the note.
  bool voice(int32_t& left, int32_t& right, int32_t& send);
  static bool voice_of(Channel& ch, int32_t& left, int32_t& right, int32_t& send) {
    return ch.voice(left, right, send);
  }
  // The voice and run routines of a source (PCM16, PCM8, ADPCM, long ADPCM,
  // noise) and loop mode (LPCTL << 1 | LPSLNK): `voice` with that step routine
  // inlined, and the same over runs of samples.
  void choose_voice_routines(uint32_t source, uint32_t mode);
  // The LFO's amplitude value and pitch factor from its phase.
  void lfo_update();

  void step_pcm16_once();
  void step_pcm16_once_link();
  void step_pcm16_loop();
  void step_pcm16_loop_link();
  void step_pcm8_once();
  void step_pcm8_once_link();
  void step_pcm8_loop();
  void step_pcm8_loop_link();
  void step_adpcm_once();
  void step_adpcm_once_link();
  void step_adpcm_loop();
  void step_adpcm_loop_link();
  void step_adpcm_long_once();
  void step_adpcm_long_once_link();
  void step_adpcm_long_loop();
  void step_adpcm_long_loop_link();
  void step_noise_once();
  void step_noise_once_link();
  void step_noise_loop();
  void step_noise_loop_link();
  void prime_pcm16();
  void prime_pcm8();
  void prime_adpcm();
  void prime_adpcm_long();
  void prime_noise();

 private:
  template <int Format, bool Loop, bool Link>
  void step_generic();
  template <int Format, bool Loop, bool Link>
  static bool voice_with(Channel& ch, int32_t& left, int32_t& right, int32_t& send);
  template <int Format, bool Loop, bool Link>
  static void run_with(Channel& ch, uint32_t n, int32_t* dry, int32_t* send);
  template <int Format, bool Loop, bool Link, bool Filter>
  static void run_body(Channel& ch, uint32_t n, int32_t* dry, int32_t* send);
  void derive_routines();
  void derive_sa();
  void derive_loop();
  void derive_envelope();
  void derive_pitch();
  void derive_levels(bool slot);
  void derive_filter();
  void derive_lfo();
  int32_t key_scale() const;
};

// One ADPCM nibble decoded from the previous value and quantiser step.
struct AdpcmResult {
  int32_t value;
  int32_t step;
};
AdpcmResult adpcm_decode(int32_t previous, int32_t step, uint32_t nibble);

// The EFSDL/EFPAN levels of the DSP outputs that sound, decoded for a run.
struct EffectLevels;

class Synth {
 public:
  Synth() = default;
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  void init(uint8_t* registers, uint8_t* audio_ram);
  void reset();
  void rederive_channels();
  // After the device stored a channel register write (size 1 or 2).
  void write_channel(uint32_t channel, uint32_t reg, uint32_t size);
  uint32_t active_channels() const;

  // The work registers at 0x4000-0x457F; offsets with bit 1 set never reach here.
  uint16_t read_dsp_work(uint32_t offset, uint32_t /*size*/) const { return dsp.read_work(offset & ~1u, 2); }
  void write_dsp_work(uint32_t offset, uint32_t value, uint32_t size) {
    dsp.write_work(offset, value, size);
    ++dsp_work_writes;
  }
  void mark_program_changed() { dsp.mark_program_changed(); }
  void update_ring_buffer() { dsp.update_ring_buffer(regs); }

  // One output sample, left then right.
  void mix(int16_t& left, int16_t& right);
  // n output samples as n calls of `mix` give them, left and right pairs into
  // out[0 .. 2n - 1], with each voice rendered over runs of samples.
  void mix_run(uint32_t n, int16_t* out) { mix_run(n, out, ring_meets_voices()); }
  // The same, told whether the DSP's ring meets the voices now, as `voice_reach`
  // found it with nothing changed since.
  void mix_run(uint32_t n, int16_t* out, bool ring_meets);
  // The audio RAM the active voices can read until their registers change,
  // and whether the DSP may store into any of it; the RAM the DSP reads and
  // writes while it runs.
  struct VoiceReach {
    mem::RamGuard ram;
    bool meets_ring = false;
  };
  VoiceReach voice_reach() const;
  mem::RamGuard dsp_ram() const;

  uint64_t dsp_work_writes = 0;
  uint64_t key_ons = 0;
  uint64_t key_offs = 0;
  uint64_t samples_mixed = 0;
  uint64_t loud_samples = 0;
  const uint8_t* soft_clip = nullptr;
  uint8_t* regs = nullptr;
  uint8_t* ram = nullptr;
  std::unique_ptr<Channel[]> channels;
  Dsp dsp{};

 private:
  void clear_channels();
  void kyonex_sweep();
  // Up to kMaxRun samples with the voices rendered one after another.
  void render_run(uint32_t n, int16_t* out);
  // Whether the DSP may store into audio RAM that an active voice can read.
  bool ring_meets_voices() const;
  // The CD input, the DSP and the master stage of sample k over its dry sums;
  // the DSP's MIXS from `sends`, or from its own `mixs` with null.
  void finish_sample(int32_t left, int32_t right, uint64_t k, std::FILE* probe, const EffectLevels& effects,
                     const int32_t* sends, int16_t& out_left, int16_t& out_right);
  friend struct Channel;
};

}  // namespace vorda::aica
