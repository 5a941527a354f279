// The runner's loader against the plain form it stands for: every segment
// byte written with write8, in order, into fresh memory.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mem/dc_memory.hpp"
#include "tools/elf_image.hpp"
#include "tools/sh4run_main.hpp"

namespace {

using vorda::mem::DcMemory;
using vorda::tools::ElfSegment;

// `data` bytes counting up from `first`, then `zeros` zero bytes.
ElfSegment segment(uint32_t address, size_t data, size_t zeros, uint8_t first) {
  ElfSegment s{address, std::vector<uint8_t>(data + zeros, 0)};
  for (size_t i = 0; i < data; ++i) s.bytes[i] = uint8_t(first + i) | 1;
  return s;
}

struct Layout {
  std::string name;
  std::vector<ElfSegment> segments;
};

TEST(Sh4runLoad, SameBytesAsWritingEachByte) {
  const std::vector<Layout> layouts = {
      {"code and bss", {segment(0x0C010000u, 0x1234, 0x3000, 7)}},
      // The second segment's zero tail covers the first one's bytes: they must become zero.
      {"later bss over earlier data", {segment(0x0C020000u, 0x2000, 0, 1), segment(0x0C01F000u, 0x100, 0x2000, 9)}},
      {"later data over earlier bss", {segment(0x0C030000u, 0x10, 0x4000, 3), segment(0x0C031000u, 0x20, 0, 5)}},
      {"all zero", {segment(0x0C040000u, 0, 0x800, 0)}},
      // Past the end of the 16 MB into the next mirror, whose offset 0 is the same RAM.
      {"across a mirror edge", {segment(0x0CFFFFF0u, 0x40, 0x10, 11)}},
      {"P1 and P2 mirrors", {segment(0x8C050000u, 0x80, 0, 13), segment(0xAC050040u, 0x20, 0x20, 17)}},
      // From unmapped area 2 into RAM, and from RAM into area 4.
      {"into and out of RAM", {segment(0x0BFFFFF8u, 0x10, 0, 19), segment(0x0FFFFFF8u, 0x10, 0x8, 23)}},
      {"video RAM", {segment(0x05000000u, 0x100, 0x100, 29)}},
      {"P4's area 3", {segment(0xEC060000u, 0x10, 0, 31)}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    DcMemory loaded, written;
    ASSERT_NE(loaded.ram, nullptr);
    vorda::tools::load_segments(loaded, layout.segments);
    for (const auto& s : layout.segments)
      for (size_t i = 0; i < s.bytes.size(); ++i) written.write8(uint32_t(s.address + i), s.bytes[i]);
    EXPECT_EQ(std::memcmp(loaded.main_ram.get(), written.main_ram.get(), vorda::mem::kRamSize), 0);
    EXPECT_EQ(std::memcmp(loaded.video_ram.get(), written.video_ram.get(), vorda::mem::kVideoRamSize), 0);
    EXPECT_EQ(loaded.faults.report(), written.faults.report());
    for (const auto& s : layout.segments)
      for (size_t i = 0; i < s.bytes.size(); ++i) {
        const uint32_t a = uint32_t(s.address + i);
        ASSERT_EQ(loaded.read8(a), written.read8(a)) << std::hex << a;
      }
  }
}

}  // namespace
