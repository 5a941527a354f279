#pragma once
// A Maple bus on a real memory map, scheduler and interrupt controller, with
// helpers that build descriptor lists by hand in guest RAM.

#include <cstdint>
#include <cstring>
#include <vector>

#include "holly/intc.hpp"
#include "maple/bus.hpp"
#include "mem/dc_memory.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"

namespace maple_test {

inline constexpr uint32_t kTable = 0x0C010000;
inline constexpr uint32_t kLast = 0x80000000;

struct Frame {
  uint32_t port;
  uint8_t command;
  uint8_t recipient;
  uint8_t sender;
  std::vector<uint32_t> data;
  uint32_t receive;
};

struct Rig {
  vorda::sched::Scheduler scheduler;
  vorda::sh4::Intc sh4_intc;
  vorda::holly::Intc holly{sh4_intc};
  vorda::mem::DcMemory memory;
  vorda::maple::Bus bus{scheduler, holly, memory};

  Rig() { memory.map(vorda::maple::Bus::kBase, vorda::maple::Bus::kEnd, &bus); }

  uint32_t peek(uint32_t a) const {
    uint32_t v;
    std::memcpy(&v, memory.main_ram.get() + (a & 0xFFFFFF), 4);
    return v;
  }
  void poke(uint32_t a, uint32_t v) { std::memcpy(memory.main_ram.get() + (a & 0xFFFFFF), &v, 4); }
  uint32_t reg(uint32_t a) { return memory.read32(0xA0000000 | a); }
  void set_reg(uint32_t a, uint32_t v) { memory.write32(0xA0000000 | a, v); }

  // A frame descriptor at `at`; returns the address after it.
  uint32_t put(uint32_t at, const Frame& f, bool last, bool swap = false) {
    auto sw = [swap](uint32_t v) { return swap ? __builtin_bswap32(v) : v; };
    poke(at, (last ? kLast : 0) | f.port << 16 | uint32_t(f.data.size()));
    poke(at + 4, f.receive);
    poke(at + 8, sw(uint32_t(f.command) | uint32_t(f.recipient) << 8 | uint32_t(f.sender) << 16));
    for (size_t i = 0; i < f.data.size(); ++i) poke(at + 12 + 4 * uint32_t(i), sw(f.data[i]));
    return at + 12 + 4 * uint32_t(f.data.size());
  }
  void put_list(const std::vector<Frame>& frames, bool swap = false) {
    uint32_t at = kTable;
    for (size_t i = 0; i < frames.size(); ++i) at = put(at, frames[i], i + 1 == frames.size(), swap);
  }
  void enable() {
    set_reg(vorda::maple::Bus::kTableAddress, kTable);
    set_reg(vorda::maple::Bus::kDmaEnable, 1);
  }
  void start() { set_reg(vorda::maple::Bus::kDmaStart, 1); }

  uint32_t event() const {
    for (uint32_t i = 0; i < scheduler.events.size(); ++i)
      if (scheduler.events[i].name == "maple-dma") return i;
    return ~0u;
  }
  // Cycles until the transfer completes; kUnscheduled when nothing is in flight.
  uint64_t remaining() const {
    const uint64_t d = scheduler.deadlines[event()];
    return d == vorda::sched::kUnscheduled ? d : d - scheduler.now;
  }
  void finish() {
    if (remaining() != vorda::sched::kUnscheduled) scheduler.advance_to(scheduler.now + remaining());
  }
  bool irq() const { return holly.pending(vorda::holly::irq::kMapleDma); }

  // Reply words at `at`, header first, with the header's payload count.
  std::vector<uint32_t> reply_at(uint32_t at) const {
    std::vector<uint32_t> out{peek(at)};
    for (uint32_t k = 0; k < (out[0] >> 24); ++k) out.push_back(peek(at + 4 + 4 * k));
    return out;
  }
};

}  // namespace maple_test
