/*
 * Drives the Maple bus through a test rig and checks registers, timing, addressing, replies and
 * device ownership. A typical test writes a descriptor list into guest memory, enables and starts
 * the DMA, reads the remaining cycles, then lets the scheduler finish. The bus runs the commands
 * at start but holds the replies back, so memory and the interrupt are checked only after
 * completion. Header words are compared as payload word count, responder, sender and response
 * code, from top byte to bottom.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "maple/controller.hpp"
#include "maple/memory_card.hpp"
#include "maple/vibration_pack.hpp"
#include "tests/maple/rig.hpp"

namespace {

using maple_test::Frame;
using maple_test::kTable;
using maple_test::Rig;
using vorda::maple::Bus;
using vorda::maple::Controller;
using vorda::maple::Device;
using vorda::maple::MemoryCard;
using vorda::maple::VibrationPack;

constexpr uint32_t kRecv = 0x0C020000;
constexpr uint32_t kRecv2 = 0x0C020400;
// Function code sent with a condition request to the pad. The pad echoes it as the first payload
// word of its reply.
constexpr uint32_t kController = 0x01000000;

// Answers every command with a fixed payload and counts its destruction.
struct Probe : Device {
  std::vector<uint8_t> bytes;
  // Borrowed pointer to the test's counter, which has to outlive the probe. Left null, the
  // destruction is not counted.
  int* destroyed = nullptr;
  std::vector<uint8_t> commands;
  ~Probe() override {
    if (destroyed) ++*destroyed;
  }
  uint32_t function_mask() const override { return 0x12345678; }
  // Appends the fixed bytes whatever the command is. The returned 7 ends up in the low byte of the
  // reply header, as in 0x01204007.
  int8_t handle(uint8_t command, const uint32_t*, size_t, std::vector<uint8_t>& reply) override {
    commands.push_back(command);
    reply.insert(reply.end(), bytes.begin(), bytes.end());
    return 7;
  }
};

// Puts a pad on port 0 with a card in slot 0 and a vibration pack in slot 1. The pad's responder
// byte therefore reads 0x20 | 0x01 | 0x02 = 0x23 in the expected headers.
void wire_port_a(Rig& rig) {
  rig.bus.set_device(0, std::make_unique<Controller>());
  rig.bus.set_subdevice(0, 0, std::make_unique<MemoryCard>());
  rig.bus.set_subdevice(0, 1, std::make_unique<VibrationPack>());
}

TEST(MapleBus, Registers) {
  struct Case {
    uint32_t reg, reset, write, after;
  };
  // The columns are address, value after reset, value written and value read back. The table
  // address keeps bits 5 to 28 only, so all ones read back as 0x1FFFFFE0. The address protection
  // write counts only with 0x6155 in its upper half, and then the lower half is masked with
  // 0x7F7F.
  const std::vector<Case> cases = {
      {Bus::kTableAddress, 0, 0xFFFFFFFF, 0x1FFFFFE0},
      {Bus::kTriggerSelect, 0, 0xFFFFFFFF, 1},
      {Bus::kSystemControl, 0x3A980000, 0x12345678, 0x12345678},
      {Bus::kHardTriggerClear, 0, 0xFFFFFFFF, 0},
      {Bus::kAddressProtection, 0x00007F00, 0x1234FFFF, 0x00007F00},  // wrong key: ignored
      {Bus::kAddressProtection, 0x00007F00, 0x6155FFFF, 0x7F7F},
      {Bus::kByteOrder, 1, 0xFFFFFFFE, 0},
      {0x005F6C00, 0, 0xFFFFFFFF, 0},
      {0x005F6CFC, 0, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    // A new rig for each case keeps a write to one register from showing up in the check of
    // another. The reset afterwards must bring back the same value the fresh bus had.
    Rig r;
    EXPECT_EQ(r.reg(c.reg), c.reset);
    r.set_reg(c.reg, c.write);
    EXPECT_EQ(r.reg(c.reg), c.after);
    r.bus.reset();
    EXPECT_EQ(r.reg(c.reg), c.reset);
  }
}

TEST(MapleBus, GetConditionThroughRamAndSlowPaths) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow);
    Rig rig;
    // Clearing the direct memory pointers before anything is written makes the same transfer run
    // without them. Replies, timing and counters must come out identical in both passes.
    if (slow) {
      rig.memory.ram = nullptr;
      rig.memory.fast_writes = 0;
      rig.memory.store_queue = nullptr;
    }
    wire_port_a(rig);
    auto* pad = static_cast<Controller*>(rig.bus.device(0));
    // Buttons are active low, so a held button is a cleared bit: 0xFFFF without bit 2 is 0xFFFB.
    // The stick value lands in the lowest byte of the last reply word, giving 0x80808010.
    pad->buttons = 0xFFFB;  // A held
    pad->stick_x = 0x10;
    rig.put_list({{0, 9, 0x20, 0x00, {kController}, kRecv}});
    rig.enable();
    rig.start();
    EXPECT_EQ(rig.reg(Bus::kDmaStart), 1u);
    EXPECT_EQ(rig.remaining(), 49881u);  // 88 request bits, 152 response bits
    EXPECT_EQ(rig.peek(kRecv), 0u);      // nothing before completion
    // Stops one cycle short of the 49881 expected, to show that the interrupt and the end of the
    // busy state come exactly at completion and not before.
    rig.scheduler.advance_to(rig.scheduler.now + 49880);
    EXPECT_FALSE(rig.irq());
    EXPECT_EQ(rig.reg(Bus::kDmaStart), 1u);
    rig.finish();
    EXPECT_TRUE(rig.irq());
    EXPECT_EQ(rig.reg(Bus::kDmaStart), 0u);
    EXPECT_EQ(rig.reply_at(kRecv), (std::vector<uint32_t>{0x03230008, kController, 0x0000FFFB, 0x80808010}));
    EXPECT_EQ(pad->polls, 1u);
    EXPECT_EQ(rig.bus.transfers, 1u);
    EXPECT_EQ(rig.bus.frames, 1u);
    EXPECT_EQ(rig.bus.frames_by_recipient[0x20], 1u);
    EXPECT_EQ(rig.bus.frames_by_command[9], 1u);
    // The held replies are released once they have been delivered, so a later transfer starts from
    // an empty list.
    EXPECT_TRUE(rig.bus.replies().empty());
  }
}

// A request costs 100 cycles per bit and a reply bits * 200000000 / 32 / 23125, rounded down. Each
// direction has 32 bits per word, header included, plus 24. Device info sends 56 bits for 5600
// cycles and returns 28 + 1 words, or 952 bits, for 257297, which makes 262897. With no device
// only the request is charged.
TEST(MapleBus, TransferTimes) {
  struct Case {
    const char* name;
    Frame frame;
    uint64_t cycles;
    uint32_t payload_words;
  };
  const std::vector<Case> cases = {
      {"device info", {0, 1, 0x20, 0, {}, kRecv}, 262897, 28},
      {"extended device info", {0, 2, 0x20, 0, {}, kRecv}, 56 * 100 + ((uint64_t(32 * 49 + 24) * 200000000) >> 5) / 23125, 48},
      {"no device", {1, 1, 0x20, 0, {}, kRecv}, 5600, 0},
      {"card block read", {0, 11, 0x01, 0, {MemoryCard::kStorage, 0}, kRecv}, 120 * 100 + ((uint64_t(32 * 131 + 24) * 200000000) >> 5) / 23125, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    wire_port_a(rig);
    rig.put_list({c.frame});
    rig.enable();
    rig.start();
    EXPECT_EQ(rig.remaining(), c.cycles);
    rig.finish();
    // The top byte of the header is the payload word count. The no-device case skips memory,
    // because the word 0xFFFFFFFF written there would give 255 instead of 0.
    EXPECT_EQ(c.payload_words ? rig.peek(kRecv) >> 24 : 0u, c.payload_words);
  }
}

// A pattern descriptor takes 800 cycles and sends no frame, so the receive area keeps its marker.
// It still counts as a transfer and still raises the interrupt.
TEST(MapleBus, PatternDescriptor) {
  Rig rig;
  wire_port_a(rig);
  rig.poke(kTable, maple_test::kLast | 0x700);
  rig.poke(kTable + 4, kRecv);
  rig.poke(kRecv, 0xAAAAAAAA);
  rig.enable();
  rig.start();
  EXPECT_EQ(rig.remaining(), 800u);
  rig.finish();
  EXPECT_EQ(rig.bus.transfers, 1u);
  EXPECT_EQ(rig.bus.frames, 0u);
  EXPECT_EQ(rig.peek(kRecv), 0xAAAAAAAAu);
  EXPECT_TRUE(rig.irq());
}

TEST(MapleBus, PatternDescriptorThenFrame) {
  Rig rig;
  wire_port_a(rig);
  rig.poke(kTable, 0x100);  // pattern, not last
  // The frame starts only 4 bytes further on: a pattern descriptor is a single word, whatever
  // address or command words a frame would have. Reading it as a longer entry would misplace
  // everything after it.
  rig.put(kTable + 4, {0, 3, 0x20, 0x00, {}, kRecv}, true);
  rig.enable();
  rig.start();
  EXPECT_EQ(rig.remaining(), 8u * 100 + 56 * 100 + ((uint64_t(56) * 200000000) >> 5) / 23125);
  rig.finish();
  EXPECT_EQ(rig.peek(kRecv), 0x00230007u);
}

// Bit 0x20 selects the pad even when a slot bit is also set, so 0x21 reaches it. Without that bit
// the lowest slot bit wins: 0x03 reaches the card, which answers -3 (0xFD), not the pack. A slot
// device's header repeats the recipient byte as sent, while the pad's reports 0x23.
TEST(MapleBus, RecipientResolution) {
  struct Case {
    uint32_t port;
    uint8_t recipient;
    uint32_t header;  // 0xFFFFFFFF = no device
  };
  // Reset: 7 from the controller and the pack, -3 from the card; the responder byte in bits 16-23.
  const std::vector<Case> cases = {
      {0, 0x20, 0x00230007}, {0, 0x21, 0x00230007}, {0, 0x03, 0x000300FD}, {0, 0x02, 0x00020007},
      {0, 0x01, 0x000100FD}, {0, 0x04, 0xFFFFFFFF}, {0, 0x10, 0xFFFFFFFF}, {0, 0x00, 0xFFFFFFFF},
      {0, 0xC0, 0xFFFFFFFF}, {1, 0x20, 0xFFFFFFFF}, {3, 0x01, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.port << " " << int(c.recipient));
    Rig rig;
    wire_port_a(rig);
    rig.put_list({{c.port, 3, c.recipient, 0x00, {}, kRecv}});
    rig.enable();
    rig.start();
    rig.finish();
    EXPECT_EQ(rig.peek(kRecv), c.header);
    EXPECT_EQ(rig.bus.empty_frames, c.header == 0xFFFFFFFF ? 1u : 0u);
    // The direct lookup has to agree with what the transfer did for the same port and recipient.
    EXPECT_EQ(rig.bus.find_device(c.port, c.recipient) != nullptr, c.header != 0xFFFFFFFF);
  }
}

TEST(MapleBus, CommandListToEveryDevice) {
  Rig rig;
  wire_port_a(rig);
  auto* pad = static_cast<Controller*>(rig.bus.device(0));
  auto* card = static_cast<MemoryCard*>(rig.bus.subdevice(0, 0));
  auto* pack = static_cast<VibrationPack*>(rig.bus.subdevice(0, 1));
  // The block read further down expects the system block's contents, so the card is formatted
  // before the transfer starts.
  card->format();
  std::vector<std::pair<float, uint32_t>> calls;
  pack->rumble = [&](float i, uint32_t d) { calls.emplace_back(i, d); };
  struct Case {
    Frame frame;
    uint32_t header;
  };
  const std::vector<Case> cases = {
      {{0, 1, 0x20, 0x00, {}, 0}, 0x1C230005},
      {{0, 2, 0x20, 0x00, {}, 0}, 0x30230006},
      {{0, 9, 0x20, 0x00, {kController}, 0}, 0x03230008},
      {{0, 10, 0x20, 0x00, {}, 0}, 0x002300FD},
      {{0, 4, 0x20, 0x00, {}, 0}, 0x00230007},
      {{0, 1, 0x01, 0x00, {}, 0}, 0x1C010005},
      {{0, 10, 0x01, 0x00, {MemoryCard::kStorage}, 0}, 0x07010008},
      {{0, 10, 0x01, 0x00, {kController}, 0}, 0x000100FE},
      {{0, 11, 0x01, 0x00, {MemoryCard::kStorage, 0xFF000000}, 0}, 0x82010008},
      {{0, 11, 0x01, 0x00, {MemoryCard::kStorage}, 0}, 0x000100FB},
      {{0, 12, 0x01, 0x00, {MemoryCard::kScreen, 0, 0}, 0}, 0x00010007},
      {{0, 13, 0x01, 0x00, {}, 0}, 0x00010007},
      {{0, 2, 0x02, 0x00, {}, 0}, 0x30020006},
      {{0, 9, 0x02, 0x00, {}, 0}, 0x02020008},
      {{0, 10, 0x02, 0x00, {}, 0}, 0x02020008},
      {{0, 11, 0x02, 0x00, {}, 0}, 0x03020008},
      {{0, 12, 0x02, 0x00, {0, 0, 0x00030000}, 0}, 0x00020007},
      {{0, 14, 0x02, 0x00, {VibrationPack::kFunction, 0x00010700}, 0}, 0x00020007},
      {{0, 13, 0x02, 0x00, {}, 0}, 0x000200FD},
      {{2, 1, 0x20, 0x00, {}, 0}, 0xFFFFFFFF},
  };
  std::vector<Frame> frames;
  for (size_t i = 0; i < cases.size(); ++i) {
    frames.push_back(cases[i].frame);
    // Replies are spaced 0x400 bytes apart. The longest one, the block read, takes 131 words or
    // 524 bytes, so no reply overwrites its neighbour.
    frames.back().receive = kRecv + 0x400 * uint32_t(i);
    // Using the index as sender gives each reply its own mark in bits 8 to 15, which would expose
    // replies swapped between frames.
    frames.back().sender = uint8_t(i);
  }
  rig.put_list(frames);
  // A frame after the last flag is never looked at.
  uint32_t end = kTable;
  // A frame takes three words (control, receive address, command) plus its data, hence 12 + 4
  // bytes per data word.
  for (const Frame& f : frames) end += 12 + 4 * uint32_t(f.data.size());
  rig.put(end, {0, 1, 0x20, 0x00, {}, kRecv + 0x400 * uint32_t(cases.size())}, true);
  rig.poke(kRecv + 0x400 * uint32_t(cases.size()), 0x5A5A5A5A);
  rig.enable();
  rig.start();
  rig.finish();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    uint32_t want = cases[i].header;
    // The no-device word carries no sender byte, so it is compared as it stands.
    if (want != 0xFFFFFFFF) want |= uint32_t(i) << 8;
    EXPECT_EQ(rig.peek(kRecv + 0x400 * uint32_t(i)), want);
  }
  EXPECT_EQ(rig.peek(kRecv + 0x400 * uint32_t(cases.size())), 0x5A5A5A5Au);
  EXPECT_EQ(rig.bus.frames, cases.size());
  EXPECT_EQ(rig.bus.empty_frames, 1u);
  EXPECT_EQ(pad->polls, 1u);
  EXPECT_EQ(card->media_info_reads, 1u);
  EXPECT_EQ(card->block_reads, 1u);
  EXPECT_EQ(card->screen_writes, 1u);
  EXPECT_EQ(pack->auto_stop_ms, 1000u);
  EXPECT_EQ(pack->set_count, 1u);
  // Ends the test here on a wrong count, since the next checks index the first element.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FLOAT_EQ(calls[0].first, 1.0f);
  EXPECT_EQ(calls[0].second, 1000u);
  // The block read of the system block: function, location echoed, then the block.
  const uint32_t system = kRecv + 0x400 * 8;
  EXPECT_EQ(rig.peek(system + 4), MemoryCard::kStorage);
  EXPECT_EQ(rig.peek(system + 8), 0xFF000000u);
  EXPECT_EQ(rig.peek(system + 12), 0x55555555u);
  EXPECT_EQ(rig.peek(system + 12 + 0x40), 0x000000FFu);  // media info: last block 255, then 0
  EXPECT_EQ(rig.peek(system + 12 + 0x60), 0u);
  // Three frames carry command 1, including the one to the empty port 2: frames are counted
  // whether or not a device answers.
  EXPECT_EQ(rig.bus.frames_by_command[1], 3u);
  EXPECT_EQ(rig.bus.frames_by_recipient[0x02], 7u);
}

TEST(MapleBus, ByteOrderSelectZero) {
  Rig rig;
  wire_port_a(rig);
  rig.set_reg(Bus::kByteOrder, 0);
  // Guest command word 0x09200000 is command 9 for recipient 0x20 from sender 0x00.
  rig.poke(kTable, maple_test::kLast | 1);
  rig.poke(kTable + 4, kRecv);
  rig.poke(kTable + 8, 0x09200000);
  rig.poke(kTable + 12, __builtin_bswap32(kController));
  rig.enable();
  rig.start();
  rig.finish();
  EXPECT_EQ(rig.bus.frames_by_command[9], 1u);
  EXPECT_EQ(rig.bus.frames_by_recipient[0x20], 1u);
  // Reply words are reversed one by one, header included. The values are those of an untouched
  // pad: no button held and every axis at 0x80.
  EXPECT_EQ(rig.peek(kRecv), __builtin_bswap32(0x03230008));
  EXPECT_EQ(rig.peek(kRecv + 4), __builtin_bswap32(kController));
  EXPECT_EQ(rig.peek(kRecv + 8), __builtin_bswap32(0xFFFF));
  EXPECT_EQ(rig.peek(kRecv + 12), __builtin_bswap32(0x80808080));
  // The no-device word is never reversed.
  Rig empty;
  empty.set_reg(Bus::kByteOrder, 0);
  empty.put_list({{0, 1, 0x20, 0, {}, kRecv}}, true);
  empty.enable();
  empty.start();
  empty.finish();
  EXPECT_EQ(empty.peek(kRecv), 0xFFFFFFFFu);
}

TEST(MapleBus, SoftwareStartAndEnable) {
  Rig rig;
  wire_port_a(rig);
  rig.put_list({{0, 3, 0x20, 0, {}, kRecv}});
  rig.set_reg(Bus::kTableAddress, kTable);
  rig.start();  // enable clear: nothing
  EXPECT_EQ(rig.reg(Bus::kDmaStart), 0u);
  EXPECT_EQ(rig.bus.transfers, 0u);
  EXPECT_EQ(rig.remaining(), vorda::sched::kUnscheduled);

  rig.set_reg(Bus::kDmaEnable, 1);
  rig.start();
  rig.set_reg(Bus::kDmaStart, 0);  // does not clear busy
  EXPECT_EQ(rig.reg(Bus::kDmaStart), 1u);
  rig.start();  // ignored while in flight
  EXPECT_EQ(rig.bus.transfers, 1u);
  // Clearing enable makes the busy bit read 0 at once but leaves the completion pending. When that
  // comes with enable still clear, the replies are dropped and no interrupt is raised.
  rig.set_reg(Bus::kDmaEnable, 0);
  EXPECT_EQ(rig.reg(Bus::kDmaStart), 0u);
  rig.finish();
  EXPECT_EQ(rig.peek(kRecv), 0u);
  EXPECT_FALSE(rig.irq());

  // Enabled again before the completion: the replies arrive as usual.
  rig.set_reg(Bus::kDmaEnable, 1);
  rig.start();
  rig.set_reg(Bus::kDmaEnable, 0);
  rig.set_reg(Bus::kDmaEnable, 1);
  rig.finish();
  EXPECT_EQ(rig.peek(kRecv), 0x00230007u);
  EXPECT_TRUE(rig.irq());
  EXPECT_EQ(rig.reg(Bus::kDmaStart), 0u);
}

// With bit 12 of the system control set, a hardware-triggered transfer sets a latch that blocks
// further triggers until it is cleared. Finishing the transfer does not release it, so the second
// trigger leaves the count at 1.
TEST(MapleBus, HardwareTriggerAndLatch) {
  Rig rig;
  wire_port_a(rig);
  rig.put_list({{0, 3, 0x20, 0, {}, kRecv}});
  rig.set_reg(Bus::kTableAddress, kTable);
  rig.set_reg(Bus::kTriggerSelect, 1);
  rig.bus.frame_trigger();  // DMA disabled
  EXPECT_EQ(rig.bus.transfers, 0u);
  rig.set_reg(Bus::kDmaEnable, 1);
  rig.set_reg(Bus::kSystemControl, 1u << 12);
  rig.bus.frame_trigger();
  EXPECT_EQ(rig.bus.transfers, 1u);
  EXPECT_TRUE(rig.bus.latched());
  rig.finish();
  EXPECT_TRUE(rig.irq());
  rig.bus.frame_trigger();
  EXPECT_EQ(rig.bus.transfers, 1u);
  rig.set_reg(Bus::kHardTriggerClear, 1);
  EXPECT_FALSE(rig.bus.latched());
  rig.bus.frame_trigger();
  EXPECT_EQ(rig.bus.transfers, 2u);
  rig.finish();

  // Software trigger selected: a frame clears the latch and starts nothing.
  rig.set_reg(Bus::kTriggerSelect, 0);
  rig.bus.frame_trigger();
  EXPECT_FALSE(rig.bus.latched());
  EXPECT_EQ(rig.bus.transfers, 2u);

  // Without bit 12 every frame starts one, restarting a transfer in flight.
  rig.set_reg(Bus::kTriggerSelect, 1);
  rig.set_reg(Bus::kSystemControl, 0);
  rig.bus.frame_trigger();
  rig.scheduler.advance_to(rig.scheduler.now + 100);
  rig.bus.frame_trigger();
  EXPECT_EQ(rig.bus.transfers, 4u);
  // The restart replaces the earlier reply instead of adding to it, and the time is again the full
  // 5600 + 15135 = 20735 cycles, not 100 less.
  EXPECT_EQ(rig.bus.replies().size(), 1u);
  EXPECT_EQ(rig.remaining(), 5600u + (uint64_t(56) * 200000000 >> 5) / 23125);
}

TEST(MapleBus, DescriptorBudget) {
  Rig rig;
  wire_port_a(rig);
  uint32_t at = kTable;
  // No entry has the last flag, so only the limit of 1024 descriptors ends the list and the 1025th
  // frame is not run.
  for (int i = 0; i < 1025; ++i) at = rig.put(at, {0, 3, 0x20, 0, {}, 0}, false);
  rig.enable();
  rig.start();
  EXPECT_EQ(rig.bus.frames, 1024u);
  EXPECT_EQ(rig.bus.replies().size(), 1024u);
  rig.finish();
  EXPECT_TRUE(rig.irq());  // receive address 0: nothing written, interrupt all the same

  // Pattern descriptors count against the budget too.
  Rig patterns;
  for (uint32_t i = 0; i < 1100; ++i) patterns.poke(kTable + 4 * i, 0x100);
  patterns.enable();
  patterns.start();
  EXPECT_EQ(patterns.remaining(), 1024u * 800);
}

TEST(MapleBus, PartialReplyWordDropped) {
  Rig rig;
  auto probe = std::make_unique<Probe>();
  // Five bytes fill one whole word, so the header counts 1 and the fifth byte is left out. The
  // marker at the third word proves that nothing was written past the payload.
  probe->bytes = {1, 2, 3, 4, 5};
  rig.bus.set_device(2, std::move(probe));
  rig.poke(kRecv + 8, 0xCCCCCCCC);
  rig.put_list({{2, 1, 0x20, 0x40, {}, kRecv}});
  rig.enable();
  rig.start();
  rig.finish();
  EXPECT_EQ(rig.peek(kRecv), 0x01204007u);
  EXPECT_EQ(rig.peek(kRecv + 4), 0x04030201u);
  EXPECT_EQ(rig.peek(kRecv + 8), 0xCCCCCCCCu);
}

TEST(MapleBus, DeviceOwnership) {
  Rig rig;
  // Declared after the rig and so gone before it. Both probes must be destroyed inside the test
  // body, or their destructors would write to a dead variable.
  int destroyed = 0;
  auto first = std::make_unique<Probe>();
  first->destroyed = &destroyed;
  rig.bus.set_device(4, std::move(first));  // port 4 & 3 = A
  EXPECT_NE(rig.bus.device(0), nullptr);
  rig.bus.set_device(0, std::make_unique<Controller>());
  EXPECT_EQ(destroyed, 1);
  rig.bus.set_device(0, nullptr);
  EXPECT_EQ(rig.bus.device(0), nullptr);

  auto spare = std::make_unique<Probe>();
  spare->destroyed = &destroyed;
  rig.bus.set_subdevice(0, 5, std::move(spare));
  // The pointer is taken by rvalue reference, so std::move alone does not empty it; it is consumed
  // only when the slot is valid. Slots 0 to 4 exist.
  EXPECT_TRUE(spare != nullptr);  // slot 5 does not exist: the caller keeps it
  rig.bus.set_subdevice(0, 4, std::move(spare));
  EXPECT_TRUE(spare == nullptr);
  rig.bus.set_subdevice(0, 4, nullptr);
  EXPECT_EQ(destroyed, 2);
}

TEST(MapleBus, ResetDropsTransfer) {
  Rig rig;
  wire_port_a(rig);
  rig.put_list({{0, 3, 0x20, 0, {}, kRecv}});
  rig.enable();
  rig.start();
  // Reset cancels the pending completion and discards the held replies, but keeps the attached
  // devices and the transfer counter.
  rig.bus.reset();
  EXPECT_EQ(rig.remaining(), vorda::sched::kUnscheduled);
  EXPECT_TRUE(rig.bus.replies().empty());
  EXPECT_EQ(rig.reg(Bus::kDmaStart), 0u);
  EXPECT_EQ(rig.bus.transfers, 1u);
  EXPECT_NE(rig.bus.device(0), nullptr);
}

}  // namespace
