/*
 * Emulates the Maple controller's registers and its DMA in two stages. A start, from a register
 * write or from frame_trigger, walks the guest's descriptor list at once, runs the addressed
 * devices and holds their replies in queue_. The scheduler calls complete_dma after the computed
 * bus time, and only then do the replies reach guest memory and the interrupt rise. dma_start_
 * stays set between the stages and is what busy reports.
 */
#include "maple/bus.hpp"

#include <utility>

#include "mem/memory.hpp"

namespace vorda::maple {

namespace {

uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

Bus::Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory)
    : scheduler_(scheduler), intc_(intc), memory_(memory) {
  // The event must be registered before reset, which uses its number. The callback holds this, so
  // the object must stay at one address.
  event_ = int(scheduler_.add_event("maple-dma", [this](uint64_t, uint64_t) { complete_dma(); }));
  reset();
}

Bus::~Bus() = default;

// Also cancels a pending completion. Attached devices and the transfer counters are kept.
void Bus::reset() {
  table_address_ = 0;
  trigger_select_ = 0;
  dma_enable_ = 0;
  dma_start_ = 0;
  system_control_ = 0x3A980000;
  address_protection_ = 0x00007F00;
  byte_order_ = 1;
  queue_.clear();
  latch_ = false;
  scheduler_.schedule(uint32_t(event_), sched::kUnscheduled);
}

uint32_t Bus::read(uint32_t address, uint32_t size) {
  uint32_t value = 0;
  switch (address & ~3u) {
    case kTableAddress: value = table_address_; break;
    case kTriggerSelect: value = trigger_select_; break;
    case kDmaEnable: value = dma_enable_; break;
    case kDmaStart: value = dma_start_; break;
    case kSystemControl: value = system_control_; break;
    case kAddressProtection: value = address_protection_; break;
    case kByteOrder: value = byte_order_; break;
    default: break;
  }
  // Narrow reads pick their bytes from the whole register: one byte at offset 2 of 0x3A980000 is
  // 0x98. Four bytes skip the mask, because a shift by 32 would be undefined.
  value >>= 8 * (address & 3);
  return size >= 4 ? value : value & ((1u << (8 * size)) - 1);
}

void Bus::write(uint32_t address, uint32_t value, uint32_t) {
  switch (address & ~3u) {
    case kTableAddress: table_address_ = value & 0x1FFFFFE0; break;
    case kTriggerSelect: trigger_select_ = value & 1; break;
    case kDmaEnable:
      dma_enable_ = value & 1;
      // Ends the busy state at once. The completion stays scheduled, and drops the replies without
      // an interrupt if the enable is still off when it runs.
      if (!dma_enable_) dma_start_ = 0;
      break;
    case kDmaStart:
      if ((value & 1) && dma_enable_ && !dma_start_) {
        dma_start_ = 1;
        start_dma();
      }
      break;
    case kSystemControl: system_control_ = value; break;
    case kHardTriggerClear:
      if (value & 1) latch_ = false;
      break;
    case kAddressProtection:
      // The upper half must hold 0x6155 or the write is ignored: 0x6155FFFF stores 0x7F7F.
      if ((value >> 16) == 0x6155) address_protection_ = value & 0x7F7F;
      break;
    case kByteOrder: byte_order_ = value & 1; break;
    default: break;
  }
}

void Bus::frame_trigger() {
  if (!dma_enable_) return;
  if (trigger_select_ != 1) {
    latch_ = false;
    return;
  }
  if (latch_) return;
  dma_start_ = 1;
  start_dma();
  // With bit 12 set, one frame trigger starts a transfer and later ones are held off until the
  // guest writes 1 to kHardTriggerClear.
  if (system_control_ & (1u << 12)) latch_ = true;
}

void Bus::set_device(uint32_t port, std::unique_ptr<Device> device) { main_[port & 3] = std::move(device); }

// Bit 0x20 addresses the main device, whose responder byte also gets a bit for each occupied slot:
// 0x20 with slots 0 and 1 filled answers as 0x23. Otherwise the lowest set bit picks the slot, so
// 0x02 means slot 1. Returns null where nothing is attached.
Device* Bus::resolve(uint32_t port, uint8_t recipient, uint8_t& responder) const {
  port &= 3;
  responder = recipient;
  if (recipient & 0x20) {
    for (uint32_t k = 0; k < 5; ++k)
      if (sub_[port][k]) responder |= uint8_t(1u << k);
    return main_[port].get();
  }
  for (uint32_t k = 0; k < 5; ++k)
    if (recipient & (1u << k)) return sub_[port][k].get();
  return nullptr;
}

Device* Bus::find_device(uint32_t port, uint8_t recipient) const {
  uint8_t responder;
  return resolve(port, recipient, responder);
}

uint32_t Bus::guest_read32(uint32_t address) { return mem::read32_fast(memory_, address, &Memory::read32); }

void Bus::guest_write32(uint32_t address, uint32_t value) {
  mem::write32_fast(memory_, address, value, &Memory::write32);
}

void Bus::start_dma() {
  if (!dma_start_ || !dma_enable_) return;
  ++transfers;
  queue_.clear();

  uint32_t address = table_address_ & 0x1FFFFFE0;
  uint64_t request_bits = 0, response_bits = 0;
  const bool swap = byte_order_ == 0;
  std::vector<uint32_t> data;
  std::vector<uint8_t> payload;
  // The budget ends the walk of a list that has no descriptor with the last bit (31) set.
  for (uint32_t budget = kDescriptorBudget; budget > 0; --budget) {
    const uint32_t control = guest_read32(address);
    const uint32_t receive_word = guest_read32(address + 4);
    const bool last = (control >> 31) != 0;
    if (control & 0x700) {  // pattern descriptor: no frame
      request_bits += 8;
      address += 4;
      if (last) break;
      continue;
    }
    const uint32_t n = control & 0xFF;
    const uint32_t port = (control >> 16) & 3;
    const uint32_t receive = receive_word & 0x1FFFFFE0;
    uint32_t command_word = guest_read32(address + 8);
    data.resize(n);
    for (uint32_t i = 0; i < n; ++i) data[i] = guest_read32(address + 12 + 4 * i);
    // Devices see words in one order whatever the register says; replies are swapped back below.
    // The no-device word is all ones and needs no swap.
    if (swap) {
      command_word = bswap(command_word);
      for (uint32_t& w : data) w = bswap(w);
    }
    request_bits += 32 * uint64_t(n + 1) + 24;

    const uint8_t command = uint8_t(command_word);
    const uint8_t recipient = uint8_t(command_word >> 8);
    const uint8_t sender = uint8_t(command_word >> 16);
    ++frames;
    ++frames_by_recipient[recipient];
    ++frames_by_command[command];

    uint8_t responder;
    Device* dev = resolve(port, recipient, responder);
    Reply reply{receive, {}};
    if (dev) {
      payload.clear();
      const int8_t code = dev->handle(command, data.data(), n, payload);
      const uint32_t words = uint32_t(payload.size() / 4);
      reply.words.reserve(words + 1);
      // The request's sender becomes the addressee. Code 5 to sender 0 from 0x20 with 28 payload
      // words gives 0x1C200005.
      reply.words.push_back(uint32_t(uint8_t(code)) | uint32_t(sender) << 8 | uint32_t(responder) << 16 |
                            (words & 0xFF) << 24);
      for (uint32_t k = 0; k < words; ++k) reply.words.push_back(mem::load_le<uint32_t>(payload.data() + 4 * k));
      if (swap)
        for (uint32_t& w : reply.words) w = bswap(w);
      response_bits += 32 * uint64_t(words + 1) + 24;
    } else {
      ++empty_frames;
      reply.words.push_back(kNoDevice);
    }
    queue_.push_back(std::move(reply));

    // A frame takes three words plus its data, so n = 1 advances 16 bytes.
    address += 12 + 4 * n;
    if (last) break;
  }

  // A request bit costs 100 cycles and a response bit about 270. A request with one data word has
  // 88 bits, so 8800 cycles; an unanswered frame adds no response time.
  uint64_t cycles = request_bits * 200'000'000 / 2'000'000 + ((response_bits * 200'000'000) >> 5) / 23'125;
  if (cycles == 0) cycles = 1;
  scheduler_.schedule(uint32_t(event_), cycles);
}

void Bus::complete_dma() {
  if (dma_enable_) {
    for (const Reply& r : queue_) {
      if (r.address == 0) continue;
      for (size_t k = 0; k < r.words.size(); ++k) guest_write32(r.address + uint32_t(4 * k), r.words[k]);
    }
    // Raised after the writes, so that the guest's handler finds every reply in memory.
    intc_.raise(holly::irq::kMapleDma);
  }
  queue_.clear();
  dma_start_ = 0;
}

}  // namespace vorda::maple
