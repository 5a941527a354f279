/*
 * Checks an interrupt controller model through its register reads and writes, its per-source codes
 * and levels, and its choice of the request to deliver. Requests are bits in pending_sources,
 * levels come from fixed values or from fields of the priority registers, and pending_interrupt
 * combines both with the status register passed in. Tests build their own Intc, so no state
 * carries over between them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sh4/intc.hpp"

namespace {

using vorda::sh4::Intc;

constexpr uint32_t kIcr = 0xFFD00000, kIpra = 0xFFD00004, kIprb = 0xFFD00008, kIprc = 0xFFD0000C;
constexpr uint32_t kBl = 1u << 28;

// Places the mask in bits 4-7 of SR, so 6 becomes 0x60; BL and the other bits stay clear.
uint32_t sr_with_imask(uint32_t imask) { return imask << 4; }

TEST(Sh4Intc, RegistersKeepTheirWritableBitsWhateverTheWidth) {
  struct Case {
    uint32_t address, written, read_back;
  };
  // The value read back is the same for the three widths: even a 1-byte access moves the whole
  // 16-bit register. Bits above 15 are dropped, as 0x1234FFFF shows.
  const std::vector<Case> cases = {
      {kIcr, 0xFFFF, 0xC380},
      {kIpra, 0x1234FFFF, 0xFFFF},
      {kIprb, 0xFFFF, 0xFFF0},
      {kIprc, 0xABCD, 0xABCD},
  };
  for (const Case& c : cases) {
    for (uint32_t size : {1u, 2u, 4u}) {
      Intc intc;
      intc.write(c.address, c.written, size);
      EXPECT_EQ(intc.read(c.address, size), c.read_back) << std::hex << c.address << " size " << size;
    }
  }
}

TEST(Sh4Intc, OtherAddressesReadZeroAndIgnoreWrites) {
  Intc intc;
  // Steps by one byte, so it hits the four registers as well as the gaps between them. The
  // registers therefore end up holding their writable bits.
  for (uint32_t a = 0xFFD00000; a < 0xFFD00010; ++a) intc.write(a, 0xFFFF, 4);
  EXPECT_EQ(intc.read(kIcr + 2, 2), 0u);  // two bytes past ICR
  EXPECT_EQ(intc.read(kIpra + 1, 1), 0u);
  EXPECT_EQ(intc.read(0xFFD00010, 4), 0u);
  EXPECT_EQ(intc.read(kIcr, 2), 0xC380u);
  EXPECT_EQ(intc.read(kIprb, 2), 0xFFF0u);
}

TEST(Sh4Intc, CodesAndLevelsBySource) {
  Intc intc;
  // Sources 3, 4 and 5 take A, B and C from the top three fields here. In iprc, D serves sources
  // 6-10 and E sources 11-14, while sources 0-2 have fixed levels.
  intc.ipra = 0xABC0;
  intc.iprc = 0x0DE0;
  const uint32_t codes[] = {0x320, 0x360, 0x3A0, 0x400, 0x420, 0x440, 0x640, 0x660,
                            0x680, 0x6A0, 0x6C0, 0x700, 0x720, 0x740, 0x760};
  const uint32_t levels[] = {6, 4, 2, 0xA, 0xB, 0xC, 0xD, 0xD, 0xD, 0xD, 0xD, 0xE, 0xE, 0xE, 0xE};
  for (uint32_t s = 0; s < 15; ++s) {
    EXPECT_EQ(intc.intevt_code(s), codes[s]) << s;
    EXPECT_EQ(intc.priority(s), levels[s]) << s;
  }
  // 15 is one past the last source and yields zeros.
  EXPECT_EQ(intc.intevt_code(15), 0u);
  EXPECT_EQ(intc.priority(15), 0u);
}

TEST(Sh4Intc, SetPendingUsesTheLowFiveBits) {
  Intc intc;
  intc.set_pending(3, true);
  // 36 & 31 is 4, so this sets bit 4; with bit 3 that makes 0x18.
  intc.set_pending(32 + 4, true);
  EXPECT_EQ(intc.pending_sources, 0x18u);
  intc.set_pending(3, false);
  EXPECT_EQ(intc.pending_sources, 0x10u);
}

TEST(Sh4Intc, ResolvesHighestLevelAboveImaskLowestSourceOnTies) {
  struct Case {
    const char* what;
    std::vector<uint32_t> requested;
    uint16_t ipra, iprc;
    uint32_t sr;
    // When false, the source, code and level are expected to be zero too.
    bool found;
    uint32_t source, code, level;
  };
  const std::vector<Case> cases = {
      {"nothing requested", {}, 0xF000, 0, 0, false, 0, 0, 0},
      {"BL blocks everything", {0, 3}, 0xF000, 0, kBl, false, 0, 0, 0},
      {"IRL6 masked at IMASK 6", {0}, 0, 0, sr_with_imask(6), false, 0, 0, 0},
      {"IRL6 taken at IMASK 5", {0}, 0, 0, sr_with_imask(5), true, 0, 0x320, 6},
      {"IRL4 masked at IMASK 4", {1}, 0, 0, sr_with_imask(4), false, 0, 0, 0},
      {"IRL4 taken at IMASK 3", {1}, 0, 0, sr_with_imask(3), true, 1, 0x360, 4},
      {"IRL2 masked at IMASK 2", {2}, 0, 0, sr_with_imask(2), false, 0, 0, 0},
      {"IRL2 taken at IMASK 1", {2}, 0, 0, sr_with_imask(1), true, 2, 0x3A0, 2},
      {"timer with IPRA field 0 never", {3}, 0x0000, 0, 0, false, 0, 0, 0},
      {"equal level: lower source wins", {0, 3}, 0x6000, 0, 0, true, 0, 0x320, 6},
      {"higher level wins", {0, 3}, 0x7000, 0, 0, true, 3, 0x400, 7},
      {"TMU2 by IPRA bits 4-7", {5, 1}, 0x0050, 0, 0, true, 5, 0x440, 5},
      {"DMAC by IPRC bits 8-11", {6, 9}, 0, 0x0900, 0, true, 6, 0x640, 9},
      {"SCIF by IPRC bits 4-7", {14, 2}, 0, 0x0030, 0, true, 14, 0x760, 3},
      {"T bit does not matter", {0}, 0, 0, 1, true, 0, 0x320, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Intc intc;
    intc.write(kIpra, c.ipra, 2);
    intc.write(kIprc, c.iprc, 2);
    for (uint32_t s : c.requested) intc.set_pending(s, true);
    // A level must be strictly above IMASK, so level 0 can't be delivered even at IMASK 0.
    const vorda::sh4::PendingInterrupt p = intc.pending_interrupt(c.sr);
    EXPECT_EQ(p.found, c.found);
    EXPECT_EQ(p.source, c.source);
    EXPECT_EQ(p.code, c.code);
    EXPECT_EQ(p.level, c.level);
  }
}

TEST(Sh4Intc, DeliveryLeavesTheRequestSet) {
  Intc intc;
  intc.set_pending(0, true);
  EXPECT_TRUE(intc.pending_interrupt(0).found);
  // Asking again gives the same answer because the query doesn't clear the request; set_pending
  // with false does that.
  EXPECT_TRUE(intc.pending_interrupt(0).found);
  EXPECT_EQ(intc.pending_sources, 1u);
}

}  // namespace
