#pragma once
// The sound CPU's bus: the 2 MB audio RAM through a host pointer, and the
// AICA register window, selected by bit 23 of an ARM address.

#include <cstdint>
#include <cstring>

namespace vorda::aica {

inline constexpr uint32_t kWaveRamSize = 0x200000;
inline constexpr uint32_t kWindowBit = 0x800000;
inline constexpr uint32_t kWindowMask = 0x7FFF;

class ArmBus {
 public:
  virtual ~ArmBus() = default;

  // The 2 MB audio RAM, little-endian, valid for the bus's whole life.
  virtual uint8_t* wave_ram() = 0;
  // The register window at a 15-bit offset; reads are 1, 2 or 4 bytes, writes 1 or 4.
  virtual uint32_t arm_read(uint32_t offset, uint32_t size) = 0;
  virtual void arm_write(uint32_t offset, uint32_t value, uint32_t size) = 0;
  // Before a data access into the RAM that the core's guards cover.
  virtual void ram_observed() {}

  // A word access as the core makes it: the window unrotated, or the aligned RAM
  // word, rotated right by the byte offset on reads.
  uint32_t read32(uint32_t address) {
    if (address & kWindowBit) return arm_read(address & kWindowMask, 4);
    uint32_t word = read32_ram(address);
    uint32_t rotate = 8 * (address & 3);
    return rotate ? (word >> rotate) | (word << (32 - rotate)) : word;
  }

  void write32(uint32_t address, uint32_t value) {
    if (address & kWindowBit) {
      arm_write(address & kWindowMask, value, 4);
      return;
    }
    std::memcpy(wave_ram() + (address & 0x1FFFFC), &value, 4);
  }

  // The aligned RAM word, never the window; instruction fetch uses it.
  uint32_t read32_ram(uint32_t address) {
    uint32_t word;
    std::memcpy(&word, wave_ram() + (address & 0x1FFFFC), 4);
    return word;
  }
};

}  // namespace vorda::aica
