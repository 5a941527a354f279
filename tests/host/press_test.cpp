#include "host/console/press.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorda::host::parse_press;
using vorda::host::press_word;
using vorda::host::PressEntry;

TEST(Press, Parsing) {
  struct Case {
    const char* text;
    std::vector<PressEntry> want;
  };
  const Case cases[] = {
      {"", {}},
      {"start@270,a@335", {{270, 0x0008}, {335, 0x0004}}},
      {"a@0x10", {{16, 0x0004}}},
      {"a@010", {{8, 0x0004}}},
      {"A@5,left,@7,,up@", {{0, 0x0010}}},  // upper case, no "@", empty names and tokens
      {"c@1,b@2,x@3,y@4,z@5,down@6,left@7,right@8", {{1, 0x0001}, {2, 0x0002}, {3, 0x0400}, {4, 0x0200},
                                                      {5, 0x0100}, {6, 0x0020}, {7, 0x0040}, {8, 0x0080}}},
      {"jump@4,a@4@5", {{4, 0x0004}}},  // the frame is read up to the first non-digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_press(c.text);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first_frame, c.want[i].first_frame) << i;
      EXPECT_EQ(got[i].mask, c.want[i].mask) << i;
    }
  }
}

// The button word of every frame in a range: held buttons read 0.
TEST(Press, EightFramesFromTheFirst) {
  const auto presses = parse_press("start@270,a@335,b@10,b@14,x@0");
  for (uint64_t f = 0; f < 400; ++f) {
    uint16_t held = 0;
    if (f >= 270 && f <= 277) held |= 0x0008;
    if (f >= 335 && f <= 342) held |= 0x0004;
    if (f >= 10 && f <= 21) held |= 0x0002;  // two entries join without a release
    if (f <= 7) held |= 0x0400;
    EXPECT_EQ(press_word(presses, f), uint16_t(~held)) << "frame " << f;
  }
  // No entry wraps around the end of the frame count.
  const auto late = std::vector<PressEntry>{{~uint64_t{0} - 2, 0x0004}};
  EXPECT_EQ(press_word(late, 0), 0xFFFF);
  EXPECT_EQ(press_word(late, ~uint64_t{0}), 0xFFFB);
}

}  // namespace
