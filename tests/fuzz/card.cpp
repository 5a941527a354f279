// The memory card: the first 131,072 bytes of the input are the card's file (shorter inputs are a file of
// the wrong size), the rest Maple commands, each a command byte, a word count and that many little-endian
// words; then media info, every block read, and one block written back to the file.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "maple/memory_card.hpp"
#include "tests/fuzz/target.hpp"

namespace {

using vorda::maple::MemoryCard;
namespace cmd = vorda::maple::cmd;

constexpr size_t kMaxCommands = 16;
constexpr size_t kMaxWords = 160;

void command(MemoryCard& card, uint8_t code, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> reply;
  card.handle(code, words.data(), words.size(), reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = vorda::fuzz::fresh_scratch() / "card.vmu";
  const size_t image_bytes = std::min<size_t>(size, MemoryCard::kImageSize);
  vorda::fuzz::write_file(file, data, image_bytes);
  MemoryCard card;
  if (card.load(file.string()) == MemoryCard::kLoaded) {
    card.is_formatted();
    command(card, cmd::kGetMediaInfo, {MemoryCard::kStorage, 0});
    for (uint32_t block = 0; block < 256; ++block) command(card, cmd::kBlockRead, {MemoryCard::kStorage, block << 24});
    std::vector<uint32_t> words(kMaxWords, 0);
    words[0] = MemoryCard::kStorage;
    words[1] = 255u << 24;
    command(card, cmd::kBlockWrite, words);
  }
  std::string_view rest(reinterpret_cast<const char*>(data) + image_bytes, size - image_bytes);
  for (size_t n = 0; n < kMaxCommands && rest.size() >= 2; ++n) {
    const uint8_t code = uint8_t(rest[0]);
    const size_t count = std::min<size_t>(uint8_t(rest[1]), kMaxWords);
    rest.remove_prefix(2);
    std::vector<uint32_t> words(count, 0);
    for (size_t i = 0; i < count * 4 && i < rest.size(); ++i) words[i / 4] |= uint32_t(uint8_t(rest[i])) << (8 * (i % 4));
    rest.remove_prefix(std::min(count * 4, rest.size()));
    command(card, code, words);
  }
  vorda::fuzz::fresh_scratch();
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path& dir) {
  MemoryCard card;
  vorda::fuzz::write_file(dir / "blank.vmu", card.image.data(), card.image.size());
  card.format();
  vorda::fuzz::write_file(dir / "formatted.vmu", card.image.data(), card.image.size());
  // A formatted card with a command after it: a block read and a block write of one phase.
  std::vector<uint8_t> with_commands = card.image;
  const uint8_t commands[] = {cmd::kBlockRead, 2, 0, 0, 0, 2, 0, 0, 0, 4,
                              cmd::kBlockWrite, 3, 0, 0, 0, 2, 0, 1, 0, 3, 1, 2, 3, 4};
  with_commands.insert(with_commands.end(), std::begin(commands), std::end(commands));
  vorda::fuzz::write_file(dir / "commands.vmu", with_commands.data(), with_commands.size());
}
