#pragma once
// Holly's four DMA channels on the G2 bus, which move data between system
// memory and the sound side. A channel copies its whole transfer when the
// guest starts it; only the completion (addresses advanced, status, interrupt)
// is timed: at once up to 128 bytes, otherwise 4 cycles per byte later.

#include <cstdint>

#include "holly/intc.hpp"
#include "mem/memory.hpp"
#include "mem/mmio.hpp"
#include "sched/scheduler.hpp"

namespace vorda::holly {

class G2Dma : public mem::MmioHandler {
 public:
  static constexpr uint32_t kBase = 0x005F7800;
  static constexpr uint32_t kEnd = 0x005F7900;
  static constexpr uint32_t kWords = 64;
  static constexpr uint32_t kChannels = 4;
  static constexpr uint32_t kIdWord = 0x80 / 4;  // reads 0x12, ignores writes
  static constexpr uint32_t kImmediateBytes = 128;
  static constexpr uint64_t kCyclesPerByte = 4;

  // Word offsets inside a channel's eight words.
  enum Reg : uint32_t { kStag, kStar, kLen, kDir, kTsel, kEn, kSt, kSusp };
  static constexpr uint32_t kSuspIdle = 0x10;
  static constexpr uint32_t kLenDisable = 0x80000000;

  G2Dma(sched::Scheduler& scheduler, Intc& intc, Memory& memory);
  G2Dma(const G2Dma&) = delete;
  G2Dma& operator=(const G2Dma&) = delete;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

  void start(uint32_t channel);
  void complete(uint32_t channel);
  uint32_t& reg(uint32_t channel, Reg r) { return regs[channel * 8 + r]; }

  uint64_t transfers = 0;        // transfers started
  uint64_t bytes = 0;            // bytes copied
  uint64_t refused = 0;          // starts refused
  uint64_t sound_ram_bytes = 0;  // bytes copied into 0x00800000-0x00FFFFFF
  sched::Scheduler& scheduler;
  Intc& intc;
  Memory& memory;
  uint32_t regs[kWords] = {};  // indexed by (address & 0xFF) / 4
  uint32_t event_ids[kChannels] = {~0u, ~0u, ~0u, ~0u};

 private:
  void copy(uint32_t source, uint32_t destination, uint32_t length);

  // Channels in their copy: a copy that reaches these registers cannot start one again.
  uint32_t copying_ = 0;
};

}  // namespace vorda::holly
