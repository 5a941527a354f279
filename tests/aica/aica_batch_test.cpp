// The sound chip mixing in blocks: ticks hold their samples until an access
// by the SH-4, the ARM7 or the DSP could see or change what they mix. Two
// consoles run the same program, one mixing each tick's own sample and one
// in blocks; their samples, the ARM7's pc at each, what the processors read,
// the audio RAM and the register file must agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aica/aica.hpp"
#include "holly/intc.hpp"
#include "mem/dc_memory.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"
#include "tests/aica/arm_asm.hpp"
#include "tests/aica/dsp_asm.hpp"

namespace vorda::aica {
namespace {

constexpr uint32_t kSh4Window = 0xA0700000;
constexpr uint32_t kSh4SoundRam = 0xA0800000;
constexpr uint32_t kVoiceData = 0x10000;  // the voices play from 0x10000-0x2FFFF
constexpr uint32_t kRing = 0x60000;       // the DSP's ring when it runs

struct Console {
  explicit Console(uint32_t batch) {
    memory.map(kAicaBase, kAicaEnd, aica.get());
    aica->sink = [this](int16_t l, int16_t r) {
      out.push_back(l);
      out.push_back(r);
      pcs.push_back(aica->drain_pc);
    };
    aica->set_batch(batch);
  }
  void reg(uint32_t offset, uint32_t value) { memory.write32(kSh4Window + offset, value); }
  uint32_t reg(uint32_t offset) { return memory.read32(kSh4Window + offset); }
  void advance(uint64_t cycles) { scheduler.advance_to(scheduler.now + cycles); }

  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{sh4_intc};
  mem::DcMemory memory;
  std::unique_ptr<Aica> aica = std::make_unique<Aica>(scheduler, holly, memory);
  std::vector<int16_t> out;
  std::vector<uint32_t> pcs;
  std::vector<uint32_t> seen;  // what the SH-4 read, in order
};

// Between delay loops of a tick or so each, the ARM7 stores four words into
// the sound data of every voice (sweeping their loops), sums the whole ring
// into its own log, and reads a channel register into the log; the log and
// the loops' counter lie outside every voice and the ring.
const char* const kArmProgram = R"(
  mov r4, #0x80
  ldr r5, =0x00800010
  ldr r7, =0x40000
  ldr r1, =0x3F000
  ldr r9, =0x60010
  mov r3, #0
outer:
  bl delay
  bl delay
  bl delay
  mov r0, #0x10000
3:
  add r6, r0, r4
  stmia r6, {r1, r2, r3, r8}
  add r3, r3, #0x1200
  add r0, r0, #0x4000
  cmp r0, #0x30000
  bne 3b
  add r4, r4, #16
  cmp r4, #0x700
  movhs r4, #0x80
  bl delay
  mov r10, #0
  mov r11, r9
  mov r12, #0x2000
2:
  ldr r8, [r11], #4
  add r10, r10, r8
  subs r12, r12, #1
  bne 2b
  str r10, [r7, #8]!
  bl delay
  ldr r6, [r5]
  strb r6, [r7, #4]
  b outer
delay:
  mov r2, #24
1:
  str r2, [r1]
  subs r2, r2, #1
  bne 1b
  mov pc, lr
  .ltorg
)";

// all: the SH-4, the DSP and the ARM7; dsp_over_voices: the SH-4 and the DSP,
// its ring lying over the sound data of voices 2 and 3.
enum class Program { sh4, sh4_and_dsp, dsp_over_voices, all };

uint32_t ring_of(Program program) { return program == Program::dsp_over_voices ? kVoiceData + 0x8000 : kRing; }

// Eight voices of every format over the sound data, then accesses of every
// kind between runs of ticks of varied length, made alike on both consoles.
// Stores into the sound data land just behind where a voice plays (as
// `single`, which mixes as it goes, has it): held samples still read them.
void run_workload(Console& single, Console& blocks, Program program) {
  uint32_t seed = 11;
  auto next = [&seed] {  // the LCG's strong high half in the low bits
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16 | seed << 16;
  };
  auto both = [&](const auto& action) {
    action(single);
    action(blocks);
  };
  std::vector<uint32_t> words(0x8000);
  for (uint32_t& w : words) w = next();
  both([&](Console& c) {
    for (uint32_t a = 0; a < 0x20000; a += 4) c.memory.write32(kSh4SoundRam + kVoiceData + a, words[a / 4]);
    c.reg(0x2800, 15);
    for (uint32_t ch = 0; ch < 8; ++ch) {
      const uint32_t base = 0x80 * ch;
      const uint32_t sa = kVoiceData + 0x4000 * ch;
      const uint32_t pcms = ch % 4;
      c.reg(base + 0x04, sa & 0xFFFF);
      c.reg(base + 0x08, 40 + 7 * ch);
      c.reg(base + 0x0C, 900 + 131 * ch);
      c.reg(base + 0x10, (20 + ch) | (8 + ch) << 6 | (2 + ch) << 11);
      c.reg(base + 0x14, (ch % 16) << 10 | (4 * ch) << 5 | (10 + ch));
      c.reg(base + 0x18, (ch % 3) << 11 | (97 * ch) % 1024);
      c.reg(base + 0x1C, (12 + ch) << 10 | (ch % 4) << 8 | (ch % 8) << 5 | (ch % 4) << 3 | (ch % 8));
      c.reg(base + 0x20, (10 + ch % 6) << 4 | (ch & 15));
      c.reg(base + 0x24, (11 + ch % 5) << 8 | (3 * ch & 31));
      c.reg(base + 0x28, (ch % 4) << 8 | (ch % 32) | (ch == 5 ? 0x20 : 0));
      for (uint32_t r = 0x2C; r <= 0x44; r += 4) c.reg(base + r, (0x0300 + 0x2A7 * ((ch + r) % 9)) & 0x1FFF);
      c.reg(base + 0x00, 0xC000 | (ch != 7) << 9 | pcms << 7 | (sa >> 16));
    }
    if (program != Program::sh4) {
      std::vector<uint8_t> dsp(0x8000);
      test::write_reverb_program(dsp);
      for (uint32_t off = 0x3000; off < 0x3C00; off += 4) c.reg(off, uint32_t(dsp[off] | dsp[off + 1] << 8));
      c.reg(0x2804, 0x2000 | ring_of(program) / 2048);  // 16K words
      for (uint32_t n = 0; n < 16; ++n) c.reg(0x2000 + 4 * n, (12 + n % 4) << 8 | (n & 1) << 4 | n % 16);
    }
    if (program == Program::all) {
      const std::vector<uint32_t> code = test::assemble(kArmProgram);
      for (size_t i = 0; i < code.size(); ++i) c.memory.write32(kSh4SoundRam + 4 * uint32_t(i), code[i]);
      c.reg(aica_reg::kArmrst, 0);
    }
  });

  for (uint32_t step = 0; step < 600; ++step) {
    const uint64_t ticks = kSamplePeriod * (next() % 150) + next() % kSamplePeriod;
    both([&](Console& c) { c.advance(ticks); });
    uint32_t ch = next() % 8;
    for (uint32_t k = 0; k < 8 && !single.aica->synth.channels[ch].active; ++k) ch = (ch + 1) % 8;
    // A little behind the voice's position, as the single console has it.
    const Channel& voice = single.aica->synth.channels[ch];
    const uint32_t back = voice.position - std::min(voice.position, 1 + next() % 8);
    const uint32_t played = ch % 4 == 0 ? 2 * back : ch % 4 == 1 ? back : back / 2;
    const uint32_t at = kSh4SoundRam + ((voice.sa + played) & 0x1FFFFF);
    const uint32_t v = next(), v2 = next();
    const uint32_t kind = next() % 12;
    for (uint32_t i = 0; i < 0x100; ++i) words[i] = next();
    const uint32_t pick = next();
    both([&](Console& c) {
      switch (kind) {
        case 0: c.memory.write32(at & ~3u, v); break;
        case 1: c.memory.write16(at & ~1u, uint16_t(v)); break;
        case 2: c.memory.write8(at, uint8_t(v)); break;
        case 3: c.memory.write64(at & ~7u, uint64_t(v2) << 32 | v); break;
        case 4: {  // a store queue burst
          const uint32_t target = 0xE0000000 | ((at - 0xA0000000) & 0x03FFFFE0);
          for (uint32_t i = 0; i < 8; ++i) c.memory.write_sq(target + 4 * i, words[i]);
          c.memory.flush_sq(target);
          break;
        }
        case 5: c.memory.write32(kSh4SoundRam + 0x1C0000 + (v % 0x1000) * 4, v2); break;  // no voice's
        case 6: c.reg(0x80 * ch + 0x18, (v % 3) << 11 | (v2 % 1024)); break;
        case 7:  // CA and EG of a channel through the monitor
          c.reg(aica_reg::kMslc, ch << 8);
          c.seen.push_back(c.reg(aica_reg::kMonitorCa));
          c.seen.push_back(c.reg(aica_reg::kMonitorEg));
          break;
        case 8: c.seen.push_back(c.reg(0x80 * ch)); break;  // KYONB, cleared when the note ends
        case 9: c.reg(0x80 * ch, (c.reg(0x80 * ch) & 0x3FFF) | ((v & 1) ? 0xC000 : 0x8000)); break;
        case 10: {  // the ring the DSP writes, and a block of it that the DSP reads
          uint32_t sum = 0;
          const uint32_t ring = kSh4SoundRam + ring_of(program);
          for (uint32_t a = 0; a < 0x8000; a += 2) sum = sum * 31 + c.memory.read16(ring + a);
          c.seen.push_back(sum);
          const uint32_t block = ring + 4 * (pick % 0x1F00);
          for (uint32_t a = 0; a < 0x400; a += 4) c.memory.write32(block + a, words[a / 4]);
          break;
        }
        default: c.seen.push_back(c.reg(aica_reg::kScipd)); break;
      }
    });
  }
  both([](Console& c) { c.aica->flush(); });
}

class AicaBatch : public ::testing::TestWithParam<Program> {};

TEST_P(AicaBatch, BlocksGiveTheSamplesOfTickByTick) {
  Console single(1), blocks(kMaxRun);
  run_workload(single, blocks, GetParam());
  ASSERT_EQ(single.out.size(), 2 * single.aica->samples);
  ASSERT_GT(single.aica->synth.loud_samples, single.aica->samples / 2);
  ASSERT_EQ(blocks.out.size(), single.out.size());
  for (size_t i = 0; i < single.out.size(); ++i) ASSERT_EQ(blocks.out[i], single.out[i]) << "sample " << i / 2;
  EXPECT_EQ(blocks.pcs, single.pcs);
  EXPECT_EQ(blocks.seen, single.seen);
  EXPECT_EQ(std::memcmp(blocks.memory.audio_ram.get(), single.memory.audio_ram.get(), mem::kAudioRamSize), 0);
  EXPECT_EQ(std::memcmp(blocks.aica->regs, single.aica->regs, kRegisterFileSize), 0);
  EXPECT_EQ(blocks.aica->synth.key_ons, single.aica->synth.key_ons);
  EXPECT_EQ(blocks.aica->synth.samples_mixed, single.aica->synth.samples_mixed);
  if (GetParam() == Program::all) {
    EXPECT_GT(single.aica->arm.instruction_count, 100000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, AicaBatch,
                         ::testing::Values(Program::sh4, Program::sh4_and_dsp, Program::dsp_over_voices,
                                           Program::all),
                         [](const auto& info) {
                           return std::string(info.param == Program::sh4               ? "Sh4"
                                              : info.param == Program::sh4_and_dsp     ? "Sh4AndDsp"
                                              : info.param == Program::dsp_over_voices ? "Sh4AndDspOverVoices"
                                                                                       : "Sh4Arm7AndDsp");
                         });

// Ticks with nothing looking hold their samples; an access that sees the mix
// hands them over first, and one that cannot leaves them held.
TEST(AicaBatchHolding, SamplesWaitForAnObserver) {
  Console c(kMaxRun);
  c.reg(0x2800, 15);
  c.reg(0x04, 0x0000);
  c.reg(0x0C, 2000);
  c.reg(0x24, 0x0F00);
  c.reg(0x28, 0x0060);
  for (uint32_t a = 0; a < 4000; a += 4) c.memory.write32(kSh4SoundRam + 0x20000 + a, 0x40004000);
  c.reg(0x00, 0xC002);  // PCM16 from 0x20000
  c.advance(10 * kSamplePeriod);
  ASSERT_EQ(c.aica->samples, 10u);
  EXPECT_TRUE(c.out.empty());
  c.reg(aica_reg::kScieb, 0);                             // interrupts: not the mix
  c.memory.write32(kSh4SoundRam + 0x100000, 1);           // no voice's sound data
  EXPECT_EQ(c.memory.read32(kSh4SoundRam + 0x20000), 0x40004000u);  // nor do loads while the DSP is stopped
  EXPECT_TRUE(c.out.empty());
  c.memory.write16(kSh4SoundRam + 0x20000 + 2 * 500, 0);  // the voice's own data
  ASSERT_EQ(c.out.size(), 20u);
  EXPECT_EQ(c.out[19], 0x4000);
  c.advance(3 * kSamplePeriod);
  EXPECT_EQ(c.out.size(), 20u);
  (void)c.reg(0x00);  // a channel register
  EXPECT_EQ(c.out.size(), 26u);
  c.advance(2 * kMaxRun * kSamplePeriod);  // a full block goes on its own
  EXPECT_EQ(c.out.size(), 26u + 2 * 2 * kMaxRun);
  c.advance(5 * kSamplePeriod);
  c.aica->flush();
  EXPECT_EQ(c.out.size(), 2u * c.aica->samples);
}

// The pages a block's guard covers: those of every byte of the range, the
// range wrapping at 2 MB, at page edges and past its own first page.
TEST(AicaBatchGuard, CoversThePagesOfEveryByte) {
  constexpr uint32_t kPage = 1u << mem::RamGuard::kPageShift;
  const struct {
    uint32_t start, length;
  } cases[] = {
      {0, 1},         {kPage - 1, 1},   {kPage - 1, 2},      {5 * kPage, kPage},      {5 * kPage + 1, kPage},
      {0x1FFFFF, 1},  {0x1FFFFF, 2},    {0x1F8000, 0x10000}, {0x3FFFFF, 3},           {7, 0},
      {0, 0x200000},  {3 * kPage + 9, 0x200000 - 8}, {0x1FFF00, 0x200000 - 0x200},  {kPage, 63 * kPage},
  };
  for (const auto& c : cases) {
    uint64_t want = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(c.length, 0x200000); ++i)
      want |= uint64_t(1) << (((c.start + i) & 0x1FFFFF) >> mem::RamGuard::kPageShift);
    mem::RamGuard guard;
    guard.cover(c.start, c.length);
    EXPECT_EQ(guard.pages, want) << std::hex << c.start << " + " << c.length;
  }
}

}  // namespace
}  // namespace vorda::aica
