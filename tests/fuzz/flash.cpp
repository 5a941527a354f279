// The system flash image: the first 131,072 bytes of the input (erased bytes after a shorter one); every
// partition's header, records of the ids in use, writes that allocate, and erasure.

#include <algorithm>
#include <vector>

#include "mem/flash.hpp"
#include "tests/fuzz/target.hpp"

namespace {

using namespace vorda::flash;

constexpr uint16_t kIds[] = {0, 5, 0x80, 0x81, 0x82, 0x83, 0xFFFF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(kImageSize, 0xFF);
  std::copy_n(data, std::min<size_t>(size, kImageSize), image.begin());
  uint8_t record[kDataSize] = {};
  // The bound is inclusive, so kPartitionCount itself is asked for too; a number that partition()
  // refuses is skipped, because there is no offset or size to work with.
  for (uint32_t number = 0; number <= kPartitionCount; ++number) {
    uint32_t offset = 0, size_bytes = 0;
    if (!partition(number, offset, size_bytes)) continue;
    has_header(image.data(), offset, number);
    for (uint16_t id : kIds) {
      find_block(image.data(), offset, size_bytes, id);
      read_block(image.data(), number, id, record);
    }
    // The writes wait until the lookups above are done, so those see the partition before these
    // writes change it. record starts as zeros, so the bytes written are defined even if no read
    // fills it.
    for (uint16_t id : kIds) write_block(image.data(), number, id, record);
    block_crc(image.data() + offset + kBlockSize);
    allocate_block(image.data(), offset, size_bytes);
  }
  // Erasing has its own loop at the end, and unlike the first it does not skip the numbers
  // partition() refuses.
  for (uint32_t number = 0; number <= kPartitionCount; ++number) erase_partition(image.data(), number);
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path& dir) {
  std::vector<uint8_t> image(kImageSize);
  make_default(image.data(), 1, 1, 0, "00000000000000000");
  vorda::fuzz::write_file(dir / "default.bin", image.data(), image.size());
  uint8_t record[kDataSize];
  for (uint16_t id = 0x80; id < 0x90; ++id) {
    // Each record is filled with its own id, so the sixteen records differ from one another in
    // every byte.
    std::fill(std::begin(record), std::end(record), uint8_t(id));
    write_block(image.data(), 4, id, record);
    write_block(image.data(), 3, id, record);
  }
  vorda::fuzz::write_file(dir / "records.bin", image.data(), image.size());
  image.assign(kImageSize, 0xFF);
  vorda::fuzz::write_file(dir / "erased.bin", image.data(), image.size());
}
