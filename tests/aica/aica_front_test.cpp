// The AICA register front: register storage and masks, the monitor registers,
// the timers, both interrupt sides, the sample tick, and the ARM7 released and
// held through ARMRST running assembled programs from audio RAM.

#include "aica/aica.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holly/intc.hpp"
#include "mem/dc_memory.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"
#include "tests/aica/arm_asm.hpp"

namespace vorda::aica {
namespace {

using namespace aica_reg;

// Holly's external interrupt status register, where the AICA's line shows as bit 1; tests read it
// straight from the controller, without a memory map.
constexpr uint32_t kIstext = 0x005F6904;

// Fixture holding one chip wired to a real scheduler, interrupt controllers and memory. The
// members depend on their order: the chip is built last, from the objects above it, and destroyed
// first. Nothing is mapped here, so the helpers call the chip's own handlers and a test that wants
// guest addresses must map it itself.
class AicaFront : public ::testing::Test {
 protected:
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{sh4_intc};
  mem::DcMemory memory;
  // Held by pointer so that a table test can swap in a newly constructed chip for each row. The
  // scheduler, Holly and audio RAM are not replaced and carry their state over.
  std::unique_ptr<Aica> aica = std::make_unique<Aica>(scheduler, holly, memory);

  // Reads default to 16 bits, the width a register holds, while writes default to 32 bits. Pass
  // the size whenever a test depends on byte or halfword behaviour.
  uint32_t r(uint32_t offset, uint32_t size = 2) { return aica->read(kAicaBase + offset, size); }
  void w(uint32_t offset, uint32_t value, uint32_t size = 4) { aica->write(kAicaBase + offset, value, size); }
  // Moves time by whole sample periods from the current cycle, so n sample events fall due
  // wherever in a period it starts.
  void ticks(uint64_t n) { scheduler.advance_to(scheduler.now + n * kSamplePeriod); }
  // Copies the word directly out of audio RAM, so looking at a result touches neither the chip's
  // handlers nor its counters.
  uint32_t ram32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, memory.audio_ram.get() + address, 4);
    return v;
  }
  // Places the program at address 0, where the ARM7 begins after reset and where its exception
  // vectors lie. Call it before ARMRST is released, or the core runs whatever the RAM held.
  void load(const std::string& source) {
    std::vector<uint32_t> words = test::assemble(source);
    std::memcpy(memory.audio_ram.get(), words.data(), 4 * words.size());
  }
};

TEST_F(AicaFront, ConstructionHoldsTheArmAndSchedulesTheTick) {
  EXPECT_EQ(r(kArmrst), 1u);
  EXPECT_FALSE(aica->arm.running);
  EXPECT_EQ(aica->wave_ram(), memory.audio_ram.get());
  EXPECT_EQ(aica->arm.bus, static_cast<ArmBus*>(aica.get()));
  // Must be an ASSERT: the event number indexes the scheduler's arrays on the next lines, and a
  // negative one would read outside them.
  ASSERT_GE(aica->sample_event, 0);
  EXPECT_EQ(scheduler.events[aica->sample_event].name, "aica.sample");
  EXPECT_EQ(scheduler.deadlines[aica->sample_event], kSamplePeriod);
  // A reload of 1 is prescale 0, one count per sample, which matches timer registers that start at
  // zero.
  for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(aica->timer_reload[t], 1u);
  // ORing the five reads checks them together, since the result is zero only if each register is
  // zero.
  EXPECT_EQ(r(kScipd) | r(kMcipd) | r(kScieb) | r(0x2800) | r(0x3000), 0u);
}

TEST_F(AicaFront, StorageWidthsAndMasks) {
  struct Write {
    uint32_t offset, value, size;
  };
  // One row makes its writes in order, then a single read of the given offset and width has to
  // return the expected value.
  struct Case {
    const char* what;
    std::vector<Write> writes;
    uint32_t read_offset, read_size, expected;
  };
  // The rows cover the general slot rules first (16 bits kept in each 32-bit slot, the upper half
  // dropped), then registers with masks of their own. For example, ARMRST written with 0xABFE
  // keeps 0xAB from the upper byte and bit 0 of 0xFE, which is 0, and so reads 0xAB00.
  const std::vector<Case> cases = {
      {"32-bit write keeps bits 15-0", {{0x2800, 0x12345678, 4}}, 0x2800, 4, 0x5678},
      {"nothing reaches the slot's upper half", {{0x2800, 0x12345678, 4}}, 0x2802, 2, 0},
      {"16-bit read of an odd offset", {{0x2800, 0xBEEF, 2}}, 0x2801, 2, 0xBEEF},
      {"byte write of the upper byte", {{0x2801, 0xAB, 1}}, 0x2800, 2, 0xAB00},
      {"byte read of the upper byte", {{0x2800, 0xBEEF, 2}}, 0x2801, 1, 0xBE},
      {"16-bit write to an odd offset stores at the even one", {{0x2001, 0x1234, 2}}, 0x2000, 2, 0x1234},
      {"plain storage above the DSP", {{0x7FFC, 0xCAFE, 4}}, 0x7FFC, 4, 0xCAFE},
      {"SCIEB keeps bits 10-0", {{kScieb, 0xFFFF, 2}}, kScieb, 2, 0x7FF},
      {"byte write of SCIEB clears bits 10-8", {{kScieb, 0x7FF, 2}, {kScieb, 0x12, 1}}, kScieb, 2, 0x12},
      {"byte write of SCIEB's upper byte is only stored", {{kScieb + 1, 0xFF, 1}}, kScieb, 2, 0xFF00},
      {"MCIEB keeps bits 10-0", {{kMcieb, 0xFFFF, 4}}, kMcieb, 2, 0x7FF},
      {"SCIRE is not stored", {{kScire, 0xFFFF, 2}}, kScire, 2, 0},
      {"MCIRE is not stored", {{kMcire, 0xFFFF, 2}}, kMcire, 2, 0},
      {"SCIPD without bit 5 is not stored", {{kScipd, 0x7DF, 2}}, kScipd, 2, 0},
      {"MCIPD keeps only bit 5 of a write", {{kMcipd, 0x7FF, 2}}, kMcipd, 2, 0x20},
      {"SCILV0 is storage", {{kScilv0, 0x5A, 2}}, kScilv0, 2, 0x5A},
      {"ARMRST keeps bit 0 and the upper byte", {{kArmrst, 0xABFE, 2}}, kArmrst, 2, 0xAB00},
      {"byte write of ARMRST keeps bit 0", {{kArmrst, 0xFF, 1}}, kArmrst, 2, 1},
      {"COEF slot", {{0x3000, 0x1FFF, 2}}, 0x3000, 2, 0x1FFF},
      {"odd halfword of a COEF slot is dropped", {{0x3002, 0x1FFF, 2}}, 0x3002, 2, 0},
      {"MPRO word", {{0x3404, 0x8001, 4}}, 0x3404, 2, 0x8001},
      {"work register (TEMP's upper slot)", {{0x4004, 0x1234, 2}}, 0x4004, 2, 0x1234},
      {"work register, high byte", {{0x4004, 0x1234, 2}}, 0x4005, 1, 0x12},
      {"work register, byte write of the high byte", {{0x4004, 0x1234, 2}, {0x4005, 0xAB, 1}}, 0x4004, 2, 0xAB34},
      {"TEMP's lower slot keeps bits 7-0", {{0x4000, 0x1234, 2}}, 0x4000, 2, 0x34},
      {"odd halfword of a work register reads 0", {{0x4002, 0x1234, 2}}, 0x4002, 2, 0},
      {"EFREG", {{0x4580, 0x4321, 2}}, 0x4580, 2, 0x4321},
      {"timer count and prescale", {{kTimerB, 0x7FF, 2}}, kTimerB, 2, 0x7FF},
      {"ring buffer register", {{kRingBuffer, 0x6123, 2}}, kRingBuffer, 2, 0x6123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a fresh chip because rows share registers. The row storing 0xAB at 0x2801
    // expects 0xAB00, but with the 0xBEEF of the row before still in place it would read 0xABEF.
    aica = std::make_unique<Aica>(scheduler, holly, memory);
    for (const Write& wr : c.writes) w(wr.offset, wr.value, wr.size);
    EXPECT_EQ(r(c.read_offset, c.read_size), c.expected);
  }
}

// Decoding uses the low 15 bits of the address on both sides: 0x0070A800, 0x1F7FA800 and the
// ARM7's 0xA800 all reduce to 0x2800.
TEST_F(AicaFront, OnlyTheWindowOffsetCounts) {
  aica->write(0x00708000 + 0x2800, 0x1111, 2);  // a mirror one window up
  EXPECT_EQ(r(0x2800), 0x1111u);
  EXPECT_EQ(aica->read(0x1F7FA800, 2), 0x1111u);
  aica->arm_write(0x2800 | 0x8000, 0x2222, 4);
  EXPECT_EQ(aica->arm_read(0x2800, 2), 0x2222u);
}

// The same register is reached through the cached and uncached mirrors of the SH-4's address
// space. The word write leaves 0x000F, the byte write puts 0x80 above it, and both mirrors then
// read 0x800F.
TEST_F(AicaFront, MappedIntoTheAddressSpace) {
  memory.map(kAicaBase, kAicaEnd, aica.get());
  memory.write32(0xA0702800, 0xFFFF000F);
  memory.write8(0xA0702801, 0x80);
  EXPECT_EQ(memory.read16(0x00702800), 0x800Fu);
  EXPECT_EQ(memory.read32(0xA0702800), 0x800Fu);
  EXPECT_EQ(memory.read8(0xA0702801), 0x80u);
  memory.write32(0xA0702C00, 0);
  EXPECT_TRUE(aica->arm.running);
  EXPECT_EQ(aica->sh4_register_writes, 3u);
}

TEST_F(AicaFront, WorkRegistersBypassTheRegisterFile) {
  w(0x4000, 0x1234, 2);
  w(0x4002, 0x5678, 2);
  EXPECT_EQ(aica->regs[0x4000], 0);
  EXPECT_EQ(aica->synth.read_dsp_work(0x4000, 2), 0x34);  // TEMP's low slot keeps bits 7-0
  // One, not two: the write to 0x4002 hits the odd halfword of the slot and is dropped before it
  // is counted.
  EXPECT_EQ(aica->synth.dsp_work_writes, 1u);
  EXPECT_EQ(aica->dsp_writes, 0u);
}

// Pins down which writes each counter includes. The inline notes give the expected effect of each
// write, and the totals below follow from them.
TEST_F(AicaFront, Counters) {
  w(0x0084, 0x10, 2);                // channel 1
  w(0x0085, 0x10, 1);                // channel 1
  w(0x3000, 1, 2);                   // COEF
  w(0x3002, 1, 2);                   // dropped, not counted
  w(0x3400, 1, 2);                   // MPRO
  w(kScipd, 0x20, 2);                // counted
  w(kScipd, 0x20, 2);                // counted again though already set
  w(kScipd, 0x10, 2);                // no bit 5: nothing at all
  aica->arm_write(kMcipd, 0x20, 4);  // counted
  aica->arm_write(kFiqLevel, 5, 4);  // ignored, not counted
  aica->arm_write(kFiqAck, 0, 4);    // not counted
  aica->arm_write(kFiqAck, 1, 4);    // not counted
  EXPECT_EQ(aica->channel_writes, 2u);
  EXPECT_EQ(aica->dsp_writes, 2u);
  EXPECT_EQ(aica->sh4_to_arm_interrupts, 2u);
  EXPECT_EQ(aica->arm_to_sh4_interrupts, 1u);
  // Counts accesses, not effects: all eight SH-4 writes are included, even the dropped one at
  // 0x3002 and the SCIPD write without bit 5.
  EXPECT_EQ(aica->sh4_register_writes, 8u);
  // Of the ARM7's four writes only MCIPD is included; the level and acknowledge registers are
  // handled apart from the register file and leave this count alone.
  EXPECT_EQ(aica->arm_register_writes, 1u);
  EXPECT_EQ(aica->synth.dsp.program_changed, 1);
  EXPECT_EQ(aica->arm_read(kFiqAck, 4), 0u);
  EXPECT_EQ(aica->regs[kFiqLevel], 0);
}

// Channels are 128 bytes apart, so channel 5 starts at 0x280. Channel 4 is checked as well, to
// show that a write does not spill into its neighbour.
TEST_F(AicaFront, ChannelWritesReachTheChannelDecode) {
  w(5 * 128 + 0x08, 0x0100, 2);  // LSA of channel 5
  w(5 * 128 + 0x0C, 0x0200, 4);  // LEA
  EXPECT_EQ(aica->synth.channels[5].lsa, 0x100u);
  EXPECT_EQ(aica->synth.channels[5].lea, 0x200u);
  EXPECT_EQ(aica->synth.channels[4].lea, 0u);
}

// Bits 8 and 11 always read as set and bits 9, 10 and 12 as clear, while the others return what
// was stored. Writing 0xFFFF therefore gives 0xE9FF, and writing 0 gives 0x0900.
TEST_F(AicaFront, MidiStatusReadsBothFifosEmpty) {
  w(kMidi, 0xFFFF, 2);
  EXPECT_EQ(r(kMidi), 0xE9FFu);
  EXPECT_EQ(r(kMidi + 1, 1), 0xE9u);
  w(kMidi, 0x0000, 2);
  EXPECT_EQ(r(kMidi, 4), 0x0900u);
}

// The monitor packs the loop flag into bit 15, the envelope state into bits 14-13 and the integer
// part of a 16.16 level into the rest. Looped, state 2 and level 100 give 0x8000 + 0x4000 + 0x64 =
// 0xC064.
TEST_F(AicaFront, EnvelopeMonitor) {
  struct Case {
    const char* what;
    uint8_t lp;
    int32_t state, level;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"looped, decay 2, level 100", 1, 2, 100 << 16, 0xC064},
      {"attack, loudest, fraction ignored", 0, 0, 0x8000, 0x0000},
      {"release at 959", 0, 3, (959 << 16) | 0xFFFF, 0x63BF},
      {"960 and above read as 0x1FFF", 1, 1, 960 << 16, 0xBFFF},
      {"silent", 0, 3, 0x3FF << 16, 0x7FFF},
  };
  // MSLC's upper byte selects the channel that both monitor registers report, so it has to be
  // written before they are read.
  w(kMslc, 7 << 8, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channel& ch = aica->synth.channels[7];
    ch.lp = c.lp;
    ch.envelope_state = c.state;
    ch.envelope_level = c.level;
    EXPECT_EQ(r(kMonitorEg), c.expected);
    // Reading the monitor consumed the flag, which is why each row sets it again.
    EXPECT_EQ(ch.lp, 0);
  }
}

// The flag sits in bit 15, so only a read that covers the register's upper byte clears it. Reading
// the low byte, the slot's empty upper half or another register leaves it set.
TEST_F(AicaFront, EnvelopeMonitorClearsTheLoopFlag) {
  struct Case {
    uint32_t offset, size;
    uint8_t lp_after;
  };
  const std::vector<Case> cases = {
      {kMonitorEg, 2, 0}, {kMonitorEg, 4, 0}, {kMonitorEg, 1, 1}, {kMonitorEg + 1, 1, 0},
      {kMonitorEg + 2, 2, 1}, {kMonitorCa, 2, 1}, {kMslc, 2, 1},
  };
  w(kMslc, 63 << 8, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.offset << " size " << c.size);
    aica->synth.channels[63].lp = 1;
    r(c.offset, c.size);
    EXPECT_EQ(aica->synth.channels[63].lp, c.lp_after);
  }
  aica->synth.channels[63].lp = 1;
  // Released and silent with the loop flag set; the byte reads still refresh.
  EXPECT_EQ(r(kMonitorEg, 1), 0xFFu);
  // The same read gives two answers: the first returns bit 15 set and clears the flag, so the
  // second loses 0x80 and returns 0x7F.
  EXPECT_EQ(r(kMonitorEg + 1, 1), 0xFFu);
  EXPECT_EQ(r(kMonitorEg + 1, 1), 0x7Fu);
}

// The reported position is capped at LEA - 3, but only when LEA is above both LSA and 3. With LSA
// 0 and LEA 4 a position of 500 reads as 1; with LEA 3 the cap is skipped, since it would leave
// nothing of the loop.
TEST_F(AicaFront, PositionMonitor) {
  struct Case {
    uint32_t position, lsa, lea, expected;
  };
  const std::vector<Case> cases = {
      {500, 10, 100, 97},  // clamped to LEA - 3
      {50, 10, 100, 50},   // inside the loop
      {500, 100, 100, 500}, {500, 200, 100, 500},  // LEA not above LSA
      {500, 0, 3, 500},    // LEA not above 3
      {500, 0, 4, 1},
      {0x12345, 0, 0, 0x2345},  // stored as 16 bits
  };
  w(kMslc, 2 << 8, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " " << c.lsa << " " << c.lea);
    Channel& ch = aica->synth.channels[2];
    ch.position = c.position;
    ch.lsa = c.lsa;
    ch.lea = c.lea;
    EXPECT_EQ(r(kMonitorCa), c.expected);
    EXPECT_EQ(r(kMonitorCa, 1), c.expected & 0xFF);
  }
}

TEST_F(AicaFront, TimerAWrapsAfter256Samples) {
  // Stepping the timers directly, without the scheduler, keeps the sample interrupt out of SCIPD,
  // so the exact comparison with 0x1C0 below sees timer bits alone.
  for (int i = 0; i < 255; ++i) aica->step_timers();
  EXPECT_EQ(r(kTimerA), 0xFFu);
  EXPECT_EQ(r(kScipd), 0u);
  aica->step_timers();
  EXPECT_EQ(r(kTimerA), 0u);
  // All three timers run at prescale 0 and wrap together.
  EXPECT_EQ(r(kScipd), 0x1C0u);
  EXPECT_EQ(r(kMcipd), 0x1C0u);
  EXPECT_EQ(aica->timer_interrupts, 3u);
}

// The upper byte holds the prescale p and the lower byte the count, which advances once every 2^p
// samples. The countdown restarts when a write changes the prescale and otherwise keeps its place.
TEST_F(AicaFront, TimerPrescaleAndCount) {
  w(kTimerB, 0x2FE, 2);  // prescale 2: every 4 samples, from 0xFE
  EXPECT_EQ(aica->timer_reload[1], 4u);
  EXPECT_EQ(aica->timer_countdown[1], 4u);
  for (int i = 0; i < 3; ++i) aica->step_timers();
  EXPECT_EQ(r(kTimerB), 0x2FEu);
  aica->step_timers();
  EXPECT_EQ(r(kTimerB), 0x2FFu);
  // Two steps into a period of four leave a countdown of 2. The rewrite below must preserve it, so
  // the wrap from 0xFF comes two steps later and not four.
  aica->step_timers();
  aica->step_timers();
  w(kTimerB, 0x2FF, 4);  // same prescale: the countdown continues
  EXPECT_EQ(aica->timer_countdown[1], 2u);
  aica->step_timers();
  EXPECT_EQ(r(kScipd) & aica_irq::kTimerB, 0u);
  aica->step_timers();
  EXPECT_EQ(r(kTimerB), 0x200u);
  EXPECT_EQ(r(kScipd) & aica_irq::kTimerB, aica_irq::kTimerB);
  EXPECT_EQ(r(kMcipd) & aica_irq::kTimerB, aica_irq::kTimerB);

  w(kTimerC, 0x700, 2);  // prescale 7: 128 samples, restarting the countdown
  EXPECT_EQ(aica->timer_countdown[2], 128u);
  w(kTimerC + 1, 0x00, 1);  // upper byte alone: stored, prescale not re-derived
  EXPECT_EQ(aica->timer_reload[2], 128u);
  w(kTimerC, 0x10, 1);  // the count byte: re-derived from the stored prescale 0
  EXPECT_EQ(aica->timer_reload[2], 1u);
  EXPECT_EQ(r(kTimerC), 0x10u);
}

// Holly's bit follows the pending sources masked by MCIEB. It drops when the source is cleared
// through MCIRE or masked, and the raise counter moves only when the bit goes from clear to set,
// unlike the count of the ARM7's requests.
TEST_F(AicaFront, Sh4InterruptRaiseAndClear) {
  w(kMcieb, aica_irq::kCpu, 2);
  EXPECT_FALSE(holly.pending(holly::irq::kAica));
  aica->arm_write(kMcipd, aica_irq::kCpu, 4);
  EXPECT_TRUE(holly.pending(holly::irq::kAica));
  EXPECT_EQ(holly.read(kIstext, 4), 2u);  // external status bit 1
  EXPECT_EQ(aica->sh4_interrupt_raises, 1u);
  aica->arm_write(kMcipd, aica_irq::kCpu, 4);  // already pending: not raised again
  EXPECT_EQ(aica->sh4_interrupt_raises, 1u);
  EXPECT_EQ(aica->arm_to_sh4_interrupts, 2u);

  w(kMcire, aica_irq::kCpu, 2);
  EXPECT_FALSE(holly.pending(holly::irq::kAica));
  EXPECT_EQ(r(kMcipd), 0u);

  aica->arm_write(kMcipd, aica_irq::kCpu, 4);
  EXPECT_EQ(aica->sh4_interrupt_raises, 2u);
  w(kMcieb, 0, 2);  // masking it clears the Holly bit
  EXPECT_FALSE(holly.pending(holly::irq::kAica));
  EXPECT_EQ(r(kMcipd), aica_irq::kCpu);
}

// The lowest source that is both pending and enabled picks a bit position, and that bit of SCILV0,
// SCILV1 and SCILV2 forms bits 0, 1 and 2 of the level. Sources above bit 7 share bit 7. For the
// CPU interrupt, 0x20 in SCILV0 and SCILV2 but not in SCILV1 gives 1 + 4 = 5.
TEST_F(AicaFront, ArmInterruptLevels) {
  struct Case {
    const char* what;
    uint32_t scieb, scipd_sources;
    uint32_t lv0, lv1, lv2;
    uint32_t level;
  };
  // SCIPD sources set by the test: 0x20 by an SH-4 write, timers and the sample bit directly.
  const std::vector<Case> cases = {
      {"CPU interrupt, level 5", 0x20, 0x20, 0x20, 0x00, 0x20, 5},
      {"CPU interrupt, level 0", 0x20, 0x20, 0x00, 0xFF & ~0x20, 0x00, 0},
      {"timer A and sample: bit 6", 0x440, 0x440, 0x40, 0x80, 0x00, 1},
      {"sample alone uses bit 7", 0x400, 0x440, 0x40, 0x80, 0x80, 6},
      {"timer C uses bit 7", 0x100, 0x100, 0x00, 0x80, 0x80, 6},
      {"timer B", 0x7FF, 0x180, 0x80, 0x80, 0x80, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aica = std::make_unique<Aica>(scheduler, holly, memory);
    w(kScilv0, c.lv0, 2);
    w(kScilv1, c.lv1, 2);
    w(kScilv2, c.lv2, 2);
    // Timer and sample bits are stored directly because a register write to SCIPD can set only bit
    // 5. Nothing is enabled yet, so the line stays low until SCIEB is written.
    aica->set_reg16(kScipd, c.scipd_sources & ~aica_irq::kCpu);
    if (c.scipd_sources & aica_irq::kCpu) w(kScipd, aica_irq::kCpu, 2);
    EXPECT_FALSE(aica->arm.fiq_line);
    w(kScieb, c.scieb, 2);
    // The line rises even in the row whose level is 0: the level only describes the interrupt and
    // does not gate it.
    EXPECT_TRUE(aica->arm.fiq_line);
    EXPECT_EQ(aica->arm.line_level, c.level);
    EXPECT_EQ(aica->arm_read(kFiqLevel, 4), c.level);
    EXPECT_EQ(aica->arm_read(kFiqLevel + 3, 1), c.level);
  }
}

// The line follows SCIPD and SCIEB, while the latch remembers that it was raised. A handler
// therefore has to clear the source first and acknowledge second; the other way round, the line
// that is still high sets the latch again.
TEST_F(AicaFront, ArmInterruptClearAndAcknowledge) {
  w(kScieb, aica_irq::kCpu, 2);
  w(kScilv1, aica_irq::kCpu, 2);
  w(kScipd, aica_irq::kCpu, 2);
  EXPECT_TRUE(aica->arm.fiq_latched);
  EXPECT_EQ(aica->arm_read(kFiqLevel, 4), 2u);
  aica->arm_write(kFiqAck, 1, 4);  // line still asserted: latched again
  EXPECT_TRUE(aica->arm.fiq_latched);
  aica->arm_write(kScire, aica_irq::kCpu, 4);
  EXPECT_FALSE(aica->arm.fiq_line);
  EXPECT_TRUE(aica->arm.fiq_latched);  // the latch holds until acknowledged
  aica->arm_write(kFiqAck, 0, 4);      // bit 0 clear: no acknowledge
  EXPECT_TRUE(aica->arm.fiq_latched);
  // A byte write elsewhere in the acknowledge word works like a write to its start, as long as bit
  // 0 of the value is set.
  aica->arm_write(kFiqAck + 2, 1, 1);
  EXPECT_FALSE(aica->arm.fiq_latched);
  EXPECT_EQ(r(kScipd), 0u);
}

TEST_F(AicaFront, SampleTick) {
  std::vector<std::pair<int16_t, int16_t>> out;
  aica->sink = [&](int16_t left, int16_t right) { out.emplace_back(left, right); };
  // One cycle short of the period nothing may happen yet; the next cycle produces the sample and
  // arms the event one full period later.
  scheduler.advance_to(kSamplePeriod - 1);
  EXPECT_EQ(aica->samples, 0u);
  scheduler.advance_to(kSamplePeriod);
  EXPECT_EQ(aica->samples, 1u);
  EXPECT_EQ(scheduler.deadlines[aica->sample_event], 2 * kSamplePeriod);
  EXPECT_EQ(r(kScipd), aica_irq::kSample);
  EXPECT_EQ(r(kMcipd), aica_irq::kSample);
  EXPECT_EQ(r(kTimerA), 1u);

  // The two sides keep separate pending bits, so clearing the ARM7's through SCIRE must leave the
  // SH-4's set.
  w(kScire, aica_irq::kSample, 2);  // clears only the sample interrupt
  EXPECT_EQ(r(kScipd), 0u);
  EXPECT_EQ(r(kMcipd), aica_irq::kSample);
  ticks(1);
  EXPECT_EQ(r(kScipd), aica_irq::kSample);

  // The sample bit is already pending in MCIPD, so enabling it raises Holly's interrupt at once,
  // without waiting for a tick.
  w(kMcieb, aica_irq::kSample, 2);
  EXPECT_TRUE(holly.pending(holly::irq::kAica));
  w(kMcire, aica_irq::kSample, 2);
  EXPECT_FALSE(holly.pending(holly::irq::kAica));
  ticks(1);
  EXPECT_TRUE(holly.pending(holly::irq::kAica));  // raised by the tick itself

  // With the three ticks above this makes 256, the point at which all three timers wrap at
  // prescale 0. No voice was keyed on, so the sink must have received 256 silent pairs.
  ticks(253);
  EXPECT_EQ(aica->samples, 256u);
  EXPECT_EQ(aica->synth.samples_mixed, 256u);
  EXPECT_EQ(aica->timer_interrupts, 3u);
  ASSERT_EQ(out.size(), 256u);
  for (const auto& pair : out) EXPECT_EQ(pair, std::make_pair(int16_t{0}, int16_t{0}));
}

// Counts in RAM at 0x1000 in a loop after interrupting the SH-4 once. The FIQ
// handler records the latched level and a count at 0x2000, clears the CPU
// interrupt and acknowledges.
constexpr const char* kProgram = R"(
  .org 0
  b start
  .org 0x1C
fiq:
  ldr r8, =0x802D00
  ldr r9, [r8]
  ldr r10, =0x2000
  str r9, [r10, #4]
  ldr r11, [r10]
  add r11, r11, #1
  str r11, [r10]
  ldr r9, =0x8028A4
  mov r11, #0x20
  str r11, [r9]
  mov r11, #1
  str r11, [r8, #4]
  subs pc, r14, #4
start:
  msr cpsr_c, #0x13
  ldr r0, =0x1000
  ldr r3, =0x8028B8
  mov r2, #0x20
  str r2, [r3]
loop:
  ldr r1, [r0]
  add r1, r1, #1
  str r1, [r0]
  b loop
  .ltorg
)";

TEST_F(AicaFront, ArmReleasedAndHeldThroughArmrst) {
  load(kProgram);
  w(kMcieb, aica_irq::kCpu, 2);
  // Time passes with the program already loaded, to show that a held core executes nothing even
  // though the sample ticks go on.
  ticks(3);
  EXPECT_EQ(ram32(0x1000), 0u);
  EXPECT_EQ(aica->arm.instruction_count, 0u);

  w(kArmrst, 0, 4);
  EXPECT_TRUE(aica->arm.running);
  ticks(1);
  uint32_t first = ram32(0x1000);
  EXPECT_GT(first, 0u);
  EXPECT_EQ(aica->arm_to_sh4_interrupts, 1u);
  // The program's store to MCIPD is its only register access; the counting loop writes to audio
  // RAM alone.
  EXPECT_EQ(aica->arm_register_writes, 1u);
  EXPECT_TRUE(holly.pending(holly::irq::kAica));
  ticks(1);
  uint32_t second = ram32(0x1000);
  // Each tick grants the same 512 cycles to the same loop, give or take a surplus.
  EXPECT_NEAR(double(second - first), double(first), 2.0);
  EXPECT_GE(aica->arm.budget, 0);  // the surplus of the last instruction carries over

  w(kArmrst, 1, 2);
  EXPECT_FALSE(aica->arm.running);
  ticks(5);
  EXPECT_EQ(ram32(0x1000), second);

  // Released again, the core restarts from reset: the program interrupts the SH-4 once more.
  w(kArmrst, 0, 1);
  ticks(1);
  // Reset restarts the core but leaves audio RAM as it was, so the program goes on counting from
  // the old value instead of from zero.
  EXPECT_GT(ram32(0x1000), second);
  EXPECT_EQ(aica->arm_to_sh4_interrupts, 2u);
}

// The whole path of an SH-4 request: SCIPD raises the line, the core enters the handler, and the
// handler logs the level, clears the source and acknowledges.
TEST_F(AicaFront, ArmTakesTheFiqRaisedByTheSh4) {
  load(kProgram);
  w(kScieb, aica_irq::kCpu, 2);
  // The CPU bit in SCILV0 and SCILV2 encodes level 5, the value the handler is later expected to
  // have stored at 0x2004.
  w(kScilv0, aica_irq::kCpu, 2);
  w(kScilv2, aica_irq::kCpu, 2);
  w(kArmrst, 0, 4);
  // Gives the program time to run its first instruction, which clears the FIQ mask that reset
  // sets; until then the core would not take the interrupt.
  ticks(2);
  EXPECT_EQ(ram32(0x2000), 0u);
  uint32_t before = ram32(0x1000);

  w(kScipd, aica_irq::kCpu, 2);
  EXPECT_EQ(aica->sh4_to_arm_interrupts, 1u);
  ticks(1);
  // Exactly one entry shows that the handler's order works: it writes SCIRE before acknowledging,
  // so the latch is not set again and the loop is not interrupted twice.
  EXPECT_EQ(ram32(0x2000), 1u);      // taken once
  EXPECT_EQ(ram32(0x2004), 5u);      // the level read at 0x2D00
  EXPECT_EQ(r(kScipd) & aica_irq::kCpu, 0u);
  EXPECT_FALSE(aica->arm.fiq_latched);
  EXPECT_EQ(aica->arm.fiq_count, 1u);
  EXPECT_GT(ram32(0x1000), before);  // and the loop resumed

  // A second request checks that the acknowledge left the path ready for use: had the source or
  // the latch stayed set, the count would not be exactly 2.
  w(kScipd, aica_irq::kCpu, 2);
  ticks(1);
  EXPECT_EQ(ram32(0x2000), 2u);
}

}  // namespace
}  // namespace vorda::aica
