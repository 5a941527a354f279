/*
 * Drives the four G2 DMA channels through their memory-mapped registers and checks copied bytes,
 * register values, interrupts and counters. The fixture joins the DMA unit to a real scheduler,
 * interrupt controller and memory, so a register write goes through the memory map into the unit.
 * The write to the start bit does the copy itself; a short transfer also completes there, while a
 * long one completes only when a test advances the scheduler to its deadline. Main RAM holds a
 * running pattern and sound RAM a constant fill, which makes missing, shifted or surplus bytes
 * visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "holly/g2dma.hpp"
#include "holly/intc.hpp"
#include "mem/dc_memory.hpp"
#include "tests/mem/recording_handler.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"

namespace {

using vorda::holly::G2Dma;
using vorda::mem::test::Access;
namespace irq = vorda::holly::irq;

// Each channel has eight 32-bit registers, so its block is 32 bytes. Channel 1's LEN, for example,
// is at 0xA05F7800 + 32 + 8 = 0xA05F7828.
constexpr uint32_t reg(uint32_t c, uint32_t r) { return 0xA05F7800 + 32 * c + 4 * r; }
// Word indices for reg(), not byte offsets. SUSP reads 0x10 while the channel is idle and 0 while
// a transfer runs.
constexpr uint32_t kStag = 0, kStar = 1, kLen = 2, kDir = 3, kTsel = 4, kEn = 5, kSt = 6, kSusp = 7;
// Bits 26-28 of an address give its area: main RAM is in area 3 and sound RAM in area 0, a pair
// the unit accepts.
constexpr uint32_t kRam = 0x0C000000, kSound = 0x00800000;

class G2DmaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem.map(G2Dma::kBase, G2Dma::kEnd, &g2);
    // The step of 7 gives 1, 8, 15, 22 and so on, repeating only after 256 bytes, so a copy from a
    // slightly wrong offset does not match.
    for (uint32_t i = 0; i < 0x1000; ++i) mem.main_ram[i] = uint8_t(i * 7 + 1);
    std::memset(mem.audio_ram.get(), 0xEE, 0x1000);
  }
  uint32_t r(uint32_t c, uint32_t which) { return mem.read32(reg(c, which)); }
  void w(uint32_t c, uint32_t which, uint32_t v) { mem.write32(reg(c, which), v); }
  // Programs a channel and starts it. ST has to come last, since writing it acts on the values
  // already in the other registers, and EN has to be set before it or the start is ignored.
  void start(uint32_t c, uint32_t star, uint32_t stag, uint32_t len, uint32_t dir = 0) {
    w(c, kStar, star);
    w(c, kStag, stag);
    w(c, kLen, len);
    w(c, kDir, dir);
    w(c, kEn, 1);
    w(c, kSt, 1);
  }

  // The order of these members matters: intc is built on sh4_intc, and g2 on the scheduler, intc
  // and mem, and C++ constructs members in the order of declaration.
  vorda::sched::Scheduler scheduler;
  vorda::sh4::Intc sh4_intc;
  vorda::holly::Intc intc{sh4_intc};
  vorda::mem::DcMemory mem;
  G2Dma g2{scheduler, intc, mem};
};

TEST_F(G2DmaTest, ResetValuesAndWriteMasks) {
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(r(c, kSusp), 0x10u);
    EXPECT_EQ(scheduler.events[g2.event_ids[c]].name, "g2dma");
  }
  EXPECT_EQ(mem.read32(0xA05F7880), 0x12u);
  // Addresses keep bits 5-28, and LEN keeps its length bits and bit 31. TSEL, EN and ST are
  // written with bit 0 clear, which tests their other bits without starting a transfer.
  struct Case {
    uint32_t which, written, read_back;
  } cases[] = {
      {kStag, 0xFFFFFFFF, 0x1FFFFFE0}, {kStar, 0xFFFFFFFF, 0x1FFFFFE0}, {kLen, 0xFFFFFFFF, 0x9FFFFFFF},
      {kDir, 0xFFFFFFFF, 1},           {kTsel, 0xFFFFFFFE, 0},          {kEn, 0xFFFFFFFE, 0},
      {kSt, 0xFFFFFFFE, 0},            {kSusp, 0xFFFFFFFF, 0x11},       {kSusp, 0, 0x10},
  };
  for (uint32_t c = 0; c < 4; ++c)
    for (const auto& k : cases) {
      w(c, k.which, k.written);
      EXPECT_EQ(r(c, k.which), k.read_back) << c << " " << k.which;
    }
  mem.write32(0xA05F7880, 0x12345678);
  EXPECT_EQ(mem.read32(0xA05F7880), 0x12u);
  mem.write32(0xA05F7884, 0x12345678);  // plain storage
  EXPECT_EQ(mem.read32(0xA05F7884), 0x12345678u);
  // The address's low byte, rounded down to a word, selects the register whatever the width.
  mem.write8(0xA05F782B, 0x3);  // channel 1 LEN
  // Both 0x2B and 0x2A round down to 0x28, channel 1's LEN. It held 0x9FFFFFFF from the loop
  // above, so reading 3 shows that the byte write replaced the neighbouring byte as well.
  EXPECT_EQ(mem.read16(0xA05F782A), 0x3u);
  EXPECT_EQ(g2.transfers + g2.refused, 0u);
}

TEST_F(G2DmaTest, ShortTransferCompletesWithinTheStartWrite) {
  start(0, kRam, kSound, 32);
  EXPECT_EQ(std::memcmp(mem.audio_ram.get(), mem.main_ram.get(), 32), 0);
  EXPECT_EQ(mem.audio_ram[32], 0xEE);
  EXPECT_TRUE(intc.pending(irq::kG2Dma0));
  EXPECT_EQ(r(0, kStar), 0x0C000020u);
  EXPECT_EQ(r(0, kStag), 0x00800020u);
  EXPECT_EQ(r(0, kLen), 0u);
  EXPECT_EQ(r(0, kSt), 0u);
  EXPECT_EQ(r(0, kSusp), 0x10u);
  EXPECT_EQ(r(0, kEn), 1u);
  EXPECT_EQ(g2.transfers, 1u);
  EXPECT_EQ(g2.bytes, 32u);
  EXPECT_EQ(g2.sound_ram_bytes, 32u);
  // No event is left behind, so completion did not wait for the scheduler.
  EXPECT_EQ(scheduler.next_deadline(), vorda::sched::kUnscheduled);
}

TEST_F(G2DmaTest, LongTransferCopiesAtOnceAndCompletesFourCyclesPerByteLater) {
  scheduler.advance_to(1000);
  start(2, kRam + 0x100, kSound + 0x200, 129);
  // The data is there at once, exactly 129 bytes of it.
  EXPECT_EQ(std::memcmp(mem.audio_ram.get() + 0x200, mem.main_ram.get() + 0x100, 129), 0);
  for (uint32_t i = 129; i < 132; ++i) EXPECT_EQ(mem.audio_ram[0x200 + i], 0xEE) << i;
  EXPECT_EQ(g2.bytes, 129u);
  // 129 bytes at 4 cycles each take 516 cycles, giving a deadline of 1516. The checks at 1515 and
  // 1516 pin it to the exact cycle.
  EXPECT_EQ(scheduler.deadlines[g2.event_ids[2]], 1000u + 516);
  EXPECT_EQ(r(2, kSt), 1u);
  EXPECT_EQ(r(2, kSusp), 0u);
  // A second start while it runs is ignored.
  w(2, kSt, 1);
  EXPECT_EQ(g2.transfers, 1u);
  scheduler.advance_to(1515);
  EXPECT_EQ(r(2, kSt), 1u);
  EXPECT_FALSE(intc.pending(irq::kG2Dma0 + 2));
  scheduler.advance_to(1516);
  EXPECT_EQ(r(2, kSt), 0u);
  EXPECT_EQ(r(2, kSusp), 0x10u);
  EXPECT_EQ(r(2, kLen), 0u);
  // The final address is not a multiple of 32: the mask that drops the low five bits applies to
  // register writes, not to the advance at completion.
  EXPECT_EQ(r(2, kStar), kRam + 0x100 + 129);
  EXPECT_EQ(r(2, kStag), kSound + 0x200 + 129);
  EXPECT_TRUE(intc.pending(irq::kG2Dma0 + 2));
}

// Lengths that are not a multiple of 4 write nothing past their last byte,
// and read nothing past it either (here from a device on the G2 side).
TEST_F(G2DmaTest, ATailShorterThanAWordIsCopiedByteByByte) {
  // Covers tails of one to three bytes with and without whole words before them, and 8 as a length
  // with no tail.
  for (uint32_t len : {1u, 2u, 3u, 5u, 6u, 7u, 8u, 125u}) {
    SCOPED_TRACE(len);
    std::memset(mem.audio_ram.get(), 0xEE, 0x200);
    start(1, kRam, kSound, len);
    EXPECT_EQ(std::memcmp(mem.audio_ram.get(), mem.main_ram.get(), len), 0);
    for (uint32_t i = len; i < len + 8; ++i) EXPECT_EQ(mem.audio_ram[i], 0xEE) << i;
  }
  vorda::mem::test::RecordingHandler device(0x44332211);
  mem.map(0x00700000, 0x00708000, &device);
  start(3, kRam + 0x40, 0x00700000, 6, 1);  // G2 to system memory
  EXPECT_EQ(device.log, (std::vector<Access>{{'r', 0x00700000, 0, 4}, {'r', 0x00700004, 0, 1},
                                             {'r', 0x00700005, 0, 1}}));
  // One word read gives 11 22 33 44 in little-endian order, then each byte read gives the low byte
  // 11. The last two bytes are the original RAM pattern, untouched by a transfer of 6.
  const uint8_t want[8] = {0x11, 0x22, 0x33, 0x44, 0x11, 0x11, uint8_t(0x46 * 7 + 1), uint8_t(0x47 * 7 + 1)};
  EXPECT_EQ(std::memcmp(mem.main_ram.get() + 0x40, want, 8), 0);
  device.log.clear();
  start(3, kRam, 0x00700000, 7, 0);  // system memory to G2
  // 0x160F0801 is the pattern 1, 8, 15, 22 as a little-endian word; the three tail bytes follow as
  // single writes.
  EXPECT_EQ(device.log, (std::vector<Access>{{'w', 0x00700000, 0x160F0801, 4},
                                             {'w', 0x00700004, uint8_t(4 * 7 + 1), 1},
                                             {'w', 0x00700005, uint8_t(5 * 7 + 1), 1},
                                             {'w', 0x00700006, uint8_t(6 * 7 + 1), 1}}));
}

TEST_F(G2DmaTest, DirectionOneCopiesFromTheG2Side) {
  std::memset(mem.audio_ram.get() + 0x40, 0x5A, 64);
  start(0, kRam + 0x800, kSound + 0x40, 64, 1);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(mem.main_ram[0x800 + i], 0x5A) << i;
  EXPECT_EQ(g2.sound_ram_bytes, 0u);  // the destination is main RAM
  EXPECT_EQ(g2.bytes, 64u);
}

TEST_F(G2DmaTest, StartsWithoutEnableDoNothingAtAll) {
  w(0, kStar, kRam);
  w(0, kStag, kSound);
  w(0, kLen, 0);  // would be refused if enabled
  w(0, kSt, 1);
  // Enable is looked at before the length, so the zero length is not even counted as a refusal.
  EXPECT_EQ(g2.refused, 0u);
  EXPECT_FALSE(intc.pending(irq::kG2DmaRefused));
  EXPECT_EQ(r(0, kSt), 0u);
}

TEST_F(G2DmaTest, RefusedStartsRaise79AndDisableTheChannel) {
  // The area is the address shifted right by 26: 0x04000000 is area 1, 0x14000000 area 5 and
  // 0x1C000000 area 7. A length of 0x80000000 counts as zero because bit 31 is the disable bit.
  struct Case {
    const char* what;
    uint32_t star, stag, len;
  } cases[] = {
      {"zero length", kRam, kSound, 0},
      {"only the disable bit", kRam, kSound, 0x80000000},
      {"G2 side in area 1", kRam, 0x04000000, 32},
      {"G2 side in area 2", kRam, 0x08000000, 32},
      {"G2 side in area 7", kRam, 0x1C000000, 32},
      {"system side in area 0", 0x00000000, kSound, 32},
      {"system side in area 2", 0x08000000, kSound, 32},
      {"system side in area 5", 0x14000000, kSound, 32},
      {"system side in area 7", 0x1C000000, kSound, 32},
  };
  uint32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left this interrupt pending, which would let the check below pass without
    // a new refusal.
    intc.clear(irq::kG2DmaRefused);
    start(n % 4, c.star, c.stag, c.len);
    EXPECT_TRUE(intc.pending(irq::kG2DmaRefused));
    EXPECT_EQ(r(n % 4, kEn), 0u);
    EXPECT_EQ(r(n % 4, kSt), 0u);
    EXPECT_EQ(r(n % 4, kSusp), 0x10u);
    // n is raised here, after the checks that use n % 4 as the channel, so the cases rotate
    // through all four channels.
    EXPECT_EQ(g2.refused, ++n);
  }
  EXPECT_EQ(g2.transfers, 0u);
  EXPECT_EQ(mem.audio_ram[0], 0xEE);
  // Accepted: G2 side in areas 0 and 3, system side in areas 1 and 3.
  start(0, 0x04000000, kRam + 0x100, 4);
  start(1, kRam, kSound, 4);
  EXPECT_EQ(g2.transfers, 2u);
  EXPECT_EQ(g2.refused, n);
}

TEST_F(G2DmaTest, TheDisableBitClearsEnableAtCompletion) {
  // Bit 31 asks for the channel to be disabled at the end; the remaining 0x10 is the length of 16
  // bytes.
  start(0, kRam, kSound, 0x80000010);
  EXPECT_EQ(r(0, kEn), 0u);
  EXPECT_EQ(g2.bytes, 16u);
  EXPECT_EQ(r(0, kStar), kRam + 16);
  start(1, kRam, kSound, 0x10);
  EXPECT_EQ(r(1, kEn), 1u);
  // Completion of a long one on its event.
  start(3, kRam, kSound, 0x80000100);
  EXPECT_EQ(r(3, kEn), 1u);
  // 0x100 bytes at 4 cycles each, started at cycle 0, end at 0x400.
  scheduler.advance_to(0x400);
  EXPECT_EQ(r(3, kEn), 0u);
  EXPECT_TRUE(intc.pending(irq::kG2Dma0 + 3));
}

TEST_F(G2DmaTest, ACopyIntoItsOwnRegistersDoesNotRestartItsChannel) {
  // The copied words program channel 0 again, with EN and ST set.
  const uint32_t words[8] = {0x005F7800, kRam, 32, 0, 0, 1, 1, 0x10};
  // Laid out in register order from STAG to SUSP. The 32 bytes cover exactly channel 0's block, so
  // the copy writes 1 to ST while that channel's own transfer is under way.
  std::memcpy(mem.main_ram.get(), words, sizeof words);
  start(0, kRam, 0x005F7800, 32);
  EXPECT_EQ(g2.transfers, 1u);
  EXPECT_EQ(r(0, kStar), kRam + 32);
  EXPECT_EQ(r(0, kStag), 0x005F7820u);
  EXPECT_EQ(r(0, kSt), 0u);
  EXPECT_TRUE(intc.pending(irq::kG2Dma0));
}

}  // namespace
