#pragma once
// The PowerVR2 sync pulse generator: the SPG timing registers, a scanline
// counter stepped by the "spg-line" event, the vertical and horizontal blank
// interrupts, SPG_STATUS, the frame count and the host's frame hook.

#include <cstdint>
#include <functional>

#include "holly/intc.hpp"
#include "mem/mmio.hpp"
#include "sched/scheduler.hpp"

namespace vorda::pvr {

// When not 0, each scanline is scheduled after this many cycles instead of
// the computed line period.
extern uint64_t line_period_override;

class Spg : public mem::MmioHandler {
 public:
  static constexpr uint32_t kHblankInt = 0x005F80C8;
  static constexpr uint32_t kVblankInt = 0x005F80CC;
  static constexpr uint32_t kControl = 0x005F80D0;
  static constexpr uint32_t kHblank = 0x005F80D4;
  static constexpr uint32_t kLoad = 0x005F80D8;
  static constexpr uint32_t kVblank = 0x005F80DC;
  static constexpr uint32_t kWidth = 0x005F80E0;
  static constexpr uint32_t kStatus = 0x005F810C;

  Spg(sched::Scheduler& scheduler, holly::Intc& intc);
  Spg(const Spg&) = delete;
  Spg& operator=(const Spg&) = delete;

  void reset();
  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;
  // true: 27 MHz pixel clock, false: 13.5 MHz. Restarts the current line.
  void set_pixel_clock(bool clock_27mhz);
  uint32_t status() const;

  std::function<void()> frame_hook;  // called at the VBlank-out line
  uint32_t hblank_int = 0;
  uint32_t vblank_int = 0;
  uint32_t control = 0;
  uint32_t hblank = 0;
  uint32_t load = 0;
  uint32_t vblank = 0;
  uint32_t width = 0;
  sched::Scheduler& scheduler;
  holly::Intc& intc;
  uint32_t line_event;
  bool clock_27mhz = false;
  int64_t line_period = 0;  // cycles per scanline at the current settings
  uint32_t line = 0;
  bool in_vblank = false;
  bool odd_field = false;
  uint64_t frames = 0;  // frames begun since reset

 private:
  void load_reset_values();
  void update_line_period();
  void schedule_line();
  void next_line();
};

}  // namespace vorda::pvr
