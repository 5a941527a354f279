// The real-time clock: its registers, the write-enable window, the start count
// and the per-second event.

#include "aica/rtc.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "sched/scheduler.hpp"

namespace vorda::aica {
namespace {

// offset is added to kRtcBase and may exceed 0xFF, which is how the last case checks address
// masking.
struct Access {
  bool write;
  uint32_t offset, value, size;
};

struct Case {
  const char* what;
  std::vector<Access> accesses;
  uint32_t count;          // after the accesses, from 0x00010002
  uint32_t write_enable;
};

// Each case starts from a fresh clock. In "enable, low, high", writing 1 to 0x08 opens the window,
// 0x1111 sets the low half, and 0x2222 sets the high half and closes the window, leaving
// 0x22221111 with enable 0.
TEST(Rtc, Registers) {
  const std::vector<Case> cases = {
      {"writes without enable are ignored", {{true, 0x04, 0x1111, 4}, {true, 0x00, 0x2222, 2}}, 0x00010002, 0},
      {"enable, low, high", {{true, 0x08, 1, 4}, {true, 0x04, 0x1111, 4}, {true, 0x00, 0x2222, 4}}, 0x22221111, 0},
      {"high closes the window",
       {{true, 0x08, 1, 4}, {true, 0x00, 0x2222, 4}, {true, 0x00, 0x3333, 4}, {true, 0x04, 0x4444, 4}},
       0x22220002, 0},
      {"low alone keeps it open", {{true, 0x08, 1, 4}, {true, 0x04, 0x1111, 2}, {true, 0x04, 0x5555, 1}},
       0x00015555, 1},
      {"writing 0 disables", {{true, 0x08, 1, 4}, {true, 0x08, 0, 4}, {true, 0x04, 0x1111, 4}}, 0x00010002, 0},
      {"enable takes bit 0", {{true, 0x08, 0xFFFE, 4}, {true, 0x04, 0x1111, 4}}, 0x00010002, 0},
      {"enable of 3 is 1", {{true, 0x08, 3, 4}}, 0x00010002, 1},
      {"halves take the low 16 bits", {{true, 0x08, 1, 4}, {true, 0x04, 0xABCD1234, 4}, {true, 0x00, 0x9876FEDC, 4}},
       0xFEDC1234, 0},
      {"other offsets ignore writes", {{true, 0x08, 1, 4}, {true, 0x0C, 0x1111, 4}, {true, 0x02, 0x1111, 2}},
       0x00010002, 1},
      {"only the low byte of the address counts", {{true, 0x108, 1, 4}, {true, 0xFF04, 0x7777, 4}}, 0x00017777, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rtc rtc;
    // The halves differ and are both nonzero, so a lost or swapped half shows up.
    rtc.set_count(0x00010002);
    // Order matters, as each write depends on the enable state the previous ones left.
    for (const Access& a : c.accesses) rtc.write(kRtcBase + a.offset, a.value, a.size);
    EXPECT_EQ(rtc.count(), c.count);
    EXPECT_EQ(rtc.write_enable, c.write_enable);
    // The access size must not narrow the result: after 0x5555 is stored, a one-byte read still
    // expects 0x5555.
    for (uint32_t size : {1u, 2u, 4u}) {
      EXPECT_EQ(rtc.read(kRtcBase + 0x00, size), c.count >> 16);
      EXPECT_EQ(rtc.read(kRtcBase + 0x04, size), c.count & 0xFFFF);
      EXPECT_EQ(rtc.read(kRtcBase + 0x08, size), c.write_enable);
      // Offsets without a register read as zero, including 0x01 inside the first one.
      EXPECT_EQ(rtc.read(kRtcBase + 0x0C, size), 0u);
      EXPECT_EQ(rtc.read(kRtcBase + 0x01, size), 0u);
    }
  }
}

TEST(Rtc, TickCarriesIntoTheHighHalf) {
  Rtc rtc;
  rtc.set_count(0x0000FFFF);
  rtc.tick();
  EXPECT_EQ(rtc.high, 1u);
  EXPECT_EQ(rtc.low, 0u);
  // All ones must wrap to zero in both halves.
  rtc.set_count(0xFFFFFFFF);
  rtc.tick();
  EXPECT_EQ(rtc.count(), 0u);
}

// The host's own calendar is the oracle for the epoch offset.
int64_t utc_seconds(int year, int month, int day) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // timegm reads the fields as UTC, so the host's time zone cannot shift the result.
  return int64_t(timegm(&tm));
}

TEST(Rtc, StartCount) {
  // 1950 lies before the Unix epoch, so its timestamp is negative and needs the sign flipped.
  EXPECT_EQ(int64_t(kRtcSecondsFrom1950To1970), -utc_seconds(1950, 1, 1));
  // A first argument of zero selects the host time: 18262 days from 1950 to 2000, times 86400.
  EXPECT_EQ(rtc_start_count(0, utc_seconds(2000, 1, 1)), 1577836800u);
  EXPECT_EQ(rtc_start_count(0, 0), kRtcSecondsFrom1950To1970);
  // A nonzero first argument replaces the host time, and the 1950 offset is still added.
  EXPECT_EQ(rtc_start_count(12345, utc_seconds(2000, 1, 1)), 12345u + kRtcSecondsFrom1950To1970);
  EXPECT_EQ(rtc_start_count(0xFFFFFFFF, 0), 0xFFFFFFFFu + kRtcSecondsFrom1950To1970);  // kept to 32 bits
}

TEST(Rtc, SecondEvent) {
  sched::Scheduler scheduler;
  Rtc rtc;
  rtc.set_count(1577836800);
  int32_t id = start_rtc_event(scheduler, rtc);
  // Stops the test here on failure, because id is used as an index below.
  ASSERT_GE(id, 0);
  EXPECT_EQ(scheduler.events[id].name, "rtc");
  // One cycle short of the deadline must not tick yet.
  scheduler.advance_to(kRtcTickCycles - 1);
  EXPECT_EQ(rtc.count(), 1577836800u);
  scheduler.advance_to(kRtcTickCycles);
  EXPECT_EQ(rtc.count(), 1577836801u);
  // Passes the second deadline and stops just before the third, so only one more second is
  // counted.
  scheduler.advance_to(3 * kRtcTickCycles - 1);
  EXPECT_EQ(rtc.count(), 1577836802u);
  // Crosses deadlines 3 to 10 in one advance; each must count, taking the clock from ...802 to
  // ...810.
  scheduler.advance_to(10 * kRtcTickCycles);
  EXPECT_EQ(rtc.count(), 1577836810u);
  // The next deadline stays on an exact multiple of the period, so long advances cause no drift.
  EXPECT_EQ(scheduler.deadlines[id], 11 * kRtcTickCycles);
}

}  // namespace
}  // namespace vorda::aica
