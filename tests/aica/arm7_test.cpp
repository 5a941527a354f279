#include "aica/arm7.hpp"

#include <gtest/gtest.h>

#include "tests/aica/arm_test_bus.hpp"

namespace vorda::aica {
namespace {
TEST(Arm7, Smoke) {
  test::TestBus bus;
  Arm7 cpu;
  cpu.init(&bus);
  cpu.reset();
  bus.put(0, {0xE3A00005, 0xE2800003, 0xEAFFFFFE});
  cpu.set_running(true);
  cpu.run(100);
  EXPECT_EQ(cpu.r[0], 8u);
}
}  // namespace
}  // namespace vorda::aica
