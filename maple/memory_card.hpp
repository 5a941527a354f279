#pragma once
// The memory card: Maple storage commands on a 131,072-byte image held in
// memory, written back whole to its file after every storage block write.
// It also announces a screen (writes counted and acknowledged) and a clock.

#include <cstdint>
#include <string>
#include <vector>

#include "maple/device.hpp"

namespace vorda::maple {

class MemoryCard : public Device {
 public:
  static constexpr uint32_t kImageSize = 131072;
  static constexpr uint32_t kBlockSize = 512;
  static constexpr uint32_t kStorage = 0x02000000;
  static constexpr uint32_t kScreen = 0x04000000;
  static constexpr uint32_t kClock = 0x08000000;

  enum LoadResult : int { kLoaded = 0, kMissing = 1, kWrongSize = 2, kUnreadable = 3 };

  MemoryCard();

  uint32_t function_mask() const override { return kStorage | kScreen | kClock; }
  int8_t handle(uint8_t command, const uint32_t* data, size_t count, std::vector<uint8_t>& reply) override;

  // One of LoadResult. The image changes only when the whole file was read.
  int load(const std::string& file);
  // The whole image to `path`, through a ".tmp" sibling renamed over it.
  bool save();
  bool save_as(const std::string& file);
  void format();
  bool is_formatted() const;

  uint64_t block_reads = 0;
  uint64_t block_writes = 0;
  uint64_t media_info_reads = 0;
  uint64_t screen_writes = 0;
  std::vector<uint8_t> image;
  std::string path;
};

}  // namespace vorda::maple
