#pragma once
// The SCIF as the host shell sees it: the status register always reads
// "transmit ready", and every byte written to the transmit register is kept
// for the text printed at the end of the run.

#include <cstdint>
#include <string>

#include "mem/mmio.hpp"

namespace vorda::host {

class SerialCapture : public mem::MmioHandler {
 public:
  static constexpr uint32_t kStart = 0xFFE80000;
  static constexpr uint32_t kEnd = 0xFFE80028;

  uint32_t read(uint32_t address, uint32_t) override { return (address & 0xFF) == 0x10 ? 0x60 : 0; }
  void write(uint32_t address, uint32_t value, uint32_t) override {
    if ((address & 0xFF) == 0x0C) text_.push_back(char(value & 0xFF));
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vorda::host
