#pragma once
// Counts of unmapped guest accesses, one entry per (address, size, direction).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorda::mem {

class FaultLog {
 public:
  struct Entry {
    uint32_t address;
    uint32_t size;
    uint8_t is_write;
    uint64_t count;
  };

  static constexpr size_t kMaxKeys = 4096;

  void record(uint32_t address, uint32_t size, bool is_write);
  // Sorted by address, reads before writes at the same address.
  std::vector<Entry> entries() const;
  std::string report() const;
  void clear();

  std::unordered_map<uint64_t, Entry> table;
  uint64_t total = 0;
  uint64_t not_recorded = 0;
};

}  // namespace vorda::mem
