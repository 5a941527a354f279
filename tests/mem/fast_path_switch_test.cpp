// Run once per setting of VORDA_NO_FASTPATH; VORDA_EXPECT_FASTPATH says what the setting means.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mem/dc_memory.hpp"

namespace {

TEST(FastPathSwitch, EnvironmentDecidesTheHeadFields) {
  const char* expect = std::getenv("VORDA_EXPECT_FASTPATH");
  ASSERT_NE(expect, nullptr);
  bool on = std::string(expect) == "1";
  vorda::mem::DcMemory m;
  EXPECT_EQ(m.ram, on ? m.main_ram.get() : nullptr);
  EXPECT_EQ(m.fast_writes, on ? 1 : 0);
  EXPECT_EQ(m.store_queue, on ? m.sq : nullptr);
  m.write32(0x8C000000, 5);  // the slow path works either way
  EXPECT_EQ(vorda::mem::read32_fast(m, 0x8C000000, &vorda::Memory::read32), 5u);
}

}  // namespace
