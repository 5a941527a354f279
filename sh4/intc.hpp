#pragma once
// The SH-4's on-chip interrupt controller: a requested bit per modelled
// source, the priority registers, and which source the CPU would take under a
// given SR. Delivery itself belongs to the System.

#include <cstdint>

#include "mem/mmio.hpp"

namespace vorda::sh4 {

struct PendingInterrupt {
  uint32_t source = 0;
  uint32_t code = 0;   // INTEVT
  uint8_t level = 0;
  bool found = false;
};

class Intc : public mem::MmioHandler {
 public:
  static constexpr uint32_t kSourceCount = 15;
  // Sources 0-2 are Holly's IRL lines (levels 6, 4, 2), 3-5 TUNI0-2.
  static constexpr uint32_t kIrl6 = 0, kIrl4 = 1, kIrl2 = 2;
  static constexpr uint32_t kTuni0 = 3;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

  void set_pending(uint32_t source, bool requested) {
    const uint32_t bit = 1u << (source & 31);
    pending_sources = requested ? pending_sources | bit : pending_sources & ~bit;
  }

  uint32_t intevt_code(uint32_t source) const;
  uint32_t priority(uint32_t source) const;

  // `sr` with T composed into bit 0.
  PendingInterrupt pending_interrupt(uint32_t sr) const;

  uint16_t ipra = 0;  // TMU0 bits 12-15, TMU1 8-11, TMU2 4-7
  uint16_t iprb = 0;  // stored only
  uint16_t iprc = 0;  // DMAC bits 8-11, SCIF 4-7
  uint16_t icr = 0;   // stored only
  uint32_t pending_sources = 0;
};

}  // namespace vorda::sh4
