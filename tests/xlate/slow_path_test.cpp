// A device behind the memory's slow path sees the context as the interpreter
// leaves it: every general and floating-point register and T at each access
// of translated code, which keeps registers in host locals between accesses. Translated code adds
// a block's cycles at its end, so an access inside a block sees no more than
// the interpreter's count; the counts meet at the end.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "mem/bare_memory.hpp"
#include "sh4/helpers.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
#include "tests/xlate/guest_call.hpp"
#include "tools/elf_image.hpp"

namespace {

using namespace vorda::sh4;

constexpr uint32_t kDevice = 0xA4000000;  // area 1: outside RAM, always the slow path
constexpr uint32_t kBuffer = 0x8C200000;
constexpr uint32_t kReturn = 0x8C000100;

struct Seen {
  uint32_t address;
  std::array<uint32_t, 16> r, fr, xf;
  uint32_t t;
  uint64_t cycles;
};

// RAM plus a device window that records the context at every access.
class DeviceMemory : public vorda::mem::BareMemory {
 public:
  explicit DeviceMemory(const Context& ctx) : ctx_(ctx) {}
  uint8_t read8(uint32_t a) override { return device(a) ? uint8_t(see(a)) : BareMemory::read8(a); }
  uint16_t read16(uint32_t a) override { return device(a) ? uint16_t(see(a)) : BareMemory::read16(a); }
  uint32_t read32(uint32_t a) override { return device(a) ? see(a) : BareMemory::read32(a); }
  void write8(uint32_t a, uint8_t v) override { device(a) ? void(see(a)) : BareMemory::write8(a, v); }
  void write16(uint32_t a, uint16_t v) override { device(a) ? void(see(a)) : BareMemory::write16(a, v); }
  void write32(uint32_t a, uint32_t v) override { device(a) ? void(see(a)) : BareMemory::write32(a, v); }

  std::vector<Seen> seen;

 private:
  static bool device(uint32_t a) { return (a & ~0xFFFu) == kDevice; }
  uint32_t see(uint32_t a) {
    Seen s{};
    s.address = a;
    s.t = ctx_.t;
    s.cycles = ctx_.cycles;
    for (int i = 0; i < 16; ++i) {
      s.r[i] = ctx_.r[i];
      std::memcpy(&s.fr[i], &ctx_.fr[i], 4);
      std::memcpy(&s.xf[i], &ctx_.xf[i], 4);
    }
    seen.push_back(s);
    return 0x40u + a % 64;
  }
  const Context& ctx_;
};

struct Outcome {
  std::vector<Seen> seen;
  Context end;
};

uint32_t function_address(const char* name) {
  for (const auto& f : vorda::tools::read_elf(SLOW_PATH_ELF, vorda::tools::kElfMachineSh).functions)
    if (f.name == name) return f.address;
  ADD_FAILURE() << "no function " << name;
  return 0;
}

Outcome run(bool translated, uint32_t entry = 0x8C010000) {
  Context ctx{};
  DeviceMemory mem(ctx);
  vorda::test::load_elf(mem, SLOW_PATH_ELF);
  const uint32_t words[] = {0x12345678, 0x3FF00000, 0x9ABCDEF0, 0x40000000};
  for (size_t i = 0; i < std::size(words); ++i) mem.write32(kBuffer + 4 * uint32_t(i), words[i]);
  vorda::test::call_guest(ctx, mem, entry, kDevice, kBuffer, kReturn, translated);
  return {mem.seen, ctx};
}

void expect_same(const Outcome& translated, const Outcome& interpreted) {
  ASSERT_EQ(translated.seen.size(), interpreted.seen.size());
  for (size_t i = 0; i < interpreted.seen.size(); ++i) {
    const Seen &x = translated.seen[i], &y = interpreted.seen[i];
    SCOPED_TRACE(testing::Message() << "access " << i << " at 0x" << std::hex << y.address);
    EXPECT_EQ(x.address, y.address);
    EXPECT_EQ(x.r, y.r);
    EXPECT_EQ(x.fr, y.fr);
    EXPECT_EQ(x.xf, y.xf);
    EXPECT_EQ(x.t, y.t);
    EXPECT_LE(x.cycles, y.cycles);
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(translated.end.r[i], interpreted.end.r[i]) << "R" << i;
    EXPECT_EQ(std::memcmp(&translated.end.fr[i], &interpreted.end.fr[i], 4), 0) << "FR" << i;
    EXPECT_EQ(std::memcmp(&translated.end.xf[i], &interpreted.end.xf[i], 4), 0) << "XF" << i;
  }
  EXPECT_EQ(translated.end.t, interpreted.end.t);
  EXPECT_EQ(translated.end.cycles, interpreted.end.cycles);
}

TEST(SlowPath, DevicesSeeTheContextTheInterpreterShows) {
  const Outcome interpreted = run(false), translated = run(true);
  reset_host_fp_mode();
  ASSERT_EQ(interpreted.seen.size(), 25u);  // 13 of single words, 12 of the six 64-bit moves' words
  expect_same(translated, interpreted);
}

// A double's halves loaded word by word, a device access between them: the
// device sees the high half not yet loaded, as the interpreter leaves it.
TEST(SlowPath, ADoubleLoadedByHalvesShowsEachHalfInTurn) {
  const uint32_t entry = function_address("double_halves");
  const Outcome interpreted = run(false, entry), translated = run(true, entry);
  reset_host_fp_mode();
  ASSERT_EQ(interpreted.seen.size(), 3u);
  EXPECT_EQ(interpreted.seen[0].fr[2], 0x3F800000u);  // FLDI1: not yet the word loaded after
  EXPECT_EQ(interpreted.seen[0].fr[3], 0x12345678u);
  expect_same(translated, interpreted);
}

}  // namespace
