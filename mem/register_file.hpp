#pragma once
// Plain 32-bit registers without side effects, for device windows that need
// no behaviour beyond keeping what the guest wrote.

#include <cstdint>
#include <vector>

#include "mem/mmio.hpp"

namespace vorda::mem {

class RegisterFile : public MmioHandler {
 public:
  RegisterFile(uint32_t base_address, uint32_t word_count) : base(base_address), words(word_count, 0) {}

  // Sizes 1 and 2 return the word shifted down to the addressed byte; the caller keeps the low bytes.
  uint32_t read(uint32_t address, uint32_t size) override {
    uint32_t index = (address - base) >> 2;
    if (index >= words.size()) return 0;
    if (size == 4) return words[index];
    return words[index] >> ((address & 3) * 8);
  }

  void write(uint32_t address, uint32_t value, uint32_t size) override {
    uint32_t index = (address - base) >> 2;
    if (index >= words.size()) return;
    if (size == 4) {
      words[index] = value;
      return;
    }
    uint32_t shift = (address & 3) * 8;
    uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
    words[index] = (words[index] & ~mask) | ((value << shift) & mask);
  }

  uint32_t base;
  std::vector<uint32_t> words;
};

}  // namespace vorda::mem
