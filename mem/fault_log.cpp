/*
 * Tallies unmapped accesses in a hash table, so a repeated fault only raises a counter, and
 * renders the tally as sorted text.
 */
#include "mem/fault_log.hpp"

#include <algorithm>
#include <cstdio>

namespace vorda::mem {

void FaultLog::record(uint32_t address, uint32_t size, bool is_write) {
  ++total;
  // Size and direction share the low 8 bits, so sizes below 128 cannot run into the address: a
  // 4-byte write at 0x1000 gives 0x100009.
  uint64_t key = (uint64_t(address) << 8) | (uint64_t(size) << 1) | uint64_t(is_write);
  auto it = table.find(key);
  if (it != table.end()) {
    ++it->second.count;
    return;
  }
  // Bounds the table's growth; keys already present returned above and keep counting.
  if (table.size() >= kMaxKeys) {
    ++not_recorded;
    return;
  }
  table.emplace(key, Entry{address, size, uint8_t(is_write), 1});
}

std::vector<FaultLog::Entry> FaultLog::entries() const {
  std::vector<Entry> out;
  out.reserve(table.size());
  for (const auto& [key, entry] : table) out.push_back(entry);
  // Hash order is arbitrary; comparing all three key fields leaves no ties, so the order is fixed.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.is_write != b.is_write) return a.is_write < b.is_write;
    return a.size < b.size;
  });
  return out;
}

std::string FaultLog::report() const {
  std::string text;
  char line[96];
  for (const Entry& e : entries()) {
    std::snprintf(line, sizeof line, "0x%08x %s%u x%llu\n", e.address, e.is_write ? "w" : "r", e.size,
                  static_cast<unsigned long long>(e.count));
    text += line;
  }
  if (not_recorded != 0) {
    std::snprintf(line, sizeof line, "(%llu more unique faults not recorded)\n",
                  static_cast<unsigned long long>(not_recorded));
    text += line;
  }
  return text;
}

void FaultLog::clear() {
  table.clear();
  total = 0;
  not_recorded = 0;
}

}  // namespace vorda::mem
