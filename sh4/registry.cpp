/*
 * Maps guest addresses to translated functions. Registered tables are merged into one vector
 * sorted by guest start, which find_entry searches behind a direct-mapped cache and
 * find_containing_function walks backwards. Both mask the address with kPhysMask, as registration
 * does with the records. Interpret ranges make find_entry return null; because a cache hit is
 * tested before them, every change of records or ranges must empty the cache.
 */
#include "sh4/registry.hpp"

#include <algorithm>

namespace vorda::sh4 {

uint32_t entry_generation = 1;

namespace {

constexpr uint32_t kCacheSlots = 4096;
constexpr uint32_t kContainingWalk = 1024;

struct CacheSlot {
  uint32_t address;
  EntryFn entry;
};

// Created on first use, so static initialisers of translated tables may
// register in any order.
std::vector<TranslatedFunction>& records() {
  static std::vector<TranslatedFunction> list;
  return list;
}

CacheSlot cache[kCacheSlots];  // zero-initialised: every slot empty
uint32_t range_lo = 0;
uint32_t range_hi = 0;
std::vector<std::pair<uint32_t, uint32_t>> range_list;

// Also moves entry_generation on, stepping over 0 when the counter wraps, so no generation is ever
// 0.
void clear_cache() {
  for (CacheSlot& s : cache) s = CacheSlot{0, nullptr};
  if (++entry_generation == 0) entry_generation = 1;
}

// Compares guest memory at `at` with the record's expected code, 16 bits at a time. Without a
// memory nothing matches; an expected_count of 0 matches any memory.
bool code_matches(const TranslatedFunction& f, Memory* m, uint32_t at) {
  if (!m) return false;
  for (uint32_t i = 0; i < f.expected_count; ++i)
    if (mem::read16_fast(*m, at + 2 * i, &Memory::read16) != f.expected_code[i]) return false;
  return true;
}

bool before(const TranslatedFunction& a, const TranslatedFunction& b) {
  if (a.guest_start != b.guest_start) return a.guest_start < b.guest_start;
  return a.expected_code != nullptr && b.expected_code == nullptr;
}

}  // namespace

namespace {

std::vector<std::string>& digests() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

void register_image_digest(const char* sha1) {
  auto& list = digests();
  if (std::find(list.begin(), list.end(), sha1) == list.end()) list.emplace_back(sha1);
}

const std::vector<std::string>& image_digests() { return digests(); }

std::string image_mismatch(const std::string& sha1, const std::string& image_name) {
  for (const std::string& d : digests()) {
    if (d == sha1) continue;
    return image_name + " is not the image this program's code was translated from (SHA-1 " + sha1 +
           ", translated from " + d + ")";
  }
  return {};
}

void register_functions(const TranslatedFunction* table, uint64_t count) {
  clear_cache();
  auto& list = records();
  list.reserve(list.size() + count);
  for (uint64_t i = 0; i < count; ++i) {
    TranslatedFunction f = table[i];
    f.guest_start &= kPhysMask;
    f.guest_end &= kPhysMask;
    list.push_back(f);
  }
  std::sort(list.begin(), list.end(), before);
}

// Ranges are half-open. With [0x1000, 0x2000) and [0x3000, 0x4000) listed, 0x2800 makes
// upper_bound stop at the second, so the first is tested and 0x2800 < 0x2000 fails.
bool in_interpret_range(uint32_t k) {
  if (range_lo != range_hi && range_lo <= k && k < range_hi) return true;
  auto it = std::upper_bound(range_list.begin(), range_list.end(), k,
                             [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
  return it != range_list.begin() && k < std::prev(it)->second;
}

EntryFn find_entry(uint32_t address, Memory* memory) {
  const uint32_t k = address & kPhysMask;
  // The index drops bit 0, as instructions are 2 bytes long, and keeps 12 bits to match
  // kCacheSlots. 0x10000 and 0x12000 both land in slot 0, so a hit must compare the address too.
  CacheSlot& slot = cache[(k >> 1) & 0xFFF];
  if (slot.entry && slot.address == k) return slot.entry;
  if (in_interpret_range(k)) return nullptr;

  auto& list = records();
  auto it = std::lower_bound(list.begin(), list.end(), k,
                             [](const TranslatedFunction& f, uint32_t v) { return f.guest_start < v; });
  // Records with expected code sort first at a start. The cache may keep a
  // code-less record only when none with code shares its start, so a hit
  // always returns what this uncached walk would.
  bool code_at_start = false;
  for (; it != list.end() && it->guest_start == k; ++it) {
    if (!it->expected_code) {
      if (!code_at_start) slot = CacheSlot{k, it->entry};
      return it->entry;
    }
    code_at_start = true;
    // A match on expected code is not cached: guest memory can change, so each lookup compares
    // again.
    if (code_matches(*it, memory, address)) return it->entry;
  }
  return nullptr;
}

EntryFn cached_entry(uint32_t address) {
  const uint32_t k = address & kPhysMask;
  const CacheSlot& slot = cache[(k >> 1) & 0xFFF];
  return slot.address == k ? slot.entry : nullptr;
}

const TranslatedFunction* find_containing_function(uint32_t address, Memory* memory) {
  const uint32_t k = address & kPhysMask;
  auto& list = records();
  auto p = std::upper_bound(list.begin(), list.end(), k,
                            [](uint32_t v, const TranslatedFunction& f) { return v < f.guest_start; });
  uint32_t examined = 0;
  // Walks down from the last start at or below k, so the nearest enclosing record wins. For k =
  // 0x1500, a record 0x1000-0x1400 is passed over and 0x0800-0x1600 is returned. The walk gives up
  // after kContainingWalk records.
  while (p != list.begin() && examined < kContainingWalk) {
    --p;
    ++examined;
    const TranslatedFunction& f = *p;
    if (f.guest_end == 0 || k < f.guest_start || k >= f.guest_end) continue;
    if (!f.expected_code) return &f;
    if (code_matches(f, memory, f.guest_start)) return &f;
  }
  return nullptr;
}

void set_interpret_range(uint32_t lo, uint32_t hi) {
  range_lo = lo & kPhysMask;
  range_hi = hi & kPhysMask;
  clear_cache();
}

void set_interpret_ranges(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  range_list.clear();
  for (auto [start, end] : ranges)
    if (start < end) range_list.emplace_back(start & kPhysMask, end & kPhysMask);
  // in_interpret_range does a binary search on the start addresses, so the list must stay sorted.
  std::sort(range_list.begin(), range_list.end());
  clear_cache();
}

}  // namespace vorda::sh4
