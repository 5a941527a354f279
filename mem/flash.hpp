#pragma once
// Layout of the 128 KB system flash image: five partitions, a header block
// marking a partition as formatted, 64-byte records found by a 16-bit id,
// free-block bitmaps and a CRC-16 per record. Every function works on the
// image in place and stays inside its 131,072 bytes whatever they hold.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorda::flash {

inline constexpr uint32_t kImageSize = 0x20000;
inline constexpr uint32_t kBlockSize = 64;
inline constexpr uint32_t kDataSize = 60;
inline constexpr uint32_t kPartitionCount = 5;

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, no reflection, result complemented.
uint16_t crc16(const uint8_t* data, size_t length);

bool partition(uint32_t number, uint32_t& offset, uint32_t& size);
void erase_partition(uint8_t* image, uint32_t number);
uint16_t block_crc(const uint8_t* block);
uint32_t user_block_count(uint32_t size);
bool has_header(const uint8_t* image, uint32_t offset, uint32_t number);
uint32_t find_block(const uint8_t* image, uint32_t offset, uint32_t size, uint16_t id);
uint32_t allocate_block(uint8_t* image, uint32_t offset, uint32_t size);
bool read_block(const uint8_t* image, uint32_t number, uint16_t id, uint8_t out[kDataSize]);
bool write_block(uint8_t* image, uint32_t number, uint16_t id, const uint8_t data[kDataSize]);
void make_default(uint8_t* image, uint8_t language, uint8_t region, uint8_t broadcast, const char text[16]);
// 0 Japan, 2 Europe, 1 for every other name (exact, case-sensitive).
uint8_t region_from_name(std::string_view name);

}  // namespace vorda::flash
