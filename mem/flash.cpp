/*
 * Reads, writes and formats records in a flash image held in memory. A formatted partition has its
 * header in block 0, user blocks from 1 up, and the free-block bitmap in its last blocks. Reads
 * and writes by id first check the header, then scan the allocated blocks; a write takes a free
 * block only when the id is absent. Building a default image therefore erases, writes headers, and
 * only then stores a record.
 */
#include "mem/flash.hpp"

#include <cstring>

namespace vorda::flash {

namespace {

constexpr char kHeaderText[] = "KATANA_FLASH____";
constexpr uint32_t kIdentityOffsets[] = {0x1A000, 0x1A0A0};
constexpr uint16_t kSystemRecordId = 5;

struct PartitionInfo {
  uint32_t offset;
  uint32_t size;
};
constexpr PartitionInfo kPartitions[kPartitionCount] = {
    {0x1A000, 0x2000}, {0x18000, 0x2000}, {0x1C000, 0x4000}, {0x10000, 0x8000}, {0x00000, 0x10000}};

// One 64-byte block holds 512 bits, rounded up: 1024 blocks need 2 bitmap blocks, 256 need 1.
uint32_t bitmap_blocks(uint32_t blocks) { return (blocks + 511) / 512; }

// Whether user block i (from 1) is free: its bit in the bitmap blocks at the partition's end is set.
struct Bitmap {
  const uint8_t* first;  // first bitmap block

  // Bits run from the top of each byte: block 10 is byte 1, mask 0x40, and block 513 starts the
  // second bitmap block.
  uint8_t* byte_of(uint32_t i) const {
    uint32_t k = (i - 1) / 512;
    return const_cast<uint8_t*>(first + k * kBlockSize + (((i - 1) >> 3) & 63));
  }
  uint8_t bit_of(uint32_t i) const { return uint8_t(1u << (7 - ((i - 1) & 7))); }
  bool is_free(uint32_t i) const { return *byte_of(i) & bit_of(i); }
};

Bitmap bitmap(const uint8_t* image, uint32_t offset, uint32_t size) {
  uint32_t blocks = size / kBlockSize;
  return {image + offset + (blocks - bitmap_blocks(blocks)) * kBlockSize};
}

uint16_t block_id(const uint8_t* block) { return uint16_t(block[0] | (block[1] << 8)); }

}  // namespace

uint16_t crc16(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFF;
  for (size_t n = 0; n < length; ++n) {
    crc ^= uint32_t(data[n]) << 8;
    // Bits shifted above bit 15 never come back down, so the final cast can drop them.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
  }
  return uint16_t(~crc);
}

bool partition(uint32_t number, uint32_t& offset, uint32_t& size) {
  if (number >= kPartitionCount) return false;
  offset = kPartitions[number].offset;
  size = kPartitions[number].size;
  return true;
}

void erase_partition(uint8_t* image, uint32_t number) {
  uint32_t offset, size;
  if (partition(number, offset, size)) std::memset(image + offset, 0xFF, size);
}

// Covers the id and data, bytes 0 to 61, but not the checksum's own two bytes.
uint16_t block_crc(const uint8_t* block) { return crc16(block, 62); }

// Leaves out the header and bitmap: 0x10000 bytes give 1024 - 2 - 1 = 1021 user blocks.
uint32_t user_block_count(uint32_t size) {
  uint32_t blocks = size / kBlockSize;
  return blocks - bitmap_blocks(blocks) - 1;
}

bool has_header(const uint8_t* image, uint32_t offset, uint32_t number) {
  return std::memcmp(image + offset, kHeaderText, 16) == 0 && image[offset + 16] == number;
}

// Blocks are allocated in ascending order, so the first free one ends the scan. The last match
// wins among duplicates; 0, the header's block, means not found.
uint32_t find_block(const uint8_t* image, uint32_t offset, uint32_t size, uint16_t id) {
  Bitmap map = bitmap(image, offset, size);
  uint32_t users = user_block_count(size);
  uint32_t found = 0;
  for (uint32_t i = 1; i <= users && !map.is_free(i); ++i)
    if (block_id(image + offset + i * kBlockSize) == id) found = i;
  return found;
}

// Claims the lowest free block by clearing its bit; 0 means the partition is full. The block's
// contents are left for the caller to fill.
uint32_t allocate_block(uint8_t* image, uint32_t offset, uint32_t size) {
  Bitmap map = bitmap(image, offset, size);
  uint32_t users = user_block_count(size);
  for (uint32_t i = 1; i <= users; ++i) {
    if (map.is_free(i)) {
      *map.byte_of(i) &= uint8_t(~map.bit_of(i));
      return i;
    }
  }
  return 0;
}

bool read_block(const uint8_t* image, uint32_t number, uint16_t id, uint8_t out[kDataSize]) {
  uint32_t offset, size;
  if (!partition(number, offset, size) || !has_header(image, offset, number)) return false;
  uint32_t block = find_block(image, offset, size, id);
  if (block == 0) return false;
  std::memcpy(out, image + offset + block * kBlockSize + 2, kDataSize);
  return true;
}

bool write_block(uint8_t* image, uint32_t number, uint16_t id, const uint8_t data[kDataSize]) {
  uint32_t offset, size;
  if (!partition(number, offset, size) || !has_header(image, offset, number)) return false;
  // An existing record is overwritten in place, so updating it uses no further block.
  uint32_t block = find_block(image, offset, size, id);
  if (block == 0) block = allocate_block(image, offset, size);
  if (block == 0) return false;
  uint8_t* p = image + offset + block * kBlockSize;
  p[0] = uint8_t(id);
  p[1] = uint8_t(id >> 8);
  std::memcpy(p + 2, data, kDataSize);
  uint16_t crc = block_crc(p);
  p[62] = uint8_t(crc);
  p[63] = uint8_t(crc >> 8);
  return true;
}

void make_default(uint8_t* image, uint8_t language, uint8_t region, uint8_t broadcast, const char text[16]) {
  // Filling with 0xFF also sets the bitmap bits, which marks the user blocks free.
  std::memset(image, 0xFF, kImageSize);
  for (uint32_t at : kIdentityOffsets) {
    std::memcpy(image + at, text, 16);
    // The digits replace bytes 2 to 4 of the copied text; values above 9 would not give digits.
    image[at + 2] = uint8_t('0' + region);
    image[at + 3] = uint8_t('0' + language);
    image[at + 4] = uint8_t('0' + broadcast);
  }
  for (uint32_t number : {2u, 3u, 4u}) {
    erase_partition(image, number);
    uint8_t* header = image + kPartitions[number].offset;
    std::memcpy(header, kHeaderText, 16);
    header[16] = uint8_t(number);
    std::memset(header + 17, 0, kBlockSize - 17);
  }
  uint8_t system[kDataSize] = {};
  system[5] = language;
  system[7] = 1;
  // Needs the header written above. The partition is empty, so the record lands in block 1, at
  // 0x1C040.
  write_block(image, 2, kSystemRecordId, system);
}

uint8_t region_from_name(std::string_view name) {
  if (name == "Japan") return 0;
  if (name == "Europe") return 2;
  return 1;
}

}  // namespace vorda::flash
