#pragma once
// The console's real-time clock: seconds since 1950-01-01 00:00 as two 16-bit
// halves, writable only after an explicit write enable.

#include <cstdint>

#include "mem/mmio.hpp"

namespace vorda::sched {
class Scheduler;
}

namespace vorda::aica {

inline constexpr uint32_t kRtcBase = 0x00710000;
inline constexpr uint32_t kRtcEnd = 0x00710100;
inline constexpr uint32_t kRtcSecondsFrom1950To1970 = 631152000;
inline constexpr uint64_t kRtcTickCycles = 200000000;  // one guest second

class Rtc : public mem::MmioHandler {
 public:
  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

  uint32_t count() const { return uint32_t(low) | (uint32_t(high) << 16); }
  void set_count(uint32_t seconds) {
    low = uint16_t(seconds);
    high = uint16_t(seconds >> 16);
  }
  // One run of the "rtc" event.
  void tick() { set_count(count() + 1); }

  uint16_t low = 0;
  uint16_t high = 0;
  uint32_t write_enable = 0;
};

// The count at start: the seed when non-zero, else the host time, in seconds
// since 1970 moved to 1950 and kept to 32 bits.
uint32_t rtc_start_count(uint32_t seed, int64_t host_seconds_since_1970);

// Registers the "rtc" event, which adds 1 to the count every guest second, and schedules it.
int32_t start_rtc_event(sched::Scheduler& scheduler, Rtc& rtc);

}  // namespace vorda::aica
