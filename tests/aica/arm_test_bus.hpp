#pragma once
// An ArmBus over a plain 2 MB buffer, logging register-window accesses and
// answering window reads with a fixed pattern of the offset and size.

#include <cstdint>
#include <cstring>
#include <vector>

#include "aica/arm_bus.hpp"

namespace vorda::aica::test {

struct WindowAccess {
  bool write;
  uint32_t offset, value, size;
  bool operator==(const WindowAccess&) const = default;
};

class TestBus : public ArmBus {
 public:
  TestBus() : ram_(kWaveRamSize, 0) {}

  uint8_t* wave_ram() override { return ram_.data(); }
  uint32_t arm_read(uint32_t offset, uint32_t size) override {
    uint32_t value = window_value(offset, size);
    log.push_back({false, offset, value, size});
    return value;
  }
  void arm_write(uint32_t offset, uint32_t value, uint32_t size) override {
    log.push_back({true, offset, value, size});
  }

  // What a window read returns: distinct for every offset and size.
  static uint32_t window_value(uint32_t offset, uint32_t size) { return 0xA5000000u | (size << 16) | offset; }

  uint32_t word(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, ram_.data() + (address & 0x1FFFFC), 4);
    return v;
  }
  void set_word(uint32_t address, uint32_t value) { std::memcpy(ram_.data() + (address & 0x1FFFFC), &value, 4); }
  // Stores instruction words from `address` on.
  void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      set_word(address, w);
      address += 4;
    }
  }

  std::vector<WindowAccess> log;

 private:
  std::vector<uint8_t> ram_;
};

}  // namespace vorda::aica::test
