// CRC-16 of CHD hunks and maps: polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorda::chd {

uint16_t crc16(const uint8_t* data, size_t size);
// Continues a CRC over more data: crc16_update(crc16(a), b) is the CRC of a followed by b.
uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t size);

}  // namespace vorda::chd
