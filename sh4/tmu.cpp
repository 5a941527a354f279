/*
 * Emulates three down-counting timers without ticking them. A running channel stores its count
 * plus the steps of scheduler time elapsed so far, so its count at a later moment is that base
 * less the steps elapsed by then; a stopped channel stores the count itself. A scheduler event is
 * armed for the step that takes the count below 0, where the channel is flagged, reloaded and
 * armed again. Changes of count, rate or run state rebase the channel and move its event.
 */
#include "sh4/tmu.hpp"

namespace vorda::sh4 {

namespace {

constexpr uint32_t kTocr = 0xFFD80000, kTstr = 0xFFD80004, kChannelBase = 0xFFD80008;
constexpr uint32_t kChannelStride = 12;
constexpr uint32_t kTcorOffset = 0, kTcntOffset = 4, kTcrOffset = 8;

constexpr uint16_t kUnf = 0x100, kUnie = 0x20, kTpsc = 0x7;

// Scheduler cycles per count as a power of two: TPSC 2 gives 8, one count every 256 cycles.
constexpr uint32_t kShiftByTpsc[8] = {4, 6, 8, 10, 12, 4, 4, 4};

}  // namespace

Tmu::Tmu(sched::Scheduler& s, Intc& i) : scheduler_(&s), intc_(&i) {
  static const char* const kNames[kChannels] = {"tmu0", "tmu1", "tmu2"};
  for (uint32_t c = 0; c < kChannels; ++c) {
    event_[c] = scheduler_->add_event(kNames[c], [this, c](uint64_t, uint64_t) { check_underflow(c); });
  }
  reset();
}

void Tmu::reset() {
  for (uint32_t c = 0; c < kChannels; ++c) {
    tcor_[c] = 0xFFFFFFFF;
    tcr_[c] = 0;
    // Equals no TPSC value, so tcr_changed below does not return early and sets the rate.
    last_tpsc_[c] = 0xFFFF;
    shift_[c] = 4;
    running_[c] = false;
    base_[c] = 0xFFFFFFFF;
    scheduler_->schedule(event_[c], sched::kUnscheduled);
    tcr_changed(c);
    set_count(c, 0xFFFFFFFF);
  }
  tstr_ = 0;
  tocr_ = 0;
}

int64_t Tmu::current_count(uint32_t c) const {
  if (!running_[c]) return base_[c];
  return base_[c] - static_cast<int64_t>(scheduler_->now >> shift_[c]);
}

void Tmu::schedule_underflow(uint32_t c, int64_t count) {
  // The count steps at multiples of 2^shift_; the event is due at the step
  // that takes it from 0 to -1.
  const uint64_t steps = count + 1 > 0 ? static_cast<uint64_t>(count + 1) : 0;
  // Shift 4, now 100, count 2: 3 steps are 48 cycles and the current step is 4 cycles old, so the
  // delay is 44. At 144 the step number has gone from 6 to 9 and the count is -1.
  const uint64_t due = steps << shift_[c];
  const uint64_t phase = scheduler_->now & ((uint64_t{1} << shift_[c]) - 1);
  uint64_t delay;
  if (due <= phase) {
    delay = 0;  // already below 0: underflow at once, never behind the cap
  } else {
    delay = due - phase;
    if (delay > kMaxDelay) delay = kMaxDelay;  // fires early and re-arms
  }
  scheduler_->schedule(event_[c], delay);
}

void Tmu::set_count(uint32_t c, uint32_t value) {
  if (running_[c]) {
    base_[c] = static_cast<int64_t>(value) + static_cast<int64_t>(scheduler_->now >> shift_[c]);
    schedule_underflow(c, value);
  } else {
    base_[c] = value;
    scheduler_->schedule(event_[c], sched::kUnscheduled);
  }
}

void Tmu::reschedule(uint32_t c) {
  if (running_[c]) {
    schedule_underflow(c, current_count(c));
  } else {
    scheduler_->schedule(event_[c], sched::kUnscheduled);
  }
}

void Tmu::underflow(uint32_t c, int64_t count) {
  tcr_[c] |= kUnf;
  intc_->set_pending(Intc::kTuni0 + c, (tcr_[c] & kUnie) != 0);
  // One underflow is processed, however far below -1 the count had gone.
  int64_t reloaded = count + static_cast<int64_t>(tcor_[c]) + 1;
  // With a reload value of 99, a count of -1 becomes 99 and -3 becomes 97, which keeps the late
  // steps; -250 would give -150 and is held at 0.
  if (reloaded < 0) reloaded = 0;
  if (running_[c]) {
    base_[c] = reloaded + static_cast<int64_t>(scheduler_->now >> shift_[c]);
    schedule_underflow(c, reloaded);
  } else {
    base_[c] = reloaded;
    scheduler_->schedule(event_[c], sched::kUnscheduled);
  }
}

uint32_t Tmu::read_count(uint32_t c) {
  int64_t count = current_count(c);
  // A read may come before the event has run. Handling the underflow here keeps a negative count
  // from the guest, and re-arming the event keeps it from being counted twice.
  if (count < 0) {
    underflow(c, count);
    count = current_count(c);
  }
  return static_cast<uint32_t>(count);
}

void Tmu::check_underflow(uint32_t c) {
  if (!running_[c]) return;
  const int64_t count = current_count(c);
  if (count < 0) {
    underflow(c, count);
  } else {
    schedule_underflow(c, count);  // an early event of the cap
  }
}

void Tmu::update_interrupt(uint32_t c) {
  intc_->set_pending(Intc::kTuni0 + c, (tcr_[c] & (kUnf | kUnie)) == (kUnf | kUnie));
}

void Tmu::tcr_changed(uint32_t c) {
  update_interrupt(c);
  const uint32_t tpsc = tcr_[c] & kTpsc;
  if (tpsc == last_tpsc_[c]) return;
  const uint32_t new_shift = kShiftByTpsc[tpsc];
  // At cycle 4096 a count of 100 has base 356 at shift 4; going to shift 6 adds 64 - 256, and 164
  // - 64 is 100 again.
  if (running_[c]) {
    // Keep the current count continuous; only the rate changes.
    base_[c] += static_cast<int64_t>(scheduler_->now >> new_shift) -
               static_cast<int64_t>(scheduler_->now >> shift_[c]);
  }
  shift_[c] = new_shift;
  last_tpsc_[c] = tpsc;
  reschedule(c);
}

void Tmu::write_tstr(uint32_t value) {
  tstr_ = static_cast<uint8_t>(value & 7);
  for (uint32_t c = 0; c < kChannels; ++c) {
    const bool start = (value >> c) & 1;
    if (start == running_[c]) continue;
    // Taken before the flag flips, since current_count depends on it.
    const int64_t count = current_count(c);
    running_[c] = start;
    if (start) {
      base_[c] = count + static_cast<int64_t>(scheduler_->now >> shift_[c]);
      schedule_underflow(c, count);
    } else {
      // A count already below 0 is kept; read_count handles it later, or a restart arms the event
      // with no delay.
      base_[c] = count;
      scheduler_->schedule(event_[c], sched::kUnscheduled);
    }
  }
}

void Tmu::write_tcr(uint32_t c, uint32_t value) {
  // Only channel 2 keeps bit 9. Bit 8 is UNF and is left out of both masks.
  const uint32_t kept = c == 2 ? 0x02FF : 0x00FF;
  // UNF can be cleared by writing 0 but never set by the guest.
  tcr_[c] = static_cast<uint16_t>((value & kept) | (tcr_[c] & value & kUnf));
  tcr_changed(c);
}

uint32_t Tmu::read(uint32_t address, uint32_t) {
  if (address == kTocr) return tocr_;
  if (address == kTstr) return tstr_;
  if (address < kChannelBase) return 0;
  // 0xFFD80018 gives offset 16: channel 1, register offset 4, its count.
  const uint32_t offset = address - kChannelBase;
  const uint32_t c = offset / kChannelStride;
  if (c >= kChannels) return 0;
  switch (offset % kChannelStride) {
    case kTcorOffset: return tcor_[c];
    case kTcntOffset: return read_count(c);
    case kTcrOffset: return tcr_[c];
    default: return 0;
  }
}

void Tmu::write(uint32_t address, uint32_t value, uint32_t) {
  if (address == kTocr) {
    tocr_ = static_cast<uint8_t>(value & 1);
    return;
  }
  if (address == kTstr) {
    write_tstr(value);
    return;
  }
  if (address < kChannelBase) return;
  const uint32_t offset = address - kChannelBase;
  const uint32_t c = offset / kChannelStride;
  if (c >= kChannels) return;
  switch (offset % kChannelStride) {
    // Used at the next underflow; the current count stays as it is.
    case kTcorOffset: tcor_[c] = value; break;
    case kTcntOffset: set_count(c, value); break;
    case kTcrOffset: write_tcr(c, value); break;
    default: break;
  }
}

}  // namespace vorda::sh4
