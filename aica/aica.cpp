/*
 * Each run of the scheduled sample event advances the ARM7, steps the timers, marks the sample
 * interrupt pending on both sides, produces one stereo sample and schedules the next run. Both
 * processors work on one register array: the ARM7's entry points deal with the FIQ registers
 * first, then join the paths the SH-4 uses. With a batch above 1, samples stay unmixed until the
 * batch is full or until an access that could see or change them forces a flush. The interrupt
 * outputs are recomputed from the enable and pending registers rather than switched by individual
 * sources.
 */
#include "aica/aica.hpp"

#include <algorithm>
#include <bit>

#include "hle/cdda.hpp"
#include "holly/intc.hpp"
#include "mem/dc_memory.hpp"
#include "sched/scheduler.hpp"

namespace vorda::aica {

using namespace aica_reg;

Aica::Aica(sched::Scheduler& scheduler_, holly::Intc& intc_, mem::DcMemory& memory_)
    : scheduler(scheduler_), intc(intc_), memory(memory_) {
  // init calls back into wave_ram(), which needs memory, so it runs in the body, after the
  // references are bound.
  arm.init(this);
  synth.init(regs, memory.audio_ram.get());
  std::fill(std::begin(regs), std::end(regs), uint8_t{0});
  regs[kArmrst] = 1;  // the ARM7 stays held until a processor releases it
  arm.reset();
  arm.set_running(false);
  synth.reset();
  sample_event = int32_t(scheduler.add_event("aica.sample", [this](uint64_t, uint64_t) { sample_tick(); }));
  scheduler.schedule(uint32_t(sample_event), kSamplePeriod);
}

Aica::~Aica() {
  // Hooks are removed only while they still point at this object, so those another instance has
  // since installed stay in place.
  if (memory.audio_object == this) {
    memory.audio_hook = nullptr;
    memory.audio_object = nullptr;
    memory.audio_loads.clear();
    memory.audio_stores.clear();
  }
  if (hle::cdda.sync_object == this) {
    hle::cdda.sync_hook = nullptr;
    hle::cdda.sync_object = nullptr;
  }
}

void Aica::set_batch(uint32_t samples) {
  // Held samples go out under the old batch size first. sample_tick flushes on held == batch, so
  // with 10 held and a new batch of 4 the test would never match and held_pc would overrun.
  catch_up();
  batch = std::clamp<uint32_t>(samples, 1, kMaxRun);
  if (batch == 1) return;
  memory.audio_hook = [](void* aica) { static_cast<Aica*>(aica)->catch_up(); };
  memory.audio_object = this;
  hle::cdda.sync_hook = memory.audio_hook;
  hle::cdda.sync_object = this;
}

void Aica::guard_ram(const mem::RamGuard& loads, const mem::RamGuard& stores) {
  arm.load_guard = loads;
  arm.store_guard = stores;
  // The ARM7's guards are set in any case; the ones in memory are shared and change only when this
  // object owns the hook.
  if (memory.audio_object != this) return;
  memory.audio_loads = loads;
  memory.audio_stores = stores;
}

void Aica::flush() {
  const uint32_t n = held;
  if (n == 0) return;
  // held and the guards are cleared before mixing, so a catch_up() reached from the mix or the
  // sink finds nothing left to do.
  held = 0;
  guard_ram({}, {});
  int16_t out[2 * kMaxRun];
  synth.mix_run(n, out, held_ring_meets);
  // The block is interleaved left, right. For n = 3 the last pair is out[4] and out[5].
  out_left = out[2 * n - 2];
  out_right = out[2 * n - 1];
  for (uint32_t i = 0; i < n; ++i) {
    drain_pc = held_pc[i];
    if (sink) sink(out[2 * i], out[2 * i + 1]);
  }
}

uint8_t* Aica::wave_ram() { return memory.audio_ram.get(); }

uint32_t Aica::read(uint32_t address, uint32_t size) { return read_common(address & kWindowMask, size); }

uint32_t Aica::arm_read(uint32_t offset, uint32_t size) {
  offset &= kWindowMask;
  if (offset >= kFiqLevel && offset < kFiqLevel + 4) return arm.latched_level;
  if (offset >= kFiqAck && offset < kFiqAck + 4) return 0;
  return read_common(offset, size);
}

uint32_t Aica::read_common(uint32_t offset, uint32_t size) {
  if (mix_visible(offset)) catch_up();
  if (offset >= kMonitorFirst && offset <= kMonitorLast) refresh_monitor(offset, size == 1);
  if (offset >= kWorkBase && offset < kWorkEnd) {
    // DSP registers occupy the lower half of each 4-byte step; the upper half reads as 0.
    if (offset & 2) return 0;
    uint32_t value = synth.read_dsp_work(offset & ~1u, size);
    return size == 1 ? (value >> (8 * (offset & 1))) & 0xFF : value;
  }
  // A 4-byte read also yields just the 16-bit register, with the upper half zero.
  return size == 1 ? regs[offset] : reg16(offset & ~1u);
}

// Monitor registers are computed when read: the current state is written into regs, and
// read_common then returns it like any stored register. Bits 8 to 13 of kMslc choose which of the
// 64 channels is shown.
void Aica::refresh_monitor(uint32_t offset, bool byte_read) {
  uint32_t slot = offset & ~3u;
  if (slot == kMidi && offset < kMidi + 2) {
    // Both MIDI FIFOs empty: MIEMP and MOEMP set, the other status bits clear.
    set_reg16(kMidi, (reg16(kMidi) & ~0x1F00u) | 0x0900);
    return;
  }
  if ((slot != kMonitorEg && slot != kMonitorCa) || (offset & 2)) return;
  Channel& ch = synth.channels[(reg16(kMslc) >> 8) & 0x3F];
  if (slot == kMonitorEg) {
    uint32_t attenuation = uint32_t(ch.envelope_level >> 16) & 0x3FF;
    // Attenuation from 960 up reads as 0x1FFF, all 13 bits set; the state sits above it in bits 13
    // and 14.
    uint32_t eg = attenuation < 960 ? attenuation : 0x1FFF;
    set_reg16(kMonitorEg, (uint32_t(ch.lp != 0) << 15) | ((uint32_t(ch.envelope_state) & 3) << 13) | eg);
    // Reading bit 15 clears its source. A byte read of the low half does not include that bit and
    // so leaves it set.
    if (!(byte_read && offset == kMonitorEg)) ch.lp = 0;
  } else {
    uint32_t ca = ch.position;
    // The reported position stops at lea - 3: with lsa 0 and lea 100, position 99 reads as 97. The
    // lea > 3 test keeps the subtraction above zero.
    if (ch.lea > ch.lsa && ch.lea > 3) ca = std::min(ca, ch.lea - 3);
    set_reg16(kMonitorCa, ca);
  }
}

void Aica::write(uint32_t address, uint32_t value, uint32_t size) {
  ++sh4_register_writes;
  write_register(address & kWindowMask, value, size);
}

void Aica::arm_write(uint32_t offset, uint32_t value, uint32_t size) {
  offset &= kWindowMask;
  if (offset >= kFiqLevel && offset < kFiqLevel + 4) return;
  if (offset >= kFiqAck && offset < kFiqAck + 4) {
    if (value & 1) arm.acknowledge_fiq();
    return;
  }
  ++arm_register_writes;
  write_register(offset, value, size);
}

void Aica::store(uint32_t offset, uint32_t value, uint32_t size) {
  if (size == 1)
    regs[offset] = uint8_t(value);
  else
    set_reg16(offset & ~1u, value);
}

void Aica::write_register(uint32_t offset, uint32_t value, uint32_t size) {
  offset &= kWindowMask;
  if (mix_visible(offset)) catch_up();
  if (size == 1) {
    value &= 0xFF;
  } else {
    // Registers are 16 bits wide, so a 4-byte write loses its upper half and continues as a 2-byte
    // one.
    value &= 0xFFFF;
    size = 2;
  }

  if (offset < kChannelEnd) {
    ++channel_writes;
    store(offset, value, size);
    // Each channel has 128 bytes: offset 0x184 is register 4 of channel 3. write_channel gets no
    // value, so the store has to come first.
    synth.write_channel(offset >> 7, offset & 0x7F, size);
    return;
  }
  if (offset >= kDspFirst) {
    if (offset & 2) return;
    if (offset >= kWorkBase && offset < kWorkEnd) {
      synth.write_dsp_work(offset, value, size);
      return;
    }
    ++dsp_writes;
    store(offset, value, size);
    if (offset >= kMproFirst && offset < kMproEnd) synth.mark_program_changed();
    return;
  }
  if (offset >= kRingBuffer && offset < kRingBuffer + 4) {
    store(offset, value, size);
    synth.update_ring_buffer();
    return;
  }
  bool armrst = offset >= kArmrst && offset < kArmrst + 4;
  if ((offset & 3) && !armrst) {
    store(offset, value, size);
    return;
  }

  switch (offset) {
    case kTimerA:
    case kTimerB:
    case kTimerC:
      store(offset, value, size);
      set_prescale((offset - kTimerA) / 4);
      return;
    case kScieb:
    case kScipd:
    case kScire:
    case kMcieb:
    case kMcipd:
    case kMcire:
      write_interrupt_register(offset, value);
      return;
    default:
      break;
  }
  if (!armrst) {
    store(offset, value, size);
    return;
  }
  if (size == 1) {
    regs[offset] = uint8_t(value);
    // Bit 0 alone is kept in the low byte, so the test for zero below depends on nothing else that
    // was written.
    regs[kArmrst] &= 1;
  } else {
    regs[kArmrst + 1] = uint8_t(value >> 8);
    regs[kArmrst] = uint8_t(value & 1);
  }
  arm.set_running(regs[kArmrst] == 0);
}

// The enable, pending and reset registers of the ARM side (SCI..) or the SH-4 side (MCI..).
void Aica::write_interrupt_register(uint32_t offset, uint32_t value) {
  bool arm_side = offset < kMcieb;
  uint32_t enable = arm_side ? kScieb : kMcieb;
  uint32_t pending = enable + 4;
  if (offset == enable) {
    set_reg16(enable, value & 0x7FF);
  } else if (offset == pending) {
    // Software can set just the CPU source here; a write of 0x40, for example, changes nothing.
    if (!(value & aica_irq::kCpu)) return;
    ++(arm_side ? sh4_to_arm_interrupts : arm_to_sh4_interrupts);
    set_reg16(pending, reg16(pending) | aica_irq::kCpu);
  } else {
    // Ones clear pending bits: with 0x460 pending, writing 0x40 leaves 0x420.
    set_reg16(pending, reg16(pending) & ~(value & 0x7FF));  // the reset register itself is not stored
  }
  if (arm_side)
    update_arm_interrupt();
  else
    update_sh4_interrupt();
}

void Aica::set_prescale(uint32_t timer) {
  uint32_t reload = 1u << ((reg16(kTimerA + 4 * timer) >> 8) & 7);
  // Rewriting the count with the same prescale must not restart the running countdown.
  if (reload == timer_reload[timer]) return;
  timer_reload[timer] = reload;
  timer_countdown[timer] = reload;
}

void Aica::step_timers() {
  static constexpr uint32_t kBits[3] = {aica_irq::kTimerA, aica_irq::kTimerB, aica_irq::kTimerC};
  for (uint32_t t = 0; t < 3; ++t) {
    // With prescale field 3 the count moves every 8 ticks, so from 0xF0 it takes 16 steps, or 128
    // ticks, to wrap to 0 and become pending on both sides.
    if (--timer_countdown[t] != 0) continue;
    timer_countdown[t] = timer_reload[t];
    // The count is the register's low byte; the prescale above it stays.
    if (++regs[kTimerA + 4 * t] != 0) continue;
    set_reg16(kScipd, reg16(kScipd) | kBits[t]);
    set_reg16(kMcipd, reg16(kMcipd) | kBits[t]);
    ++timer_interrupts;
  }
}

void Aica::update_arm_interrupt() {
  uint32_t pending = reg16(kScieb) & reg16(kScipd);
  if (pending == 0) {
    arm.set_fiq_line(false, 0);
    return;
  }
  // Sources 8 and up share the level bits of source 7.
  uint32_t bit = 1u << std::min(std::countr_zero(pending), 7);
  uint32_t level = ((regs[kScilv0] & bit) ? 1 : 0) | ((regs[kScilv1] & bit) ? 2 : 0) |
                   ((regs[kScilv2] & bit) ? 4 : 0);
  arm.set_fiq_line(true, level);
}

void Aica::update_sh4_interrupt() {
  if (reg16(kMcieb) & reg16(kMcipd)) {
    // The line is raised only if it is not already pending, so the counter counts raises and not
    // calls.
    if (!intc.pending(holly::irq::kAica)) {
      intc.raise(holly::irq::kAica);
      ++sh4_interrupt_raises;
    }
  } else if (intc.pending(holly::irq::kAica)) {
    intc.clear(holly::irq::kAica);
  }
}

void Aica::sample_tick() {
  ++samples;
  // The ARM7 runs before this tick's sample is mixed or held, so its register writes take effect
  // in that sample.
  arm.run(kArmCyclesPerSample);
  step_timers();
  set_reg16(kScipd, reg16(kScipd) | aica_irq::kSample);
  set_reg16(kMcipd, reg16(kMcipd) | aica_irq::kSample);
  if (batch > 1) {
    held_pc[held++] = arm.pc;
    if (held == 1) {
      // The ranges are taken once per block; a register write that could alter the mix flushes the
      // block first. Loads matter only where the DSP reaches, stores also where the voices read.
      const mem::RamGuard dsp = synth.dsp_ram();
      const Synth::VoiceReach reach = synth.voice_reach();
      held_ring_meets = reach.meets_ring;
      mem::RamGuard stores = reach.ram;
      stores.join(dsp);
      guard_ram(dsp, stores);
    }
    if (held == batch) flush();
  } else {
    synth.mix(out_left, out_right);
    drain_pc = arm.pc;
    if (sink) sink(out_left, out_right);
  }
  // Both lines are updated after the timer and sample bits are set, so one pass covers all of this
  // tick's sources.
  update_arm_interrupt();
  update_sh4_interrupt();
  scheduler.schedule(uint32_t(sample_event), kSamplePeriod);
}

}  // namespace vorda::aica
