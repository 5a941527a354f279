#pragma once
// A device that records every call it receives and answers reads with a fixed word.

#include <cstdint>
#include <vector>

#include "mem/mmio.hpp"

namespace vorda::mem::test {

struct Access {
  char op;  // 'r', 'w' or 'b' (block)
  uint32_t address;
  uint32_t value;  // block: the first word
  uint32_t size;   // block: 32
  bool operator==(const Access&) const = default;
};

class RecordingHandler : public MmioHandler {
 public:
  explicit RecordingHandler(uint32_t answer = 0xAABBCCDD) : answer_(answer) {}

  uint32_t read(uint32_t address, uint32_t size) override {
    log.push_back({'r', address, 0, size});
    return answer_;
  }
  void write(uint32_t address, uint32_t value, uint32_t size) override {
    log.push_back({'w', address, value, size});
  }
  void write_block32(uint32_t address, const uint32_t words[8]) override {
    log.push_back({'b', address, words[0], 32});
    blocks.emplace_back(words, words + 8);
  }

  std::vector<Access> log;
  std::vector<std::vector<uint32_t>> blocks;

 private:
  uint32_t answer_;
};

}  // namespace vorda::mem::test
