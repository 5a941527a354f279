// VORDA_TRACE_GDROM (set, even empty, by this test's environment): one line
// per GD-ROM call on stderr, none for the misc functions.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/hle/support.hpp"

namespace vorda::hle {
namespace {

// The whole captured text is compared, so both the order and the wording of the lines count. Seven
// calls are made but six lines are expected.
TEST(GdromTrace, OneLinePerCallWithTheWordsOfItsFunction) {
  ASSERT_NE(std::getenv("VORDA_TRACE_GDROM"), nullptr) << "run through ctest";
  test::Console m;
  auto disc = test::gd_disc();
  m.bios->disc = disc.get();
  // 45150 is LBA 45000, the start of the third track, plus the 150-sector FAD offset. It appears
  // in the trace as 0000b05e.
  m.put(0x8C0F0000, {45150, 3, 0x8C100000, 0});
  testing::internal::CaptureStderr();
  m.call(0, 16, 0x8C0F0000);
  m.call(1, 1, 0x8C0E0000);
  // Function 2 carries out the queued read: the trace shows remaining 0 before it and 3 after it.
  m.call(2);
  m.call(4, 0x8C0D0000);
  // An r6 of 0xFFFFFFFF selects the misc functions, so this call leaves no line.
  m.call(0, 0, 0, 0xFFFFFFFF);
  m.call(8, 1);
  m.call(77, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "gdrom fn  0 r4 00000010 r5 8c0f0000 -> r0 00000001  [status 1 cmd 16 remaining 0 total 0 req 1]"
            " params 0000b05e 00000003 8c100000 00000000\n"
            "gdrom fn  1 r4 00000001 r5 8c0e0000 -> r0 00000001  [status 1 cmd 16 remaining 0 total 0 req 1]"
            " res 0 0 0 0\n"
            "gdrom fn  2 r4 00000000 r5 00000000 -> r0 00000000  [status 1 cmd 16 remaining 3 total 3 req 1]\n"
            "gdrom fn  4 r4 8c0d0000 r5 00000000 -> r0 00000000  [status 1 cmd 16 remaining 3 total 3 req 1]"
            " drv 1 type 128\n"
            "gdrom fn  8 r4 00000001 r5 00000000 -> r0 00000000  [status 0 cmd 16 remaining 0 total 3 req 1]\n"
            "gdrom fn 77 r4 00000000 r5 00000000 -> r0 ffffffff  [status 0 cmd 16 remaining 0 total 3 req 1]\n");
}

}  // namespace
}  // namespace vorda::hle
