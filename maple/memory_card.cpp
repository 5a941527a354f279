/*
 * Serves storage commands from a card image in memory and keeps its file in step with it. A block
 * write changes the image first and then rewrites the file named by `path`, so its answer also
 * tells whether saving worked. Loading and save_as set that path; without one, a block write still
 * changes the image but answers a file error. Formatting touches only the image, and the
 * media-info reply depends on the mark that formatting leaves.
 */
#include "maple/memory_card.hpp"

#include "host/output_file.hpp"
#include "host/regular_file.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vorda::maple {

namespace {

constexpr Identity kIdentity = {
    MemoryCard::kStorage | MemoryCard::kScreen | MemoryCard::kClock,
    {0x403F7E7E, 0x00100500, 0x00410F00},
    "Visual Memory",
    124,
    130,
    "Version 1.005,1999/04/15,315-6208-03,SEGA Visual Memory System BIOS Produced by ",
};

constexpr uint32_t kSystemBlock = 0x1FE00;
constexpr uint32_t kMediaInfo = 0x1FE40;
constexpr uint32_t kFat = 0x1FC00;
constexpr uint16_t kFatFree = 0xFFFC;
constexpr uint16_t kFatEnd = 0xFFFA;
constexpr uint16_t kFormattedMediaInfo[12] = {255, 0, 255, 254, 1, 253, 13, 5, 200, 31, 0, 128};
constexpr uint16_t kBlankMediaInfo[12] = {255, 0, 255, 254, 1, 253, 13, 0, 200, 31, 0, 0};

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

MemoryCard::MemoryCard() : image(kImageSize, 0) {}

int8_t MemoryCard::handle(uint8_t command, const uint32_t* data, size_t count, std::vector<uint8_t>& reply) {
  int8_t response;
  if (handle_info(kIdentity, command, reply, response)) return response;
  switch (command) {
    case cmd::kGetMediaInfo:
      if (count == 0) return resp::kFileError;
      if (data[0] != kStorage) return resp::kFunctionUnsupported;
      if (image.size() != kImageSize) return resp::kFileError;
      ++media_info_reads;
      append32(reply, kStorage);
      if (is_formatted()) {
        reply.insert(reply.end(), image.begin() + kMediaInfo, image.begin() + kMediaInfo + 24);
      } else {
        for (uint16_t v : kBlankMediaInfo) append16(reply, v);
      }
      return resp::kData;
    case cmd::kBlockRead: {
      if (count < 2) return resp::kFileError;
      if (data[0] != kStorage) return resp::kFunctionUnsupported;
      if (((data[1] >> 16) & 0xFF) || image.size() != kImageSize) return resp::kFileError;
      // The block number is the top byte, 0 to 255, so the copy below ends at 256 * 512 = 131,072
      // at most and stays inside the image.
      const uint32_t block = data[1] >> 24;
      ++block_reads;
      append32(reply, kStorage);
      append32(reply, data[1]);
      reply.insert(reply.end(), image.begin() + block * kBlockSize, image.begin() + (block + 1) * kBlockSize);
      return resp::kData;
    }
    case cmd::kBlockWrite: {
      if (count < 2) return resp::kFileError;
      if (data[0] == kScreen) {
        ++screen_writes;
        return resp::kAck;
      }
      if (data[0] != kStorage) return resp::kFunctionUnsupported;
      // Block 3, phase 2 gives (3 * 4 + 2) * 128 = byte 1,792. The block number has 16 bits here,
      // so the range test must come before the copy.
      const uint64_t block = ((data[1] >> 16) & 0xFF) * 256 + (data[1] >> 24);
      const uint64_t phase = (data[1] >> 8) & 0xFF;
      const uint64_t offset = (block * 4 + phase) * 128;
      const uint64_t length = uint64_t(count - 2) * 4;
      if (offset + length > kImageSize || image.size() != kImageSize) return resp::kFileError;
      for (size_t i = 0; i < count - 2; ++i) {
        const uint32_t w = data[2 + i];
        // Splitting by shifts stores the low byte first whatever the host's byte order.
        for (int b = 0; b < 4; ++b) image[offset + 4 * i + b] = uint8_t(w >> (8 * b));
      }
      ++block_writes;
      return save() ? resp::kAck : resp::kFileError;
    }
    case cmd::kGetLastError:
    case cmd::kSetCondition:
      return resp::kAck;
    default:
      return resp::kUnknownCommand;
  }
}

int MemoryCard::load(const std::string& file) {
  namespace fs = std::filesystem;
  // After a failed load no file is attached: the old image stays, but save refuses until a path is
  // set again.
  path.clear();
  // A link that leads nowhere is not a missing card: saving a blank one over
  // it would lose the card it was meant to name.
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(file, ec);
  if (ec || !fs::exists(own)) return kMissing;
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  switch (host::read_regular_file(file, kImageSize, bytes, &size)) {
    case host::ReadStatus::ok:
      break;
    case host::ReadStatus::too_large:
      return kWrongSize;
    default:
      return kUnreadable;
  }
  // The size given to the read is only an upper limit, so a shorter file has to be turned away
  // here, before the swap.
  if (size != kImageSize) return kWrongSize;
  image.swap(bytes);
  path = file;
  return kLoaded;
}

bool MemoryCard::save() {
  if (path.empty() || image.size() != kImageSize) return false;
  std::string error;
  return host::write_output_file(path, image.data(), kImageSize, error, {.sync = true});
}

bool MemoryCard::save_as(const std::string& file) {
  // The new path stays even when this save fails, so later block writes go to it too.
  path = file;
  return save();
}

void MemoryCard::format() {
  image.assign(kImageSize, 0);
  // These 16 bytes are what is_formatted looks for.
  std::memset(&image[kSystemBlock], 0x55, 16);
  const uint8_t mark[5] = {0x01, 0xFF, 0xFF, 0xFF, 0x64};
  std::memcpy(&image[kSystemBlock + 0x10], mark, sizeof mark);
  const uint8_t stamp[8] = {0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04};
  std::memcpy(&image[kSystemBlock + 0x30], stamp, sizeof stamp);
  for (int i = 0; i < 12; ++i) put16(&image[kMediaInfo + 2 * i], kFormattedMediaInfo[i]);
  for (uint32_t k = 0; k < 256; ++k) {
    uint16_t entry = kFatFree;
    // Entries 242 to 253 each point one lower, which makes a chain from 253 down to its end at
    // 241; 254 and 255 are ends of their own.
    if (k == 241 || k >= 254) entry = kFatEnd;
    else if (k > 241) entry = uint16_t(k - 1);
    put16(&image[kFat + 2 * k], entry);
  }
}

bool MemoryCard::is_formatted() const {
  if (image.size() != kImageSize) return false;
  for (uint32_t i = 0; i < 16; ++i)
    if (image[kSystemBlock + i] != 0x55) return false;
  return true;
}

}  // namespace vorda::maple
