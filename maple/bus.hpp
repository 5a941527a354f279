#pragma once
// The Maple bus controller: its register window at 0x005F6C00, the DMA walk of
// the game's descriptor list, the devices of ports A-D, the bus-time model and
// the completion that writes the replies and raises Holly's Maple interrupt.
// Everything runs on the thread that runs the guest.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "holly/intc.hpp"
#include "maple/device.hpp"
#include "mem/dc_memory.hpp"
#include "mem/mmio.hpp"
#include "sched/scheduler.hpp"

namespace vorda::maple {

struct Reply {
  uint32_t address;             // receive address
  std::vector<uint32_t> words;  // header and payload, or the single no-device word
};

class Bus : public mem::MmioHandler {
 public:
  static constexpr uint32_t kBase = 0x005F6C00;
  static constexpr uint32_t kEnd = 0x005F6D00;
  static constexpr uint32_t kTableAddress = 0x005F6C04;
  static constexpr uint32_t kTriggerSelect = 0x005F6C10;
  static constexpr uint32_t kDmaEnable = 0x005F6C14;
  static constexpr uint32_t kDmaStart = 0x005F6C18;
  static constexpr uint32_t kSystemControl = 0x005F6C80;
  static constexpr uint32_t kHardTriggerClear = 0x005F6C88;
  static constexpr uint32_t kAddressProtection = 0x005F6C8C;
  static constexpr uint32_t kByteOrder = 0x005F6CE8;
  static constexpr uint32_t kNoDevice = 0xFFFFFFFF;
  static constexpr uint32_t kDescriptorBudget = 1024;

  Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory);
  ~Bus() override;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

  void frame_trigger();
  void start_dma();
  void complete_dma();
  void reset();

  void set_device(uint32_t port, std::unique_ptr<Device> device);
  // Slots 0-4; for a slot above 4 the pointer stays with the caller.
  template <typename D>
    requires std::derived_from<D, Device>
  void set_subdevice(uint32_t port, uint32_t slot, std::unique_ptr<D>&& device) {
    if (slot <= 4) sub_[port & 3][slot] = std::move(device);
  }
  void set_subdevice(uint32_t port, uint32_t slot, std::nullptr_t) {
    if (slot <= 4) sub_[port & 3][slot].reset();
  }
  Device* find_device(uint32_t port, uint8_t recipient) const;
  Device* device(uint32_t port) const { return main_[port & 3].get(); }
  Device* subdevice(uint32_t port, uint32_t slot) const { return slot < 5 ? sub_[port & 3][slot].get() : nullptr; }
  bool busy() const { return dma_start_ != 0; }
  bool latched() const { return latch_; }
  const std::vector<Reply>& replies() const { return queue_; }

  uint64_t transfers = 0;
  uint64_t frames = 0;
  uint64_t empty_frames = 0;
  uint64_t frames_by_recipient[256] = {};
  uint64_t frames_by_command[256] = {};

 private:
  // The device for a recipient byte and the responder byte it answers with.
  Device* resolve(uint32_t port, uint8_t recipient, uint8_t& responder) const;
  uint32_t guest_read32(uint32_t address);
  void guest_write32(uint32_t address, uint32_t value);

  uint32_t table_address_ = 0;
  uint32_t trigger_select_ = 0;
  uint32_t dma_enable_ = 0;
  uint32_t dma_start_ = 0;
  uint32_t system_control_ = 0;
  uint32_t address_protection_ = 0;
  uint32_t byte_order_ = 0;

  sched::Scheduler& scheduler_;
  holly::Intc& intc_;
  mem::DcMemory& memory_;
  std::unique_ptr<Device> main_[4];
  std::unique_ptr<Device> sub_[4][5];
  std::vector<Reply> queue_;
  int event_ = -1;
  bool latch_ = false;
};

}  // namespace vorda::maple
