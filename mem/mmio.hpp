#pragma once
// Base of every memory-mapped device. Handlers in the physical region list
// receive 29-bit addresses, those in the P4 list full 32-bit addresses. Sizes
// are 1, 2 or 4; 64-bit accesses arrive as two 4-byte accesses.

#include <cstdint>

namespace vorda::mem {

class MmioHandler {
 public:
  virtual ~MmioHandler() = default;
  virtual uint32_t read(uint32_t address, uint32_t size) = 0;
  virtual void write(uint32_t address, uint32_t value, uint32_t size) = 0;
  // A 32-byte block from a store-queue flush or channel-2 DMA.
  virtual void write_block32(uint32_t address, const uint32_t words[8]) {
    for (uint32_t i = 0; i < 8; ++i) write(address + 4 * i, words[i], 4);
  }
};

}  // namespace vorda::mem
