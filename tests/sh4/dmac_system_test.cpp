// An interpreted guest program under the System programs an SH-4 DMAC
// transfer, a channel-2 DMA into the YUV converter and G2 DMAs, and takes
// Holly's interrupts through its handler at VBR + 0x600.

#include <gtest/gtest.h>

#include <cstring>

#include "holly/g2dma.hpp"
#include "holly/sysblock.hpp"
#include "pvr/core.hpp"
#include "sh4/dmac.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/runtime.hpp"
#include "sh4/system.hpp"
#include "tools/elf_image.hpp"

namespace {

using namespace vorda;

constexpr uint32_t kVbr = 0x0C020000;
constexpr uint32_t kRec = 0x0C030000;
constexpr uint32_t kSrc = 0x0C040000, kDst = 0x0C050000, kDst2 = 0x0C050100;
constexpr uint32_t kSoundOffset = 0x100;
constexpr uint32_t kIntevtIrl6 = 0x320;

struct Console {
  // The devices that the host shell builds around the System, mapped in its order.
  Console() {
    sys.memory.map(pvr::Core::kRegBase, pvr::Core::kRegEnd, &core);
    sys.memory.map(pvr::Core::kTaFifo, pvr::Core::kEnd, &core);
    sys.memory.map_p4(sh4::Dmac::kBase, sh4::Dmac::kEnd, &dmac);
    sys.memory.map(holly::SysBlock::kBase, holly::SysBlock::kEnd, &sysblock);
    sys.memory.map(holly::G2Dma::kBase, holly::G2Dma::kEnd, &g2);
  }
  System sys;
  pvr::Core core{sys.scheduler, sys.holly_intc, sys.spg, sys.memory};
  sh4::Dmac dmac{sys.memory};
  holly::SysBlock sysblock{dmac, sys.holly_intc, sys.memory, core};
  holly::G2Dma g2{sys.scheduler, sys.holly_intc, sys.memory};
};

TEST(DmaSystem, AGuestProgramDrivesEveryDmaAndTakesTheirInterrupts) {
  cpu_clock_divisor = 1;
  cpu_clock_remainder = 0;
  Console c;
  System& sys = c.sys;
  sys.install();
  const tools::ElfImage image = tools::read_elf(DMA_FIXTURE_ELF, tools::kElfMachineSh);
  for (const auto& seg : image.segments)
    for (size_t i = 0; i < seg.bytes.size(); ++i) sys.memory.write8(uint32_t(seg.address + i), seg.bytes[i]);
  uint32_t entry = 0;
  for (const auto& f : image.functions)
    if (f.name == "dma_main") entry = f.address;
  ASSERT_NE(entry, 0u);

  uint8_t* ram = sys.memory.main_ram.get();
  uint8_t* sound = sys.memory.audio_ram.get();
  for (uint32_t i = 0; i < 0x400; ++i) ram[(kSrc & 0xFFFFFF) + i] = uint8_t(i * 13 + 5);
  std::memset(sound + kSoundOffset, 0xEE, 0x300);

  // The interpret-only game loop, with handlers interpreted too.
  sys.interpret_handlers = true;
  sys.cpu.vbr = kVbr;
  sys.cpu.r[15] = 0x0C0F0000;
  sys.cpu.sr = 0x40000000;  // BL clear, IMASK 0
  sys.cpu.pc = entry;
  sys.cpu.pr = 0;
  sh4::InterpretOptions options{};
  options.instruction_limit = 20'000'000;
  ASSERT_EQ(sh4::interpret(sys.cpu, sys.memory, 0, &options, nullptr), sh4::kInterpretStopped);

  // The handler saw four interrupts, one group per wait of the program.
  auto word = [&](uint32_t a) { return sys.memory.read32(a); };
  ASSERT_EQ(word(kRec), 4u);
  struct Entry {
    uint32_t intevt, normal, error;
  } want[] = {
      {kIntevtIrl6, 1u << 6 | 1u << 19, 0},  // YUV channel-2 DMA: 6 and 19 together
      {kIntevtIrl6, 1u << 16, 0},            // G2 channel 1
      {kIntevtIrl6, 1u << 18, 0},            // G2 channel 3
      {kIntevtIrl6, 0, 1u << 15},            // 79: G2 start refused
  };
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(word(kRec + 16 + 16 * i), want[i].intevt);
    EXPECT_EQ(word(kRec + 20 + 16 * i), want[i].normal);
    EXPECT_EQ(word(kRec + 24 + 16 * i), want[i].error);
  }
  EXPECT_EQ(sys.interrupts, 4u);
  EXPECT_EQ(sys.nesting, 0u);
  EXPECT_EQ(sys.task_switches, 0u);

  // SH-4 DMAC channel 0: 32 bytes, TE set, the count at 0.
  EXPECT_EQ(std::memcmp(ram + (kDst & 0xFFFFFF), ram + (kSrc & 0xFFFFFF), 32), 0);
  EXPECT_EQ(ram[(kDst & 0xFFFFFF) + 32], 0);
  EXPECT_EQ(c.dmac.manual_transfers, 1u);
  EXPECT_EQ(c.dmac.channels[0].chcr, 0x5433u);
  EXPECT_EQ(c.dmac.channels[0].dmatcr, 0u);
  EXPECT_EQ(c.dmac.channels[0].sar, kSrc + 32);

  // Channel 2: one macroblock through the PowerVR core's YUV converter, channel 2 ended.
  EXPECT_EQ(c.sysblock.transfers, 1u);
  EXPECT_EQ(c.sysblock.yuv_transfers, 1u);
  EXPECT_EQ(c.sysblock.ta_bytes, 384u);
  EXPECT_EQ(c.sysblock.refused, 0u);
  EXPECT_EQ(c.core.yuv_words, 96u);
  EXPECT_EQ(c.dmac.channels[2].chcr, 0x12C3u);
  EXPECT_EQ(c.dmac.channels[2].dmatcr, 0u);
  EXPECT_EQ(word(0xA05F6804), 0u);  // SB_C2DLEN
  const uint8_t* mb = ram + (kSrc & 0xFFFFFF) + 0x100;  // U at 0, V at 64, luma from 128
  const uint32_t first_pair = mb[0] | mb[128] << 8 | mb[64] << 16 | uint32_t(mb[129]) << 24;
  EXPECT_EQ(word(0xA4100000), first_pair);

  // G2 channel 1: exactly 518 bytes into sound RAM, addresses advanced at completion.
  EXPECT_EQ(std::memcmp(sound + kSoundOffset, ram + (kSrc & 0xFFFFFF), 518), 0);
  EXPECT_EQ(sound[kSoundOffset + 518], 0xEE);
  EXPECT_EQ(sound[kSoundOffset + 519], 0xEE);
  EXPECT_EQ(word(0xA05F7824), kSrc + 518);        // STAR1
  EXPECT_EQ(word(0xA05F7820), 0x00800100u + 518);  // STAG1
  EXPECT_EQ(word(0xA05F7834), 1u);                 // EN1
  // G2 channel 3: 22 bytes back into main RAM, then disabled.
  EXPECT_EQ(std::memcmp(ram + (kDst2 & 0xFFFFFF), ram + (kSrc & 0xFFFFFF), 22), 0);
  EXPECT_EQ(ram[(kDst2 & 0xFFFFFF) + 22], 0);
  EXPECT_EQ(word(0xA05F7874), 0u);  // EN3
  // G2 channel 0 refused.
  EXPECT_EQ(word(0xA05F7814), 0u);
  EXPECT_EQ(c.g2.transfers, 2u);
  EXPECT_EQ(c.g2.bytes, 540u);
  EXPECT_EQ(c.g2.sound_ram_bytes, 518u);
  EXPECT_EQ(c.g2.refused, 1u);
}

TEST(DmaSystem, G2CompletionIsTimedFromTheCpuCycleOfTheStartWrite) {
  cpu_clock_divisor = 1;
  Console c;
  System& sys = c.sys;
  sys.install();
  sys.cpu.cycles = 5000;  // the scheduler is still at 0: the sync hook brings it up first
  sys.memory.write32(0xA05F7800, 0x00800000);  // STAG0
  sys.memory.write32(0xA05F7804, kSrc);        // STAR0
  sys.memory.write32(0xA05F7808, 200);         // LEN0
  sys.memory.write32(0xA05F7814, 1);           // EN0
  sys.cpu.cycles = 5010;
  sys.memory.write32(0xA05F7818, 1);  // ST0
  EXPECT_EQ(sys.scheduler.deadlines[c.g2.event_ids[0]], 5010u + 800);
  sys.cpu.cycles = 5809;
  sys.poll(sys.cpu, sys.memory);
  EXPECT_EQ(sys.memory.read32(0xA05F7818), 1u);
  EXPECT_EQ(sys.cpu.deadline, 5810u);
  sys.cpu.cycles = 5810;
  sys.poll(sys.cpu, sys.memory);
  EXPECT_EQ(sys.memory.read32(0xA05F7818), 0u);
  EXPECT_TRUE(sys.holly_intc.pending(holly::irq::kG2Dma0));
}

}  // namespace
