#pragma once
// Holly's system-bus register block at 0x005F6800-0x005F68FF and its channel-2
// DMA, which streams main RAM into the tile accelerator, the YUV converter or
// video RAM. A channel-2 DMA runs whole inside the guest's write to SB_C2DST
// and takes no guest time; sort-DMA starts are only counted.

#include <cstdint>
#include <functional>

#include "holly/intc.hpp"
#include "mem/memory.hpp"
#include "mem/mmio.hpp"
#include "sh4/dmac.hpp"

namespace vorda::holly {

class SysBlock : public mem::MmioHandler {
 public:
  static constexpr uint32_t kBase = 0x005F6800;
  static constexpr uint32_t kEnd = 0x005F6900;
  static constexpr uint32_t kWords = 64;

  // Register addresses.
  static constexpr uint32_t kC2dstat = 0x005F6800;
  static constexpr uint32_t kC2dlen = 0x005F6804;
  static constexpr uint32_t kC2dst = 0x005F6808;
  static constexpr uint32_t kSdstaw = 0x005F6810;
  static constexpr uint32_t kSdbaaw = 0x005F6814;
  static constexpr uint32_t kSdwlt = 0x005F6818;
  static constexpr uint32_t kSdlas = 0x005F681C;
  static constexpr uint32_t kSdst = 0x005F6820;
  static constexpr uint32_t kDbreqm = 0x005F6840;
  static constexpr uint32_t kBavlwc = 0x005F6844;
  static constexpr uint32_t kC2dpryc = 0x005F6848;
  static constexpr uint32_t kC2dmaxl = 0x005F684C;
  static constexpr uint32_t kUnused60 = 0x005F6860;
  static constexpr uint32_t kTfrem = 0x005F6880;
  static constexpr uint32_t kLmmode0 = 0x005F6884;
  static constexpr uint32_t kLmmode1 = 0x005F6888;
  static constexpr uint32_t kFfst = 0x005F688C;
  static constexpr uint32_t kSfres = 0x005F6890;
  static constexpr uint32_t kSbrev = 0x005F689C;
  static constexpr uint32_t kRbsplt = 0x005F68A0;

  static constexpr uint32_t kSoftResetCommand = 0x7611;

  // {DMAOR, SAR2, C2DSTAT, C2DLEN} as they stood at a refused channel-2 DMA.
  struct Refusal {
    uint32_t dmaor = 0;
    uint32_t sar2 = 0;
    uint32_t c2dstat = 0;
    uint32_t c2dlen = 0;
    bool operator==(const Refusal&) const = default;
  };

  // `core` is the PowerVR core: channel-2 DMA hands it whole 32-byte blocks
  // through its write_block32, past the memory map.
  SysBlock(sh4::Dmac& dmac, Intc& intc, Memory& memory, mem::MmioHandler& core);
  SysBlock(const SysBlock&) = delete;
  SysBlock& operator=(const SysBlock&) = delete;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

  void ch2_dma();
  void reset();

  std::function<void()> soft_reset;
  uint64_t yuv_transfers = 0;  // channel-2 DMAs that ended in the YUV converter area
  uint64_t transfers = 0;      // channel-2 DMAs done
  uint64_t ta_bytes = 0;
  uint64_t texture_bytes = 0;
  uint64_t refused = 0;
  uint64_t sort_dma_starts = 0;
  Refusal first_refusal;
  Refusal last_refusal;
  sh4::Dmac& dmac;
  Intc& intc;
  Memory& memory;
  mem::MmioHandler& core;
  uint32_t regs[kWords] = {};  // indexed by (address - kBase) / 4

 private:
  uint32_t& r(uint32_t address) { return regs[(address - kBase) >> 2]; }
  void refuse();
};

}  // namespace vorda::holly
