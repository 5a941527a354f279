#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mem/dc_memory.hpp"
#include "tests/mem/recording_handler.hpp"
#include "sh4/dmac.hpp"

namespace {

using vorda::mem::DcMemory;
using vorda::mem::test::Access;
using vorda::mem::test::RecordingHandler;
using vorda::sh4::Dmac;

constexpr uint32_t sar(uint32_t c) { return 0xFFA00000 + 16 * c; }
constexpr uint32_t dar(uint32_t c) { return 0xFFA00004 + 16 * c; }
constexpr uint32_t dmatcr(uint32_t c) { return 0xFFA00008 + 16 * c; }
constexpr uint32_t chcr(uint32_t c) { return 0xFFA0000C + 16 * c; }
constexpr uint32_t kDmaor = 0xFFA00040;
constexpr uint32_t kDmaorOn = 0x8201;

// CHCR of an auto-request transfer: RS = 0100, DE, with the given TS, SM and DM.
constexpr uint32_t auto_chcr(uint32_t ts, uint32_t sm, uint32_t dm) {
  return 0x401 | (ts << 4) | (sm << 12) | (dm << 14);
}

constexpr uint32_t kSrc = 0x0C100000, kDst = 0x0C200000;

class DmacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem.map_p4(Dmac::kBase, Dmac::kEnd, &dmac);
    for (uint32_t i = 0; i < 0x200; ++i) mem.main_ram[(kSrc & 0xFFFFFF) + i] = uint8_t(i + 1);
  }
  uint8_t dst_byte(uint32_t a) { return mem.main_ram[a & 0xFFFFFF]; }
  void program(uint32_t c, uint32_t s, uint32_t d, uint32_t count, uint32_t ch) {
    mem.write32(sar(c), s);
    mem.write32(dar(c), d);
    mem.write32(dmatcr(c), count);
    mem.write32(chcr(c), ch);
  }

  DcMemory mem;
  Dmac dmac{mem};
};

TEST_F(DmacTest, RegistersStartAtZeroAndKeepTheirWriteMasks) {
  for (uint32_t a = Dmac::kBase; a < Dmac::kEnd; a += 4) EXPECT_EQ(mem.read32(a), 0u) << std::hex << a;
  struct Case {
    uint32_t address, written, read_back;
  } cases[] = {
      {sar(1), 0xFFFFFFFF, 0xFFFFFFFF},
      {dar(3), 0x8C123457, 0x8C123457},
      {dmatcr(0), 0xFFFFFFFF, 0x00FFFFFF},
      {chcr(0), 0xFFFFFFFF, 0xFF0FFFF5},  // TE stays clear, bits 3 and 20-23 drop
      {chcr(1), 0xFFFFFFFF, 0xFF0FFFF5},
      {chcr(2), 0xFFFFFFFF, 0xFF0AFFF5},  // channels 2 and 3 also drop bits 16 and 18
      {chcr(3), 0xFFFFFFFF, 0xFF0AFFF5},
      {kDmaor, 0xFFFFFFFF, 0xFFFF8201},
      {kDmaor + 4, 0xFFFFFFFF, 0},  // no register beyond DMAOR
  };
  for (const auto& c : cases) {
    mem.write32(c.address, c.written);
    EXPECT_EQ(mem.read32(c.address), c.read_back) << std::hex << c.address;
  }
}

TEST_F(DmacTest, TheLowFourBitsChooseTheRegisterWhateverTheWidth) {
  mem.write8(0xFFA00011, 0x80);  // offset 1 of channel 1: CHCR
  EXPECT_EQ(dmac.channels[1].chcr, 0x80u);
  mem.write16(0xFFA00024, 0xBEEF);  // DAR2, whole register
  EXPECT_EQ(dmac.channels[2].dar, 0xBEEFu);
  EXPECT_EQ(mem.read8(0xFFA0002B), 0u);  // offset 0xB: CHCR2
  dmac.dmaor = 0x8201;
  EXPECT_EQ(mem.read32(0xFFA00041), 0u);  // DMAOR answers only at its own address
  mem.write32(0xFFA00041, 0);
  EXPECT_EQ(dmac.dmaor, 0x8201u);
}

TEST_F(DmacTest, StatusFlagsAreWriteZeroToClear) {
  // CHCR.TE: a 1 keeps it, a 0 clears it, a write never sets it.
  mem.write32(chcr(0), 0x2);
  EXPECT_EQ(mem.read32(chcr(0)), 0u);
  dmac.channels[0].chcr = 0x2;
  mem.write32(chcr(0), 0x2);
  EXPECT_EQ(mem.read32(chcr(0)), 0x2u);
  mem.write32(chcr(0), 0x0);
  EXPECT_EQ(mem.read32(chcr(0)), 0u);
  // DMAOR.NMIF and AE likewise.
  dmac.dmaor = 0x6;
  mem.write32(kDmaor, 0x8205);  // keeps AE, clears NMIF
  EXPECT_EQ(dmac.dmaor, 0x8205u);
  mem.write32(kDmaor, 0x8201);
  EXPECT_EQ(dmac.dmaor, 0x8201u);
  mem.write32(kDmaor, 0x6);
  EXPECT_EQ(dmac.dmaor, 0u);
}

TEST_F(DmacTest, AnAutoRequestWriteCopiesAtOnce) {
  mem.write32(kDmaor, kDmaorOn);
  program(1, kSrc, kDst, 5, auto_chcr(3, 1, 1));
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(dst_byte(kDst + i), uint8_t(i + 1)) << i;
  EXPECT_EQ(dst_byte(kDst + 20), 0);
  EXPECT_EQ(mem.read32(chcr(1)), auto_chcr(3, 1, 1) | Dmac::kTe);
  EXPECT_EQ(mem.read32(dmatcr(1)), 0u);
  EXPECT_EQ(mem.read32(sar(1)), kSrc + 20);
  EXPECT_EQ(mem.read32(dar(1)), kDst + 20);
  EXPECT_EQ(dmac.manual_transfers, 1u);
}

TEST_F(DmacTest, NothingButTheCompleteStartConditionStartsAChannel) {
  struct Case {
    const char* what;
    uint32_t dmaor, chcr;
  } cases[] = {
      {"DME clear", 0x8200, auto_chcr(3, 1, 1)},
      {"DE clear", kDmaorOn, auto_chcr(3, 1, 1) & ~1u},
      {"external request", kDmaorOn, (auto_chcr(3, 1, 1) & ~0xF00u) | 0x200},
      {"TE already set", kDmaorOn, auto_chcr(3, 1, 1) | 0x2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dmac.reset();
    if (c.chcr & 0x2) dmac.channels[0].chcr = 0x2;
    mem.write32(kDmaor, c.dmaor);
    program(0, kSrc, kDst, 4, c.chcr);
    EXPECT_EQ(dst_byte(kDst), 0);
    EXPECT_EQ(mem.read32(dmatcr(0)), 4u);
  }
  // Setting DME after the CHCR write does not start the waiting channel.
  mem.write32(kDmaor, kDmaorOn);
  EXPECT_EQ(dst_byte(kDst), 0);
  EXPECT_EQ(dmac.manual_transfers, 0u);
}

// Every unit size and address mode, with the source bytes 1, 2, 3, ...
TEST_F(DmacTest, UnitSizesAndAddressModes) {
  struct Case {
    uint32_t ts, sm, dm, count;
    uint32_t src, dst;
    uint32_t src_end, dst_end;
    std::vector<uint8_t> at_dst;  // bytes from dst_check on
    uint32_t dst_check;
  } cases[] = {
      // 1-byte units, both incrementing.
      {1, 1, 1, 3, kSrc, kDst, kSrc + 3, kDst + 3, {1, 2, 3, 0}, kDst},
      // 2-byte units, destination decrementing: halfwords land at D, D-2, D-4.
      {2, 1, 2, 3, kSrc, kDst + 8, kSrc + 6, kDst + 2, {5, 6, 3, 4, 1, 2, 0, 0}, kDst + 4},
      // 4-byte units, source fixed: the same word three times.
      {3, 0, 1, 3, kSrc, kDst, kSrc, kDst + 12, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 0}, kDst},
      // 8-byte units, destination fixed (mode 3 as well as 0): the last unit stays.
      {0, 1, 3, 2, kSrc, kDst, kSrc + 16, kDst, {9, 10, 11, 12, 13, 14, 15, 16, 0}, kDst},
      // 8-byte units, source decrementing.
      {0, 2, 1, 2, kSrc + 8, kDst, kSrc - 8, kDst + 16,
       {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}, kDst},
      // 32-byte units: SAR advances by 32 per unit.
      {4, 1, 1, 2, kSrc, kDst, kSrc + 64, kDst + 64, {1, 2, 3, 4}, kDst},
  };
  mem.write32(kDmaor, kDmaorOn);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "TS " << c.ts << " SM " << c.sm << " DM " << c.dm);
    std::memset(mem.main_ram.get() + (kDst & 0xFFFFFF) - 0x40, 0, 0x100);
    program(2, c.src, c.dst, c.count, auto_chcr(c.ts, c.sm, c.dm));
    EXPECT_EQ(dmac.channels[2].sar, c.src_end);
    EXPECT_EQ(dmac.channels[2].dar, c.dst_end);
    for (size_t i = 0; i < c.at_dst.size(); ++i) EXPECT_EQ(dst_byte(c.dst_check + i), c.at_dst[i]) << i;
    EXPECT_TRUE(dmac.channels[2].chcr & Dmac::kTe);
  }
  EXPECT_EQ(mem.main_ram[(kDst & 0xFFFFFF) + 63], 64);  // the 32-byte case copied all 64 bytes
  EXPECT_EQ(dmac.manual_transfers, 6u);
}

TEST_F(DmacTest, ReservedUnitSizesTransferNothing) {
  mem.write32(kDmaor, kDmaorOn);
  for (uint32_t ts : {5u, 6u, 7u}) {
    program(0, kSrc, kDst, 4, auto_chcr(ts, 1, 1));
    EXPECT_EQ(mem.read32(sar(0)), kSrc);
    EXPECT_EQ(mem.read32(dar(0)), kDst);
    EXPECT_EQ(mem.read32(dmatcr(0)), 4u);
    EXPECT_EQ(mem.read32(chcr(0)), auto_chcr(ts, 1, 1));
  }
  EXPECT_EQ(dst_byte(kDst), 0);
  EXPECT_EQ(dmac.manual_transfers, 0u);
}

TEST_F(DmacTest, ACountOfZeroMeansSixteenMegaUnits) {
  // A fixed source byte in audio RAM fills all of main RAM exactly once over.
  mem.audio_ram[0] = 0xA5;
  mem.write32(kDmaor, kDmaorOn);
  program(3, 0x00800000, 0x0C000000, 0, auto_chcr(1, 0, 1));
  EXPECT_EQ(dmac.channels[3].dar, 0x0D000000u);
  EXPECT_EQ(dmac.channels[3].sar, 0x00800000u);
  const uint8_t* ram = mem.main_ram.get();
  EXPECT_TRUE(std::all_of(ram, ram + vorda::mem::kRamSize, [](uint8_t b) { return b == 0xA5; }));
}

TEST_F(DmacTest, TransfersReachDevicesAndTheStoreQueues) {
  RecordingHandler device;
  mem.map(0x005F7000, 0x005F7100, &device);
  mem.write32(kDmaor, kDmaorOn);
  program(0, kSrc, 0xA05F7000, 2, auto_chcr(3, 1, 0));  // into a fixed device register
  EXPECT_EQ(device.log, (std::vector<Access>{{'w', 0x005F7000, 0x04030201, 4}, {'w', 0x005F7000, 0x08070605, 4}}));
  program(1, kSrc, 0xE0000000, 1, auto_chcr(4, 1, 1));  // one 32-byte unit into SQ0
  EXPECT_EQ(mem.sq[0], 0x04030201u);
  EXPECT_EQ(mem.sq[7], 0x201F1E1Du);
  program(1, 0xA05F7000, kDst, 1, auto_chcr(1, 1, 1));  // a byte read from a device
  EXPECT_EQ(device.log.back(), (Access{'r', 0x005F7000, 0, 1}));
  EXPECT_EQ(dst_byte(kDst), 0xDD);
}

TEST_F(DmacTest, EndCallbackOnlyWithInterruptEnable) {
  std::vector<uint32_t> ended;
  dmac.end_callback = [&](uint32_t c) { ended.push_back(c); };
  mem.write32(kDmaor, kDmaorOn);
  program(0, kSrc, kDst, 1, auto_chcr(3, 1, 1));
  program(1, kSrc, kDst, 1, auto_chcr(3, 1, 1) | Dmac::kIe);
  EXPECT_EQ(ended, std::vector<uint32_t>{1});
  // channel_end: DMATCR 0, TE, the callback with IE; no count and no address moves.
  dmac.channels[2] = {0x0C001000, 0x10000000, 12, 0x12C5};
  dmac.channel_end(2);
  EXPECT_EQ(dmac.channels[2].sar, 0x0C001000u);
  EXPECT_EQ(dmac.channels[2].dar, 0x10000000u);
  EXPECT_EQ(dmac.channels[2].dmatcr, 0u);
  EXPECT_EQ(dmac.channels[2].chcr, 0x12C7u);
  EXPECT_EQ(ended, (std::vector<uint32_t>{1, 2}));
  dmac.channels[3].chcr = 0x12C1;
  dmac.channel_end(3);
  EXPECT_EQ(ended.size(), 2u);
  EXPECT_EQ(dmac.manual_transfers, 2u);
  dmac.end_callback = nullptr;
  dmac.channels[2].chcr = 0x4;
  dmac.channel_end(2);  // IE without a callback
  EXPECT_EQ(dmac.channels[2].chcr, 0x6u);
}

TEST_F(DmacTest, ATransferIntoItsOwnChcrDoesNotStartItselfAgain) {
  mem.write32(kSrc, auto_chcr(3, 0, 0));
  mem.write32(kDmaor, kDmaorOn);
  program(0, kSrc, chcr(0), 3, auto_chcr(3, 0, 0));
  EXPECT_EQ(dmac.manual_transfers, 1u);
  EXPECT_EQ(mem.read32(chcr(0)), auto_chcr(3, 0, 0) | Dmac::kTe);
  // Another channel's CHCR is an ordinary start.
  mem.write32(sar(2), kSrc + 4);
  mem.write32(dar(2), kDst);
  mem.write32(dmatcr(2), 1);
  program(1, kSrc, chcr(2), 1, auto_chcr(3, 0, 0));
  EXPECT_EQ(dst_byte(kDst), 5);
  EXPECT_EQ(dmac.manual_transfers, 1u + 2);
}

}  // namespace
