/*
 * Drives a whole PowerVR core through its bus interface and checks registers, TA input, the
 * texture and YUV paths, interrupts, render timing and statistics. The tests of the core each use
 * a fresh CoreRig, which joins the core to a scheduler, interrupt controllers, video timing and a
 * memory that records every write. Values go in through rig.reg, rig.send or direct core writes,
 * and come back through registers, public counters, hooks and the recorded writes. Time moves when
 * a test calls advance_to, so deadlines can be checked to the cycle. Interrupt bits stay set until
 * acknowledged, so tests clear old ones before looking for new ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_rig.hpp"
#include "pvr/core.hpp"
#include "pvr/ta_snapshot.hpp"
#include "ta_stream.hpp"

namespace {

using vorda::pvr::Core;
using vorda::test::CoreRig;
using vorda::test::Polygon;
using vorda::test::TaStream;
namespace reg = vorda::pvr::reg;
namespace ta = vorda::pvr::ta;

constexpr uint32_t kRenderDone = 0x7;  // ISTNRM bits 0-2

// A complete translucent list: 7 vertices and a list end.
TaStream translucent_list(uint32_t vertices = 7) {
  TaStream s;
  // One header, the vertices and the end make 9 units of 8 words with the default of 7, which is
  // 72 words. The timing tests build on this size.
  s.polygon({2}).vertices(vertices).end_of_list();
  return s;
}

// These offsets are answered by the video timing unit and not by the core's own register array.
// The end 0xE4 is exclusive.
bool is_spg_offset(uint32_t offset) { return (offset >= 0xC8 && offset < 0xE4) || offset == 0x10C; }

TEST(CoreTest, ResetValuesOfTheRegisterFile) {
  CoreRig rig;
  const std::pair<uint32_t, uint32_t> values[] = {
      {0x000, 0x17FD11DB}, {0x004, 0x00000011}, {0x008, 0x00000007}, {0x07C, 0x0007DF77}, {0x080, 0x00000007},
      {0x098, 0x00402000}, {0x0A0, 0x00000020}, {0x0A4, 0x0000001F}, {0x0A8, 0x15F28997}, {0x0E8, 0x00000108},
      {0x0EC, 0x0000009D}, {0x0F0, 0x00150015}, {0x0F4, 0x00000400}, {0x110, 0x00090639}, {0x11C, 0x000000FF},
  };
  // Walks the whole register window, so a register missing from the table must read zero. The
  // array behind the registers is checked as well as the bus read.
  for (uint32_t offset = 0; offset < Core::kRegWords * 4; offset += 4) {
    if (is_spg_offset(offset)) continue;
    uint32_t want = 0;
    for (const auto& [o, v] : values) want = o == offset ? v : want;
    EXPECT_EQ(rig.reg(offset), want) << std::hex << offset;
    EXPECT_EQ(rig.core.regs[offset / 4], want) << std::hex << offset;
  }
  // Any address of a word reads the whole word; nothing outside the window.
  EXPECT_EQ(rig.core.read(0x005F8002, 2), 0x17FD11DBu);
  // The last word below the window and the first word above it, then two areas that accept writes
  // but read as zero.
  EXPECT_EQ(rig.core.read(0x005F7FFC, 4), 0u);
  EXPECT_EQ(rig.core.read(0x005FA000, 4), 0u);
  EXPECT_EQ(rig.core.read(Core::kTaFifo, 4), 0u);
  EXPECT_EQ(rig.core.read(Core::kTexture, 4), 0u);
}

TEST(CoreTest, RegisterWriteRules) {
  struct Row {
    const char* name;
    uint32_t offset, value, read_back;
  };
  const Row rows[] = {
      {"ID ignored", reg::kId, 0x12345678, 0x17FD11DB},
      {"REVISION ignored", reg::kRevision, 0x12345678, 0x11},
      {"SOFTRESET stored", reg::kSoftReset, 0x6, 0x6},
      {"STARTRENDER not stored", reg::kStartRender, 0xFFFFFFFF, 0},
      {"FB_R_SOF1 masked", reg::kFbRSof1, 0xFFFFFFFF, 0x00FFFFFC},
      {"FB_R_SOF2 masked", reg::kFbRSof2, 0xFFFFFFFF, 0x00FFFFFC},
      {"FB_W_SOF1 masked", reg::kFbWSof1, 0xFFFFFFFF, 0x01FFFFFC},
      {"FB_W_SOF2 masked", reg::kFbWSof2, 0xFFFFFFFF, 0x01FFFFFC},
      {"TA_LIST_INIT not stored", reg::kTaListInit, 0x80000000, 0},
      {"TA_YUV_TEX_CNT ignored", reg::kTaYuvTexCnt, 0x55, 0},
      {"TA_LIST_CONT not stored", reg::kTaListCont, 0x80000000, 0},
      {"PARAM_BASE stored", reg::kParamBase, 0x00ABCDEF, 0x00ABCDEF},
      {"fog table stored", 0x200, 0xCAFEF00D, 0xCAFEF00D},
      {"palette RAM stored", 0x1FFC, 0x8001F00D, 0x8001F00D},
      {"narrow store replaces the word", 0x0B2, 0xABCD, 0xABCD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Some rows have side effects, such as starting a render or a list, so each one gets its own
    // rig.
    CoreRig rig;
    // Only the unaligned row, 0x0B2, is written as two bytes. It is read back at 0x0B0 as
    // 0x0000ABCD: the value replaces the word and is not shifted into its upper half.
    rig.core.write(Core::kRegBase + row.offset, row.value, row.offset & 3 ? 2 : 4);
    EXPECT_EQ(rig.reg(row.offset & ~3u), row.read_back);
  }
}

TEST(CoreTest, VideoTimingRegistersGoToTheSpg) {
  CoreRig rig;
  rig.reg(0x0D8, 0x020C0359);  // SPG_LOAD
  EXPECT_EQ(rig.spg.load, 0x020C0359u);
  EXPECT_EQ(rig.reg(0x0D8), 0x020C0359u);
  // The value lives in the Spg alone. The core's array stays zero, so there is no second copy that
  // could go stale.
  EXPECT_EQ(rig.core.regs[0x0D8 / 4], 0u);
  EXPECT_EQ(rig.reg(0x10C), rig.spg.status());
  EXPECT_EQ(rig.reg(0x0C8), rig.spg.hblank_int);
}

TEST(CoreTest, FramebufferReadControlSetsThePixelClockOnChange) {
  CoreRig rig;
  struct Row {
    uint64_t at;
    uint32_t value;
    bool clock_27mhz;
    uint64_t line_deadline;  // after the write
  };
  // A change restarts the line from now; a write that keeps bit 23 does not.
  const Row rows[] = {
      {1000, 0x00800000, true, 1000 + 6355},
      {2000, 0x00800001, true, 1000 + 6355},
      {3000, 0x00000001, false, 3000 + 12711},
      {4000, 0x00000000, false, 3000 + 12711},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at);
    // Time moves before the write, so a restarted line counts from row.at. The write at 1000 gives
    // the deadline 7355, which the one at 2000 keeps. Clearing bit 23 at 3000 gives 15711, which
    // the one at 4000 keeps. No line ends before 4000, so only the writes can move the deadline.
    rig.s.advance_to(row.at);
    rig.reg(reg::kFbRCtrl, row.value);
    EXPECT_EQ(rig.reg(reg::kFbRCtrl), row.value);
    EXPECT_EQ(rig.spg.clock_27mhz, row.clock_27mhz);
    EXPECT_EQ(rig.s.deadlines[rig.spg.line_event], row.line_deadline);
  }
}

TEST(CoreTest, ResetReturnsThePixelClockWithFramebufferReadControl) {
  CoreRig rig;
  rig.reg(reg::kFbRCtrl, 0x00800000);
  ASSERT_TRUE(rig.spg.clock_27mhz);
  rig.s.advance_to(5000);
  // The reset has to take the clock back along with the register. If only the register were
  // cleared, a later write of zero would look like a change and restart the line.
  rig.core.reset();
  EXPECT_EQ(rig.reg(reg::kFbRCtrl), 0u);
  EXPECT_FALSE(rig.spg.clock_27mhz);
  EXPECT_EQ(rig.spg.line_period, 12711);
  EXPECT_EQ(rig.s.deadlines[rig.spg.line_event], 5000u + 12711);

  // The register and the clock agree again: clearing the bit changes nothing, setting it halves the line.
  rig.s.advance_to(6000);
  // Bit 23 is already clear, so the line begun at 5000 goes on and the deadline stays at 17711.
  rig.reg(reg::kFbRCtrl, 0);
  EXPECT_EQ(rig.spg.line_period, 12711);
  EXPECT_EQ(rig.s.deadlines[rig.spg.line_event], 5000u + 12711);
  rig.reg(reg::kFbRCtrl, 0x00800000);
  EXPECT_EQ(rig.spg.line_period, 6355);

  // A reset at 13.5 MHz leaves the line running.
  rig.reg(reg::kFbRCtrl, 0);
  // Clearing the bit at 6000 restarted the line with the deadline 18711. The reset at 7000 finds
  // the clock already slow and leaves that deadline alone.
  rig.s.advance_to(7000);
  rig.core.reset();
  EXPECT_EQ(rig.s.deadlines[rig.spg.line_event], 6000u + 12711);
}

TEST(CoreTest, FifoStoresMakeAParameterAtTheLastWord) {
  CoreRig rig;
  int first_data = 0;
  rig.core.first_data_hook = [&] { ++first_data; };
  // The start value depends on the reset state, so later checks only look at the difference, 32
  // bytes per parameter.
  const uint32_t itp = rig.reg(reg::kTaItpCurrent);
  // Seven words only fill the buffer. Neither the parameter count nor the first-data hook may
  // react before the eighth arrives.
  for (uint32_t i = 0; i < 7; ++i) rig.core.write(Core::kTaFifo + 4 * i, 0xE0000000 + i, 4);
  EXPECT_EQ(rig.core.ta.parameters, 0u);
  EXPECT_EQ(first_data, 0);
  rig.core.write(Core::kTaFifo + 0x1C, 0x77, 4);
  ASSERT_EQ(rig.core.ta.words, (std::vector<uint32_t>{0xE0000000, 0xE0000001, 0xE0000002, 0xE0000003, 0xE0000004,
                                                      0xE0000005, 0xE0000006, 0x77}));
  // Offset 0x1C again pushes the buffer again; the FIFO repeats over its window.
  rig.core.write(Core::kTaFifo + 0x40000, 0x80000000, 4);
  // The low five address bits are 0x1C, so this counts as the last word and pushes all eight.
  // Words 1 to 6 are still those of the first parameter, since only the first and last were
  // rewritten.
  rig.core.write(0x107FFFFC, 0x88, 4);
  ASSERT_EQ(rig.core.ta.words.size(), 16u);
  EXPECT_EQ(rig.core.ta.words[8], 0x80000000u);
  EXPECT_EQ(rig.core.ta.words[15], 0x88u);
  EXPECT_EQ(rig.core.ta.parameters, 2u);
  EXPECT_EQ(rig.core.ta.skipped, 1u);  // the vertex outside a polygon
  EXPECT_EQ(rig.reg(reg::kTaItpCurrent), itp + 64);
  EXPECT_EQ(first_data, 1);
  // Blocks skip the FIFO buffer but still count and fire nothing more.
  const uint32_t block[8] = {0xE0000000, 1, 2, 3, 4, 5, 6, 7};
  rig.core.write_block32(Core::kTaFifo + 0x20, block);
  EXPECT_EQ(rig.core.ta.parameters, 3u);
  // The word left by the earlier single stores is still there, so the block did not pass through
  // the buffer.
  EXPECT_EQ(rig.core.fifo[0], 0x80000000u);
  EXPECT_EQ(rig.reg(reg::kTaItpCurrent), itp + 96);
  EXPECT_EQ(first_data, 1);
  // Reset arms the first-data hook again and keeps the statistics.
  rig.core.reset();
  EXPECT_TRUE(rig.core.ta.words.empty());
  EXPECT_EQ(rig.core.ta.parameters, 3u);
  rig.core.write_block32(Core::kTaFifo, block);
  EXPECT_EQ(first_data, 2);
}

TEST(CoreTest, BlockWritesOutsideTheFifoAreEightWordWrites) {
  CoreRig rig;
  const uint32_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Outside the FIFO a block is split into eight word writes at addresses 4 bytes apart, which the
  // checks below follow for registers and for texture memory.
  rig.core.write_block32(Core::kRegBase + 0x200, block);  // fog table
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.reg(0x200 + 4 * i), i + 1);
  rig.core.write_block32(Core::kTexture + 0x100, block);
  ASSERT_EQ(rig.mem.writes.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.mem.writes[i], std::make_pair(0x04000100 + 4 * i, i + 1));
  // These 32 bytes are only part of a 384-byte macroblock, so they are counted and held, and the
  // number of memory writes stays at 8.
  rig.core.write_block32(Core::kYuv, block);
  EXPECT_EQ(rig.core.yuv_words, 8u);
  EXPECT_EQ(rig.core.yuv_position, 32u);
  EXPECT_EQ(rig.core.texture_words, 8u);
  rig.core.write_block32(0x12000000, block);  // beyond the windows
  EXPECT_EQ(rig.mem.writes.size(), 8u);
  EXPECT_EQ(rig.core.ta.parameters, 0u);
}

TEST(CoreTest, DirectTexturePathStoresThroughThe64BitView) {
  // The low 24 address bits carry over to 0x04000000 with the lowest two cleared: 0x11ABCDEE gives
  // 0xABCDEC and so 0x04ABCDEC.
  const std::pair<uint32_t, uint32_t> rows[] = {
      {0x11000010, 0x04000010}, {0x11800003, 0x04800000}, {0x11ABCDEE, 0x04ABCDEC}, {0x11FFFFFC, 0x04FFFFFC}};
  CoreRig rig;
  uint32_t n = 0;
  for (const auto& [address, target] : rows) {
    rig.core.write(address, 0xA0000000 + n, 4);
    ASSERT_EQ(rig.mem.writes.size(), n + 1);
    EXPECT_EQ(rig.mem.writes[n], std::make_pair(target, 0xA0000000 + n)) << std::hex << address;
    ++n;
  }
  EXPECT_EQ(rig.core.texture_words, n);
  EXPECT_EQ(rig.mem.word(0x10), 0xA0000000u);
  EXPECT_TRUE(rig.mem.dirty.test(0));
}

TEST(CoreTest, ListInitRegisters) {
  CoreRig rig;
  // Both bases are stored first and must not show in the working registers until a list init
  // copies them over.
  rig.reg(reg::kTaNextOpbInit, 0x00123400);
  rig.reg(reg::kTaIspBase, 0x00456700);
  rig.send(translucent_list());
  // The parameters just sent have moved this register on, so the ignored write can be seen to
  // leave it alone.
  const uint32_t itp = rig.reg(reg::kTaItpCurrent);
  rig.reg(reg::kTaListInit, 0x7FFFFFFF);  // without bit 31: nothing
  EXPECT_EQ(rig.core.list_inits, 0u);
  EXPECT_EQ(rig.reg(reg::kTaNextOpb), 0u);
  EXPECT_EQ(rig.reg(reg::kTaItpCurrent), itp);
  EXPECT_FALSE(rig.core.ta.words.empty());
  rig.reg(reg::kTaListInit, 0x80000000);
  EXPECT_EQ(rig.core.list_inits, 1u);
  EXPECT_EQ(rig.reg(reg::kTaNextOpb), 0x00123400u);
  EXPECT_EQ(rig.reg(reg::kTaItpCurrent), 0x00456700u);
  EXPECT_TRUE(rig.core.ta.words.empty());
  EXPECT_EQ(rig.core.ta.counters[ta::kTranslucent][ta::kVertices], 0u);
  // SOFTRESET bit 0 is a list init too, but not counted as one.
  rig.send(translucent_list());
  // Bits 1 and 2 alone must leave the TA data in place; only bit 0 clears it.
  rig.reg(reg::kSoftReset, 0x6);
  EXPECT_FALSE(rig.core.ta.words.empty());
  rig.reg(reg::kSoftReset, 0x1);
  EXPECT_TRUE(rig.core.ta.words.empty());
  EXPECT_EQ(rig.core.list_inits, 1u);
  // TA_LIST_CONT resets the parser, keeps the words.
  rig.send(TaStream().polygon({2, true, false, 1}).vertices(1));
  rig.reg(reg::kTaListCont, 0x80000000);
  // The three units sent just before are all still there, while parser state, list type and
  // counters are back at their start values. A list init would have emptied the words too.
  EXPECT_EQ(rig.core.ta.words.size(), 24u);
  EXPECT_EQ(rig.core.ta.state, 0u);
  EXPECT_EQ(rig.core.ta.list_type, ta::kNoList);
  EXPECT_EQ(rig.core.ta.counters[ta::kTranslucent][ta::kPolygons], 0u);
  // This flag is shared by the whole process, and the next CoreRig clears it when it is built.
  EXPECT_TRUE(vorda::pvr::ta_list_continued);
}

TEST(CoreTest, ListEndInterrupts) {
  CoreRig rig;
  // List types 0 to 3 use the neighbouring interrupt bits 7 to 10, but type 4 uses bit 21, so the
  // bit cannot be worked out by adding 7.
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 7}, {1, 8}, {2, 9}, {3, 10}, {4, 21}};
  for (const auto& [list, id] : rows) {
    rig.send(TaStream().polygon({list}).vertices(3).end_of_list());
    EXPECT_EQ(rig.istnrm() & ~0x38u, 1u << id) << list;  // video timing bits aside
    // Without this, the bit of one list would still be set when the next is compared.
    rig.ack(0xFFFFFFFF);
  }
  rig.send(TaStream().end_of_list(5));  // no interrupt for other list types
  EXPECT_EQ(rig.istnrm() & ~0x38u, 0u);
}

// "pvr-render" fires exactly base + per-word x words after STARTRENDER.
TEST(CoreTest, RenderTiming) {
  struct Row {
    const char* name;
    int64_t base, per_word;
    uint32_t vertices;
  };
  // Seven vertices make 72 words, so the render takes 200,000 + 4 x 72 = 200,288 cycles and ends
  // at 201,288. Forty vertices make 336 words and end at 202,344. With no cost per word the end is
  // at 21,000, whatever the length.
  const Row rows[] = {
      {"default timing", 200'000, 4, 7},
      {"default timing, longer list", 200'000, 4, 40},
      {"fast frame-rate timing", 20'000, 0, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CoreRig rig;
    rig.core.render_base_cycles = row.base;
    rig.core.render_cycles_per_word = row.per_word;
    std::vector<size_t> handed;
    rig.core.render_hook = [&](const std::vector<uint32_t>& words) { handed.push_back(words.size()); };
    const TaStream list = translucent_list(row.vertices);
    rig.send(list);
    rig.s.advance_to(1000);
    rig.ack(0xFFFFFFFF);
    rig.reg(reg::kStartRender, 1);
    EXPECT_EQ(rig.core.renders, 1u);
    // The list is handed over as soon as the render starts, before any render time has passed, and
    // exactly once.
    ASSERT_EQ(handed, std::vector<size_t>{list.words()});
    const uint64_t due = 1000 + row.base + row.per_word * list.words();
    EXPECT_EQ(rig.render_deadline(), due);
    // One cycle early nothing may have happened, which together with the next step pins the end to
    // an exact cycle.
    rig.s.advance_to(due - 1);
    EXPECT_EQ(rig.istnrm() & kRenderDone, 0u);
    EXPECT_EQ(rig.core.renders_done, 0u);
    rig.s.advance_to(due);
    EXPECT_EQ(rig.istnrm() & kRenderDone, kRenderDone);  // TSP, ISP and video end of render
    EXPECT_EQ(rig.core.renders_done, 1u);
    // The event runs once and does not schedule itself again.
    EXPECT_EQ(rig.render_deadline(), vorda::sched::kUnscheduled);
  }
}

TEST(CoreTest, SecondRenderInFlightMovesTheDeadline) {
  CoreRig rig;
  int hand_offs = 0;
  rig.core.render_hook = [&](const std::vector<uint32_t>&) { ++hand_offs; };
  rig.send(translucent_list());
  const uint64_t words = rig.core.ta.words.size();
  rig.reg(reg::kStartRender, 1);
  // The first render would end at 200,288. The second start, at 50,000, moves the end to 250,288.
  rig.s.advance_to(50'000);
  rig.ack(0xFFFFFFFF);
  rig.reg(reg::kStartRender, 1);
  EXPECT_EQ(hand_offs, 2);
  EXPECT_EQ(rig.render_deadline(), 50'000 + 200'000 + 4 * words);
  // This is the old deadline. Nothing may fire here, or the first render would still have an event
  // of its own.
  rig.s.advance_to(200'000 + 4 * words);
  EXPECT_EQ(rig.istnrm() & kRenderDone, 0u);
  rig.s.advance_to(50'000 + 200'000 + 4 * words);
  EXPECT_EQ(rig.istnrm() & kRenderDone, kRenderDone);
  // Both starts are counted but only one end, because the two renders share a single event.
  EXPECT_EQ(rig.core.renders, 2u);
  EXPECT_EQ(rig.core.renders_done, 1u);
}

// One 16x16 macroblock: U, V, then four 8x8 luma blocks. Every byte differs:
// U[i] = i, V[i] = 0x40 + i, luma block b, row r, column c = 64b + 8r + c.
void send_macroblock(CoreRig& rig, bool as_blocks) {
  // 64 bytes of U, 64 of V and 256 of luma make 384 bytes, sent as 96 words or 12 blocks.
  uint8_t bytes[Core::kYuvMacroblockBytes];
  for (uint32_t i = 0; i < 64; ++i) {
    bytes[i] = static_cast<uint8_t>(i);
    bytes[64 + i] = static_cast<uint8_t>(0x40 + i);
  }
  // Counting straight through gives the luma formula by itself: byte 138 is 64 x 2 + 8 x 1 + 2,
  // which is block 2, row 1, column 2.
  for (uint32_t i = 0; i < 256; ++i) bytes[128 + i] = static_cast<uint8_t>(i);
  uint32_t words[96];
  for (uint32_t i = 0; i < 96; ++i) words[i] = vorda::mem::load_le<uint32_t>(bytes + 4 * i);
  for (uint32_t i = 0; i < 96; i += 8) {
    if (as_blocks) {
      rig.core.write_block32(Core::kYuv, words + i);
    } else {
      // The single words keep going round the same 32 bytes of the port. The order of arrival, not
      // the address, decides where each one belongs in the macroblock.
      for (uint32_t j = 0; j < 8; ++j) rig.core.write(Core::kYuv + 4 * j, words[i + j], 4);
    }
  }
}

TEST(CoreTest, YuvMacroblockToYuv422) {
  CoreRig rig;
  rig.reg(reg::kTaYuvTexBase, 0x00100E04);  // 8-byte aligned: 0x100E00
  rig.reg(reg::kTaYuvTexCtrl, 0x00000101);  // 2 x 2 macroblocks, pitch 64 bytes
  send_macroblock(rig, false);
  // 16 x 16 pixels at two bytes each are 512 bytes, or 128 words.
  ASSERT_EQ(rig.mem.writes.size(), 128u);
  // Words U | Y0 << 8 | V << 16 | Y1 << 24, worked by hand.
  const std::pair<uint32_t, uint32_t> words[] = {
      {0x04100E00, 0x01400000},  // row 0, pixels 0-1: U0 V0, luma block 0
      {0x04100E10, 0x41444004},  // row 0, pixels 8-9: chroma 4, block 1
      {0x04100E5C, 0x4F474E07},  // row 1, pixels 14-15: chroma 7, block 1 row 1
      {0x04101044, 0x8B618A21},  // row 9, pixels 2-3: chroma (1, 4), block 2 row 1
      {0x041011DC, 0xFF7FFE3F},  // row 15, pixels 14-15: chroma 63, block 3 row 7
  };
  // To check one by hand, take 0x04101044: it lies 0x244 = 9 x 64 + 4 bytes after the start, so
  // row 9, pixel 2. Chroma row 4, column 1 gives U 0x21 and V 0x61, luma gives 0x8A and 0x8B, and
  // together they make 0x8B618A21.
  for (const auto& [address, value] : words) {
    EXPECT_EQ(rig.mem.word(address & 0x7FFFFF), value) << std::hex << address;
  }
  EXPECT_EQ(rig.mem.writes.front(), std::make_pair(0x04100E00u, 0x01400000u));
  EXPECT_EQ(rig.mem.writes.back(), std::make_pair(0x041011DCu, 0xFF7FFE3Fu));
  for (const auto& [address, value] : rig.mem.writes) {
    // The image is two macroblocks wide, so this one may touch only the left half of each row, and
    // only 16 rows.
    const uint32_t rel = address - 0x04100E00;
    EXPECT_TRUE(rel % 64 < 32 && rel / 64 < 16) << std::hex << address;  // 32 bytes of each 64-byte row
  }
  std::bitset<2048> pages;
  // The output runs from 0x100E00 to 0x1011DF, across the 4 KB boundary at 0x101000, so exactly
  // these two pages are dirty.
  pages.set(0x100).set(0x101);
  EXPECT_EQ(rig.mem.dirty, pages);
  EXPECT_EQ(rig.core.texture_words, 128u);
  EXPECT_EQ(rig.core.yuv_words, 96u);
  EXPECT_EQ(rig.reg(reg::kTaYuvTexCnt), 1u);
  // The next macroblocks go right, then down a macroblock row, then wrap.
  const uint32_t origins[] = {0x04100E20, 0x04101200, 0x04101220, 0x04100E00};
  const uint32_t counts[] = {2, 3, 0, 1};
  for (uint32_t k = 0; k < 4; ++k) {
    rig.mem.writes.clear();
    send_macroblock(rig, true);
    ASSERT_EQ(rig.mem.writes.size(), 128u);
    EXPECT_EQ(rig.mem.writes.front(), std::make_pair(origins[k], 0x01400000u)) << k;
    // Each row of a macroblock takes 8 words, so write 16 opens row 2. Chroma row 1 gives U 8 and
    // V 0x48, luma gives 0x10 and 0x11.
    EXPECT_EQ(rig.mem.writes[2 * 8], std::make_pair(origins[k] + 128, 0x11481008u)) << k;  // row 2, pixel 0
    EXPECT_EQ(rig.reg(reg::kTaYuvTexCnt), counts[k]);
  }
  rig.reg(reg::kTaYuvTexCnt, 0);  // ignored
  EXPECT_EQ(rig.reg(reg::kTaYuvTexCnt), 1u);
}

TEST(CoreTest, YuvControlWritesRestartTheFrame) {
  for (uint32_t offset : {reg::kTaYuvTexBase, reg::kTaYuvTexCtrl}) {
    CoreRig rig;
    rig.reg(reg::kTaYuvTexCtrl, 0x0101);
    send_macroblock(rig, true);
    // This word must be dropped by the restart. If it were kept, it would shift every byte of the
    // next macroblock by four.
    rig.core.write(Core::kYuv, 0x12345678, 4);  // a partial macroblock
    EXPECT_EQ(rig.reg(reg::kTaYuvTexCnt), 1u);
    // Writing the register restarts the frame even when its value does not change.
    rig.reg(offset, rig.reg(offset));  // the same value
    EXPECT_EQ(rig.reg(reg::kTaYuvTexCnt), 0u);
    EXPECT_EQ(rig.core.yuv_position, 0u);
    rig.mem.writes.clear();
    send_macroblock(rig, true);
    ASSERT_EQ(rig.mem.writes.size(), 128u);
    EXPECT_EQ(rig.mem.writes.front(), std::make_pair(0x04000000u, 0x01400000u));  // the first macroblock again
  }
}

TEST(CoreTest, StatisticsLine) {
  CoreRig rig;
  rig.send(translucent_list());          // 9 units
  rig.reg(reg::kTaListInit, 0x80000000);
  rig.reg(reg::kStartRender, 1);
  // A second start before the first has ended, so the line shows 2 renders but 1 done.
  rig.reg(reg::kStartRender, 1);
  rig.s.advance_to(rig.render_deadline());
  // A write to this register is what the line counts as a frame swap.
  rig.reg(reg::kFbRSof1, 0x200000);
  rig.core.write(Core::kTexture, 1, 4);
  // Its 128 output words and the single direct store above make the 129 texture words. The 96
  // input words are counted separately.
  send_macroblock(rig, true);
  EXPECT_EQ(rig.core.stats_line(),
            "PVR: 9 TA chunks, 1 list inits, 2 renders (1 done), 1 frame swaps, 129 texture words, 96 yuv words\n");
}

TEST(CoreTest, WatchListParsing) {
  // Items are hex without a prefix, in either case, and comma, semicolon, space and hyphen all
  // separate them. Parsing stops at the first bad item but keeps those before it, so "14,zz,160"
  // gives only 0x14. A null pointer gives an empty list, just like an empty text.
  const std::pair<const char*, std::vector<uint32_t>> rows[] = {
      {nullptr, {}},
      {"", {}},
      {"50", {0x50}},
      {"14,144,160", {0x14, 0x144, 0x160}},
      {"14;144 160", {0x14, 0x144, 0x160}},
      {"8,,14", {0x8}},      // an empty item stops the list
      {"14,zz,160", {0x14}},  // so does one that is not a number
      {"1fc,", {0x1FC}},
      {"abc-DEF", {0xABC, 0xDEF}},
  };
  for (const auto& [text, want] : rows) {
    EXPECT_EQ(vorda::pvr::parse_watch_list(text), want) << (text ? text : "(unset)");
  }
}

}  // namespace
