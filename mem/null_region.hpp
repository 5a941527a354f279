#pragma once
// A device window that reads 0 and ignores writes (cache and TLB arrays).

#include <cstdint>

#include "mem/mmio.hpp"

namespace vorda::mem {

class NullRegion : public MmioHandler {
 public:
  uint32_t read(uint32_t, uint32_t) override { return 0; }
  void write(uint32_t, uint32_t, uint32_t) override {}
};

}  // namespace vorda::mem
