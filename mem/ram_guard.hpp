#pragma once
// The pages of the 2 MB audio RAM whose accesses a device must see first,
// 32 KB to a bit: an access tests one bit of one word.

#include <cstdint>

namespace vorda::mem {

struct RamGuard {
  static constexpr uint32_t kSize = 0x200000;
  static constexpr uint32_t kPageShift = 15;
  uint64_t pages = 0;

  // The pages of [start, start + length), offsets wrapping at 2 MB.
  void cover(uint32_t start, uint32_t length) {
    if (length == 0) return;
    if (length >= kSize) {
      pages = ~uint64_t(0);
      return;
    }
    start &= kSize - 1;
    const uint32_t first = start >> kPageShift;
    const uint32_t last = ((start + length - 1) & (kSize - 1)) >> kPageShift;
    // Pages first to 63 and 0 to last: both where the range wraps, else where they overlap.
    const uint64_t from_first = ~uint64_t(0) << first, to_last = ~uint64_t(0) >> (63 - last);
    pages |= start + length > kSize ? from_first | to_last : from_first & to_last;
  }
  void join(const RamGuard& other) { pages |= other.pages; }
  void clear() { pages = 0; }
  // An access of up to 4 bytes that stays in its word; the offset is below 2 MB.
  bool hit(uint32_t offset) const { return (pages >> (offset >> kPageShift)) & 1; }
  // Any access of up to 32 KB from an offset, wrapping at 2 MB.
  bool meets(uint32_t offset, uint32_t size) const {
    return hit(offset & (kSize - 1)) || hit((offset + size - 1) & (kSize - 1));
  }
};

}  // namespace vorda::mem
