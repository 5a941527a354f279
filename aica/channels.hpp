#pragma once
// The synthesis core as the register front sees it: the 64 channel records,
// the DSP work registers and the per-sample mix. The voices, the envelope,
// the DSP program and the mixer are not modelled yet: the mix yields silence
// and the channel decode only keeps the fields the monitor registers read.

#include <cstdint>
#include <cstring>
#include <memory>

namespace vorda::aica {

class Synth;

struct Channel {
  Synth* owner = nullptr;
  uint8_t* regs = nullptr;  // the channel's 128 register bytes
  uint32_t index = 0;
  uint32_t position = 0;  // CA, relative to SA
  uint32_t lsa = 0;
  uint32_t lea = 0;
  uint8_t lp = 0;
  int32_t envelope_level = 0x3FF << 16;  // 16.16 attenuation, 0 loudest
  int32_t envelope_state = 3;            // 0 attack, 1 decay 1, 2 decay 2, 3 release
};

inline constexpr uint32_t kChannels = 64;
inline constexpr uint32_t kWorkBase = 0x4000;
inline constexpr uint32_t kWorkEnd = 0x4580;

class Synth {
 public:
  void init(uint8_t* registers, uint8_t* audio_ram) {
    regs = registers;
    ram = audio_ram;
    channels = std::make_unique<Channel[]>(kChannels);
    reset();
  }

  void reset() {
    for (uint32_t i = 0; i < kChannels; ++i) channels[i] = Channel{};
    std::memset(work, 0, sizeof work);
    rederive_channels();
  }

  void rederive_channels() {
    for (uint32_t i = 0; i < kChannels; ++i) {
      Channel& ch = channels[i];
      ch.owner = this;
      ch.regs = regs + 128 * i;
      ch.index = i;
      for (uint32_t reg = 0; reg < 128; reg += 2) write_channel(i, reg, 2);
    }
  }

  // After the device stored a channel register write (size 1 or 2).
  void write_channel(uint32_t channel, uint32_t reg, uint32_t /*size*/) {
    Channel& ch = channels[channel];
    auto half = [&](uint32_t r) { return uint32_t(ch.regs[r] | (ch.regs[r + 1] << 8)); };
    if ((reg & ~1u) == 0x08) ch.lsa = half(0x08);
    if ((reg & ~1u) == 0x0C) ch.lea = half(0x0C);
  }

  // The work registers at 0x4000-0x457F; offsets with bit 1 set never reach here.
  uint16_t read_dsp_work(uint32_t offset, uint32_t /*size*/) const { return work[(offset - kWorkBase) >> 2]; }
  void write_dsp_work(uint32_t offset, uint32_t value, uint32_t size) {
    uint16_t& slot = work[(offset - kWorkBase) >> 2];
    if (size == 1) {
      uint32_t shift = 8 * (offset & 1);
      slot = uint16_t((slot & ~(0xFFu << shift)) | ((value & 0xFF) << shift));
    } else {
      slot = uint16_t(value);
    }
    ++dsp_work_writes;
  }

  void mark_program_changed() { program_changed = 1; }
  void update_ring_buffer() {}

  // One output sample: silence until the voices are modelled.
  void mix(int16_t& left, int16_t& right) {
    ++samples_mixed;
    left = right = 0;
  }

  uint64_t dsp_work_writes = 0;
  uint64_t key_ons = 0;
  uint64_t key_offs = 0;
  uint64_t samples_mixed = 0;
  uint64_t loud_samples = 0;
  const uint8_t* soft_clip = nullptr;
  uint8_t* regs = nullptr;
  uint8_t* ram = nullptr;
  std::unique_ptr<Channel[]> channels;
  uint16_t work[(kWorkEnd - kWorkBase) / 4] = {};
  uint8_t program_changed = 0;
};

}  // namespace vorda::aica
