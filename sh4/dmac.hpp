#pragma once
// The SH-4's on-chip DMA controller: four channels of SAR, DAR, DMATCR and
// CHCR and the shared DMAOR. An auto-request transfer runs whole inside the
// CHCR write that starts it and takes no guest time. Channel 2 is also the
// CPU-side half of Holly's channel-2 DMA, which reads DMAOR and SAR2 here and
// ends the channel through channel_end.

#include <cstdint>
#include <functional>

#include "mem/memory.hpp"
#include "mem/mmio.hpp"

namespace vorda::sh4 {

class Dmac : public mem::MmioHandler {
 public:
  static constexpr uint32_t kBase = 0xFFA00000;
  static constexpr uint32_t kDmaor = 0xFFA00040;
  static constexpr uint32_t kEnd = 0xFFA00044;
  static constexpr uint32_t kChannels = 4;

  // CHCR bits.
  static constexpr uint32_t kDe = 0x1;
  static constexpr uint32_t kTe = 0x2;
  static constexpr uint32_t kIe = 0x4;
  // DMAOR bits.
  static constexpr uint32_t kDme = 0x1;
  static constexpr uint32_t kNmif = 0x2;
  static constexpr uint32_t kAe = 0x4;

  struct Channel {
    uint32_t sar = 0;
    uint32_t dar = 0;
    uint32_t dmatcr = 0;
    uint32_t chcr = 0;
  };

  explicit Dmac(Memory& memory) : memory(memory) {}
  Dmac(const Dmac&) = delete;
  Dmac& operator=(const Dmac&) = delete;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

  // Runs the channel's auto-request transfer at once.
  void transfer(uint32_t channel);
  // Ends a transfer done elsewhere: DMATCR 0, TE set, the callback when IE was set.
  void channel_end(uint32_t channel);
  void reset();

  std::function<void(uint32_t channel)> end_callback;
  uint64_t manual_transfers = 0;  // auto-request transfers run
  Memory& memory;  // transfers read and write through it
  Channel channels[kChannels];
  uint32_t dmaor = 0;

 private:
  // Channels whose transfer is running: a transfer that writes a CHCR (its
  // own included) cannot start one of these again.
  uint32_t running_ = 0;
};

}  // namespace vorda::sh4
