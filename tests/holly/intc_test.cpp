/*
 * Checks how the Holly interrupt controller turns raised ids into status bits and, through its
 * masks, into the three interrupt lines of the SH-4 controller. A test raises an id or writes a
 * register on the Holly side and then reads the status words back or looks at the SH-4's pending
 * sources. A line is up while a status bit is also set in one of that level's masks, so it can
 * drop through either the status or the mask.
 */
#include <gtest/gtest.h>

#include <vector>

#include "holly/intc.hpp"
#include "sh4/intc.hpp"

namespace {

using vorda::holly::Intc;

// The mask registers form one group of 16 bytes per level, 0x10 for level 2, 0x20 for level 4 and
// 0x30 for level 6, each in the order NRM, EXT, ERR.
constexpr uint32_t kIstnrm = 0x005F6900, kIstext = 0x005F6904, kIsterr = 0x005F6908;
constexpr uint32_t kIml2Nrm = 0x005F6910, kIml4Nrm = 0x005F6920, kIml6Nrm = 0x005F6930;
constexpr uint32_t kIml6Ext = 0x005F6934, kIml2Err = 0x005F6918;

struct Rig {
  // Must stay ahead of holly, which is constructed from it.
  vorda::sh4::Intc sh4;
  Intc holly{sh4};
  // Sources 0-2 of the SH-4 controller: the level-6, -4 and -2 lines.
  uint32_t lines() const { return sh4.pending_sources & 7; }
  uint32_t r(uint32_t a) { return holly.read(a, 4); }
  void w(uint32_t a, uint32_t v) { holly.write(a, v, 4); }
};

// Ids 0-31 belong to ISTNRM, 32-63 to ISTEXT and those from 64 to ISTERR, with id % 32 as the bit:
// 79 is bit 15, or 0x8000. Id 31 is pending yet reads as 0, because bits 30 and 31 of ISTNRM show
// the summaries instead.
TEST(HollyIntc, IdsSelectTheirStatusWord) {
  struct Case {
    uint32_t id, istnrm_read, istext, isterr;
  };
  // ISTNRM reads its own bits 0-29, bit 30 = ISTEXT != 0, bit 31 = ISTERR != 0.
  const std::vector<Case> cases = {
      {0, 0x1, 0, 0},         {19, 0x80000, 0, 0},           {31, 0, 0, 0},          {33, 0x40000000, 2, 0},
      {63, 0x40000000, 0x80000000, 0}, {79, 0x80000000, 0, 0x8000}, {64, 0x80000000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Rig rig;
    rig.holly.raise(c.id);
    EXPECT_TRUE(rig.holly.pending(c.id));
    EXPECT_EQ(rig.r(kIstnrm), c.istnrm_read);
    EXPECT_EQ(rig.r(kIstext), c.istext);
    EXPECT_EQ(rig.r(kIsterr), c.isterr);
    rig.holly.clear(c.id);
    EXPECT_FALSE(rig.holly.pending(c.id));
    EXPECT_EQ(rig.r(kIstnrm), 0u);
  }
}

TEST(HollyIntc, StatusWritesClearOnesExceptIstext) {
  Rig rig;
  rig.holly.raise(33);
  rig.holly.raise(79);
  rig.holly.raise(3);
  rig.holly.raise(4);
  rig.w(kIstext, 0xFFFFFFFF);  // no write path
  EXPECT_EQ(rig.r(kIstext), 2u);
  // Bit 3 clears id 3 and leaves id 4, hence 0xC0000010 with both summary bits still up.
  rig.w(kIstnrm, 0xC0000008);  // summary bits never clear ISTEXT or ISTERR
  EXPECT_EQ(rig.r(kIstnrm), 0xC0000010u);
  rig.w(kIsterr, 0x8000);
  EXPECT_EQ(rig.r(kIstnrm), 0x40000010u);
  // With no write path from the guest, an ISTEXT bit goes away through clear() on the device side.
  rig.holly.clear(33);
  EXPECT_EQ(rig.r(kIstnrm), 0x10u);
}

TEST(HollyIntc, LinesFollowStatusAndMasks) {
  struct Case {
    const char* what;
    uint32_t mask_address, mask, id;
    uint32_t lines;
  };
  const std::vector<Case> cases = {
      {"IML6NRM drives source 0", kIml6Nrm, 1u << 19, 19, 0b001},
      {"IML4NRM drives source 1", kIml4Nrm, 1u << 3, 3, 0b010},
      {"IML2NRM drives source 2", kIml2Nrm, 1u << 4, 4, 0b100},
      {"IML6EXT selects ISTEXT", kIml6Ext, 1u << 1, 33, 0b001},
      {"IML2ERR selects ISTERR", kIml2Err, 1u << 15, 79, 0b100},
      {"unmasked id changes no line", kIml6Nrm, 1u << 19, 18, 0b000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.w(c.mask_address, c.mask);
    EXPECT_EQ(rig.r(c.mask_address), c.mask);
    EXPECT_EQ(rig.lines(), 0u);
    rig.holly.raise(c.id);
    EXPECT_EQ(rig.lines(), c.lines);
    EXPECT_TRUE(rig.holly.pending(c.id));
    rig.w(c.mask_address, 0);  // masked off: the line drops, the status stays
    EXPECT_EQ(rig.lines(), 0u);
    EXPECT_TRUE(rig.holly.pending(c.id));
  }
}

TEST(HollyIntc, GuestClearDeassertsAndSh4SeesTheIrlLevel) {
  Rig rig;
  rig.w(kIml6Nrm, 0x00080000);
  rig.holly.raise(19);
  const vorda::sh4::PendingInterrupt p = rig.sh4.pending_interrupt(0);
  EXPECT_TRUE(p.found);
  // The SH-4 event code for an external level is 0x200 + (15 - level) * 0x20, which for level 6
  // gives 0x320.
  EXPECT_EQ(p.code, 0x320u);
  EXPECT_EQ(p.level, 6u);
  rig.w(kIstnrm, 0x00080000);
  EXPECT_EQ(rig.lines(), 0u);
  EXPECT_FALSE(rig.sh4.pending_interrupt(0).found);
}

TEST(HollyIntc, AddressesOutsideTheMapDoNothing) {
  Rig rig;
  rig.w(kIml6Nrm, 1);
  rig.holly.raise(0);
  ASSERT_EQ(rig.lines(), 1u);
  // Drops the line behind Holly's back while status and mask still call for it, so a recomputation
  // would show as the line coming back.
  rig.sh4.set_pending(0, false);  // a stale line would not be recomputed ...
  // The unused fourth words of the status group and of two mask groups, and one unaligned address.
  for (uint32_t a : {0x005F690Cu, 0x005F6901u, 0x005F691Cu, 0x005F693Cu}) {
    rig.w(a, 0xFFFFFFFF);
    EXPECT_EQ(rig.r(a), 0u);
  }
  EXPECT_EQ(rig.lines(), 0u);  // ... by a write outside the register map
  // Level 4's mask was already 0, so the write changes no mask; the level-6 line returns purely
  // because the lines are worked out again.
  rig.w(kIml4Nrm, 0);          // a listed register write recomputes
  EXPECT_EQ(rig.lines(), 1u);
  EXPECT_EQ(rig.r(kIml6Nrm), 1u);
}

TEST(HollyIntc, ResetZeroesEverythingAndDropsTheLines) {
  Rig rig;
  for (uint32_t a = 0x005F6910; a < 0x005F6940; a += 4) rig.w(a, 0xFFFFFFFF);
  // One id for each status word. With all masks set, the three lines go up together, so the reset
  // has something to undo in each register.
  rig.holly.raise(5);
  rig.holly.raise(33);
  rig.holly.raise(70);
  ASSERT_EQ(rig.lines(), 7u);
  rig.holly.reset();
  EXPECT_EQ(rig.lines(), 0u);
  for (uint32_t a = 0x005F6900; a < 0x005F6940; a += 4) EXPECT_EQ(rig.r(a), 0u) << std::hex << a;
}

}  // namespace
