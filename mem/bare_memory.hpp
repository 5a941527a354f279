#pragma once
// RAM-only guest memory for running translated code without a console.
// Area 3 in any segment is its 16 MB RAM; any other address throws.

#include <memory>

#include "mem/memory.hpp"
#include "mem/zeroed_bytes.hpp"

namespace vorda::mem {

class BareMemory : public Memory {
 public:
  BareMemory();

  uint8_t read8(uint32_t address) override;
  uint16_t read16(uint32_t address) override;
  uint32_t read32(uint32_t address) override;
  uint64_t read64(uint32_t address) override;
  void write8(uint32_t address, uint8_t value) override;
  void write16(uint32_t address, uint16_t value) override;
  void write32(uint32_t address, uint32_t value) override;
  void write64(uint32_t address, uint64_t value) override;
  void write_sq(uint32_t address, uint32_t value) override;
  void flush_sq(uint32_t address) override;

  uint8_t* data() { return storage_.get(); }

 private:
  ZeroedBytes storage_;
};

}  // namespace vorda::mem
