/*
 * Tests the layout, checksum and record store of a flash image held as plain bytes. The number of
 * a partition leads to its offset and size; the block search and allocation take those two, while
 * record reads and writes take the number and also require a matching header. A block has 64
 * bytes: a 2-byte id, 60 data bytes and a 2-byte CRC, low bytes first. Bitmap blocks at the
 * partition's end mark a used block with a cleared bit, and most tests check these bytes directly
 * besides the results, so a change of layout breaks their fixed offsets.
 */
#include "mem/flash.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/mem/python_oracle.hpp"

namespace {

namespace flash = vorda::flash;
using vorda::mem::test::run_python;

// Sixteen characters; in the default image the digits at positions 2, 3 and 4 become region,
// language and broadcast.
constexpr char kIdentity[] = "00000Dreamcast  ";

// An image of exactly 131,072 bytes on the heap, so that the sanitizer sees any access past its end.
struct Image {
  // The trailing parentheses zero the array, so a new image is all zeros, not erased flash, which
  // reads 0xFF.
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[flash::kImageSize]()};
  uint8_t* data() { return bytes.get(); }
  uint8_t& operator[](uint32_t i) { return bytes[i]; }
};

Image default_image(uint8_t language = 1, uint8_t region = 1, uint8_t broadcast = 0) {
  Image image;
  flash::make_default(image.data(), language, region, broadcast, kIdentity);
  return image;
}

// Two digits make a byte, so "0aff" gives 0x0A, 0xFF. A lone "-" stands for empty data, which
// would otherwise leave nothing before the space in a line.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(FlashCrc, MatchesPythonCrcHqx) {
  std::vector<std::string> lines = run_python("flash_crc.py");
  // Guards against a script that prints little or nothing, with which the loop would pass without
  // checking anything.
  ASSERT_GT(lines.size(), 200u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    size_t space = line.find(' ');
    std::vector<uint8_t> data = from_hex(line.substr(0, space));
    uint16_t want = uint16_t(std::stoul(line.substr(space + 1), nullptr, 16));
    EXPECT_EQ(flash::crc16(data.data(), data.size()), want);
    // The block checksum covers the id and the data, 62 bytes, and leaves out the two bytes where
    // it is stored itself.
    if (data.size() >= 62) {
      EXPECT_EQ(flash::block_crc(data.data()), flash::crc16(data.data(), 62));
    }
  }
  // The digits 1 to 9 are the customary check input for CRCs and give one answer that does not
  // depend on the script.
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(flash::crc16(digits, 9), 0xD64E);
}

TEST(FlashLayout, PartitionsAndUserBlocks) {
  struct Case {
    // The user count is all blocks less the header and the bitmap blocks. 0x4000 bytes are 256
    // blocks, less 1 and 1, so 254; 0x10000 bytes are 1024 blocks, which need two bitmap blocks,
    // so 1021.
    uint32_t number, offset, size, users;
  } cases[] = {
      {0, 0x1A000, 0x2000, 126}, {1, 0x18000, 0x2000, 126}, {2, 0x1C000, 0x4000, 254},
      {3, 0x10000, 0x8000, 510}, {4, 0x00000, 0x10000, 1021},
  };
  for (const Case& c : cases) {
    uint32_t offset = 0, size = 0;
    EXPECT_TRUE(flash::partition(c.number, offset, size));
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(flash::user_block_count(size), c.users);
  }
  // Arbitrary marks: a refused number must leave both outputs as they were.
  uint32_t offset = 7, size = 9;
  EXPECT_FALSE(flash::partition(5, offset, size));
  EXPECT_FALSE(flash::partition(0xFFFFFFFF, offset, size));
  EXPECT_EQ(offset, 7u);
  EXPECT_EQ(size, 9u);
}

TEST(FlashLayout, RegionNames) {
  struct Case {
    const char* name;
    uint8_t region;
  } cases[] = {{"Japan", 0}, {"Europe", 2}, {"USA", 1}, {"japan", 1}, {"", 1}, {"Europe ", 1}};
  // The match is exact, including case and trailing blanks; any other name here falls back to 1.
  for (const Case& c : cases) EXPECT_EQ(flash::region_from_name(c.name), c.region) << c.name;
}

TEST(FlashDefault, AnchorsOfTheDefaultImage) {
  Image image = default_image(1, 1, 0);
  for (uint32_t at : {0x1A000u, 0x1A0A0u})
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[at]), 16), "00110Dreamcast  ") << std::hex << at;
  // Language comes before region in the call but after it in the text: language 3, region 2 and
  // broadcast 1 appear as "231".
  Image europe = default_image(3, flash::region_from_name("Europe"), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&europe[0x1A0A0]), 5), "00231");

  for (uint32_t number : {2u, 3u, 4u}) {
    uint32_t offset, size;
    flash::partition(number, offset, size);
    EXPECT_TRUE(flash::has_header(image.data(), offset, number));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[offset]), 16), "KATANA_FLASH____");
    // Byte 16, right after the 16-character signature, is skipped because it holds the partition
    // number, which is 2 or more here.
    for (uint32_t i = 17; i < 64; ++i) EXPECT_EQ(image[offset + i], 0) << number << " byte " << i;
    EXPECT_FALSE(flash::has_header(image.data(), offset, number + 1));
  }
  EXPECT_FALSE(flash::has_header(image.data(), 0x1A000, 0));
  EXPECT_FALSE(flash::has_header(image.data(), 0x18000, 1));
  for (uint32_t i = 0x18000; i < 0x1A000; ++i) ASSERT_EQ(image[i], 0xFF) << "partition 1 stays erased";

  // The system record: block 1 of partition 2, the first bitmap bit cleared.
  const uint8_t* record = &image[0x1C040];
  // The id 5 takes the first two bytes, low byte first, and the CRC 0x1860 the last two as 0x60,
  // 0x18.
  uint8_t want[64] = {0x05, 0x00};
  want[7] = 1;
  want[9] = 1;
  want[62] = 0x60;
  want[63] = 0x18;
  EXPECT_EQ(std::vector<uint8_t>(record, record + 64), std::vector<uint8_t>(want, want + 64));
  EXPECT_EQ(flash::block_crc(record), 0x1860);
  // The bitmap is the partition's last block, 0x1C000 + 0x4000 - 64 = 0x1FFC0. Its highest bit
  // stands for block 1, so using that block turns 0xFF into 0x7F.
  EXPECT_EQ(image[0x1FFC0], 0x7F);
  EXPECT_EQ(image[0x1FFC1], 0xFF);

  uint8_t data[60];
  ASSERT_TRUE(flash::read_block(image.data(), 2, 5, data));
  EXPECT_EQ(std::vector<uint8_t>(data, data + 60), std::vector<uint8_t>(record + 2, record + 62));
  for (uint32_t number : {0u, 1u, 5u}) EXPECT_FALSE(flash::read_block(image.data(), number, 5, data)) << number;
  EXPECT_FALSE(flash::read_block(image.data(), 2, 6, data));
  EXPECT_FALSE(flash::read_block(image.data(), 3, 5, data)) << "formatted but empty";
}

TEST(FlashRecords, NewIdsAllocateAndExistingIdsRewriteInPlace) {
  Image image = default_image();
  uint8_t data[60], back[60];
  for (int i = 0; i < 60; ++i) data[i] = uint8_t(i * 3);
  ASSERT_TRUE(flash::write_block(image.data(), 2, 0x1234, data));
  // Block 1 already holds the system record, so the new id takes block 2, at 0x1C000 + 2 * 64 =
  // 0x1C080.
  EXPECT_EQ(flash::find_block(image.data(), 0x1C000, 0x4000, 0x1234), 2u);
  EXPECT_EQ(image[0x1FFC0], 0x3F);
  EXPECT_EQ(image[0x1C080], 0x34);
  EXPECT_EQ(image[0x1C081], 0x12);
  EXPECT_EQ(flash::block_crc(&image[0x1C080]), image[0x1C080 + 62] | (image[0x1C080 + 63] << 8));
  data[0] = 0xEE;
  ASSERT_TRUE(flash::write_block(image.data(), 2, 0x1234, data));
  EXPECT_EQ(image[0x1FFC0], 0x3F) << "no bitmap bit changes";
  EXPECT_EQ(image[0x1C082], 0xEE);
  ASSERT_TRUE(flash::read_block(image.data(), 2, 0x1234, back));
  EXPECT_EQ(std::memcmp(back, data, 60), 0);
  // Allocation marks the block used by itself, even though no record follows: 0x3F becomes 0x1F.
  EXPECT_EQ(flash::allocate_block(image.data(), 0x1C000, 0x4000), 3u);
  EXPECT_EQ(image[0x1FFC0], 0x1F);
}

TEST(FlashRecords, NewestRecordWinsAndScanningStopsAtTheFirstFreeBlock) {
  Image image = default_image();
  const uint32_t base = 0x10000;  // partition 3
  // Plants a record by hand, so that a test can choose blocks and leave gaps that write_block
  // would have filled. It sets the id, one data byte and the bitmap bit, but no CRC.
  auto put = [&](uint32_t block, uint16_t id, uint8_t tag) {
    uint8_t* p = &image[base + block * 64];
    p[0] = uint8_t(id);
    p[1] = uint8_t(id >> 8);
    p[2] = tag;
    // Block 511 is the bitmap of this 512-block partition. Block n owns bit n - 1, highest bit
    // first: block 5 gives byte 0 and mask 0x80 >> 4 = 0x08.
    image[base + 511 * 64 + ((block - 1) >> 3)] &= uint8_t(~(0x80 >> ((block - 1) & 7)));
  };
  put(1, 9, 0xA1);
  put(2, 8, 0xB2);
  put(3, 9, 0xC3);
  put(5, 9, 0xD5);  // after the free block 4: never found
  uint8_t data[60];
  ASSERT_TRUE(flash::read_block(image.data(), 3, 9, data));
  EXPECT_EQ(data[0], 0xC3);
  EXPECT_EQ(flash::find_block(image.data(), base, 0x8000, 9), 3u);
  EXPECT_EQ(flash::find_block(image.data(), base, 0x8000, 8), 2u);
  // This changes the image: it fills the gap at block 4, so it has to come after the lookups that
  // expect the scan to stop there.
  EXPECT_EQ(flash::allocate_block(image.data(), base, 0x8000), 4u);
  EXPECT_EQ(flash::find_block(image.data(), base, 0x8000, 9), 5u) << "block 4 now used, 5 visible";
}

// Partition 2 has one bitmap block; partition 4 two, the second covering blocks 513 on.
TEST(FlashRecords, FullPartitionsRefuseNewIds) {
  struct Case {
    uint32_t number, offset, size, users;
  } cases[] = {{2, 0x1C000, 0x4000, 254}, {3, 0x10000, 0x8000, 510}, {4, 0x00000, 0x10000, 1021}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Image image = default_image();
    uint8_t data[60] = {};
    uint32_t used = c.number == 2 ? 1 : 0;  // partition 2 already holds the system record
    // Ids from 1000 up avoid the system record's id 5 and the id 7 that is refused below, so each
    // write needs a new block.
    uint16_t id = 1000;
    for (; used < c.users; ++used, ++id) {
      data[0] = uint8_t(id);
      ASSERT_TRUE(flash::write_block(image.data(), c.number, id, data)) << id;
    }
    EXPECT_EQ(flash::find_block(image.data(), c.offset, c.size, uint16_t(id - 1)), c.users);
    Image copy;
    std::memcpy(copy.data(), image.data(), flash::kImageSize);
    EXPECT_FALSE(flash::write_block(image.data(), c.number, 7, data));
    EXPECT_EQ(std::memcmp(copy.data(), image.data(), flash::kImageSize), 0) << "a refused write changes nothing";
    // Zero can mean "no free block" because block 0 is the header and is never handed out.
    EXPECT_EQ(flash::allocate_block(image.data(), c.offset, c.size), 0u);
    data[1] = 0x77;
    EXPECT_TRUE(flash::write_block(image.data(), c.number, 1000, data)) << "rewriting an existing id";
    uint8_t back[60];
    ASSERT_TRUE(flash::read_block(image.data(), c.number, 1000, back));
    EXPECT_EQ(back[1], 0x77);
  }
  Image image = default_image();
  uint8_t data[60] = {};
  // Partition 4 starts empty, so id n lands in block n + 1 and id 599 in block 600.
  for (uint16_t id = 0; id < 600; ++id) ASSERT_TRUE(flash::write_block(image.data(), 4, id, data));
  EXPECT_EQ(flash::find_block(image.data(), 0, 0x10000, 599), 600u);
  EXPECT_EQ(image[0xFF80 + 63], 0x00) << "first bitmap block: blocks 1-512 used";
  // Block 600 is bit 600 - 513 = 87 of the second bitmap, the last bit of byte 10, so that byte is
  // full and byte 11 untouched.
  EXPECT_EQ(image[0xFFC0 + 10], 0x00) << "second bitmap block: blocks 513-600 used";
  EXPECT_EQ(image[0xFFC0 + 11], 0xFF);
}

TEST(FlashRecords, UnformattedPartitionsAreRefused) {
  Image image = default_image();
  uint8_t data[60] = {1, 2, 3};
  for (uint32_t number : {0u, 1u, 5u, 99u}) {
    Image copy;
    std::memcpy(copy.data(), image.data(), flash::kImageSize);
    EXPECT_FALSE(flash::write_block(image.data(), number, 5, data)) << number;
    EXPECT_EQ(std::memcmp(copy.data(), image.data(), flash::kImageSize), 0);
  }
  // Offset 16 of the header is the partition number; the signature stays intact, so the number
  // alone must cause the refusal.
  image[0x1C010] = 3;  // partition 2's header names another partition
  EXPECT_FALSE(flash::write_block(image.data(), 2, 5, data));
  EXPECT_FALSE(flash::read_block(image.data(), 2, 5, data));
  flash::erase_partition(image.data(), 2);
  for (uint32_t i = 0x1C000; i < 0x20000; ++i) ASSERT_EQ(image[i], 0xFF);
  flash::erase_partition(image.data(), 5);  // nothing
}

// Whatever the image holds, the functions stay inside its 131,072 bytes.
TEST(FlashFuzz, RandomImagesNeverLeaveTheImage) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(99);
  Image image;
  uint8_t data[60] = {};
  for (int round = 0; round < 1000; ++round) {
    for (uint32_t i = 0; i < flash::kImageSize; i += 4) {
      uint32_t word = rng();
      std::memcpy(&image[i], &word, 4);
    }
    for (uint32_t number = 0; number < 5; ++number) {
      uint32_t offset, size;
      flash::partition(number, offset, size);
      // One 64-byte bitmap block has 512 bits, hence the rounding up: 1024 blocks give 2, 128 give
      // 1.
      uint32_t blocks = size / 64, bitmaps = (blocks + 511) / 512;
      if (rng() % 4 != 0) {  // mostly formatted, with mostly used blocks so that scans run deep
        std::memcpy(&image[offset], "KATANA_FLASH____", 16);
        image[offset + 16] = uint8_t(number);
        // A zero bitmap byte marks eight blocks used. About one byte in 64 is random instead,
        // which scatters a few free blocks for scans to stop at.
        for (uint32_t b = blocks - bitmaps; b < blocks; ++b)
          for (uint32_t i = 0; i < 64; ++i) image[offset + b * 64 + i] = (rng() % 64 == 0) ? uint8_t(rng()) : 0;
      }
      uint32_t users = flash::user_block_count(size);
      for (int k = 0; k < 4; ++k) {
        const uint8_t* block = &image[offset + (1 + rng() % users) * 64];
        // Even an id copied from a block may not be found there: the block can lie behind the
        // first free one, or a later block can carry the same id.
        uint16_t id = uint16_t(k == 0 ? rng() : block[0] | (block[1] << 8));  // random, or one present
        uint32_t found = flash::find_block(image.data(), offset, size, id);
        ASSERT_LE(found, users);
        if (found) {
          ASSERT_EQ(image[offset + found * 64] | (image[offset + found * 64 + 1] << 8), id);
        }
        uint8_t out[60];
        bool read = flash::read_block(image.data(), number, id, out);
        // The search works on offset and size without looking at the header, so the header is
        // asked for separately here. The CRC has no say: random blocks are expected to read back.
        ASSERT_EQ(read, found != 0 && flash::has_header(image.data(), offset, number));
        if (read) {
          ASSERT_EQ(std::memcmp(out, &image[offset + found * 64 + 2], 60), 0);
        }
      }
      // The result is ignored, since either outcome is valid on random content; the call is here
      // for its memory accesses. It also alters the image before the allocation below.
      flash::write_block(image.data(), number, uint16_t(rng()), data);
      ASSERT_LE(flash::allocate_block(image.data(), offset, size), users);
    }
    uint8_t out[60];
    ASSERT_FALSE(flash::read_block(image.data(), 5 + rng() % 100, 0, out));
  }
}

}  // namespace
