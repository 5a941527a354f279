/*
 * Steps a scanline counter with an event that schedules its own successor, and derives the blank
 * interrupts, the field, the frame count and the status word from that counter. The constructor
 * registers the event and reset starts it. Writes to the control or load register, like a change
 * of pixel clock, recompute the line period and schedule the line afresh.
 */
#include "pvr/spg.hpp"

namespace vorda::pvr {

uint64_t line_period_override = 0;

namespace {

constexpr uint64_t kCpuHz = 200'000'000;
constexpr uint64_t kPixelClock13 = 13'500'000;
constexpr uint64_t kPixelClock27 = 27'000'000;

constexpr uint32_t kInterlace = 1u << 4;
constexpr uint32_t kStatusField = 1u << 10;
constexpr uint32_t kStatusBlank = 0x0800;
constexpr uint32_t kStatusVsync = 0x2000;

constexpr uint32_t low_field(uint32_t reg) { return reg & 0x3FF; }
constexpr uint32_t high_field(uint32_t reg) { return (reg >> 16) & 0x3FF; }

}  // namespace

Spg::Spg(sched::Scheduler& s, holly::Intc& i)
    : scheduler(s), intc(i), line_event(s.add_event("spg-line", [this](uint64_t, uint64_t) { next_line(); })) {
  reset();
}

void Spg::load_reset_values() {
  hblank_int = 0x031D0000;
  vblank_int = 0x00150104;
  control = 0x00000000;
  hblank = 0x007E0345;
  load = 0x01060359;
  vblank = 0x00150104;
  width = 0x07F1933F;
}

void Spg::reset() {
  // The pixel clock choice survives this; Core::reset switches it back itself.
  load_reset_values();
  line = 0;
  frames = 0;
  in_vblank = false;
  odd_field = false;
  update_line_period();  // 12,711 cycles at 13.5 MHz, 6,355 at 27 MHz
}

void Spg::update_line_period() {
  const uint64_t clocks = low_field(load) + 1;
  // Needs 64 bits: 858 clocks * 200,000,000 is already far beyond 32. Divided by 13,500,000 it
  // gives 12,711, the fraction dropped.
  int64_t period = static_cast<int64_t>(clocks * kCpuHz / (clock_27mhz ? kPixelClock27 : kPixelClock13));
  if (control & kInterlace) period /= 2;
  line_period = period;
  schedule_line();
}

void Spg::schedule_line() {
  scheduler.schedule(line_event, line_period_override != 0 ? line_period_override
                                                           : static_cast<uint64_t>(line_period));
}

void Spg::set_pixel_clock(bool clock) {
  clock_27mhz = clock;
  update_line_period();
}

void Spg::next_line() {
  // The modulo also brings the counter back into range when a load write has made the frame
  // shorter than the current line.
  line = (line + 1) % (high_field(load) + 1);
  if (line == low_field(vblank_int)) intc.raise(holly::irq::kVblankIn);
  const uint32_t vblank_reg = vblank;  // as it stood before the hook ran
  if (line == high_field(vblank_int)) {
    intc.raise(holly::irq::kVblankOut);
    if (frame_hook) frame_hook();
  }
  if (line == low_field(vblank_reg)) in_vblank = true;
  // Comes second, so a register naming one line for both start and end leaves the flag false.
  if (line == high_field(vblank_reg)) in_vblank = false;
  switch ((hblank_int >> 12) & 3) {
    case 0:
      if (line == high_field(hblank_int)) intc.raise(holly::irq::kHblankIn);
      break;
    case 2: intc.raise(holly::irq::kHblankIn); break;
    default: break;
  }
  if (line == 0) {
    frames += 1;
    odd_field = (control & kInterlace) ? !odd_field : false;
  }
  // Last, so that a period changed by the frame hook already holds for the next line.
  schedule_line();
}

uint32_t Spg::status() const {
  const uint32_t field = odd_field ? kStatusField : 0;
  if (in_vblank) return line | kStatusVsync | kStatusBlank | field;
  if (line < low_field(vblank)) return line | field;
  return line | kStatusBlank | field;
}

uint32_t Spg::read(uint32_t address, uint32_t) {
  switch (address) {
    case kHblankInt: return hblank_int;
    case kVblankInt: return vblank_int;
    case kControl: return control;
    case kHblank: return hblank;
    case kLoad: return load;
    case kVblank: return vblank;
    case kWidth: return width;
    case kStatus: return status();
    default: return 0;
  }
}

void Spg::write(uint32_t address, uint32_t value, uint32_t) {
  switch (address) {
    case kHblankInt: hblank_int = value; break;
    case kVblankInt: vblank_int = value; break;
    case kControl: control = value; update_line_period(); break;
    case kHblank: hblank = value; break;
    case kLoad: load = value; update_line_period(); break;
    case kVblank: vblank = value; break;
    case kWidth: width = value; break;
    default: break;  // SPG_STATUS is read-only
  }
}

}  // namespace vorda::pvr
