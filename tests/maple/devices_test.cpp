/*
 * Drives the controller, memory card and vibration pack directly through their command handler,
 * with no bus in between. Each test sends a command byte and an optional list of data words
 * through one helper, then checks the signed answer code and the reply bytes. Positive codes are
 * answers and negative ones refusals. Fields such as the poll count, the auto-stop time and the
 * rumble callback are checked too, because a refused or short command must leave them unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "maple/controller.hpp"
#include "maple/device.hpp"
#include "maple/memory_card.hpp"
#include "maple/vibration_pack.hpp"

namespace {

using vorda::maple::Controller;
using vorda::maple::Device;
using vorda::maple::MemoryCard;
using vorda::maple::VibrationPack;

struct Answer {
  int8_t code;
  std::vector<uint8_t> bytes;
};

// The length passed on counts 32-bit words, not bytes. With no data the vector is empty, so its
// pointer may be null and the size is 0.
Answer ask(Device& d, uint8_t command, std::vector<uint32_t> data = {}) {
  Answer a;
  a.code = d.handle(command, data.data(), data.size(), a.bytes);
  return a;
}

// Assembles word k from four bytes, lowest first, so the bytes 0, 0, 0, 1 read as 0x01000000. The
// caller must make sure that 4 * k + 3 is inside the reply.
uint32_t word(const std::vector<uint8_t>& b, size_t k) {
  return uint32_t(b[4 * k]) | uint32_t(b[4 * k + 1]) << 8 | uint32_t(b[4 * k + 2]) << 16 | uint32_t(b[4 * k + 3]) << 24;
}

std::string text(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(b.begin() + long(at), b.begin() + long(at + n));
}

TEST(MapleDevices, DeviceInfoOfEveryDevice) {
  struct Case {
    Device* device;
    uint32_t mask, data0, data1, data2;
    std::string name, version;
    uint16_t standby, maximum;
  };
  Controller pad;
  MemoryCard card;
  VibrationPack pack;
  const std::vector<Case> cases = {
      {&pad, 0x01000000, 0xFE060F00, 0, 0, "Dreamcast Controller",
       "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF", 430, 500},
      {&card, 0x0E000000, 0x403F7E7E, 0x00100500, 0x00410F00, "Visual Memory",
       "Version 1.005,1999/04/15,315-6208-03,SEGA Visual Memory System BIOS Produced by ", 124, 130},
      {&pack, 0x00010000, 0x00000101, 0, 0, "Puru Puru Pack",
       "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     ", 200, 1600},
  };
  const std::string license = "Produced By or Under License From SEGA ENTERPRISES,LTD.     ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself: the version field is compared as exactly 80 bytes, so a mistyped
    // entry stops here.
    ASSERT_EQ(c.version.size(), 80u);
    EXPECT_EQ(c.device->function_mask(), c.mask);
    for (bool extended : {false, true}) {
      const Answer a = ask(*c.device, extended ? 2 : 1);
      EXPECT_EQ(a.code, extended ? 6 : 5);
      // The plain reply is 16 bytes of words, 2 single bytes, 30 of name, 60 of license and two
      // 16-bit currents, 112 in all. The extended one adds the 80-byte version, which makes 192.
      ASSERT_EQ(a.bytes.size(), extended ? 192u : 112u);
      EXPECT_EQ(word(a.bytes, 0), c.mask);
      EXPECT_EQ(word(a.bytes, 1), c.data0);
      EXPECT_EQ(word(a.bytes, 2), c.data1);
      EXPECT_EQ(word(a.bytes, 3), c.data2);
      EXPECT_EQ(a.bytes[16], 0xFF);
      EXPECT_EQ(a.bytes[17], 0x00);
      EXPECT_EQ(text(a.bytes, 18, 30), c.name + std::string(30 - c.name.size(), ' '));
      EXPECT_EQ(text(a.bytes, 48, 60), license);
      EXPECT_EQ(a.bytes[108] | a.bytes[109] << 8, c.standby);
      EXPECT_EQ(a.bytes[110] | a.bytes[111] << 8, c.maximum);
      if (extended) {
        EXPECT_EQ(text(a.bytes, 112, 80), c.version);
      }
    }
  }
}

TEST(MapleDevices, AppendPadded) {
  struct Case {
    const char* text;
    size_t width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"0123456789012345678901234567890123456789", 30, "012345678901234567890123456789"},
      {"abc", 5, "abc  "},
      {"abc", 0, ""},
      {"", 3, "   "},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out{0x11};
    // The vector already holds 0x11, and the comparison starts at index 1, so the padded text has
    // to be appended behind existing bytes. Longer text is cut to the width, and width 0 appends
    // nothing.
    vorda::maple::append_padded(out, c.text, c.width);
    EXPECT_EQ(text(out, 1, out.size() - 1), c.want);
  }
  std::vector<uint8_t> name;
  vorda::maple::append_name(name, "Visual Memory");
  EXPECT_EQ(name.size(), 30u);
}

TEST(MapleController, Commands) {
  Controller pad;
  EXPECT_EQ(ask(pad, 3).code, 7);
  EXPECT_EQ(ask(pad, 4).code, 7);
  EXPECT_EQ(ask(pad, 10).code, -3);
  EXPECT_EQ(ask(pad, 0).code, -3);
  EXPECT_EQ(ask(pad, 14).code, -3);
  // Without a function word, or with another device's function, the condition request is refused
  // with -2. The poll counter stays at 0 because refused requests do not count.
  EXPECT_EQ(ask(pad, 9).code, -2);
  EXPECT_EQ(ask(pad, 9, {0x02000000}).code, -2);
  EXPECT_EQ(pad.polls, 0u);

  Answer a = ask(pad, 9, {0x01000000});
  EXPECT_EQ(a.code, 8);
  EXPECT_EQ(a.bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0xFF, 0xFF, 0, 0, 0x80, 0x80, 0x80, 0x80}));
  EXPECT_EQ(pad.polls, 1u);

  pad.buttons = 0x0000;
  pad.right_trigger = 1;
  pad.left_trigger = 2;
  pad.stick_x = 3;
  pad.stick_y = 4;
  pad.stick_x2 = 5;
  pad.stick_y2 = 6;
  // The extra word 0xDEAD is ignored. With all button bits at zero the reply still carries 0xF901,
  // so some bits read as one whatever the field holds.
  a = ask(pad, 9, {0x01000000, 0xDEAD});
  EXPECT_EQ(a.bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x01, 0xF9, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(pad.polls, 2u);
}

TEST(MapleController, Axes) {
  struct Stick {
    float negative, positive;
    int want;
  };
  // The two half-axes oppose each other around 128: 0.5 negative alone gives 64, while 0.5 on both
  // sides cancels back to 128. Values above 1 are clamped, and NaN gives the centre.
  const std::vector<Stick> sticks = {
      {0, 0, 128}, {1, 0, 0}, {0, 1, 255}, {0, 2, 255}, {0.5f, 0, 64}, {2, 0, 0}, {0.5f, 0.5f, 128}, {NAN, 0, 128},
  };
  for (const Stick& s : sticks) EXPECT_EQ(vorda::maple::stick_axis(s.negative, s.positive), s.want) << s.negative << " " << s.positive;
  const std::vector<std::pair<float, int>> triggers = {{-0.3f, 0}, {0, 0}, {0.5f, 128}, {1, 255}, {1.7f, 255}, {NAN, 0}};
  for (const auto& [v, want] : triggers) EXPECT_EQ(vorda::maple::trigger_axis(v), want) << v;
}

// Collects every rumble call with its intensity and duration. The callback captures this, so a
// Recorder must stay where it was built; a copy's callback would still write to the first object.
struct Recorder {
  std::vector<std::pair<float, uint32_t>> calls;
  VibrationPack pack;
  Recorder() {
    pack.rumble = [this](float i, uint32_t d) { calls.emplace_back(i, d); };
  }
};

TEST(MapleVibration, SetCondition) {
  struct Case {
    const char* name;
    uint32_t condition;
    float intensity;
    uint32_t duration;
  };
  // Packs the condition word: a in bits 8-10, b in bits 12-14, f from bit 16 and the step size
  // from bit 24. Bits 15 and 11 are the negative and positive step flags. For example a 3, f 4,
  // step 2, negative, with bit 0 set gives 0x02048301.
  auto cond = [](uint32_t a, uint32_t b, uint32_t f, uint32_t mag, bool neg, bool pos, bool bit0) {
    return a << 8 | b << 12 | f << 16 | mag << 24 | (neg ? 0x8000u : 0) | (pos ? 0x800u : 0) | (bit0 ? 1u : 0);
  };
  // Intensity is the power out of 7. The durations fit 1000 / f milliseconds, multiplied by power
  // and step size when a step is given: 250 * 3 * 2 = 1500. For B2 with step 9, 1000 * 2 * 9 =
  // 18000 is capped at 5000.
  const std::vector<Case> cases = {
      {"zero", 0, 0.0f, 0},
      {"A7 f1", cond(7, 0, 1, 0, false, false, false), 1.0f, 1000},
      {"A3 f3", cond(3, 0, 3, 0, false, false, false), 3.0f / 7.0f, 333},
      {"A3 step-2 f4 bit0", cond(3, 0, 4, 2, true, false, true), 3.0f / 7.0f, 1500},
      {"A3 step+3 f2", cond(3, 0, 2, 3, false, true, false), 3.0f / 7.0f, 4500},
      {"negative tested first", cond(3, 0, 2, 3, true, true, false), 3.0f / 7.0f, 4500},
      {"A7 f30 bit0", cond(7, 0, 30, 0, false, false, true), 1.0f, 5000},
      {"A7 B7 f0", cond(7, 7, 0, 0, false, false, false), 1.0f, 5000},
      {"B2 f1 step+9", cond(0, 2, 1, 9, false, true, false), 2.0f / 7.0f, 5000},
      {"power 0 with time", cond(0, 0, 1, 0, false, false, false), 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    const Answer a = ask(r.pack, 14, {0x00010000, c.condition});
    EXPECT_EQ(a.code, 7);
    EXPECT_TRUE(a.bytes.empty());
    EXPECT_EQ(r.pack.condition, c.condition);
    EXPECT_EQ(r.pack.set_count, 1u);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_FLOAT_EQ(r.calls[0].first, c.intensity);
    EXPECT_EQ(r.calls[0].second, c.duration);
    const Answer got = ask(r.pack, 9);
    EXPECT_EQ(got.code, 8);
    EXPECT_EQ(word(got.bytes, 1), c.condition);
  }
}

TEST(MapleVibration, OtherCommands) {
  Recorder r;
  EXPECT_EQ(ask(r.pack, 14, {0x00010000}).code, 7);  // short: nothing stored or called
  EXPECT_EQ(r.pack.set_count, 0u);
  EXPECT_TRUE(r.calls.empty());

  // Both commands stop the motor by calling back with zero intensity and duration, one call per
  // command, hence two calls in total.
  for (uint8_t command : {3, 4}) {
    EXPECT_EQ(ask(r.pack, command).code, 7);
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.back(), (std::pair<float, uint32_t>{0.0f, 0}));
  }
  EXPECT_EQ(r.calls.size(), 2u);

  Answer a = ask(r.pack, 10);
  EXPECT_EQ(a.code, 8);
  EXPECT_EQ(a.bytes.size(), 8u);
  EXPECT_EQ(word(a.bytes, 0), 0x00010000u);
  EXPECT_EQ(word(a.bytes, 1), 0x3B07E010u);

  a = ask(r.pack, 11);
  ASSERT_EQ(a.bytes.size(), 12u);
  EXPECT_EQ(word(a.bytes, 1), 0u);
  // The upper half encodes the auto-stop time in steps of 250 ms, less one: (19 + 1) * 250 = 5000.
  // Writing 3 below gives (3 + 1) * 250 = 1000.
  EXPECT_EQ(word(a.bytes, 2), 19u << 16 | 2);

  // Two words are too few to reach the setting in the third, so the command is acknowledged but
  // the time stays at 5000.
  EXPECT_EQ(ask(r.pack, 12, {0, 0}).code, 7);  // short: nothing
  EXPECT_EQ(r.pack.auto_stop_ms, 5000u);
  EXPECT_EQ(ask(r.pack, 12, {0, 0, 0x00030000}).code, 7);
  EXPECT_EQ(r.pack.auto_stop_ms, 1000u);
  EXPECT_EQ(word(ask(r.pack, 11).bytes, 2), 3u << 16 | 2);
  ask(r.pack, 14, {0, 0x00010700});  // f 1 would give 1,000; the auto-stop caps it
  EXPECT_EQ(r.calls.back().second, 1000u);

  for (uint8_t command : {0, 5, 8, 13, 15, 255}) EXPECT_EQ(ask(r.pack, command).code, -3) << int(command);

  VibrationPack silent;  // no callback: commands still answer and count
  EXPECT_EQ(ask(silent, 14, {0, 0x00010700}).code, 7);
  EXPECT_EQ(ask(silent, 3).code, 7);
  EXPECT_EQ(silent.set_count, 1u);
}

}  // namespace
