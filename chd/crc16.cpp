/*
 * Computes the CRC a byte at a time from a table built at compile time.
 */
#include "chd/crc16.hpp"

#include <array>

namespace vorda::chd {
namespace {

constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts and becomes 0x1021 on the
    // eighth, once the cast drops the carry.
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = uint16_t(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = make_table();

}  // namespace

uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ kTable[(crc >> 8) ^ data[i]]);
  return crc;
}

uint16_t crc16(const uint8_t* data, size_t size) { return crc16_update(0xFFFF, data, size); }

}  // namespace vorda::chd
