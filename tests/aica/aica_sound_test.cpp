// The sound chip heard from outside: a voice or an effect set up through the
// register window, once by the SH-4 and once by an ARM7 program in sound RAM,
// and the samples the shell's sink receives checked against the sound that
// was loaded: PCM16, PCM8, ADPCM, the filter, and a delay line in the DSP.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "aica/aica.hpp"
#include "holly/intc.hpp"
#include "host/audio/audio_output.hpp"
#include "host/audio/sample_sink.hpp"
#include "mem/dc_memory.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"
#include "tests/aica/arm_asm.hpp"
#include "tests/aica/dsp_asm.hpp"
#include "tests/host/audio_fake_queue.hpp"

namespace vorda::aica {
namespace {

constexpr uint32_t kSh4Window = 0xA0700000;
constexpr uint32_t kSh4SoundRam = 0xA0800000;
constexpr uint32_t kArmWindow = 0x00800000;

struct RegWrite {
  uint32_t offset;
  uint32_t value;
};

enum class Path { sh4, arm7 };

// The console's sound side with the shell's sink behind it.
class SoundRig {
 public:
  SoundRig() {
    memory.map(kAicaBase, kAicaEnd, aica.get());
    output.steering = false;
    output.open(44100);
    host::install_sample_sink(*aica, sink, &soft_clip);
  }

  // Sound data goes in through the SH-4's view of sound RAM.
  void load(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) memory.write8(kSh4SoundRam + address + uint32_t(i), bytes[i]);
  }

  // Makes the writes from the SH-4 at once, or from an ARM7 program that the
  // SH-4 loads at address 0 and releases.
  void program(Path path, const std::vector<RegWrite>& writes) {
    if (path == Path::sh4) {
      for (const RegWrite& w : writes) memory.write32(kSh4Window + w.offset, w.value);
      return;
    }
    std::string source;
    for (const RegWrite& w : writes)
      source += "  ldr r0, =" + std::to_string(kArmWindow + w.offset) + "\n  ldr r1, =" + std::to_string(w.value) +
                "\n  str r1, [r0]\n";
    idle_pc = 12 * uint32_t(writes.size());
    source += "done:\n  b done\n  .ltorg\n";
    const std::vector<uint32_t> words = test::assemble(source);
    ASSERT_LT(4 * words.size(), 0x8000u);
    for (size_t i = 0; i < words.size(); ++i) memory.write32(kSh4SoundRam + 4 * uint32_t(i), words[i]);
    memory.write32(kSh4Window + aica_reg::kArmrst, 0);
  }

  // Runs `samples` sample ticks; returns the sink's samples (left, right
  // interleaved) from the tick in which the first key-on happened.
  std::vector<int16_t> run(uint32_t samples) {
    int64_t key_on_tick = -1;
    for (uint32_t k = 0; k < samples; ++k) {
      scheduler.advance_to(scheduler.now + kSamplePeriod);
      if (key_on_tick < 0 && aica->synth.key_ons) key_on_tick = k;
    }
    EXPECT_GE(key_on_tick, 0);
    EXPECT_LE(key_on_tick, 2) << "the ARM7's writes took too long";
    if (key_on_tick < 0) return {};
    for (size_t i = 0; i < 2 * size_t(key_on_tick); ++i) EXPECT_EQ(sink.wav_capture[i], 0) << "before the key-on";
    return {sink.wav_capture.begin() + 2 * key_on_tick, sink.wav_capture.end()};
  }

  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{sh4_intc};
  mem::DcMemory memory;
  std::unique_ptr<Aica> aica = std::make_unique<Aica>(scheduler, holly, memory);
  host::test::FakeQueueState queue;
  host::AudioOutput output{std::make_unique<host::test::FakeQueue>(queue)};
  const int32_t volume = 100;
  uint8_t soft_clip = 0;
  uint32_t idle_pc = 0;  // of the ARM7 program's closing loop
  host::SampleSink sink{&aica->arm.pc, &volume, &output, true};
};

// --- Sounds and their channel set-ups ---

std::vector<int16_t> sine(size_t n, double period, double amplitude) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = int16_t(std::lrint(amplitude * std::sin(2 * std::numbers::pi * double(i) / period)));
  return s;
}

std::vector<uint8_t> pcm16_bytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(2 * s.size());
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// A Yamaha ADPCM encoder: four bits a sample, low nibble first, tracking the decoder.
std::vector<uint8_t> adpcm_bytes(const std::vector<int16_t>& s) {
  static constexpr int32_t kScale[8] = {230, 230, 230, 230, 307, 409, 512, 614};
  std::vector<uint8_t> b((s.size() + 1) / 2, 0);
  int32_t value = 0, step = 127;
  for (size_t i = 0; i < s.size(); ++i) {
    const int32_t d = s[i] - value;
    const int32_t magnitude = std::min(7, std::abs(d) * 4 / step);
    const int32_t change = (2 * magnitude + 1) * step / 8;
    value = std::clamp(d < 0 ? value - change : value + change, -32768, 32767);
    step = std::clamp(step * kScale[magnitude] >> 8, 127, 24576);
    const uint8_t nibble = uint8_t(magnitude | (d < 0 ? 8 : 0));
    b[i / 2] |= uint8_t(nibble << (4 * (i & 1)));
  }
  return b;
}

// Channel `ch` playing `length` samples of format `pcms` from `sa` at unit pitch,
// envelope and level bypassed, direct output at full level in the centre.
std::vector<RegWrite> voice(uint32_t ch, uint32_t pcms, uint32_t sa, uint32_t length, bool loop,
                            uint32_t r28 = 0x0060 /* VOFF, LPOFF */, uint32_t r24 = 0x0F00, uint32_t r20 = 0) {
  const uint32_t base = 0x80 * ch;
  const uint32_t r00 = (loop ? 0x200 : 0) | pcms << 7 | (sa >> 16);
  return {{base + 0x04, sa & 0xFFFF}, {base + 0x08, 0},   {base + 0x0C, length}, {base + 0x18, 0},
          {base + 0x20, r20},         {base + 0x24, r24}, {base + 0x28, r28},    {base + 0x00, r00}};
}

std::vector<RegWrite> key_on(uint32_t ch, uint32_t pcms, uint32_t sa, bool loop) {
  return {{0x80 * ch, 0xC000 | (loop ? 0x200u : 0u) | pcms << 7 | (sa >> 16)}};
}

std::vector<RegWrite> operator+(std::vector<RegWrite> a, const std::vector<RegWrite>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<RegWrite> kMasterVolume = {{0x2800, 15}};

double rms(const std::vector<int16_t>& stereo, size_t from, size_t to) {
  double sum = 0;
  for (size_t n = from; n < to; ++n) sum += double(stereo[2 * n]) * stereo[2 * n];
  return std::sqrt(sum / double(to - from));
}

class AicaSound : public ::testing::TestWithParam<Path> {};

TEST_P(AicaSound, Pcm16PlaysSampleForSample) {
  SoundRig rig;
  const std::vector<int16_t> tone = sine(1000, 100.0, 20000);  // 441 Hz
  rig.load(0x10000, pcm16_bytes(tone));
  rig.program(GetParam(), kMasterVolume + voice(0, 0, 0x10000, 1000, false) + key_on(0, 0, 0x10000, false));
  const std::vector<int16_t> out = rig.run(1100);
  ASSERT_GE(out.size(), 2u * 1050);
  for (size_t j = 0; j < tone.size(); ++j) {
    ASSERT_EQ(out[2 * j], tone[j]) << j;
    ASSERT_EQ(out[2 * j + 1], tone[j]) << j;
  }
  for (size_t j = 1000; j < 1050; ++j) ASSERT_EQ(out[2 * j], 0) << "after the once note ended, " << j;
  // Where the sound CPU was at each sample: held at 0, or in the program's closing loop.
  char top[64];
  std::snprintf(top, sizeof top, "ARM7 pc histogram (per sample tick): %08x:", rig.idle_pc);
  const std::string histogram = host::format_arm7_histogram(rig.sink.arm7_pc_histogram);
  EXPECT_EQ(histogram.rfind(top, 0), 0u) << histogram;
  if (GetParam() == Path::sh4) {
    EXPECT_EQ(histogram, std::string(top) + "1100\n");
  }
}

TEST_P(AicaSound, Pcm8LoopsAndPansLeft) {
  SoundRig rig;
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(int8_t(std::lrint(100 * std::sin(2 * std::numbers::pi * double(i) / 64))));
  rig.load(0x20000, bytes);
  // DIPAN 0x1F: the right side is muted.
  rig.program(GetParam(), kMasterVolume + voice(1, 1, 0x20000, 64, true, 0x0060, 0x0F1F) + key_on(1, 1, 0x20000, true));
  const std::vector<int16_t> out = rig.run(300);
  ASSERT_GE(out.size(), 2u * 256);
  for (size_t j = 0; j < 256; ++j) {
    ASSERT_EQ(out[2 * j], int8_t(bytes[j % 64]) * 256) << j;
    ASSERT_EQ(out[2 * j + 1], 0) << j;
  }
}

// The encoded sine comes back within ADPCM's error, in phase.
TEST_P(AicaSound, AdpcmDecodesToTheEncodedSine) {
  SoundRig rig;
  const std::vector<int16_t> tone = sine(4410, 100.0, 16000);
  rig.load(0x30000, adpcm_bytes(tone));
  rig.program(GetParam(), kMasterVolume + voice(2, 2, 0x30000, 4410, false) + key_on(2, 2, 0x30000, false));
  const std::vector<int16_t> out = rig.run(4500);
  ASSERT_GE(out.size(), 2u * 4410);
  double signal = 0, noise = 0;
  for (size_t j = 200; j < 4400; ++j) {  // past the encoder's start-up
    signal += double(tone[j]) * tone[j];
    noise += double(out[2 * j] - tone[j]) * (out[2 * j] - tone[j]);
  }
  const double snr = 10 * std::log10(signal / noise);
  EXPECT_GT(snr, 25) << "dB";
}

// The low-pass filter at a low cutoff: a 110 Hz tone passes, a 5.5 kHz one is cut.
TEST_P(AicaSound, FilterPassesLowAndCutsHigh) {
  struct Tone {
    double period;
    double min_gain, max_gain;
  };
  for (const Tone& t : {Tone{400, 0.7, 1.3}, Tone{8, 0.0, 0.05}}) {
    SCOPED_TRACE("period " + std::to_string(t.period));
    SoundRig rig;
    const std::vector<int16_t> tone = sine(4000, t.period, 12000);
    rig.load(0x40000, pcm16_bytes(tone));
    std::vector<RegWrite> filter;
    for (uint32_t r = 0x2C; r <= 0x3C; r += 4) filter.push_back({0x80 * 3 + r, 0x1800});  // FLV0-4: one cutoff
    // VOFF, filter on, Q 4.
    rig.program(GetParam(), kMasterVolume + filter + voice(3, 0, 0x40000, 4000, true, 0x0044) + key_on(3, 0, 0x40000, true));
    const std::vector<int16_t> out = rig.run(4100);
    ASSERT_GE(out.size(), 2u * 4000);
    const double gain = rms(out, 2000, 4000) / (12000 / std::sqrt(2.0));
    EXPECT_GE(gain, t.min_gain);
    EXPECT_LE(gain, t.max_gain);
  }
}

// The voice feeds only the effect send; a DSP program writes the send into the
// ring and reads it back `delay` samples later onto effect output 0.
TEST_P(AicaSound, DspDelayLine) {
  std::vector<int64_t> onsets;
  for (uint32_t delay : {1u, 300u}) {
    SCOPED_TRACE("delay " + std::to_string(delay));
    SoundRig rig;
    const std::vector<int16_t> burst = sine(200, 50.0, 15000);
    rig.load(0x50000, pcm16_bytes(burst));
    // The ring cleared as a game clears it: 0x6000 is the ring's word for 0.
    for (uint32_t a = 0; a < 0x4000; a += 2) rig.memory.write16(kSh4SoundRam + 0x100000 + a, 0x6000);
    std::vector<RegWrite> dsp = {
        {kDspRingReg, 0x200},          // an 8K-word ring at 0x100000
        {kDspCoef, 0x8000},            // -1
        {kDspCoef + 4 * 6, 0x8000},    // -1
        {kDspMadrs, 0},
        {kDspMadrs + 4, delay},
        {0x2000, 0x0F00},  // EFREG 0 at full level, centred
    };
    auto step = [&](uint32_t index, const test::DspFields& f) {
      uint16_t words[4];
      test::encode_step(f, words);
      for (uint32_t w = 0; w < 4; ++w)
        if (words[w]) dsp.push_back({kDspMpro + 16 * index + 4 * w, words[w]});
    };
    step(0, {.xsel = 1, .ysel = 1, .ira = 32, .zero = 1});  // ACC = -MIXS[0]
    step(1, {.mwt = 1, .masa = 0});                         // into the ring at MDEC_CT
    step(3, {.mrd = 1, .masa = 1});                         // read MDEC_CT + delay
    step(5, {.iwt = 1, .iwa = 0});                          // into MEMS[0]
    step(6, {.xsel = 1, .ysel = 1, .ira = 0, .zero = 1});   // ACC = -MEMS[0]
    step(7, {.ewt = 1, .ewa = 0});                          // EFREG[0]
    // No direct output; the send at full level into MIXS 0.
    rig.program(GetParam(), kMasterVolume + dsp + voice(4, 0, 0x50000, 200, false, 0x0060, 0x0000, 0x00F0) +
                                key_on(4, 0, 0x50000, false));
    const std::vector<int16_t> out = rig.run(delay + 400);
    int64_t onset = -1;
    for (size_t n = 0; n < out.size() / 2; ++n)
      if (out[2 * n] != 0) {
        onset = int64_t(n);
        break;
      }
    ASSERT_GE(onset, 0);
    onsets.push_back(onset);
    ASSERT_GE(out.size() / 2, size_t(onset) + 250);
    // The burst, as closely as the ring's 16-bit floating-point words keep it.
    for (size_t j = 1; j < burst.size(); ++j) {
      const int16_t got = out[2 * (size_t(onset) - 1 + j)];
      EXPECT_NEAR(got, burst[j], std::abs(burst[j]) / 512.0 + 2) << j;
      EXPECT_EQ(out[2 * (size_t(onset) - 1 + j) + 1], got);
    }
    for (size_t j = burst.size(); j < 240; ++j) EXPECT_EQ(out[2 * (size_t(onset) - 1 + j)], 0) << j;
  }
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_EQ(onsets[1] - onsets[0], 299);
  EXPECT_LE(onsets[0], 3);
}

INSTANTIATE_TEST_SUITE_P(Sh4AndArm7, AicaSound, ::testing::Values(Path::sh4, Path::arm7),
                         [](const auto& info) { return info.param == Path::sh4 ? "Sh4" : "Arm7"; });

}  // namespace
}  // namespace vorda::aica
