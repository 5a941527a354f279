/*
 * Checks the memory card's image, its commands and the file behind it. Most tests call the command
 * handler directly; the last one sends a descriptor list over a real bus and reloads the file into
 * a second card. A card needs a path, from a load or a save, before block writes can reach the
 * disc. The image and the file are compared separately, because a failed save leaves the new data
 * in the image only.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "maple/memory_card.hpp"
#include "tests/maple/rig.hpp"

namespace {

namespace fs = std::filesystem;
using maple_test::Rig;
using vorda::maple::MemoryCard;

constexpr uint32_t kStorage = MemoryCard::kStorage;
// Replies land 0x10000 above the rig's descriptor table, so they cannot overwrite the list while
// it is being processed.
constexpr uint32_t kRecv = 0x0C020000;

// A fresh directory per test, removed afterwards.
class MapleMemoryCard : public testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. Removing the directory first clears
  // what an aborted run with the same name may have left behind.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("vorda_card_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// A file that cannot be opened yields an empty vector rather than an error, so a comparison with a
// full image then fails.
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates an existing file. The stream is flushed and closed on return, so the next line of a
// test can already read the bytes.
void spit(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Answer {
  int8_t code;
  std::vector<uint8_t> bytes;
};

Answer ask(MemoryCard& card, uint8_t command, const std::vector<uint32_t>& data) {
  Answer a;
  a.code = card.handle(command, data.data(), data.size(), a.bytes);
  return a;
}

// Puts the block's low byte in bits 24-31, its high byte in bits 16-23 and the phase in bits 8-15.
// Block 255, phase 3 becomes 0xFF000300, and block 256 becomes 0x00010000, which the card must
// refuse.
uint32_t location(uint32_t block, uint32_t phase) { return (block & 0xFF) << 24 | (block >> 8) << 16 | phase << 8; }

TEST_F(MapleMemoryCard, FormatLayout) {
  MemoryCard card;
  EXPECT_FALSE(card.is_formatted());
  // An unformatted card already reports its layout. Formatting changes two of these bytes, at
  // index 14 and index 22, as the second list shows.
  const std::vector<uint8_t> blank_info = {0xFF, 0, 0, 0, 0xFF, 0, 0xFE, 0, 1, 0, 0xFD, 0,
                                           0x0D, 0, 0, 0, 0xC8, 0, 0x1F, 0, 0, 0, 0, 0};
  Answer a = ask(card, 10, {kStorage});
  EXPECT_EQ(a.code, 8);
  EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin() + 4, a.bytes.end()), blank_info);

  card.format();
  EXPECT_TRUE(card.is_formatted());
  const std::vector<uint8_t> info = {0xFF, 0, 0, 0, 0xFF, 0, 0xFE, 0, 1, 0, 0xFD, 0,
                                     0x0D, 0, 5, 0, 0xC8, 0, 0x1F, 0, 0, 0, 0x80, 0};
  a = ask(card, 10, {kStorage});
  EXPECT_EQ(a.code, 8);
  ASSERT_EQ(a.bytes.size(), 28u);
  EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 2}));
  EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin() + 4, a.bytes.end()), info);
  EXPECT_EQ(card.media_info_reads, 2u);

  a = ask(card, 11, {kStorage, location(254, 0)});
  EXPECT_EQ(a.code, 8);
  // Four bytes of function, four of location and one whole 512-byte block.
  ASSERT_EQ(a.bytes.size(), 520u);
  std::vector<uint8_t> fat;
  // Builds 256 two-byte entries: 241 of 0xFFFC, one end mark 0xFFFA, twelve links and two more end
  // marks. Entry 253 holds 0xFC and so points to 252, and the chain runs down to entry 241. Those
  // 13 blocks match the 0xFD and 0x0D in the media info.
  for (int k = 0; k < 241; ++k) fat.insert(fat.end(), {0xFC, 0xFF});
  fat.insert(fat.end(), {0xFA, 0xFF});
  for (uint8_t k = 0xF1; k <= 0xFC; ++k) fat.insert(fat.end(), {k, 0});
  fat.insert(fat.end(), {0xFA, 0xFF, 0xFA, 0xFF});
  EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin() + 8, a.bytes.end()), fat);

  // 0x1FE00 is 255 * 512, the start of the last block. The wanted block is built from zeros, so
  // unexpected bytes between the known fields are caught as well.
  const std::vector<uint8_t> system(card.image.begin() + 0x1FE00, card.image.end());
  std::vector<uint8_t> want(512, 0);
  for (int i = 0; i < 16; ++i) want[i] = 0x55;
  const uint8_t mark[] = {0x01, 0xFF, 0xFF, 0xFF, 0x64};
  const uint8_t stamp[] = {0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04};
  std::copy(std::begin(mark), std::end(mark), want.begin() + 0x10);
  std::copy(std::begin(stamp), std::end(stamp), want.begin() + 0x30);
  std::copy(info.begin(), info.end(), want.begin() + 0x40);
  EXPECT_EQ(system, want);
  // 0x1FC00 is 254 * 512: everything below the table block must be zero after formatting.
  for (size_t i = 0; i < 0x1FC00; ++i) ASSERT_EQ(card.image[i], 0) << i;
}

TEST_F(MapleMemoryCard, CommandTable) {
  MemoryCard card;
  // Gives the card its file before the commands run, so that accepted block writes are saved and
  // the file can be compared with the image at the end.
  ASSERT_TRUE(card.save_as(file("card.bin")));
  card.format();
  struct Case {
    const char* name;
    uint8_t command;
    std::vector<uint32_t> data;
    int8_t code;
    size_t payload;
  };
  std::vector<uint32_t> block_255_phase_3 = {kStorage, location(255, 3)};
  // Two header words plus 32 data words, the 128 bytes of one phase. Phase 3 of block 255 starts
  // at 255 * 512 + 3 * 128 = 130944 and ends exactly with the image; phase 4 would start at
  // 131072, past the end.
  block_255_phase_3.resize(34, 0xA5A5A5A5);
  std::vector<uint32_t> block_255_phase_4 = block_255_phase_3;
  block_255_phase_4[1] = location(255, 4);
  const std::vector<Case> cases = {
      {"media info, no data", 10, {}, -5, 0},
      {"media info, foreign function", 10, {0x01000000}, -2, 0},
      {"read, short", 11, {kStorage}, -5, 0},
      {"read, foreign function", 11, {0x04000000, 0}, -2, 0},
      {"read, high byte 1", 11, {kStorage, location(256, 0)}, -5, 0},
      {"read, phase ignored", 11, {kStorage, location(3, 2)}, 8, 520},
      {"write, short", 12, {kStorage}, -5, 0},
      {"write, screen", 12, {0x04000000, 1, 2}, 7, 0},
      {"write, foreign function", 12, {0x01000000, 0}, -2, 0},
      {"write, block 255 phase 3", 12, block_255_phase_3, 7, 0},
      {"write, block 255 phase 4", 12, block_255_phase_4, -5, 0},
      {"write, high byte 1", 12, {kStorage, location(256, 0), 1}, -5, 0},
      {"write, nothing after the location", 12, {kStorage, location(0, 0)}, 7, 0},
      {"reset", 3, {}, -3, 0},
      {"shutdown", 4, {}, -3, 0},
      {"get condition", 9, {kStorage}, -3, 0},
      {"get last error", 13, {}, 7, 0},
      {"set condition", 14, {}, 7, 0},
      {"command 0", 0, {}, -3, 0},
      {"command 255", 255, {}, -3, 0},
  };
  uint64_t reads = 0, writes = 0, screens = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = card.image;
    const Answer a = ask(card, c.command, c.data);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.bytes.size(), c.payload);
    // The expected counters grow only for accepted block reads and writes. A write to the screen
    // function has a counter of its own and must not touch the image.
    if (c.command == 11 && c.code == 8) ++reads;
    if (c.command == 12 && c.code == 7 && c.data[0] == kStorage) ++writes;
    if (c.command == 12 && c.data.size() >= 2 && c.data[0] == 0x04000000) ++screens;
    if (!(c.command == 12 && c.code == 7 && c.data[0] == kStorage)) {
      EXPECT_EQ(card.image, before);
    }
    EXPECT_EQ(card.block_reads, reads);
    EXPECT_EQ(card.block_writes, writes);
    EXPECT_EQ(card.screen_writes, screens);
  }
  // The accepted phase-3 write landed at 130,944 and the file has it.
  for (uint32_t i = 130944; i < 131072; ++i) ASSERT_EQ(card.image[i], 0xA5) << i;
  EXPECT_EQ(slurp(file("card.bin")), card.image);
}

TEST_F(MapleMemoryCard, LoadResults) {
  std::vector<uint8_t> good(MemoryCard::kImageSize);
  // The block number is added because 512 * 7 is a multiple of 256. Without it every block would
  // hold the same bytes, and a load that mixed up blocks would go unnoticed.
  for (size_t i = 0; i < good.size(); ++i) good[i] = uint8_t(i * 7 + (i >> 9));
  spit(file("good.bin"), good);
  spit(file("short.bin"), std::vector<uint8_t>(131071, 0x11));
  spit(file("long.bin"), std::vector<uint8_t>(131073, 0x22));
  spit(file("empty.bin"), {});
  fs::create_directory(file("dir.bin"));

  MemoryCard card;
  // A good load comes first, so the failing loads below have both an image to preserve and a path
  // to lose.
  EXPECT_EQ(card.load(file("good.bin")), 0);
  EXPECT_EQ(card.path, file("good.bin"));
  EXPECT_EQ(card.image, good);

  struct Case {
    const char* name;
    int result;
  };
  // Result 1 stands for a path that does not exist, 2 for a file of the wrong length, even by one
  // byte, and 3 for a directory.
  const std::vector<Case> cases = {
      {"missing.bin", 1}, {"short.bin", 2}, {"long.bin", 2}, {"empty.bin", 2}, {"dir.bin", 3}, {"dir.bin/x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool existed = fs::exists(file(c.name));
    // The size is asked only for regular files, since file_size throws for a directory.
    const auto size = existed && fs::is_regular_file(file(c.name)) ? fs::file_size(file(c.name)) : 0;
    EXPECT_EQ(card.load(file(c.name)), c.result);
    EXPECT_TRUE(card.path.empty());
    EXPECT_EQ(card.image, good);  // a failed load leaves the image alone
    EXPECT_EQ(fs::exists(file(c.name)), existed);
    if (existed && size) {
      EXPECT_EQ(fs::file_size(file(c.name)), size);
    }
    EXPECT_FALSE(card.save());  // no file any more
  }
  EXPECT_EQ(slurp(file("short.bin")), std::vector<uint8_t>(131071, 0x11));
}

TEST_F(MapleMemoryCard, SaveReplacesTheWholeFileOrNothing) {
  MemoryCard card;
  EXPECT_FALSE(card.save());
  card.format();
  EXPECT_FALSE(card.save_as(file("no/such/dir/card.bin")));
  EXPECT_FALSE(fs::exists(file("no")));

  const std::string path = file("card.bin");
  spit(path, std::vector<uint8_t>(10, 1));  // replaced whole
  ASSERT_TRUE(card.save_as(path));
  EXPECT_EQ(slurp(path), card.image);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // A write that cannot reach the disc: the game hears -5, the file keeps the old card.
  const std::vector<uint8_t> saved = card.image;
  // Replaces all permission bits, which leaves the file read-only. The save must respect that and
  // also leave the old contents intact.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Two words are eight bytes, stored from 7 * 512 + 128 = 3712 with the low byte first, so 0x01
  // is at offset 128 of the block and 0x08 at offset 135.
  std::vector<uint32_t> data = {kStorage, location(7, 1), 0x04030201, 0x08070605};
  EXPECT_EQ(ask(card, 12, data).code, -5);
  EXPECT_EQ(slurp(path), saved);
  EXPECT_EQ(card.image[7 * 512 + 128], 0x01);  // the image keeps the new data
  EXPECT_EQ(card.image[7 * 512 + 135], 0x08);
  EXPECT_EQ(card.block_writes, 1u);

  // Once the way is clear the next write brings the file up to date.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  // A write without data changes nothing in the image but still saves it whole. That is how the
  // bytes of block 7, kept from the failed write, reach the file.
  EXPECT_EQ(ask(card, 12, {kStorage, location(0, 0)}).code, 7);
  EXPECT_EQ(slurp(path), card.image);
  EXPECT_NE(slurp(path), saved);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(MapleMemoryCard, RoundTripThroughTheBus) {
  const std::string path = file("card.bin");
  {
    auto card = std::make_unique<MemoryCard>();
    card->format();
    ASSERT_TRUE(card->save_as(path));
    Rig rig;
    rig.bus.set_subdevice(0, 0, std::move(card));
    // The bus owns the card after the move, so this borrowed pointer is valid only while the rig
    // lives, up to the end of the inner scope.
    auto* plugged = static_cast<MemoryCard*>(rig.bus.subdevice(0, 0));

    // Write block 9 in four phases of 32 words, then read it back, all in one list.
    std::vector<maple_test::Frame> frames;
    for (uint32_t phase = 0; phase < 4; ++phase) {
      std::vector<uint32_t> data = {kStorage, location(9, phase)};
      // Multiplication binds tighter than the exclusive or. The index runs from 0 to 127 over the
      // four phases, so every word of the block is different and a swapped phase would show.
      for (uint32_t k = 0; k < 32; ++k) data.push_back(0x01010101u * (phase * 32 + k) ^ 0xC0FFEE00);
      frames.push_back({0, 12, 0x01, 0x00, data, kRecv + 0x40 * phase});
    }
    frames.push_back({0, 11, 0x01, 0x00, {kStorage, location(9, 0)}, kRecv + 0x1000});
    rig.put_list(frames);
    rig.enable();
    rig.start();
    // Advances the scheduler to the end of the transfer before the replies are read from RAM.
    rig.finish();
    for (uint32_t phase = 0; phase < 4; ++phase) EXPECT_EQ(rig.peek(kRecv + 0x40 * phase), 0x00010007u);
    // The top byte counts the payload words: 0x82 is 130, made of the function, the location and
    // 128 words of block data. The write replies above have a count of 0.
    EXPECT_EQ(rig.peek(kRecv + 0x1000), 0x82010008u);
    EXPECT_EQ(rig.peek(kRecv + 0x1004), kStorage);
    EXPECT_EQ(rig.peek(kRecv + 0x1008), location(9, 0));
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(rig.peek(kRecv + 0x100C + 4 * k), 0x01010101u * k ^ 0xC0FFEE00) << k;
    EXPECT_EQ(plugged->block_writes, 4u);
    EXPECT_EQ(plugged->block_reads, 1u);
    EXPECT_EQ(slurp(path), plugged->image);
  }
  MemoryCard again;
  ASSERT_EQ(again.load(path), 0);
  EXPECT_TRUE(again.is_formatted());
  // Compares the lowest and highest byte of each word in a freshly loaded card, which fixes the
  // byte order in the file as low byte first.
  for (uint32_t k = 0; k < 128; ++k) {
    const uint32_t w = 0x01010101u * k ^ 0xC0FFEE00;
    ASSERT_EQ(again.image[9 * 512 + 4 * k], uint8_t(w)) << k;
    ASSERT_EQ(again.image[9 * 512 + 4 * k + 3], uint8_t(w >> 24)) << k;
  }
}

}  // namespace
