/*
 * Captures stderr while register writes go through a CoreRig, then checks the watch output's line
 * count, its format and where it stops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core_rig.hpp"
#include "pvr/core.hpp"

namespace {

using vorda::test::CoreRig;
namespace reg = vorda::pvr::reg;

// Run with VORDA_PVR_WATCH=50: every FB_R_SOF1 write prints one line, up to
// 2,000 lines for the process.
TEST(CoreWatchTest, WatchedRegisterWritesPrintUpToTheCap) {
  CoreRig rig;
  testing::internal::CaptureStderr();
  rig.reg(reg::kFbRSof2, 0x1234);  // not watched
  rig.core.write(vorda::pvr::Core::kRegBase + reg::kFbRSof1, 0x00ABCDEF, 2);
  rig.reg(reg::kStartRender, 1);
  for (uint32_t i = 1; i < 2005; ++i) rig.reg(reg::kFbRSof1, i);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2000);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "pvr watch: +050 <- 00ABCDEF (size 2, renders 0)\n");
  EXPECT_NE(out.find("pvr watch: +050 <- 00000001 (size 4, renders 1)\n"), std::string::npos);
  EXPECT_NE(out.find("pvr watch: +050 <- 000007CF (size 4, renders 1)\n"), std::string::npos);  // line 2,000
  EXPECT_EQ(out.find("000007D0"), std::string::npos);
  // Writes past the print cap still count as swaps: 1 + 2,004.
  EXPECT_EQ(rig.core.frame_swaps, 2005u);
}

}  // namespace
