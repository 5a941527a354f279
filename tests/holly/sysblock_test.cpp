/*
 * Drives the Holly system block through its registers and checks what each write stores, starts or
 * refuses. The fixture puts the block and the SH-4 DMAC on one memory map, so a test arms channel
 * 2, fills in C2DSTAT and C2DLEN, then writes 1 to C2DST, which runs the transfer before the write
 * returns. C2DSTAT decides where the data goes: to the recording core for TA and YUV, or into
 * video RAM for textures. Results are read back from the registers, the counters in the block, the
 * pending interrupts and the core's log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "holly/intc.hpp"
#include "holly/sysblock.hpp"
#include "mem/dc_memory.hpp"
#include "tests/mem/recording_handler.hpp"
#include "sh4/dmac.hpp"
#include "sh4/intc.hpp"

namespace {

using vorda::holly::SysBlock;
using vorda::mem::test::Access;
using vorda::sh4::Dmac;
namespace irq = vorda::holly::irq;

constexpr uint32_t kSar2 = 0xFFA00020, kDmatcr2 = 0xFFA00028, kChcr2 = 0xFFA0002C, kDmaor = 0xFFA00040;
constexpr uint32_t kSrc = 0x0C100000;

// The block takes references to the DMAC, the interrupt controller, the memory and the core, so it
// is declared after them: members are built in declaration order and destroyed in reverse.
class SysBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem.map(SysBlock::kBase, SysBlock::kEnd, &sb);
    mem.map_p4(Dmac::kBase, Dmac::kEnd, &dmac);
    // The low half of each source word is its own offset, so a word found at a destination tells
    // where it was read from: 0xC0DE0020 is the start of the second 32-byte block.
    for (uint32_t i = 0; i < 0x400; i += 4) mem.write32(kSrc + i, 0xC0DE0000 | i);
  }
  // ORing in 0xA0000000 reaches the registers through the uncached P2 mirror, as in 0x005F6804 to
  // 0xA05F6804.
  uint32_t r(uint32_t a) { return mem.read32(a | 0xA0000000); }
  void w(uint32_t a, uint32_t v) { mem.write32(a | 0xA0000000, v); }
  // Channel 2 set up as the guest does it for Holly's DMA: external request, 32-byte units.
  void setup_ch2(uint32_t dmaor, uint32_t sar2, uint32_t stat, uint32_t len) {
    mem.write32(kDmaor, dmaor);
    mem.write32(kSar2, sar2);
    // The channel counts in 32-byte units: 64 bytes give 2.
    mem.write32(kDmatcr2, len / 32);
    // 0x12C1 has DE set and IE (bit 2) clear, so the channel raises no end interrupt unless a test
    // sets that bit afterwards.
    mem.write32(kChcr2, 0x12C1);
    w(SysBlock::kC2dstat, stat);
    w(SysBlock::kC2dlen, len);
  }

  vorda::mem::DcMemory mem;
  Dmac dmac{mem};
  vorda::sh4::Intc sh4_intc;
  vorda::holly::Intc intc{sh4_intc};
  vorda::mem::test::RecordingHandler core;
  SysBlock sb{dmac, intc, mem, core};
};

TEST_F(SysBlockTest, ResetValuesAndWriteMasks) {
  // Bit 28 is fixed at 1, so even a write of 0 reads back as 0x10000000; the table below shows
  // that bits 5-25 are the ones that can be written.
  EXPECT_EQ(r(SysBlock::kC2dstat), 0x10000000u);
  EXPECT_EQ(r(SysBlock::kSdstaw), 0x08000000u);
  EXPECT_EQ(r(SysBlock::kSdbaaw), 0x08000000u);
  EXPECT_EQ(r(SysBlock::kTfrem), 8u);
  EXPECT_EQ(r(SysBlock::kSbrev), 0x0Bu);
  EXPECT_EQ(r(SysBlock::kC2dlen), 0u);
  struct Case {
    uint32_t address, written, read_back;
  } cases[] = {
      {SysBlock::kC2dstat, 0, 0x10000000},
      {SysBlock::kC2dstat, 0xFFFFFFFF, 0x13FFFFE0},
      {SysBlock::kC2dlen, 0x123, 0x120},
      {SysBlock::kC2dlen, 0xFFFFFFFF, 0x00FFFFE0},
      {SysBlock::kC2dst, 0xFFFFFFFE, 0},  // bit 0 clear: no DMA, nothing stored
      {SysBlock::kSdstaw, 0xFFFFFFFF, 0x0FFFFFE0},
      {SysBlock::kSdbaaw, 0, 0x08000000},
      {SysBlock::kSdwlt, 0xFFFFFFFF, 1},
      {SysBlock::kSdlas, 0xFFFFFFFE, 0},
      {SysBlock::kSdst, 0xFFFFFFFF, 0},
      {SysBlock::kDbreqm, 0xFFFFFFFF, 1},
      {SysBlock::kBavlwc, 0xFFFFFFFF, 0x1F},
      {SysBlock::kC2dpryc, 0xFFFFFFFF, 0xF},
      {SysBlock::kC2dmaxl, 0xFFFFFFFF, 3},
      {SysBlock::kUnused60, 0xFFFFFFFF, 0},
      {SysBlock::kTfrem, 0, 8},
      {SysBlock::kLmmode0, 0xFFFFFFFF, 1},
      {SysBlock::kLmmode1, 0xFFFFFFFE, 0},
      {SysBlock::kFfst, 0xFFFFFFFF, 0},
      {SysBlock::kSfres, 0xFFFFFFFF, 0},
      {SysBlock::kSbrev, 0, 0x0B},
      {SysBlock::kRbsplt, 0xFFFFFFFF, 0x80000000},
      {0x005F6824, 0xDEADBEEF, 0xDEADBEEF},  // plain storage
      {0x005F68FC, 0x12345678, 0x12345678},
  };
  for (const auto& c : cases) {
    w(c.address, c.written);
    EXPECT_EQ(r(c.address), c.read_back) << std::hex << c.address;
  }
  // Only the SDST row has bit 0 set in a start register, hence one start, though the register
  // itself reads back 0.
  EXPECT_EQ(sb.sort_dma_starts, 1u);
  EXPECT_EQ(sb.transfers + sb.refused, 0u);
}

TEST_F(SysBlockTest, OnlyExactWordAddressesAreSpecial) {
  // Any other byte address stores the whole value, unmasked, into the word that holds it.
  sb.write(SysBlock::kC2dlen + 1, 0x123, 1);
  EXPECT_EQ(r(SysBlock::kC2dlen), 0x123u);
  // A narrow read at an inexact address also returns the whole word, with no byte picked out of
  // it.
  EXPECT_EQ(sb.read(SysBlock::kC2dlen + 3, 1), 0x123u);
  sb.write(SysBlock::kC2dst + 2, 1, 2);  // no DMA from an inexact address
  EXPECT_EQ(sb.transfers + sb.refused, 0u);
  // Outside the block: reads 0, writes ignored.
  sb.write(SysBlock::kEnd, 5, 4);
  EXPECT_EQ(sb.read(SysBlock::kEnd, 4), 0u);
  EXPECT_EQ(sb.read(SysBlock::kBase - 4, 4), 0u);
}

TEST_F(SysBlockTest, SoftResetCommand) {
  int calls = 0;
  w(SysBlock::kSfres, 0x7611);  // no callback: nothing happens
  sb.soft_reset = [&] { ++calls; };
  // The full 32 bits are compared: 0x17611 has the right low half and still does nothing, so only
  // the last value calls back.
  for (uint32_t v : {0x7610u, 0x17611u, 0x7611u}) w(SysBlock::kSfres, v);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r(SysBlock::kSfres), 0u);
}

TEST_F(SysBlockTest, TaPathHandsWholeBlocksToTheCore) {
  setup_ch2(0x8201, kSrc, 0x10000000, 64);
  w(SysBlock::kC2dst, 1);
  // Each entry holds the kind, the target address, the first word and the size; the target stays
  // put while the source advances by 32.
  ASSERT_EQ(core.log, (std::vector<Access>{{'b', 0x10000000, 0xC0DE0000, 32}, {'b', 0x10000000, 0xC0DE0020, 32}}));
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(core.blocks[1][i], 0xC0DE0020 + 4 * i);
  // Unlike the texture path, this one leaves the destination register where it was.
  EXPECT_EQ(r(SysBlock::kC2dstat), 0x10000000u);
  EXPECT_EQ(r(SysBlock::kC2dlen), 0u);
  EXPECT_EQ(mem.read32(kChcr2), 0x12C3u);  // TE
  EXPECT_EQ(mem.read32(kDmatcr2), 0u);
  EXPECT_EQ(mem.read32(kSar2), kSrc);  // SAR2 does not move
  EXPECT_TRUE(intc.pending(irq::kCh2Dma));
  EXPECT_FALSE(intc.pending(irq::kYuvDma));
  EXPECT_EQ(sb.transfers, 1u);
  EXPECT_EQ(sb.ta_bytes, 64u);
  EXPECT_EQ(sb.yuv_transfers, 0u);
  EXPECT_EQ(dmac.manual_transfers, 0u);
}

TEST_F(SysBlockTest, TaPathTargetAndPartialBlocks) {
  // Every block goes to the same address, built from bits 5-24 of C2DSTAT; a
  // tail shorter than a block is not sent but still counted.
  setup_ch2(0x8201, kSrc, 0x00401240, 0);
  // 80 bytes are two blocks and a 16-byte tail. DMATCR2 was set to 0 above, so the two blocks
  // logged below follow from C2DLEN alone.
  mem.write8(0xA05F6805, 0x50);  // an inexact address stores C2DLEN unmasked: 80 bytes
  w(SysBlock::kC2dst, 1);
  ASSERT_EQ(core.log.size(), 2u);
  // 0x00401240 lacks bit 28, and the fixed bit supplies it: 0x10401240.
  EXPECT_EQ(core.log[0].address, 0x10401240u);
  EXPECT_EQ(core.log[1].address, 0x10401240u);
  EXPECT_EQ(sb.ta_bytes, 0x50u);
  EXPECT_EQ(r(SysBlock::kC2dstat), 0x10401240u);
}

TEST_F(SysBlockTest, YuvPathRaisesSixBeforeTheEnd) {
  // At the channel end (IE set) interrupt 6 is already raised and 19 not yet.
  std::vector<std::pair<bool, bool>> at_end;
  dmac.end_callback = [&](uint32_t) { at_end.push_back({intc.pending(irq::kYuvDma), intc.pending(irq::kCh2Dma)}); };
  setup_ch2(0x8201, kSrc, 0x10800000, 384);
  // Sets IE, which the end callback depends on. It has to follow setup_ch2, which writes CHCR2
  // without it, and precede the start.
  mem.write32(kChcr2, 0x12C5);
  w(SysBlock::kC2dst, 1);
  EXPECT_EQ(at_end, (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_TRUE(intc.pending(irq::kCh2Dma));
  // 384 bytes / 32 = 12 blocks.
  EXPECT_EQ(core.log.size(), 12u);
  EXPECT_EQ(core.log[11].address, 0x10800000u);
  EXPECT_EQ(sb.yuv_transfers, 1u);
  EXPECT_EQ(sb.ta_bytes, 384u);
}

TEST_F(SysBlockTest, TexturePathWritesVideoRamThroughTheMemory) {
  // The offsets say where the first two source words must land. For 0x11000100 in the 32-bit view,
  // offset 0x100 becomes 0x200 in linear video RAM. After 64 bytes the register has moved by 0x40,
  // so 0x11FFFFE0 keeps 0x01FFFFE0, adds up to 0x02000020 and reads 0x12000020 with bit 28.
  struct Case {
    uint32_t stat, lmmode0, lmmode1;
    uint32_t first_word_offset;  // in the linear video RAM
    uint32_t second_word_offset;
    uint32_t stat_after;
  } cases[] = {
      {0x11000000, 0, 1, 0, 4, 0x11000040},          // 64-bit view
      {0x11000100, 1, 0, 0x200, 0x208, 0x11000140},  // LMMODE0 = 1: the 32-bit view, words 8 apart
      {0x13000100, 1, 0, 0x100, 0x104, 0x11000140},  // bit 25 selects LMMODE1 = 0: 64-bit view; the
      // advanced register keeps bits 5-24 and only a carry reaches bit 25
      {0x11FFFFE0, 0, 0, 0x7FFFE0, 0x7FFFE4, 0x12000020},  // the destination register wraps into bit 25
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.stat);
    // Every row copies the same source words, so video RAM and the dirty flag are cleared first;
    // otherwise an earlier row's result could satisfy this one.
    std::fill(mem.video_ram.get(), mem.video_ram.get() + vorda::mem::kVideoRamSize, 0);
    mem.vram_dirty_any = 0;
    // The byte counter runs on across the rows, so each row checks only its own increase.
    const uint64_t before = sb.texture_bytes;
    w(SysBlock::kLmmode0, c.lmmode0);
    w(SysBlock::kLmmode1, c.lmmode1);
    setup_ch2(0x8201, kSrc, c.stat, 64);
    w(SysBlock::kC2dst, 1);
    uint32_t first, second;
    std::memcpy(&first, mem.video_ram.get() + c.first_word_offset, 4);
    std::memcpy(&second, mem.video_ram.get() + c.second_word_offset, 4);
    EXPECT_EQ(first, 0xC0DE0000u);
    EXPECT_EQ(second, 0xC0DE0004u);
    EXPECT_EQ(r(SysBlock::kC2dstat), c.stat_after);
    EXPECT_EQ(sb.texture_bytes - before, 64u);
    EXPECT_TRUE(mem.vram_dirty_any);
    EXPECT_TRUE(intc.pending(irq::kCh2Dma));
    EXPECT_EQ(r(SysBlock::kC2dlen), 0u);
  }
  EXPECT_TRUE(core.log.empty());
  EXPECT_EQ(sb.transfers, 4u);
}

TEST_F(SysBlockTest, TheGateRefusesWithoutAGuestVisibleTrace) {
  // Each value departs from the accepted 0x8201 in one respect: bit 9 missing, bit 15 missing, bit
  // 0 missing, and an extra bit 16.
  for (uint32_t dmaor : {0x8001u, 0x0201u, 0x8200u, 0x18201u}) {
    setup_ch2(dmaor, kSrc, 0x10000000, 64);
    w(SysBlock::kC2dst, 1);
    EXPECT_EQ(mem.read32(kDmaor), dmaor);
    EXPECT_EQ(sb.last_refusal, (SysBlock::Refusal{dmaor, kSrc, 0x10000000, 64}));
  }
  EXPECT_EQ(sb.refused, 4u);
  // The first refusal is kept while the last is overwritten each time; both hold DMAOR, SAR2,
  // C2DSTAT and C2DLEN.
  EXPECT_EQ(sb.first_refusal, (SysBlock::Refusal{0x8001, kSrc, 0x10000000, 64}));
  EXPECT_EQ(sb.last_refusal, (SysBlock::Refusal{0x18201, kSrc, 0x10000000, 64}));
  // Everything is still as setup_ch2 left it: 64 bytes, 2 units, and TE clear.
  EXPECT_EQ(r(SysBlock::kC2dlen), 64u);
  EXPECT_EQ(mem.read32(kChcr2), 0x12C1u);
  EXPECT_EQ(mem.read32(kDmatcr2), 2u);
  EXPECT_FALSE(intc.pending(irq::kCh2Dma));
  EXPECT_TRUE(core.log.empty());
  EXPECT_EQ(sb.transfers, 0u);
  // NMIF and AE are not looked at.
  setup_ch2(0x8201, kSrc, 0x10000000, 32);
  // Sets the two flags in the field itself, making DMAOR 0x8207, which must pass like 0x8201.
  dmac.dmaor |= 0x6;
  w(SysBlock::kC2dst, 1);
  EXPECT_EQ(sb.transfers, 1u);
}

TEST_F(SysBlockTest, ASourceOutsideMainRamSetsTheAddressErrorFlag) {
  // The area is bits 26-28 of the address, so 0x90000000 counts as area 4; kSrc lies in area 3,
  // main RAM.
  for (uint32_t sar2 : {0x05000000u, 0x00100000u, 0x90000000u}) {  // areas 1, 0 and 4
    setup_ch2(0x8201, sar2, 0x10000000, 64);
    w(SysBlock::kC2dst, 1);
    // 0x8201 with bit 2, AE, added. The next round's setup_ch2 writes 0x8201 again and so clears
    // it.
    EXPECT_EQ(mem.read32(kDmaor), 0x8205u);
    EXPECT_TRUE(intc.pending(irq::kCh2Dma));
    // Cleared so that each source has to raise the interrupt anew, even though its transfer is
    // refused.
    intc.clear(irq::kCh2Dma);
  }
  EXPECT_EQ(sb.refused, 3u);
  // The record holds DMAOR as it was before the error flag went in: 0x8201, not 0x8205.
  EXPECT_EQ(sb.first_refusal, (SysBlock::Refusal{0x8201, 0x05000000, 0x10000000, 64}));
  EXPECT_EQ(sb.last_refusal, (SysBlock::Refusal{0x8201, 0x90000000, 0x10000000, 64}));
  EXPECT_EQ(r(SysBlock::kC2dlen), 64u);
  EXPECT_EQ(mem.read32(kChcr2), 0x12C1u);  // channel 2 not ended
  EXPECT_TRUE(core.log.empty());
  EXPECT_EQ(sb.transfers + sb.ta_bytes + sb.texture_bytes, 0u);
}

}  // namespace
