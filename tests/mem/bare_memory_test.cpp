/*
 * Checks a memory that holds only RAM: area 3 is reachable through several address segments and
 * mirrors, and other addresses throw.
 */
#include <gtest/gtest.h>

#include "mem/bare_memory.hpp"
#include "sh4/context.hpp"

namespace {

using vorda::mem::BareMemory;

TEST(BareMemory, AreaThreeInEverySegmentIsRam) {
  BareMemory m;
  m.write32(0x8C001000, 0x11223344);
  EXPECT_EQ(m.read32(0x0C001000), 0x11223344u);
  EXPECT_EQ(m.read16(0xAC001002), 0x1122u);
  EXPECT_EQ(m.read8(0x0D001000), 0x44u);  // the 16 MB mirror inside area 3
}

TEST(BareMemory, OutsideAreaThreeThrowsWithAddress) {
  BareMemory m;
  try {
    m.read8(0x8C000000 - 1);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "BareMemory: access outside RAM at 0x8bffffff");
  }
  EXPECT_THROW(m.write32(0xA0000000, 1), std::out_of_range);
  EXPECT_THROW(m.write_sq(0xE0000000, 1), std::out_of_range);
}

TEST(BareMemory, AccessAcrossTheEndOfRamWrapsInsideTheBuffer) {
  BareMemory m;
  // The bytes from the low end are DD, CC, BB, AA. The first two fill the end of RAM and BB lands
  // at offset 0.
  m.write32(0x8CFFFFFE, 0xAABBCCDD);
  EXPECT_EQ(m.read8(0x8CFFFFFF), 0xCCu);
  EXPECT_EQ(m.read8(0x8C000000), 0xBBu);
  EXPECT_EQ(m.read32(0x8CFFFFFE), 0xAABBCCDDu);
  EXPECT_THROW(m.read32(0x8FFFFFFE), std::out_of_range);  // last bytes leave area 3
}

}  // namespace
