#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "aica/channels.hpp"
#include "aica/voice.hpp"
#include "tests/aica/dsp_asm.hpp"

namespace vorda::aica {
namespace {

constexpr uint32_t kRamSize = 0x200000;

class SynthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    regs = std::make_unique<uint8_t[]>(0x8000);
    ram = std::make_unique<uint8_t[]>(kRamSize);
    synth.init(regs.get(), ram.get());
    set(0x2800, 15);  // MVOL 15
  }

  void set(uint32_t offset, uint32_t value) {
    flush();
    regs[offset] = uint8_t(value);
    regs[offset + 1] = uint8_t(value >> 8);
  }
  uint32_t get(uint32_t offset) const { return uint32_t(regs[offset] | (regs[offset + 1] << 8)); }
  // A 16-bit channel register write as the device makes it.
  void w(uint32_t ch, uint32_t reg, uint32_t value) {
    set(128 * ch + reg, value);
    synth.write_channel(ch, reg, 2);
  }
  void wb(uint32_t ch, uint32_t reg, uint32_t value) {
    flush();
    regs[128 * ch + reg] = uint8_t(value);
    synth.write_channel(ch, reg, 1);
  }
  // A channel at full level, envelope and TL bypassed (VOFF), DISDL 15 centred.
  void plain(uint32_t ch, uint32_t pcms, uint32_t sa, uint32_t lsa, uint32_t lea, bool loop) {
    w(ch, 0x04, sa & 0xFFFF);
    w(ch, 0x08, lsa);
    w(ch, 0x0C, lea);
    w(ch, 0x24, 0x0F00);
    w(ch, 0x28, 0x0060);  // VOFF, LPOFF
    w(ch, 0x00, (loop ? 0x200 : 0) | pcms << 7 | (sa >> 16));
  }
  void key_on(uint32_t ch) { w(ch, 0x00, get(128 * ch) | 0xC000); }
  void key_off(uint32_t ch) { w(ch, 0x00, (get(128 * ch) & ~0x4000u) | 0x8000); }
  std::pair<int, int> mix() {
    int16_t l, r;
    synth.mix(l, r);
    return {l, r};
  }
  // Samples of the recorded workloads: with `run` 0 each from `mix`, otherwise
  // from `mix_run` over the samples between two writes, at most `run` at a
  // time; `take` gets them in order.
  void sample() {
    if (run == 0) {
      const auto [l, r] = mix();
      take(int16_t(l), int16_t(r));
    } else if (++queued == run) {
      flush();
    }
  }
  void flush() {
    if (queued == 0) return;
    std::vector<int16_t> out(2 * queued);
    synth.mix_run(queued, out.data());
    queued = 0;
    for (size_t i = 0; i < out.size(); i += 2) take(out[i], out[i + 1]);
  }
  // Register writes of every kind over busy voices and the DSP, its ring of 16K
  // words at ring_base: the digest of the output, the voices' state and the ring.
  uint64_t register_writes_workload(uint32_t ring_base);
  // `take` folding each output pair into digest and counting clipped left samples.
  void take_into(uint64_t& digest, uint32_t& clipped) {
    take = [&digest, &clipped](int16_t l, int16_t r) {
      clipped += l == 32767 || l == -32768;
      digest = ((digest ^ uint16_t(l)) * 0x100000001B3ull ^ uint16_t(r)) * 0x100000001B3ull;
    };
  }
  void put16(uint32_t address, int16_t v) {
    ram[address] = uint8_t(v);
    ram[address + 1] = uint8_t(uint16_t(v) >> 8);
  }

  std::unique_ptr<uint8_t[]> regs;
  std::unique_ptr<uint8_t[]> ram;
  Synth synth;
  uint32_t run = 0;
  uint32_t queued = 0;
  std::function<void(int16_t, int16_t)> take;
};

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string temp_path(const char* name) { return ::testing::TempDir() + "synth_" + name; }

// --- Registers and key control ---

TEST_F(SynthTest, KyonexSweepKeysOnAndOff) {
  plain(3, 0, 0, 0, 100, true);
  plain(4, 0, 0, 0, 100, true);
  w(4, 0x00, get(128 * 4) | 0x4000);  // KYONB without KYONEX: nothing yet
  EXPECT_FALSE(synth.channels[4].active);
  key_on(3);  // the sweep keys on both 3 and 4
  EXPECT_TRUE(synth.channels[3].active);
  EXPECT_TRUE(synth.channels[4].active);
  EXPECT_EQ(get(128 * 3) & 0xC000, 0x4000u);
  EXPECT_EQ(synth.key_ons, 2u);
  EXPECT_EQ(synth.channels[3].envelope_state, envelope::kAttack);
  EXPECT_EQ(synth.channels[3].envelope_level, 0x2800000);

  // KYONEX again while in attack does not restart the note.
  synth.channels[3].position = 7;
  key_on(3);
  EXPECT_EQ(synth.channels[3].position, 7u);
  EXPECT_EQ(synth.key_ons, 2u);

  // Clearing KYONB of 4 and sweeping from channel 3: 4 is released, 3 keeps sounding.
  w(4, 0x00, get(128 * 4) & ~0x4000u);
  key_on(3);
  EXPECT_EQ(synth.channels[4].envelope_state, envelope::kRelease);
  EXPECT_EQ(synth.channels[3].envelope_state, envelope::kAttack);
  EXPECT_EQ(synth.key_offs, 1u);
  key_on(3);
  EXPECT_EQ(synth.key_offs, 1u);  // already released: not counted again
}

TEST_F(SynthTest, KyonexByteWrites) {
  plain(0, 0, 0, 0, 100, true);
  regs[1] |= 0x40;
  wb(0, 0x00, regs[0]);  // byte 0x00: never a sweep
  EXPECT_FALSE(synth.channels[0].active);
  wb(0, 0x01, 0xC0 | (regs[1] & 0x3F));
  EXPECT_TRUE(synth.channels[0].active);
  EXPECT_EQ(regs[1] & 0x80, 0);
}

TEST_F(SynthTest, DecodedFields) {
  w(0, 0x04, 0x0101);  // PCMS 0: SA bit 0 cleared
  EXPECT_EQ(synth.channels[0].sa, 0x100u);
  w(0, 0x00, 1 << 7 | 0x12);  // PCMS 1 keeps bit 0
  EXPECT_EQ(synth.channels[0].sa, 0x120101u);

  struct Pitch {
    uint32_t oct, fns, step;
  };
  for (const Pitch& p : {Pitch{0, 0, 1024}, Pitch{7, 1023, 2047u << 7}, Pitch{8, 0, 4}, Pitch{15, 512, 768},
                         Pitch{2, 0, 4096}}) {
    w(1, 0x18, p.oct << 11 | p.fns);
    EXPECT_EQ(synth.channels[1].pitch_step, p.step) << p.oct << " " << p.fns;
  }

  // Key scaling: KRS 15 disables it, FNS bit 9 included.
  w(2, 0x18, 0x200);            // OCT 0, FNS bit 9
  w(2, 0x14, 15 << 10 | 0);     // KRS 15, RR 0
  w(2, 0x10, 0);                // AR 0
  EXPECT_EQ(synth.channels[2].attack_divisor, 0u);
  EXPECT_EQ(synth.channels[2].release_inc, 0u);
  w(2, 0x14, 0 << 10 | 0);  // KRS 0: ks = 1 + 0 -> index 1, still 0
  w(2, 0x18, 3 << 11 | 0x200);  // OCT 3: ks = 1 + 6 = 7
  EXPECT_EQ(synth.channels[2].release_inc, 30u);
  EXPECT_EQ(synth.channels[2].attack_divisor, 0x5AA5C09Eu);
  w(2, 0x10, 31);
  EXPECT_EQ(synth.channels[2].attack_divisor, 0x00010000u);
  w(2, 0x14, 0x1F << 5);
  EXPECT_EQ(synth.channels[2].decay_level, 31u * 32);
}

TEST_F(SynthTest, LevelDecode) {
  struct Case {
    uint32_t r24, r28, r20;
    int32_t left, right, send;
  };
  const Case cases[] = {
      {0x0F00, 0x0000, 0x00F0, 0, 0, 0},        // centred, full
      {0x0F0F, 0x0000, 0x00F0, 255, 0, 0},      // DIPAN 15: left muted
      {0x0F1F, 0x0000, 0x00F0, 0, 255, 0},      // DIPAN 31: right muted
      {0x0D10, 0x1000, 0x0070, 32, 32, 80},     // TL 16, DISDL 13, DIPAN 16, IMXL 7
      {0x0D04, 0x1040, 0x0000, 16 + 32, 16, 255},  // VOFF drops TL; DIPAN 4 adds 32
  };
  for (const Case& c : cases) {
    w(5, 0x24, c.r24);
    w(5, 0x28, c.r28);
    w(5, 0x20, c.r20);
    EXPECT_EQ(synth.channels[5].att_left, c.left) << std::hex << c.r24;
    EXPECT_EQ(synth.channels[5].att_right, c.right) << std::hex << c.r24;
    EXPECT_EQ(synth.channels[5].att_send, c.send) << std::hex << c.r24;
  }
}

// --- Generators ---

// A sox-written 16-bit WAV played at unit pitch comes out of the mix sample for sample.
TEST_F(SynthTest, Pcm16MatchesSoxWav) {
  const std::string path = temp_path("pcm16.wav");
  const std::string cmd = std::string(VORDA_SOX) + " -n -r 44100 -b 16 -e signed -c 1 '" + path +
                          "' synth 0.07 sine 300-3000 gain -3";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<uint8_t> wav = read_all(path);
  ASSERT_GT(wav.size(), 44u);
  // Find the data chunk.
  size_t at = 12;
  while (at + 8 <= wav.size() && std::string(wav.begin() + long(at), wav.begin() + long(at) + 4) != "data")
    at += 8 + (wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 | size_t(wav[at + 7]) << 24);
  ASSERT_LT(at + 8, wav.size());
  const size_t count = std::min<size_t>(3000, (wav.size() - at - 8) / 2);
  const uint32_t sa = 0x1000;
  std::copy_n(wav.begin() + long(at) + 8, 2 * count, ram.get() + sa);
  plain(0, 0, sa, 0, uint32_t(count), false);
  key_on(0);
  for (size_t k = 0; k < count; ++k) {
    const int16_t expect = int16_t(wav[at + 8 + 2 * k] | wav[at + 9 + 2 * k] << 8);
    auto [l, r] = mix();
    ASSERT_EQ(l, expect) << k;
    ASSERT_EQ(r, expect) << k;
  }
  EXPECT_FALSE(synth.channels[0].active);  // the once note ended at LEA
  EXPECT_EQ(synth.channels[0].lp, 1);
  EXPECT_EQ(get(0) & 0x4000, 0u);
  EXPECT_EQ(mix(), std::make_pair(0, 0));
}

TEST_F(SynthTest, Pcm8MatchesSoxRaw) {
  const std::string path = temp_path("pcm8.raw");
  const std::string cmd = std::string(VORDA_SOX) + " -n -r 22050 -t s8 -c 1 '" + path + "' synth 0.05 square 440 gain -6";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<uint8_t> raw = read_all(path);
  ASSERT_GT(raw.size(), 500u);
  const uint32_t sa = 0x1FFF00;  // the stream wraps around the end of audio RAM
  for (size_t k = 0; k < raw.size(); ++k) ram[(sa + k) & 0x1FFFFF] = raw[k];
  plain(0, 1, sa, 0, uint32_t(raw.size()), false);
  key_on(0);
  for (size_t k = 0; k < raw.size(); ++k) ASSERT_EQ(mix().first, int8_t(raw[k]) * 256) << k;
}

TEST_F(SynthTest, Pcm16LoopAndInterpolation) {
  for (int i = 0; i < 32; ++i) put16(2 * i, int16_t(100 * i));
  plain(0, 0, 0, 10, 20, true);
  key_on(0);
  Channel& ch = synth.channels[0];
  std::vector<uint32_t> positions;
  for (int k = 0; k < 30; ++k) {
    mix();
    positions.push_back(ch.position);
    if (ch.position == 19) {
      EXPECT_EQ(ch.s1, 1000);
    }
    EXPECT_EQ(ch.s0, 100 * int32_t(ch.position));
  }
  for (int k = 0; k < 30; ++k) EXPECT_EQ(positions[size_t(k)], k < 19 ? uint32_t(k + 1) : 10 + uint32_t(k - 19) % 10);
  EXPECT_EQ(ch.lp, 1);
  EXPECT_TRUE(ch.active);

  // Half pitch: every other output is the midpoint of two samples.
  w(1, 0x18, 15 << 11);  // OCT -1: step 512
  plain(1, 0, 0, 0, 30, true);
  key_on(1);
  synth.channels[0].active = 0;
  EXPECT_EQ(mix().first, 0);
  EXPECT_EQ(mix().first, 50);
  EXPECT_EQ(mix().first, 100);
  EXPECT_EQ(mix().first, 150);
}

TEST_F(SynthTest, LoopEnds) {
  Channel& ch = synth.channels[0];
  // LSA = LEA = 0, once: the first whole step ends the note.
  plain(0, 0, 0, 0, 0, false);
  key_on(0);
  mix();
  EXPECT_FALSE(ch.active);
  EXPECT_EQ(ch.lp, 1);
  // Loop with LEA below LSA: ends at LSA, never loops.
  plain(0, 0, 0, 6, 3, true);
  key_on(0);
  for (int k = 0; k < 5; ++k) mix();
  EXPECT_TRUE(ch.active);
  EXPECT_EQ(ch.position, 5u);
  mix();
  EXPECT_FALSE(ch.active);
  EXPECT_EQ(ch.envelope_level, kSilentLevel);
  // PCMS 3 with LEA 5: the loop end is 8.
  plain(0, 3, 0, 2, 5, true);
  EXPECT_EQ(ch.loop_end(), 8u);
  EXPECT_EQ(ch.next(7), 2u);
  plain(0, 2, 0, 2, 5, true);
  EXPECT_EQ(ch.loop_end(), 5u);
}

TEST_F(SynthTest, AdpcmDecodeTable) {
  struct Step {
    int32_t prev, q;
    uint32_t nibble;
    int32_t value, next;
  };
  const Step steps[] = {
      {0, 127, 0x3, 111, 127},       {111, 127, 0x7, 349, 304},  {349, 304, 0xF, -221, 729},
      {-221, 729, 0x0, -130, 654},   {32700, 24576, 0x7, 32767, 24576},
      {-32700, 24576, 0xF, -32768, 24576},
  };
  for (const Step& s : steps) {
    AdpcmResult r = adpcm_decode(s.prev, s.q, s.nibble);
    EXPECT_EQ(r.value, s.value) << s.prev << " " << s.nibble;
    EXPECT_EQ(r.step, s.next) << s.prev << " " << s.nibble;
  }
}

TEST_F(SynthTest, AdpcmStreams) {
  ram[0] = 0x73;  // nibbles 3, 7
  ram[1] = 0x0F;  // nibbles F, 0
  ram[2] = 0x37;  // nibble 7 ...
  Channel& ch = synth.channels[0];
  // PCMS 2 loop 1..2: the loop restarts with the state saved at LSA.
  plain(0, 2, 0, 1, 3, true);
  key_on(0);
  EXPECT_EQ(ch.s0, 111);
  EXPECT_EQ(ch.s1, 349);
  std::vector<int32_t> s0;
  for (int k = 0; k < 5; ++k) {
    mix();
    s0.push_back(ch.s0);
    if (ch.position == 2) {
      EXPECT_EQ(ch.s1, 349);
    }
  }
  EXPECT_EQ(s0, (std::vector<int32_t>{349, -221, 349, -221, 349}));

  // PCMS 3 loop 1..3 (end 4): decoding carries on from the loop end.
  key_off(0);
  plain(0, 3, 0, 1, 3, true);
  key_on(0);
  s0.clear();
  for (int k = 0; k < 4; ++k) {
    mix();
    s0.push_back(ch.s0);
  }
  EXPECT_EQ(s0, (std::vector<int32_t>{349, -221, -130, 1096}));

  // Four nibbles per output sample at OCT 2.
  w(0, 0x18, 2 << 11);
  key_off(0);
  plain(0, 3, 0, 0, 100, false);
  key_on(0);
  mix();
  EXPECT_EQ(ch.position, 4u);
  EXPECT_EQ(ch.s0, adpcm_decode(-130, 654, 0x7).value);

  // LEA 1, LSA 0: the look-ahead decodes nibble 0 from the saved start state.
  w(0, 0x18, 0);
  key_off(0);
  plain(0, 2, 0, 0, 1, true);
  key_on(0);
  EXPECT_EQ(ch.s1, ch.s0);
  EXPECT_EQ(ch.s0, 111);
}

TEST_F(SynthTest, NoiseGenerator) {
  plain(0, 0, 0, 0, 1000, false);
  w(0, 0x00, get(0) | 0x400);
  key_on(0);
  uint32_t state = 0;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return int32_t(state) >> 16;
  };
  EXPECT_EQ(synth.channels[0].s0, next());
  EXPECT_EQ(synth.channels[0].s1, next());
  // Each moved step draws two fresh values; the mix plays s0 at phase 0.
  for (int k = 0; k < 4; ++k) {
    const int32_t played = synth.channels[0].s0;
    EXPECT_EQ(mix().first, played);
    EXPECT_EQ(synth.channels[0].s0, next());
    EXPECT_EQ(synth.channels[0].s1, next());
  }
}

// --- Envelope ---

TEST_F(SynthTest, EnvelopeStages) {
  Channel& ch = synth.channels[0];
  plain(0, 0, 0, 0, 0xFFFF, true);
  w(0, 0x14, 15 << 10 | 3 << 5 | 31);  // KRS 15, DL 3, RR 31 (index 62)
  w(0, 0x10, 0 << 11 | 31 << 6 | 1);   // D2R 0, D1R 31 (index 62), AR 1 (index 2)
  key_on(0);
  const int32_t attack[] = {41942281, 41941522, 41940763};
  for (int32_t level : attack) {
    mix();
    EXPECT_EQ(ch.envelope_level, level);
  }
  w(0, 0x10, 31 << 6 | 31);  // instant attack
  mix();
  EXPECT_EQ(ch.envelope_level, 0);
  EXPECT_EQ(ch.envelope_state, envelope::kDecay1);
  // Decay 1 at 422706 per sample until the attenuation reaches DL x 32 = 96: 15 steps.
  for (int k = 0; k < 14; ++k) mix();
  EXPECT_EQ(ch.envelope_state, envelope::kDecay1);
  mix();
  EXPECT_EQ(ch.envelope_level, 15 * 422706);
  EXPECT_EQ(ch.envelope_state, envelope::kDecay2);
  mix();  // D2R 0 holds
  EXPECT_EQ(ch.envelope_level, 15 * 422706);
  // Key-off, then release at 422706 per sample: ends once the level passes 0x3FEFFFF.
  key_off(0);
  EXPECT_EQ(ch.envelope_state, envelope::kRelease);
  const int steps = (0x3FEFFFF - 15 * 422706) / 422706 + 1;
  for (int k = 0; k < steps - 1; ++k) mix();
  EXPECT_TRUE(ch.active);
  mix();
  EXPECT_FALSE(ch.active);
  EXPECT_EQ(ch.envelope_level, kSilentLevel);
}

TEST_F(SynthTest, Decay2EndReleasesButStaysActive) {
  Channel& ch = synth.channels[0];
  plain(0, 0, 0, 0, 0xFFFF, true);
  w(0, 0x14, 15 << 10 | 0);             // RR 0
  w(0, 0x10, 31 << 11 | 0 << 6 | 31);   // D2R 31, D1R 0, AR 31; DL 0 -> decay 2 at once
  key_on(0);
  mix();  // attack -> decay 1
  mix();  // decay 1 (increment 0) reaches DL 0
  EXPECT_EQ(ch.envelope_state, envelope::kDecay2);
  for (int k = 0; k < 158; ++k) mix();
  EXPECT_EQ(ch.envelope_state, envelope::kDecay2);
  mix();
  EXPECT_EQ(ch.envelope_state, envelope::kRelease);
  EXPECT_EQ(ch.envelope_level, kSilentLevel);
  EXPECT_EQ(get(0) & 0x4000, 0u);
  EXPECT_TRUE(ch.active);  // RR 0 at the silent level ends on the next release step
  mix();
  EXPECT_FALSE(ch.active);
}

TEST_F(SynthTest, LinkMovesAttackToDecayAtLsa) {
  Channel& ch = synth.channels[0];
  plain(0, 0, 0, 3, 100, true);
  w(0, 0x14, 1 << 14 | 15 << 10);  // LPSLNK, KRS 15
  w(0, 0x10, 1);                   // slow attack
  key_on(0);
  mix();
  mix();
  EXPECT_EQ(ch.envelope_state, envelope::kAttack);
  mix();
  EXPECT_EQ(ch.position, 3u);
  EXPECT_EQ(ch.envelope_state, envelope::kDecay1);
}

// --- Mix ---

TEST_F(SynthTest, TwoChannelsWithPanAndLevel) {
  for (int i = 0; i < 8; ++i) {
    put16(2 * i, 0x4000);
    put16(0x100 + 2 * i, 0x2000);
  }
  for (uint32_t ch : {0u, 1u}) {
    w(ch, 0x04, ch ? 0x100 : 0);
    w(ch, 0x08, 0);
    w(ch, 0x0C, 8);
    w(ch, 0x10, 31);  // instant attack
    w(ch, 0x14, 15 << 10);
    w(ch, 0x00, 0x200);
  }
  w(0, 0x24, 0x0F0F);  // DISDL 15, DIPAN 15: left muted
  w(0, 0x28, 0x0020);
  w(1, 0x24, 0x0D14);  // DISDL 13 (16), DIPAN 0x14: 32 more on the right
  w(1, 0x28, 0x1020);  // TL 16
  key_on(0);
  w(1, 0x00, get(128) | 0xC000);
  mix();  // first sample still at the key-on attenuation
  // ch0: right (0x4000 << 4) x 32768 >> 19 = 16384; ch1: left G[32] = 8192 -> 2048, right G[64] = 2048 -> 512.
  EXPECT_EQ(mix(), std::make_pair(2048, 16384 + 512));

  set(0x2800, 0x8000 | 15);  // MONO
  EXPECT_EQ(mix(), std::make_pair((2048 + 16896) >> 1, (2048 + 16896) >> 1));
  set(0x2800, 0x100 | 15);  // DAC18B
  EXPECT_EQ(mix(), std::make_pair(512, 16896 >> 2));
  set(0x2800, 14);  // MVOL 14: 23170 / 32768
  EXPECT_EQ(mix(), std::make_pair(int((2048 * 23170) >> 15), int((16896 * 23170) >> 15)));
  EXPECT_EQ(synth.active_channels(), 2u);
}

TEST_F(SynthTest, SoftClipAndSend) {
  for (int i = 0; i < 8; ++i) put16(2 * i, 0x7FFF);
  for (uint32_t ch : {0u, 1u}) {
    plain(ch, 0, 0, 0, 8, true);
    w(ch, 0x20, 0x00F3);  // IMXL 15, MIXS slot 3
  }
  w(1, 0x00, get(128) | 0x4000);
  key_on(0);
  EXPECT_EQ(mix(), std::make_pair(32767, 32767));  // 65534 clamped
  const uint8_t on = 1;
  synth.soft_clip = &on;
  const int soft = 32766;  // 24576 + 8191 tanh(40958 / 8191), truncated
  EXPECT_EQ(mix(), std::make_pair(soft, soft));
  EXPECT_EQ(synth.dsp.mixs[3], 2 * (0x7FFF << 4));
  EXPECT_EQ(synth.loud_samples, 2u);
  EXPECT_EQ(synth.samples_mixed, 2u);
}

// The send reaches MIXS, a two-step program puts -(MIXS << 4) on EFREG[0], and
// EFSDL/EFPAN route it to the outputs.
TEST_F(SynthTest, DspSendAndEffectOutput) {
  for (int i = 0; i < 8; ++i) put16(2 * i, 0x1000);
  plain(0, 0, 0, 0, 8, true);
  w(0, 0x24, 0x0000);   // no direct output
  w(0, 0x20, 0x00F5);   // IMXL 15, MIXS slot 5
  set(kDspCoef, 0x8000);  // Y = -4096: ACC = -INPUTS
  uint16_t words[4];
  test::encode_step(test::DspFields{.xsel = 1, .ysel = 1, .ira = 32 + 5, .zero = 1}, words);
  for (uint32_t i = 0; i < 4; ++i) set(kDspMpro + 4 * i, words[i]);
  test::encode_step(test::DspFields{.ewt = 1, .ewa = 0, .bsel = 1}, words);
  for (uint32_t i = 0; i < 4; ++i) set(kDspMpro + 16 + 4 * i, words[i]);
  synth.mark_program_changed();
  struct Case {
    uint32_t efsdl_efpan;
    int left, right;
  };
  const Case cases[] = {
      {0x0F00, -4096, -4096},  // EFSDL 15, centred
      {0x0F0F, 0, -4096},      // EFPAN 15: left muted
      {0x0F1F, -4096, 0},      // EFPAN 31: right muted
      {0x0D00, -2048, -2048},  // EFSDL 13: -6 dB
      {0x0000, 0, 0},
  };
  key_on(0);
  for (const Case& c : cases) {
    set(0x2000, c.efsdl_efpan);
    EXPECT_EQ(mix(), std::make_pair(c.left, c.right)) << std::hex << c.efsdl_efpan;
    EXPECT_EQ(synth.dsp.mixs[5], 0x10000);
    EXPECT_EQ(get(kDspEfreg), 0xF000u);
  }
  EXPECT_EQ(synth.dsp_work_writes, 0u);
  EXPECT_FALSE(synth.dsp.stopped);
}

TEST_F(SynthTest, FilterFirstSamples) {
  for (int i = 0; i < 8; ++i) put16(2 * i, 0x1000);
  plain(0, 0, 0, 0, 8, true);
  for (uint32_t r = 0x2C; r <= 0x3C; r += 4) w(0, r, 0x1000);  // FLV0-4: e 8, m 512
  w(0, 0x28, 0x0044);  // VOFF, filter on, Q 4 (Qv 0)
  EXPECT_TRUE(synth.channels[0].filter_on);
  key_on(0);
  // x = 0x10000, l = 512 << 13, u = (63 x (512 << 16)) >> 17 = 16128, y = acc >> 30.
  const int32_t y[] = {-1, -3, -6};
  const int32_t error[] = {-16777216, -37764864, -62979072};
  for (int k = 0; k < 3; ++k) {
    mix();
    EXPECT_EQ(synth.channels[0].filter_y1, y[k]) << k;
    EXPECT_EQ(synth.channels[0].filter_error, error[k]) << k;
  }
  // All levels at 8184 or more with Q 4: off.
  for (uint32_t r = 0x2C; r <= 0x3C; r += 4) w(0, r, 8184);
  EXPECT_FALSE(synth.channels[0].filter_on);
  w(0, 0x28, 0x0045);
  EXPECT_TRUE(synth.channels[0].filter_on);
  EXPECT_EQ(synth.channels[0].q_value, -256);
}

TEST_F(SynthTest, LfoSetupAndSteps) {
  struct Case {
    uint32_t r1c;
    int32_t reload;
  };
  const Case cases[] = {
      {0 << 10, 1020},  {31u << 10, 1}, {1u << 10, 7 * 128 - 4}, {4u << 10, 8 * 64 - 4},
      {0x0318, 1},  // both waveforms noise, LFOF 0
  };
  Channel& ch = synth.channels[0];
  for (const Case& c : cases) {
    w(0, 0x1C, c.r1c);
    EXPECT_EQ(ch.lfo_reload, c.reload) << std::hex << c.r1c;
    EXPECT_EQ(ch.lfo_countdown, c.reload) << std::hex << c.r1c;
  }
  // Reset with noise on both: amplitude 57 >> shift, pitch entry 57 of the row.
  w(0, 0x1C, 0x8000 | 3 << 8 | 7 << 5 | 3 << 3 | 7);
  EXPECT_EQ(ch.lfo_amplitude, 57 >> 1);
  EXPECT_EQ(ch.lfo_pitch, kPitchLfo[7][57]);
  EXPECT_EQ(kPitchLfo[7][0], 896);
  EXPECT_EQ(kPitchLfo[7][128], 1024);
  EXPECT_EQ(kPitchLfo[7][255], 1168);
  EXPECT_EQ(kPitchLfo[0][17], 1024);

  // A saw amplitude LFO at LFOF 31 steps every sample: phase p attenuates by p >> 1.
  for (int i = 0; i < 8; ++i) put16(2 * i, 0x7FFF);
  plain(0, 0, 0, 0, 8, true);
  w(0, 0x28, 0x0020);               // VOFF clear: the LFO counts
  w(0, 0x10, 31);                   // instant attack
  w(0, 0x14, 15 << 10);
  w(0, 0x1C, 0x8000 | 31 << 10 | 7);  // reset, saw, ALFOS 7
  key_on(0);
  mix();  // key-on attenuation; the LFO moves to phase 1
  for (int p = 1; p < 40; ++p) {
    const int a = p >> 1;
    EXPECT_EQ(mix().first, int((int64_t(0x7FFF << 4) * kAttenuationGain[size_t(a)]) >> 19)) << p;
  }
  EXPECT_EQ(ch.lfo_phase, 40);
}

TEST_F(SynthTest, ResetSilencesEverything) {
  plain(0, 0, 0, 0, 8, true);
  key_on(0);
  synth.reset();
  EXPECT_EQ(synth.active_channels(), 0u);
  EXPECT_EQ(synth.key_ons, 0u);
  EXPECT_EQ(synth.channels[0].envelope_level, kSilentLevel);
  EXPECT_EQ(synth.channels[0].adpcm_step, 127);
}

}  // namespace
}  // namespace vorda::aica

namespace vorda::aica {
namespace {

// Every generator routine (three formats and noise, once and loop, with and
// without the loop-start link, both ADPCM kinds), filters, LFOs of every
// waveform, envelopes through release, key-ons and key-offs between samples and
// the DSP running a full program: the output digest is the one the synthesis
// gave when the mix was one call chain per voice per sample. A change of any
// output sample changes it. Each sample mixed by itself and in runs of several
// lengths: the DSP's ring lies under voices here, so runs must not reorder the
// DSP's stores and the voices' reads.
class SynthRecordedTest : public SynthTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    SynthTest::SetUp();
    run = GetParam();
  }
  // The workload's digest sample by sample, after which `check` runs, and in
  // runs of the test's length must agree.
  template <typename Workload, typename Check>
  void expect_runs_match(const Workload& workload, const Check& check) {
    const uint32_t length = run;
    run = 0;
    const uint64_t expected = workload();
    check();
    SetUp();
    run = length;
    EXPECT_EQ(workload(), expected) << "runs of " << length;
  }
};

INSTANTIATE_TEST_SUITE_P(RunLengths, SynthRecordedTest, ::testing::Values(0u, 1u, 5u, 64u, 333u));

TEST_P(SynthRecordedTest, BusyMixKeepsItsRecordedOutput) {
  uint32_t seed = 11;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (uint32_t i = 0; i < kRamSize; ++i) ram[i] = uint8_t(next() >> 24);
  for (uint32_t ch = 0; ch < 64; ++ch) {
    const uint32_t pcms = ch & 3, loop = (ch >> 2) & 1, link = (ch >> 3) & 1, noise = (ch % 13) == 5;
    w(ch, 0x04, 0x3000 * (ch & 7) + ch);
    w(ch, 0x08, 40 + ch);
    w(ch, 0x0C, 900 + 37 * ch);
    w(ch, 0x10, (ch & 1) ? 31 : (12 + ch % 16) | (4 + ch % 8) << 6 | (2 + ch % 5) << 11);
    w(ch, 0x14, link << 14 | (ch % 15) << 10 | (3 + ch % 28) << 5 | (6 + ch % 20));
    w(ch, 0x18, (ch % 3) << 11 | ((ch * 37) % 1024) | (ch % 5 == 4 ? 0xF000 : 0));
    w(ch, 0x1C, (ch % 4) ? (ch % 32) << 10 | (ch % 8) << 5 | ((ch >> 1) % 4) << 8 | (ch % 8) | ((ch / 3) % 4) << 3 : 0);
    w(ch, 0x20, 0x80 + (ch % 16) * 0x10 + (ch & 15));
    w(ch, 0x24, (8 + ch % 8) << 8 | (ch & 31));
    w(ch, 0x28, (ch % 7) << 8 | ((ch & 1) ? 0x0008 : 0x0020) | (ch % 11 == 3 ? 0x40 : 0));
    for (uint32_t r = 0x2C; r <= 0x44; r += 4) w(ch, r, (0x0400 + 0x2A0 * ((ch + r) % 9)) & 0x1FFF);
    w(ch, 0x00, 0x4000 | noise << 10 | loop << 9 | pcms << 7 | (ch & 3));
  }
  key_on(0);
  std::vector<uint8_t> dsp_regs(0x8000);
  test::write_reverb_program(dsp_regs);
  std::memcpy(regs.get() + 0x3000, dsp_regs.data() + 0x3000, 0x0C00);
  for (uint32_t n = 0; n < 18; ++n) set(0x2000 + 4 * n, (8 + n % 8) << 8 | (n & 1) << 4 | n % 16);
  synth.mark_program_changed();
  uint64_t digest = 0xCBF29CE484222325ull;
  uint32_t loud = 0;
  take = [&](int16_t l, int16_t r) {
    loud += (l != 0 || r != 0);
    digest = (digest ^ uint16_t(l)) * 0x100000001B3ull;
    digest = (digest ^ uint16_t(r)) * 0x100000001B3ull;
  };
  for (uint32_t k = 0; k < 40000; ++k) {
    if (k % 397 == 0) {
      const uint32_t ch = next() % 64;
      (next() & 1) ? key_on(ch) : key_off(ch);
    }
    // Each value drawn before its register, so the order is the same whatever the compiler.
    if (k % 4093 == 2000) {
      const uint32_t value = next() & 0x7FFF;
      w(next() % 64, 0x18, value);
    }
    sample();
  }
  flush();
  EXPECT_GT(loud, 30000u);
  EXPECT_EQ(digest, 0x46f9618a6169f214ull) << std::hex << digest;
}

// Register writes of every kind between samples (addresses, loop points,
// envelope, pitch, LFO, levels, filter, byte writes, DSP coefficients and
// addresses) over busy voices and the DSP: the digest of the output, the
// voices' own state and the ring buffer in audio RAM is the one recorded from
// the mix as one call chain per voice per sample.
uint64_t SynthTest::register_writes_workload(uint32_t ring_base) {
  uint32_t seed = 5;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (uint32_t i = 0; i < kRamSize; ++i) ram[i] = uint8_t(next() >> 24);
  for (uint32_t ch = 0; ch < 64; ++ch) {
    w(ch, 0x04, 0x2000 * (ch & 15) + 3 * ch);
    w(ch, 0x08, 10 + ch);
    w(ch, 0x0C, 300 + 53 * ch);
    w(ch, 0x10, (14 + ch % 14) | (6 + ch % 9) << 6 | (3 + ch % 7) << 11);
    w(ch, 0x14, ((ch >> 4) & 1) << 14 | (ch % 16) << 10 | (ch % 32) << 5 | (8 + ch % 16));
    w(ch, 0x18, ((ch % 5) << 11) | ((ch * 71) % 1024));
    w(ch, 0x1C, (ch % 32) << 10 | (ch % 4) << 8 | (ch % 8) << 5 | ((ch / 4) % 4) << 3 | (ch % 8));
    w(ch, 0x20, (ch % 16) << 4 | (ch & 15));
    w(ch, 0x24, (9 + ch % 7) << 8 | (ch & 31));
    w(ch, 0x28, (ch % 5) << 8 | (ch % 32) | ((ch % 3) == 0 ? 0x20 : 0));
    for (uint32_t r = 0x2C; r <= 0x44; r += 4) w(ch, r, (0x0200 + 0x3B1 * ((ch + r) % 7)) & 0x1FFF);
    w(ch, 0x00, ((ch % 9) == 4) << 10 | ((ch >> 1) & 1) << 9 | (ch & 3) << 7 | (ch & 7));
  }
  for (uint32_t ch = 0; ch < 64; ch += 2) key_on(ch);
  std::vector<uint8_t> dsp_regs(0x8000);
  test::write_reverb_program(dsp_regs);
  std::memcpy(regs.get() + 0x3000, dsp_regs.data() + 0x3000, 0x0C00);
  set(0x2804, 0x2000 | ring_base / 2048);
  synth.update_ring_buffer();
  for (uint32_t n = 0; n < 18; ++n) set(0x2000 + 4 * n, (10 + n % 6) << 8 | (n & 1) << 4 | (n * 3) % 16);
  synth.mark_program_changed();
  static constexpr uint32_t kWordRegs[] = {0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24,
                                           0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44};
  uint64_t digest = 0xCBF29CE484222325ull;
  auto fold = [&digest](uint32_t v) { digest = (digest ^ v) * 0x100000001B3ull; };
  uint32_t loud = 0;
  take = [&](int16_t l, int16_t r) {
    loud += (l != 0 || r != 0);
    fold(uint16_t(l));
    fold(uint16_t(r));
  };
  for (uint32_t k = 0; k < 30000; ++k) {
    if (k % 61 == 7) {
      const uint32_t ch = next() % 64;
      const uint32_t reg = kWordRegs[next() % std::size(kWordRegs)];
      const uint32_t mask = (reg == 0x08 || reg == 0x0C) ? 0x0FFF : 0xFFFF;  // loops of up to 4K samples
      w(ch, reg, next() & mask);
    }
    if (k % 97 == 13) {
      const uint32_t ch = next() % 64;
      const uint32_t value = next() & 0xFF;  // drawn before its register, as above
      wb(ch, 0x18 + (next() & 1), value);
    }
    if (k % 211 == 50) {
      const uint32_t ch = next() % 64;
      (next() & 1) ? key_on(ch) : key_off(ch);
    }
    if (k % 1009 == 500) {
      const uint32_t value = next() & 0xFFFF;
      set(0x3000 + 4 * (next() % 128), value);
    }
    if (k % 2003 == 900) {
      const uint32_t value = next() & 0xFFFF;
      set(0x3200 + 4 * (next() % 64), value);
    }
    sample();
    if (k % 500 == 499) {
      flush();
      for (uint32_t ch = 0; ch < 64; ++ch) {
        const Channel& c = synth.channels[ch];
        fold(c.position);
        fold(uint32_t(c.envelope_level));
        fold(uint32_t(c.filter_y1));
        fold(c.active);
      }
    }
  }
  flush();
  for (uint32_t a = ring_base; a < ring_base + 0x8000; a += 2) fold(uint32_t(ram[a] | ram[a + 1] << 8));
  for (uint32_t n = 0; n < 16; ++n) fold(get(0x4580 + 4 * n));
  EXPECT_GT(loud, 25000u);
  EXPECT_GT(synth.active_channels(), 3u);
  return digest;
}

// The ring lies under voices here.
TEST_P(SynthRecordedTest, RegisterWritesMidRunKeepTheRecordedOutput) {
  const uint64_t digest = register_writes_workload(0x20000);
  EXPECT_EQ(digest, 0xdeb2b58fbea04eefull) << std::hex << digest;
}

// With the ring clear of every voice the runs render each voice over many
// samples: the same output, voice state and ring as sample by sample.
TEST_P(SynthRecordedTest, RunsMatchSampleBySample) {
  const uint32_t length = run;
  run = 0;
  const uint64_t expected = register_writes_workload(0x180000);
  SetUp();
  run = length;
  EXPECT_EQ(register_writes_workload(0x180000), expected) << "runs of " << length;
}

}  // namespace
}  // namespace vorda::aica

namespace vorda::aica {
namespace {

// Envelopes in every state within runs: notes that hold in decay 1 (no decay
// rate, below or at their decay level), that decay into decay 2 and end there,
// that release and end, and attacks of every speed, with key-offs and key-ons
// between runs; the output and each voice's envelope and LFO are those of
// sample by sample.
TEST_P(SynthRecordedTest, EnvelopeStatesWithinRunsMatchSampleBySample) {
  uint32_t states = 0;  // the envelope states seen at the checkpoints
  uint32_t clipped = 0;
  auto workload = [this, &states, &clipped] {
    uint32_t seed = 3;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 16;
    };
    for (uint32_t i = 0; i < kRamSize; ++i) ram[i] = uint8_t(next());
    for (uint32_t ch = 0; ch < 32; ++ch) {
      plain(ch, ch % 3, 0x8000 * (ch % 8), 20, 500 + 37 * ch, true);
      // Envelope on, the filter on a quarter, TL low enough that the sum never clips.
      w(ch, 0x28, (64 + 2 * ch) << 8 | (ch % 4 == 1 ? 0x08 : 0x20));
      for (uint32_t k = 0; k < 5; ++k) w(ch, 0x2C + 4 * k, 0x0C00 + 0x180 * k);
      const uint32_t ar = ch % 4 == 0 ? 0 : 8 + ch % 24;       // AR 0: an attack that never ends
      const uint32_t d1r = ch % 2 ? 0 : ch % 7;                // no decay 1 on half
      const uint32_t d2r = ch % 5 == 0 ? 0 : 6 + ch % 20;
      w(ch, 0x10, ar | d1r << 6 | d2r << 11);
      const uint32_t krs = ch % 2 ? 15 : ch % 16;  // no key scaling where decay 1 has no rate
      w(ch, 0x14, krs << 10 | ((ch * 3) % 11 * 3) << 5 | (4 + ch % 28));  // DL 0-30, RR
      w(ch, 0x1C, (ch % 3) ? 0 : (ch % 32) << 10 | 2 << 8 | 3 << 5 | 1 << 3 | (ch % 8));
      key_on(ch);
    }
    uint64_t digest = 0xCBF29CE484222325ull;
    auto fold = [&digest](uint32_t v) { digest = (digest ^ v) * 0x100000001B3ull; };
    take_into(digest, clipped);
    for (uint32_t k = 0; k < 40000; ++k) {
      if (k % 397 == 11) key_off(next() % 32);
      if (k % 613 == 29) key_on(next() % 32);
      sample();
      if (k % 1000 == 999) {
        flush();
        for (uint32_t ch = 0; ch < 32; ++ch) {
          fold(uint32_t(synth.channels[ch].envelope_level));
          fold(uint32_t(synth.channels[ch].envelope_state));
          fold(synth.channels[ch].active);
          states |= 1u << synth.channels[ch].envelope_state;
          fold(synth.channels[ch].lfo_phase);
          fold(uint32_t(synth.channels[ch].lfo_countdown));
        }
      }
    }
    flush();
    return digest;
  };
  expect_runs_match(workload, [&] {
    EXPECT_EQ(states, 0xFu) << "every state at some checkpoint";
    EXPECT_LT(clipped, 100u) << "differences lost in clipping";
  });
}

}  // namespace
}  // namespace vorda::aica

namespace vorda::aica {
namespace {

// The DSP's table addressing reaches 64K words from the ring's base whatever
// the ring's size: a voice playing from beyond an 8K-word ring, whose first
// sample a table write replaces with the voice's own send each sample, sounds
// in runs as sample by sample.
TEST_P(SynthRecordedTest, TableWritesBeyondTheRingReachVoicesInRuns) {
  constexpr uint32_t kRingBase = 0x40000;
  auto workload = [this] {
    for (uint32_t i = 0; i < 200; ++i) put16(kRingBase + 0x10000 + 2 * i, int16_t(i * 300 - 30000));
    plain(0, 0, kRingBase + 0x10000, 0, 100, true);
    w(0, 0x20, 0xF0);  // the send at full level into MIXS 0
    std::vector<uint8_t> dsp(0x8000);
    test::set_reg(dsp, kDspCoef, 0x8000);  // -1
    test::set_reg(dsp, kDspMadrs, 0x8000);  // 64 KB past the ring's base
    test::set_step(dsp, 0, {.xsel = 1, .ysel = 1, .ira = 32, .zero = 1});  // ACC = -MIXS 0
    test::set_step(dsp, 1, {.table = 1, .mwt = 1, .masa = 0});
    std::memcpy(regs.get() + 0x3000, dsp.data() + 0x3000, 0x0C00);
    set(0x2804, kRingBase / 2048);  // 8K words
    synth.update_ring_buffer();
    synth.mark_program_changed();
    key_on(0);
    uint64_t digest = 0xCBF29CE484222325ull;
    take = [&digest](int16_t l, int16_t r) {
      digest = ((digest ^ uint16_t(l)) * 0x100000001B3ull ^ uint16_t(r)) * 0x100000001B3ull;
    };
    for (uint32_t k = 0; k < 3000; ++k) sample();
    flush();
    return digest;
  };
  const uint32_t length = run;
  run = 0;
  const uint64_t expected = workload();
  EXPECT_NE(ram[kRingBase + 0x10000] | ram[kRingBase + 0x10001] << 8, uint32_t(uint16_t(-30000)))
      << "the table write reached the voice";
  SetUp();
  run = length;
  EXPECT_EQ(workload(), expected) << "runs of " << length;
}

}  // namespace
}  // namespace vorda::aica

namespace vorda::aica {
namespace {

// Notes held in decay 1, which runs render in stretches between LFO steps:
// every source and loop mode, pitches from eight octaves down to seven up
// (many samples a step, loop ends crossed within a run), loops shorter than a
// run, LSA past LEA, sources that wrap past the end of audio RAM, filters off,
// held (no rate, or at a target they stay at) and moving, LFOs of every
// waveform and speed, VOFF, the DSP taking the sends; between runs the voices'
// sample data changes under them, pitches change and keys go on and off. The
// output and each voice's state are those of sample by sample.
TEST_P(SynthRecordedTest, HeldNotesWithinRunsMatchSampleBySample) {
  uint32_t clipped = 0;
  auto workload = [this, &clipped] {
    uint32_t seed = 9;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    for (uint32_t i = 0; i < kRamSize; ++i) ram[i] = uint8_t(next());
    std::vector<uint32_t> sa(64);
    for (uint32_t ch = 0; ch < 64; ++ch) {
      const uint32_t source = ch % 5;  // PCM16, PCM8, ADPCM, long ADPCM, noise
      const uint32_t loop = (ch / 5) & 1, link = (ch / 10) & 1;
      sa[ch] = ch % 4 == 3 ? 0x1FFF00 - 0x40 * ch : 0x8000 * (ch % 32) + 2 * ch;
      uint32_t lsa = 30 + ch, lea = lsa + 8 + ch % 5;     // shorter than a run
      if (ch % 3 == 1) lea = 3000 + 97 * ch;              // longer than many runs
      if (ch % 7 == 6) lsa = 600, lea = 400;              // LSA past LEA
      w(ch, 0x04, sa[ch] & 0xFFFF);
      w(ch, 0x08, lsa);
      w(ch, 0x0C, lea);
      w(ch, 0x10, 31 | (ch % 4) << 11);                   // at once to decay 1, no decay 1 rate
      w(ch, 0x14, link << 14 | 15 << 10 | 31 << 5 | 10);  // no key scaling, DL 31
      w(ch, 0x18, ((ch * 5) % 16) << 11 | (ch * 151) % 1024);
      const uint32_t lfo = (ch * 7) % 32 << 10 | (ch % 4) << 8 | (ch % 8) << 5 | ((ch / 2) % 4) << 3 | (ch % 8);
      w(ch, 0x1C, ch % 6 == 0 ? 0 : ch % 6 == 5 ? (lfo & ~0xE7u) : lfo);  // none, all, depths 0
      w(ch, 0x20, (0x40 + (ch % 12) * 0x10) | (ch & 15));
      w(ch, 0x24, (8 + ch % 8) << 8 | (ch & 31));
      const uint32_t filter = ch % 3 == 0 ? 0x20 : ch % 32;  // LPOFF, or Q
      w(ch, 0x28, (0x78 + ch % 5 * 8) << 8 | (ch % 11 == 7 ? 0x40 : 0) | filter);
      for (uint32_t r = 0x2C; r <= 0x3C; r += 4)
        w(ch, r, ch % 9 < 3 ? 0x0900 : (0x0300 + 0x2F1 * ((ch + r) % 7)) & 0x1FFF);
      w(ch, 0x40, ch % 3 == 2 ? (18 + ch % 12) << 8 | (10 + ch % 9) : 0);  // a moving filter on a third
      w(ch, 0x44, ch % 3 == 2 ? 14 << 8 | 12 : 0);
      w(ch, 0x00, (source == 4) << 10 | loop << 9 | (source == 4 ? 0 : source) << 7 | (sa[ch] >> 16));
      key_on(ch);
    }
    std::vector<uint8_t> dsp_regs(0x8000);
    test::write_reverb_program(dsp_regs);
    std::memcpy(regs.get() + 0x3000, dsp_regs.data() + 0x3000, 0x0C00);
    set(0x2804, 0x2000 | 0x180000 / 2048);
    synth.update_ring_buffer();
    for (uint32_t n = 0; n < 16; ++n) set(0x2000 + 4 * n, (9 + n % 6) << 8 | (n & 1) << 4 | (n * 5) % 16);
    set(0x2800, 9);  // MVOL 9: -18 dB
    synth.mark_program_changed();
    uint64_t digest = 0xCBF29CE484222325ull;
    auto fold = [&digest](uint32_t v) { digest = (digest ^ v) * 0x100000001B3ull; };
    take_into(digest, clipped);
    for (uint32_t k = 0; k < 24000; ++k) {
      if (k % 301 == 150) {  // new sample data where a voice plays
        flush();
        const uint32_t ch = next() % 64;
        const Channel& c = synth.channels[ch];
        const uint32_t at = c.sa + (ch % 5 == 0 ? 2 * c.position : ch % 5 == 1 ? c.position : c.position / 2);
        for (uint32_t b = 0; b < 4; ++b) ram[(at + b) & 0x1FFFFF] = uint8_t(next());
      }
      if (k % 1499 == 700) w(next() % 64, 0x18, next() & 0x7FFF);
      if (k % 997 == 500) {
        const uint32_t ch = next() % 64;
        (next() & 1) ? key_on(ch) : key_off(ch);
      }
      sample();
      if (k % 1000 == 999) {
        flush();
        for (uint32_t ch = 0; ch < 64; ++ch) {
          const Channel& c = synth.channels[ch];
          for (uint32_t v : {c.position, c.phase, uint32_t(c.s0), uint32_t(c.s1), uint32_t(c.adpcm_step),
                             uint32_t(c.filter_y1), uint32_t(c.filter_level), uint32_t(c.filter_state),
                             uint32_t(c.lfo_phase), uint32_t(c.lfo_countdown), uint32_t(c.active)})
            fold(v);
        }
      }
    }
    flush();
    return digest;
  };
  expect_runs_match(workload, [&] {
    EXPECT_LT(clipped, 200u) << "differences lost in clipping";
    EXPECT_GT(synth.active_channels(), 20u);
  });
}

}  // namespace
}  // namespace vorda::aica
