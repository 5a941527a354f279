#pragma once
// The sound chip as the SH-4 and its own ARM7 see it: the 32 KB register
// window, the three timers, the interrupts to Holly and to the ARM7's FIQ,
// and the per-sample tick that runs the ARM7 and mixes one stereo sample.

#include <cstdint>
#include <functional>

#include "aica/arm7.hpp"
#include "aica/arm_bus.hpp"
#include "aica/channels.hpp"
#include "mem/mmio.hpp"

namespace vorda::sched {
class Scheduler;
}
namespace vorda::holly {
class Intc;
}
namespace vorda::mem {
class DcMemory;
}

namespace vorda::aica {

inline constexpr uint32_t kAicaBase = 0x00700000;
inline constexpr uint32_t kAicaEnd = 0x00708000;
inline constexpr uint32_t kRegisterFileSize = 0x8000;
inline constexpr uint64_t kSamplePeriod = 4535;  // SH-4 cycles per sample
inline constexpr int32_t kArmCyclesPerSample = 512;

// Interrupt sources in SCIEB/SCIPD and MCIEB/MCIPD.
namespace aica_irq {
inline constexpr uint32_t kCpu = 0x20;
inline constexpr uint32_t kTimerA = 0x40;
inline constexpr uint32_t kTimerB = 0x80;
inline constexpr uint32_t kTimerC = 0x100;
inline constexpr uint32_t kSample = 0x400;
}  // namespace aica_irq

// Register offsets in the window.
namespace aica_reg {
inline constexpr uint32_t kMonitorFirst = 0x2808, kMonitorLast = 0x2817;
inline constexpr uint32_t kMidi = 0x2808, kMslc = 0x280C, kMonitorEg = 0x2810, kMonitorCa = 0x2814;
inline constexpr uint32_t kRingBuffer = 0x2804;
inline constexpr uint32_t kTimerA = 0x2890, kTimerB = 0x2894, kTimerC = 0x2898;
inline constexpr uint32_t kScieb = 0x289C, kScipd = 0x28A0, kScire = 0x28A4;
inline constexpr uint32_t kScilv0 = 0x28A8, kScilv1 = 0x28AC, kScilv2 = 0x28B0;
inline constexpr uint32_t kMcieb = 0x28B4, kMcipd = 0x28B8, kMcire = 0x28BC;
inline constexpr uint32_t kArmrst = 0x2C00;
inline constexpr uint32_t kFiqLevel = 0x2D00, kFiqAck = 0x2D04;
inline constexpr uint32_t kChannelEnd = 0x2000;
inline constexpr uint32_t kDspFirst = 0x3000, kMproFirst = 0x3400, kMproEnd = 0x3C00;
}  // namespace aica_reg

class Aica : public mem::MmioHandler, public ArmBus {
 public:
  Aica(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory);
  ~Aica() override;
  Aica(const Aica&) = delete;
  Aica& operator=(const Aica&) = delete;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;
  uint8_t* wave_ram() override;
  uint32_t arm_read(uint32_t offset, uint32_t size) override;
  void arm_write(uint32_t offset, uint32_t value, uint32_t size) override;
  void ram_observed() override { catch_up(); }

  // Mixing in blocks: up to `samples` ticks (1 to kMaxRun) hold their samples
  // unmixed until an access by either processor, the CD drive or the host
  // could see or change what they mix; 1 mixes each tick's own sample. The
  // samples are the same either way. `flush` mixes what is held and hands it
  // to the sink; a host that sets a block flushes at the end of its run.
  void set_batch(uint32_t samples);
  void flush();

  void write_register(uint32_t offset, uint32_t value, uint32_t size);
  void step_timers();
  void update_arm_interrupt();
  void update_sh4_interrupt();
  // One run of the "aica.sample" event.
  void sample_tick();

  // The 16-bit register at an even offset of the file.
  uint16_t reg16(uint32_t offset) const { return uint16_t(regs[offset] | (regs[offset + 1] << 8)); }
  void set_reg16(uint32_t offset, uint32_t value) {
    regs[offset] = uint8_t(value);
    regs[offset + 1] = uint8_t(value >> 8);
  }

  std::function<void(int16_t left, int16_t right)> sink;
  int16_t out_left = 0;
  int16_t out_right = 0;
  uint32_t drain_pc = 0;  // the ARM7's pc at the tick of the sample the sink is given
  uint8_t regs[kRegisterFileSize] = {};
  Arm7 arm;
  Synth synth;
  uint64_t samples = 0;
  uint64_t timer_interrupts = 0;
  uint64_t sh4_interrupt_raises = 0;
  uint64_t channel_writes = 0;
  uint64_t dsp_writes = 0;
  uint64_t sh4_to_arm_interrupts = 0;
  uint64_t arm_to_sh4_interrupts = 0;
  uint64_t arm_register_writes = 0;
  uint64_t sh4_register_writes = 0;
  sched::Scheduler& scheduler;
  holly::Intc& intc;
  mem::DcMemory& memory;
  uint32_t timer_reload[3] = {1, 1, 1};
  uint32_t timer_countdown[3] = {1, 1, 1};
  int32_t sample_event = -1;

 private:
  // Whether an access at this offset of the window sees or changes the mix:
  // everything but the timers, interrupts and the ARM7's reset and FIQ.
  static bool mix_visible(uint32_t offset) { return offset < aica_reg::kTimerA || offset >= aica_reg::kDspFirst; }
  void catch_up() {
    if (held != 0) flush();
  }
  // Points the processors' guards at the audio RAM the held samples read or write.
  void guard_ram(const mem::RamGuard& loads, const mem::RamGuard& stores);

  uint32_t read_common(uint32_t offset, uint32_t size);
  void refresh_monitor(uint32_t offset, bool byte_read);
  void store(uint32_t offset, uint32_t value, uint32_t size);
  void set_prescale(uint32_t timer);
  void write_interrupt_register(uint32_t offset, uint32_t value);

  uint32_t batch = 1;
  uint32_t held = 0;  // ticks whose samples are not mixed yet
  bool held_ring_meets = false;  // whether the DSP's ring met the voices at the first held tick
  uint32_t held_pc[kMaxRun] = {};
};

}  // namespace vorda::aica
