/*
 * Serves guest loads and stores from one 16 MB buffer after checking the address. The read and
 * write methods pass through load and store, which throw unless both ends of the access lie in
 * area 3, then reduce the address to an offset. Addresses in the area that are 16 MB apart
 * therefore reach the same byte.
 */
#include "mem/bare_memory.hpp"

#include <cstdio>
#include <stdexcept>

namespace vorda::mem {

namespace {

[[noreturn]] void outside(uint32_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "BareMemory: access outside RAM at 0x%08x", address);
  throw std::out_of_range(text);
}

// Bits 26 to 28 choose the area and the top three bits are ignored: 0x0C000000 and 0x8C000000 both
// pass.
bool in_area3(uint32_t address) { return ((address >> 26) & 7) == 3; }

}  // namespace

BareMemory::BareMemory() : storage_(zeroed_bytes(kRamSize)) {
  // ram points into storage_, so that buffer must not be replaced while ram is in use.
  ram = storage_.get();
  fast_writes = 1;
}

// Every byte must lie in area 3. An access that crosses the end of the 16 MB
// mirror goes byte by byte so it wraps inside the buffer.
template <typename T>
static T load(uint8_t* base, uint32_t address) {
  uint32_t last = address + sizeof(T) - 1;
  if (!in_area3(address)) outside(address);
  if (!in_area3(last)) outside(last);
  // A 4-byte load at 0x0CFFFFFE fails this test and takes its last two bytes from offsets 0 and 1.
  if ((address & kRamMask) <= kRamSize - sizeof(T)) return load_le<T>(base + (address & kRamMask));
  T v = 0;
  for (uint32_t i = 0; i < sizeof(T); ++i) v |= T(base[(address + i) & kRamMask]) << (8 * i);
  return v;
}

template <typename T>
static void store(uint8_t* base, uint32_t address, T value) {
  uint32_t last = address + sizeof(T) - 1;
  if (!in_area3(address)) outside(address);
  if (!in_area3(last)) outside(last);
  if ((address & kRamMask) <= kRamSize - sizeof(T)) {
    store_le<T>(base + (address & kRamMask), value);
    return;
  }
  for (uint32_t i = 0; i < sizeof(T); ++i) base[(address + i) & kRamMask] = uint8_t(value >> (8 * i));
}

uint8_t BareMemory::read8(uint32_t address) { return load<uint8_t>(storage_.get(), address); }
uint16_t BareMemory::read16(uint32_t address) { return load<uint16_t>(storage_.get(), address); }
uint32_t BareMemory::read32(uint32_t address) { return load<uint32_t>(storage_.get(), address); }
uint64_t BareMemory::read64(uint32_t address) { return load<uint64_t>(storage_.get(), address); }
void BareMemory::write8(uint32_t address, uint8_t value) { store(storage_.get(), address, value); }
void BareMemory::write16(uint32_t address, uint16_t value) { store(storage_.get(), address, value); }
void BareMemory::write32(uint32_t address, uint32_t value) { store(storage_.get(), address, value); }
void BareMemory::write64(uint32_t address, uint64_t value) { store(storage_.get(), address, value); }
// Queue writes go straight to the given address, which leaves flush_sq nothing to do.
void BareMemory::write_sq(uint32_t address, uint32_t value) { store(storage_.get(), address, value); }
void BareMemory::flush_sq(uint32_t) {}

}  // namespace vorda::mem
