#pragma once
// The SH-4's three 32-bit down-counting timers. Counts are not stepped: each
// running channel's count follows from a base and the scheduler's time, and
// one event per channel fires at the exact cycle of its next underflow.

#include <cstdint>

#include "mem/mmio.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"

namespace vorda::sh4 {

class Tmu : public mem::MmioHandler {
 public:
  static constexpr uint32_t kChannels = 3;
  // Far underflows are re-armed at least this often (one guest second).
  static constexpr uint64_t kMaxDelay = 200'000'000;

  Tmu(sched::Scheduler& scheduler, Intc& intc);
  Tmu(const Tmu&) = delete;
  Tmu& operator=(const Tmu&) = delete;

  void reset();
  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

 private:
  int64_t current_count(uint32_t c) const;
  void set_count(uint32_t c, uint32_t value);
  void schedule_underflow(uint32_t c, int64_t count);
  void reschedule(uint32_t c);
  void underflow(uint32_t c, int64_t count);
  uint32_t read_count(uint32_t c);
  void check_underflow(uint32_t c);
  void update_interrupt(uint32_t c);
  void tcr_changed(uint32_t c);
  void write_tstr(uint32_t value);
  void write_tcr(uint32_t c, uint32_t value);

  sched::Scheduler* scheduler_;
  Intc* intc_;
  uint32_t event_[kChannels];
  uint32_t tcor_[kChannels];
  uint32_t last_tpsc_[kChannels];
  uint16_t tcr_[kChannels];
  uint8_t tstr_ = 0;
  uint8_t tocr_ = 0;
  uint32_t shift_[kChannels];
  bool running_[kChannels];
  int64_t base_[kChannels];
};

}  // namespace vorda::sh4
