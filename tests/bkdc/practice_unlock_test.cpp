// Practice maps and unlocked progress on guest memory laid out as the game lays it out: the
// front-end state, a focused menu item and its child entry, the practice setup record and the
// three progress arrays.
#include "bkdc/practice_unlock.hpp"
#include "bkdc/settings.hpp"
#include "host/extension.hpp"
#include "mem/bare_memory.hpp"
#include "sh4/context.hpp"
#include "sh4/system.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The front end is a chain of guest pointers: the word at 0x8C27A408 leads to the state, state +
// 16 to the focused item, item + 68 to its child, and child + 36 back to the item. State + 196, +
// 200 and + 204 lead to the progress arrays.
constexpr uint32_t kState = 0x8C300000, kItem = 0x8C300400, kChild = 0x8C300800;
constexpr uint32_t kTool = 0x8C300C00, kCode = 0x8C300C20, kRecord = 0x8C301000;
constexpr uint32_t kArrays[3] = {0x8C302000, 0x8C302100, 0x8C302200};
// Lengths in bytes. The saved copy holds the arrays end to end, so array 1 starts at byte 46 of
// it.
constexpr uint32_t kSizes[3] = {46, 9, 14};

struct Guest : testing::Test {
  vorda::mem::BareMemory m;
  vorda::sh4::Context ctx{};
  void SetUp() override {
    bkdc::launch_settings = {};
    bkdc::options_page_request = 0;
    // A zero address means that no copy is held. The record is global to the process, so a copy
    // left by an earlier test would otherwise carry over into this one.
    std::memset(bkdc::saved_progress().addresses, 0, sizeof bkdc::saved_progress().addresses);
    m.write32(0x8C27A408, kState);
    m.write32(kState + 16, kItem);
    m.write32(kItem + 40, 0x8C212828);
    m.write32(kItem + 44, 0x8C211D20);
    m.write32(kItem + 68, kChild);
    m.write32(kChild + 32, 2016);
    m.write32(kChild + 36, kItem);
    m.write32(kChild + 52, 0x8C210318);
    const char tool[] = "toolTip";
    // The count takes in the terminating zero: seven letters and one more here, three digits and
    // one more for the code below.
    for (uint32_t i = 0; i < 8; ++i) m.write8(kTool + i, uint8_t(tool[i]));
    const char code[] = "190";
    for (uint32_t i = 0; i < 4; ++i) m.write8(kCode + i, uint8_t(code[i]));
    for (int j = 0; j < 3; ++j) m.write32(kState + 196 + 4 * j, kArrays[j]);
  }
  void TearDown() override { bkdc::launch_settings = {}; }
  void menu_call() {
    // The hook knows the menu's call by its return address and arguments: R4 the state, R5 the
    // tooltip text, R6 the code text. R0 starts at 0, so a 1 found there afterwards came from the
    // hook.
    ctx.pr = 0x8C1A0D28, ctx.r[4] = kState, ctx.r[5] = kTool, ctx.r[6] = kCode, ctx.r[0] = 0;
  }
  std::vector<uint8_t> array(int j) {
    std::vector<uint8_t> v(kSizes[j]);
    for (uint32_t i = 0; i < kSizes[j]; ++i) v[i] = m.read8(kArrays[j] + i);
    return v;
  }
};

// The per-frame operation reads the System's own memory.
struct WithSystem : Guest {
  vorda::System system;
  void SetUp() override {
    Guest::SetUp();
    // Lay the same guest data out in the System's memory.
    for (uint32_t a = 0x8C300000; a < 0x8C302300; a += 4) system.memory.write32(a, m.read32(a));
    // This pointer lies below the copied range and needs a write of its own.
    system.memory.write32(0x8C27A408, kState);
  }
  void frame() { bkdc::practice_unlock_extension().on_frame(system); }
  uint8_t at(int j, uint32_t i) { return system.memory.read8(kArrays[j] + i); }
  void set(int j, uint32_t i, uint8_t v) { system.memory.write8(kArrays[j] + i, v); }
};

TEST_F(Guest, FocusedMenuItem) {
  bkdc::MenuItemRef r = bkdc::focused_menu_item(m);
  EXPECT_EQ(r.item, kItem);
  EXPECT_EQ(r.item_word, 0x8C211D20u);
  EXPECT_EQ(r.id, 2016);
  m.write32(kChild + 36, kItem + 4);  // the child belongs to another item
  EXPECT_EQ(bkdc::focused_menu_item(m).id, 0);
  // Bad links that must give no item at all: a state pointer to a place with no state, one not
  // aligned to four bytes, an item pointer close to the end of RAM, and a changed word at item +
  // 40.
  struct Case {
    uint32_t address, value;
  } breaks[] = {{0x8C27A408, 0x8C27FFFC}, {0x8C27A408, kState + 2}, {kState + 16, 0x8CFFFF04},
                {kItem + 40, 0x8C212829}};
  for (const Case& c : breaks) {
    const uint32_t old = m.read32(c.address);
    m.write32(c.address, c.value);
    EXPECT_EQ(bkdc::focused_menu_item(m).item, 0u) << std::hex << c.address;
    // Without this the bad state pointer of the first case would hide the cases after it.
    m.write32(c.address, old);
  }
}

TEST_F(Guest, FrontEndEntriesOpenOptionsPages) {
  // The page depends on word and id together: 0x8C211D20 opens page 3 with id 2013 but page 1 with
  // id 2016.
  struct Row {
    uint32_t word;
    uint16_t id;
    int page;
  } rows[] = {{0x8C2102D4, 3019, 4}, {0x8C211D20, 2013, 3}, {0x8C211D20, 2016, 1}, {0x8C211F14, 2009, 2}};
  for (const Row& row : rows) {
    m.write32(kItem + 44, row.word);
    m.write32(kChild + 32, row.id);
    menu_call();
    // Cleared before the call, so a page left by the row before cannot pass for this one's.
    bkdc::options_page_request = 0;
    EXPECT_TRUE(bkdc::hooks::practice_bots(ctx, m));
    EXPECT_EQ(bkdc::options_page_request, row.page);
    EXPECT_EQ(ctx.r[0], 1u);
  }
  // Every guard on its own keeps the game's handling.
  struct Guard {
    const char* name;
    uint32_t address, value;
  } guards[] = {
      {"the game's own text pointer", kChild + 52, 0x8C210300},
      {"code 191", kCode, 0x00313931},
      {"code 1900", kCode, 0x30303931},
      {"tooltip in lower case", kTool + 4, 0x00706974},
      {"an id of no row", kChild + 32, 2017},
  };
  // The guest still holds the last row above, which opens page 2, so the one changed word is what
  // turns the answer. Guest words are little-endian: 0x00313931 reads "191", and 0x30303931 reads
  // "1900", with no zero in its fourth byte.
  for (const Guard& g : guards) {
    const uint32_t old = m.read32(g.address);
    m.write32(g.address, g.value);
    menu_call();
    bkdc::options_page_request = 0;
    EXPECT_FALSE(bkdc::hooks::practice_bots(ctx, m)) << g.name;
    EXPECT_EQ(bkdc::options_page_request, 0) << g.name;
    EXPECT_EQ(ctx.r[0], 0u) << g.name;
    m.write32(g.address, old);
  }
  menu_call();
  // R4 has to be the state that the global pointer names, not merely an address near it.
  ctx.r[4] = kState + 4;
  EXPECT_FALSE(bkdc::hooks::practice_bots(ctx, m));
  menu_call();
  ctx.r[6] = 0x8C1FFFFC;  // below the plausible range
  EXPECT_FALSE(bkdc::hooks::practice_bots(ctx, m));
}

TEST_F(Guest, PracticeSetupFollowsPlayersAndBots) {
  // Where the record changes, the limit is 8 less the players and the digit is the bots setting
  // held to that limit: 2 players and 7 bots give limit 6 and '6'. With -1 the digit stays and the
  // limit is still written. Five players, a second character or a digit of '8' leave the record
  // alone.
  struct Case {
    uint32_t players;
    int bots;
    char digit_before, second;
    bool changed;
    char digit_after;
    uint32_t limit;
  } cases[] = {
      {2, 7, '5', 0, true, '6', 6}, {1, 3, '5', 0, true, '3', 7},  {3, -1, '2', 0, true, '2', 5},
      {4, 0, '4', 0, true, '0', 4}, {5, 3, '5', 0, false, '5', 0}, {2, 3, '1', '2', false, '1', 0},
      {2, 3, '8', 0, false, '8', 0},
  };
  for (const Case& c : cases) {
    bkdc::launch_settings.bots = c.bots;
    m.write8(kRecord, uint8_t(c.digit_before));
    m.write8(kRecord + 1, uint8_t(c.second));
    // 99 is no limit the hook would write, so finding it afterwards shows that the field was not
    // touched.
    m.write32(kRecord + 28, 99);
    m.write32(kRecord + 32, c.players);
    ctx.pr = 0x8C18BC3C, ctx.r[5] = 0x8C20EFA4, ctx.r[6] = ctx.r[14] = kRecord;
    testing::internal::CaptureStdout();
    // False even when the record was changed: the hook adjusts the game's data and lets the game's
    // own call go on.
    EXPECT_FALSE(bkdc::hooks::practice_bots(ctx, m));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(char(m.read8(kRecord)), c.digit_after) << c.players << " " << c.bots;
    EXPECT_EQ(m.read32(kRecord + 28), c.changed ? c.limit : 99u);
    if (c.changed) {
      EXPECT_EQ(out, "Practice: " + std::to_string(c.players) + " local, " + c.digit_after + " bots, limit " +
                         std::to_string(c.limit) + " bots\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(Guest, ProgressQueriesAnswerOnlyWithUnlock) {
  const uint32_t out = 0x8C303000;
  // Makes one query with a fresh marker in the output word. The word at R14 + 96 tells who called,
  // which the second form of the query needs.
  auto ask = [&](uint32_t pr, uint32_t r5, uint32_t r9, uint32_t caller) {
    m.write32(out, 0xDEAD);
    m.write32(0x8C304000 + 96, caller);
    ctx.pr = pr, ctx.r[5] = r5, ctx.r[9] = r9, ctx.r[7] = out, ctx.r[14] = 0x8C304000, ctx.r[0] = 0;
    return bkdc::hooks::unlock_progress(ctx, m);
  };
  EXPECT_FALSE(ask(0x8C18B60A, 0x8C20EC94, 0x8C20F59C, 0));
  EXPECT_EQ(m.read32(out), 0xDEADu);
  bkdc::launch_settings.unlock = true;
  // The same four answers come by two routes: the first picks the entry by R9 in steps of 4, the
  // second by a return address in steps of 0x20 with the right caller word.
  const uint32_t answers[4] = {13, 9, 12, 4};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(ask(0x8C18B60A, 0x8C20EC94, 0x8C20F59C + 4 * i, 0));
    EXPECT_EQ(m.read32(out), answers[i]);
    EXPECT_EQ(ctx.r[0], 1u);
    EXPECT_TRUE(ask(0x8C189B64 + 0x20 * i, 0x8C20E278, 0, 0x8C18AF5C));
    EXPECT_EQ(m.read32(out), answers[i]);
  }
  // Near misses with unlock on: R9 one entry past the four, a caller word 4 too high, and a return
  // address 2 too high.
  EXPECT_FALSE(ask(0x8C18B60A, 0x8C20EC94, 0x8C20F5AC, 0));
  EXPECT_FALSE(ask(0x8C189B64, 0x8C20E278, 0, 0x8C18AF60));
  EXPECT_FALSE(ask(0x8C189B66, 0x8C20E278, 0, 0x8C18AF5C));
  EXPECT_EQ(m.read32(out), 0xDEADu);
}

TEST_F(WithSystem, UnlockMovesProgressAsideAndPutsItBack) {
  set(0, 3, 2), set(1, 0, 1), set(2, 13, 1);
  frame();  // unlock off, no copy: nothing
  EXPECT_EQ(at(0, 3), 2);

  bkdc::launch_settings.unlock = true;
  frame();
  EXPECT_EQ(at(0, 3), 0);
  EXPECT_EQ(at(1, 0), 0);
  EXPECT_EQ(at(2, 13), 0);
  EXPECT_EQ(bkdc::saved_progress().addresses[1], kArrays[1]);
  // The first byte of array 1, after the 46 bytes of array 0.
  EXPECT_EQ(bkdc::saved_progress().bytes[46 + 0], 1);
  // A value earned during a frame is taken into the copy too.
  set(0, 7, 1);
  frame();
  EXPECT_EQ(at(0, 7), 0);
  EXPECT_EQ(bkdc::saved_progress().bytes[7], 1);

  // Unlock off: the next frame writes back where the guest byte is 0; the game's own value wins.
  bkdc::launch_settings.unlock = false;
  set(0, 7, 2);
  frame();
  EXPECT_EQ(at(0, 3), 2);
  EXPECT_EQ(at(1, 0), 1);
  EXPECT_EQ(at(2, 13), 1);
  EXPECT_EQ(at(0, 7), 2);
  // The copy is given up once it is written back, so a later frame cannot restore it a second
  // time.
  EXPECT_EQ(bkdc::saved_progress().addresses[0], 0u);
  frame();  // nothing saved any more
  EXPECT_EQ(at(0, 3), 2);
}

TEST_F(WithSystem, ImplausibleProgressDropsTheCopyAndLeavesMemory) {
  bkdc::launch_settings.unlock = true;
  set(0, 1, 1);
  frame();
  ASSERT_NE(bkdc::saved_progress().addresses[0], 0u);
  set(2, 5, 3);  // a value of 3 anywhere
  set(0, 2, 1);
  frame();
  EXPECT_EQ(bkdc::saved_progress().addresses[0], 0u);
  EXPECT_EQ(at(0, 2), 1) << "memory unchanged that frame";
  // The arrays moved: the copy is dropped and a new one taken.
  set(2, 5, 0);
  frame();
  // State + 200 is the pointer to array 1. The new place, 0x8C302140, is still inside the memory
  // copied in SetUp and clear of array 2.
  system.memory.write32(kState + 200, kArrays[1] + 0x40);
  frame();
  EXPECT_EQ(bkdc::saved_progress().addresses[1], kArrays[1] + 0x40);
  // Byte 1 held the 1 set at the start of the test. That guest byte has been 0 since the first
  // frame, so a 1 here could come from nowhere but the old copy.
  EXPECT_EQ(bkdc::saved_progress().bytes[1], 0) << "the old copy's bytes were zeroed";
}

TEST_F(WithSystem, TheRestoreCallPutsProgressBack) {
  bkdc::launch_settings.unlock = true;
  set(1, 4, 2);
  frame();
  ASSERT_EQ(at(1, 4), 0);
  vorda::sh4::Context c{};
  // The return address and R5 match a progress query, but the caller word written below marks this
  // as the restore call, which also requires R13 to be 0.
  c.pr = 0x8C189B64, c.r[5] = 0x8C20E278, c.r[14] = 0x8C305000, c.r[13] = 1;
  system.memory.write32(c.r[14] + 96, 0x8C18A076);
  EXPECT_FALSE(bkdc::hooks::unlock_progress(c, system.memory));
  EXPECT_EQ(at(1, 4), 0) << "R13 not 0";
  c.r[13] = 0;
  // Restores with unlock still on, and returns false so that the game's call runs with its
  // progress back in place.
  EXPECT_FALSE(bkdc::hooks::unlock_progress(c, system.memory));
  EXPECT_EQ(at(1, 4), 2);
  EXPECT_EQ(bkdc::saved_progress().addresses[0], 0u);
}

TEST(PracticeUnlockExtension, Registered) {
  EXPECT_STREQ(bkdc::practice_unlock_extension().name(), "BKDC practice maps");
  auto& r = vorda::host::extensions();
  // Compares addresses, so the registry must hold this very object and not another of the same
  // name.
  EXPECT_NE(std::find(r.begin(), r.end(), &bkdc::practice_unlock_extension()), r.end());
}

}  // namespace
