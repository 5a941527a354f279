/*
 * Serves the clock's registers to the guest and advances the count through a scheduler event that
 * re-arms itself on each run.
 */
#include "aica/rtc.hpp"

#include <memory>

#include "sched/scheduler.hpp"

namespace vorda::aica {

uint32_t Rtc::read(uint32_t address, uint32_t) {
  switch (address & 0xFF) {
    case 0x00: return high;
    case 0x04: return low;
    case 0x08: return write_enable;
    default: return 0;
  }
}

void Rtc::write(uint32_t address, uint32_t value, uint32_t) {
  switch (address & 0xFF) {
    case 0x00:
      if (!write_enable) return;
      high = uint16_t(value);
      // Storing the high half ends write access, so the low half has to be written first.
      write_enable = 0;
      return;
    case 0x04:
      if (write_enable) low = uint16_t(value);
      return;
    case 0x08:
      write_enable = value & 1;
      return;
    default:
      return;
  }
}

uint32_t rtc_start_count(uint32_t seed, int64_t host_seconds_since_1970) {
  // A seed, like the host time, counts from 1970.
  const int64_t since_1970 = seed != 0 ? int64_t(seed) : host_seconds_since_1970;
  return uint32_t(since_1970 + kRtcSecondsFrom1950To1970);
}

int32_t start_rtc_event(sched::Scheduler& scheduler, Rtc& rtc) {
  // The callback needs the id that add_event returns only after taking the callback, hence the
  // shared slot. The scheduler and rtc are captured by reference and must outlive the event.
  auto id = std::make_shared<uint32_t>(0);
  *id = scheduler.add_event("rtc", [&scheduler, &rtc, id](uint64_t, uint64_t) {
    rtc.tick();
    scheduler.schedule(*id, kRtcTickCycles);
  });
  scheduler.schedule(*id, kRtcTickCycles);
  return int32_t(*id);
}

}  // namespace vorda::aica
