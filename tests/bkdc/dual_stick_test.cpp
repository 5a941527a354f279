// The dual-stick mapping: frame sequences of build_pad_states on emulated controllers, and the
// hook over reflection data laid out as the game's (classes, properties, the name table).
#include "bkdc/controls_profile.hpp"
#include "bkdc/controls_state.hpp"
#include "bkdc/launcher.hpp"
#include "bkdc/options.hpp"
#include "bkdc/widescreen.hpp"
#include "maple/controller.hpp"
#include "mem/bare_memory.hpp"
#include "sh4/context.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace bkdc;
using controls::game_state;
using vorda::maple::Controller;

// Pad button bits. The button word is active low: 0xFFFF is nothing pressed, and tests invert it
// before comparing with these masks.
constexpr uint16_t kB = 0x02, kA = 0x04, kStart = 0x08, kUp = 0x10, kDown = 0x20, kLeft = 0x40, kRight = 0x80,
                   kX = 0x400;

// Drives build_pad_states directly, with no guest running. Port A alone has a controller unless a
// test adds another to ptrs.
struct Mapping : testing::Test {
  Controller pads[4];
  Controller* ptrs[4] = {&pads[0], nullptr, nullptr, nullptr};
  // Each run passes a new, higher frame number, as a real session would. Tests that depend on a
  // certain frame set this before calling run.
  uint64_t frame = 100;

  void SetUp() override {
    game_state() = {};
    controls::default_profile(controls::active_profile);
    benchmark_mode = false;
    controls::interface_holds_input = false;
  }
  void TearDown() override {
    game_state() = {};
    benchmark_mode = false;
  }
  // Sets the result of entering a match without on_frame, so nothing is held off and keys act from
  // the first run.
  void match(uint32_t device) {
    game_state().match_running = true;
    game_state().gamepad_device = device;
  }
  void run() { controls::build_pad_states(nullptr, ptrs, frame++); }
  // Buttons pressed (active high) on port A over n frames.
  std::vector<uint16_t> pressed(int n, int port = 0) {
    std::vector<uint16_t> v;
    for (int i = 0; i < n; ++i) {
      run();
      // The inversion is done in int, so the cast back to 16 bits is needed to drop the ones it
      // puts in the upper half.
      v.push_back(uint16_t(~pads[port].buttons));
    }
    return v;
  }
  // A key already let go but with three frames still to serve, which is how a press shorter than a
  // frame still reaches the game.
  void tap(int code) { game_state().key_state[code] = {false, 3}; }
  // Letting go also sets the frame count to 0, so no tail of a tap runs into the next check.
  void hold(int code, bool on = true) { game_state().key_state[code] = {on, on ? 3 : 0}; }
  controls::PlayerInput& p(int port = 0) { return game_state().players[port]; }
};

TEST_F(Mapping, KeyboardGameControl) {
  match(0);
  // D gives positive move[0] and W negative move[1]. Together they are scaled to length 1, so each
  // part is 1/√2, about 0.7071, and a diagonal is no faster than a straight line.
  hold(26), hold(7);  // W and D
  run();
  EXPECT_NEAR(p().move[0], 0.70710677f, 1e-6f);
  EXPECT_NEAR(p().move[1], -0.70710677f, 1e-6f);
  // The pad's own stick stays centred at 0x80. Movement is left in move for the hook to add, or
  // the game would receive it twice.
  EXPECT_EQ(pads[0].stick_x, 0x80);
  // Each action comes out as a fixed pad control: Primary Fire as the right trigger, Jump as the
  // left. Key 29 is not bound, and 22 is S, a movement key, so neither shows on the pad.
  struct Case {
    int code;
    uint16_t buttons;
    uint8_t rt, lt;
  } cases[] = {
      {513, 0, 255, 0},  {515, kUp, 0, 0}, {44, 0, 0, 255},  {6, kX, 0, 0},   {8, kDown, 0, 0},
      {43, kB, 0, 0},    {41, kStart, 0, 0}, {29, 0, 0, 0},  {22, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Clears W and D from the first part, so that each case has one key down.
    game_state().key_state[26] = game_state().key_state[7] = {};
    hold(c.code);
    run();
    EXPECT_EQ(uint16_t(~pads[0].buttons), c.buttons) << c.code;
    EXPECT_EQ(pads[0].right_trigger, c.rt) << c.code;
    EXPECT_EQ(pads[0].left_trigger, c.lt) << c.code;
    hold(c.code, false);
  }
}

TEST_F(Mapping, TapsLastThreeFramesAndWheelNotchesComeSixApart) {
  match(0);
  tap(8);  // E: Target Lock, d-pad down
  EXPECT_EQ(pressed(5), (std::vector<uint16_t>{kDown, kDown, kDown, 0, 0}));
  for (int i = 0; i < 3; ++i) {
    // Three notches arrive at once but must reach the game as separate presses. Each is held for
    // three frames and followed by three empty ones, or they would merge into one long press.
    game_state().wheel_queue[i] = 1;
    ++game_state().wheel_count;
  }
  std::vector<uint16_t> expect;
  for (int notch = 0; notch < 3; ++notch) expect.insert(expect.end(), {kLeft, kLeft, kLeft, 0, 0, 0});
  expect.push_back(0);
  // Three notches of six frames make 18. The nineteenth frame shows that nothing further follows.
  EXPECT_EQ(pressed(19), expect);
  // The queue is read in a ring: three notches were taken from slots 0 to 2, so the next one is
  // expected in slot 3.
  game_state().wheel_queue[3] = -1;
  game_state().wheel_count = 1;
  EXPECT_EQ(pressed(4), (std::vector<uint16_t>{kRight, kRight, kRight, 0}));
}

// In menus directions pulse for three frames, while confirm and back last as long as the key.
// Confirm adds Start in the front end but sends A alone in an in-game menu.
TEST_F(Mapping, KeyboardMenuPulses) {
  struct Case {
    bool match, menu;
    int code;
    std::vector<uint16_t> frames;
  } cases[] = {
      {false, false, 81, {kDown, kDown, kDown, 0, 0}},  // Down held: one pulse, no repeat
      {false, false, 40, {kA | kStart, kA | kStart, kA | kStart, kA | kStart, kA | kStart}},
      {true, true, 40, {kA, kA, kA, kA, kA}},
      {true, true, 42, {kB, kB, kB, kB, kB}},
      {false, false, 545, {kUp, kUp, kUp, 0, 0}},
  };
  for (const Case& c : cases) {
    game_state() = {};
    game_state().match_running = c.match;
    // The menu is opened on port 1 while the buttons are read from port 0: one open menu puts the
    // whole mapping into menu mode.
    p(1).menu_open = c.menu;
    // Makes the menu look already open on the last pass. Otherwise the first run would treat it as
    // a change of mode and hold the keys off.
    game_state().last_menu_open = c.match && c.menu;
    // Arms the direction pulse. A cleared state is not armed, as the end of this test shows with
    // key 81.
    p().dpad_released = true;
    hold(c.code);
    EXPECT_EQ(pressed(5), c.frames) << c.code;
  }
  // After a reset the key must be let go before it pulses.
  game_state() = {};
  hold(81);
  EXPECT_EQ(pressed(2), (std::vector<uint16_t>{0, 0}));
  hold(81, false);
  // One pass with the key up is what arms the pulse again, so this run cannot be left out.
  run();
  hold(81);
  EXPECT_EQ(pressed(1), (std::vector<uint16_t>{kDown}));
}

TEST_F(Mapping, PadSticksDeadZoneTriggersAndSwap) {
  match(1);
  // Travel beyond the dead zone is stretched over the whole range. With a 20% zone, 16384 is half
  // travel and gives (0.5 - 0.2) / 0.8 = 0.375, while 6226 is 19% and gives 0.
  struct Case {
    int16_t lx, ly, rx, ry;
    bool right_stick, move_right;
    float move_x, move_y, look_x, look_y;
  } cases[] = {
      {6226, 0, 0, 0, true, false, 0, 0, 0, 0},                // 19% of travel inside a 20% dead zone
      {32767, 0, 0, -32768, true, false, 1, 0, 0, -1},         // full travel reads length 1
      {-32768, 0, 16384, 0, true, false, -1, 0, 0.375f, 0},     // half travel: (0.5 - 0.2) / 0.8
      {32767, 0, 0, 32767, true, true, 0, 1, 1, 0},            // right stick moves
      {32767, 0, 0, 32767, false, true, 1, 0, 0, 1},           // no right stick: the left one moves
  };
  for (const Case& c : cases) {
    controls::active_profile.move_stick_right = c.move_right;
    // Clears what the previous case left for this port, so the axes and the right stick flag below
    // are its entire input.
    p() = {};
    p().axes[0] = c.lx, p().axes[1] = c.ly, p().axes[2] = c.rx, p().axes[3] = c.ry;
    p().has_right_stick = c.right_stick;
    run();
    EXPECT_NEAR(p().move[0], c.move_x, 1e-4f) << c.lx;
    EXPECT_NEAR(p().move[1], c.move_y, 1e-4f) << c.lx;
    EXPECT_NEAR(p().look[0], c.look_x, 1e-4f) << c.lx;
    EXPECT_NEAR(p().look[1], c.look_y, 1e-4f) << c.lx;
    EXPECT_EQ(pads[0].stick_x, 0x80);
  }
  controls::active_profile.move_stick_right = false;
  // Primary Fire on LT: the left trigger past 9999 fires, as right trigger 255.
  controls::active_profile.pad[0] = controls::kLeftTrigger;
  controls::active_profile.pad[1] = controls::kRightTrigger;
  p() = {};
  for (int16_t v : {9999, 10000}) {
    p().axes[4] = v;
    run();
    // The output follows the action and not the trigger that was pulled: Primary Fire comes out on
    // the right although LT was pressed. 9999 is still released and 10000 fires at full strength.
    EXPECT_EQ(pads[0].right_trigger, v > 9999 ? 255 : 0) << v;
    EXPECT_EQ(pads[0].left_trigger, 0);
  }
  // Start with Back held together is the exit combination, not Pause.
  p().axes[4] = 0;
  p().buttons[SDL_CONTROLLER_BUTTON_START] = true;
  run();
  EXPECT_EQ(uint16_t(~pads[0].buttons), kStart);
  p().combo_held = true;
  run();
  EXPECT_EQ(pads[0].buttons, 0xFFFF);
}

TEST_F(Mapping, ClassicLayoutIsADreamcastPad) {
  match(1);
  // The classic layout passes buttons, triggers and the left stick on as a plain pad. Here 0x200
  // is the Dreamcast's Y.
  game_state().dual_stick = false;
  p().buttons[SDL_CONTROLLER_BUTTON_A] = p().buttons[SDL_CONTROLLER_BUTTON_Y] = true;
  p().buttons[SDL_CONTROLLER_BUTTON_DPAD_LEFT] = true;
  p().axes[0] = 32767, p().axes[1] = 0, p().axes[4] = 32767, p().axes[5] = 0;
  run();
  EXPECT_EQ(uint16_t(~pads[0].buttons), kA | 0x200 | kLeft);
  // An axis becomes a byte by shifting its range: 32767 reads 255, 0 reads 128 and -32768 reads 0.
  EXPECT_EQ(pads[0].stick_x, 255);
  EXPECT_EQ(pads[0].stick_y, 128);
  p().axes[0] = 0, p().axes[1] = -32768;
  run();
  EXPECT_EQ(pads[0].stick_x, 128);
  EXPECT_EQ(pads[0].stick_y, 0);
  EXPECT_EQ(pads[0].left_trigger, 255);
  EXPECT_EQ(pads[0].right_trigger, 0);
  // Movement already travels through the emulated stick, so move must stay 0, or the hook would
  // add it a second time.
  EXPECT_EQ(p().move[0], 0.0f);
  p().axes[0] = 3000, p().axes[1] = 0;  // inside the dead zone
  run();
  EXPECT_EQ(pads[0].stick_x, 128);
  EXPECT_EQ(pads[0].stick_y, 128);
}

TEST_F(Mapping, PadMenuStickPulsesOncePerPush) {
  ptrs[1] = &pads[1];
  game_state().ports[1] = 3;
  // Like dpad_released for keys, this must be set before a push may pulse. It is cleared by a push
  // and set again when the stick returns close to the centre.
  p(1).stick_centred = true;
  std::vector<uint16_t> seen;
  // Beyond 63 from the centre (byte 192 = axis 16384): one pulse; back to 150 (22 off): no re-arm;
  // back within 20: the next push pulses again.
  for (int16_t x : {16384, 16384, 16384, 16384, 5632, 16384, 16384, 16384, 16384, 5120, 16384}) {
    // The distance from 128 decides: 16384 is 64 away and pushes, 5632 is 22 away and does not
    // re-arm, 5120 is 20 away and does. The gap between limits stops a shaky stick from pulsing
    // twice.
    p(1).axes[0] = x;
    run();
    seen.push_back(uint16_t(~pads[1].buttons));
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{kRight, kRight, kRight, 0, 0, 0, 0, 0, 0, 0, kRight}));
  EXPECT_EQ(pads[1].stick_x, 0x80);
  // Back at the centre, then straight up: a pulse up.
  p(1).axes[0] = 0;
  // The last pulse has two of its three frames left, so three runs bring the pad back to rest
  // before the upward push.
  for (int i = 0; i < 3; ++i) run();
  EXPECT_EQ(pads[1].buttons, 0xFFFF);
  p(1).axes[1] = -32768;
  run();
  EXPECT_EQ(uint16_t(~pads[1].buttons), kUp);
}

TEST_F(Mapping, HeldButtonWaitsForReleaseAcrossAModeChange) {
  match(1);
  // Set by hand here, as on_frame does for every port when a match starts.
  p().hold_off = true;
  p().buttons[SDL_CONTROLLER_BUTTON_A] = true;  // Jump, held while the match starts
  run();
  EXPECT_EQ(pads[0].left_trigger, 0);
  EXPECT_TRUE(p().hold_off);
  p().buttons[SDL_CONTROLLER_BUTTON_A] = false;
  p().axes[0] = 12000;  // a stick off centre still holds it off in game control
  run();
  EXPECT_TRUE(p().hold_off);
  // The limit lies between 11999 and 12000. With the button up and the stick just inside it, this
  // run ends the hold, and the next press of A counts.
  p().axes[0] = 11999;
  run();
  EXPECT_FALSE(p().hold_off);
  p().buttons[SDL_CONTROLLER_BUTTON_A] = true;
  run();
  EXPECT_EQ(pads[0].left_trigger, 255);
  // An in-game menu opening resets and holds every port off again.
  p(2).menu_open = true;
  run();
  EXPECT_TRUE(p().hold_off);
  EXPECT_TRUE(game_state().last_menu_open);
}

TEST_F(Mapping, InputLockAndInterfaceKeepEveryControllerNeutral) {
  match(0);
  ptrs[1] = &pads[1];
  // A second pad takes part in a keyboard match only if its port has an input object; the end of
  // the test clears it to show the other side.
  p(1).guest_object = 0x8C400000;
  p(1).buttons[SDL_CONTROLLER_BUTTON_A] = true;
  game_state().mouse_look_active = true;
  game_state().mouse_motion[0] = 9;
  hold(513);
  options_state() = {};
  options_state().page = 1;
  // Starts as nothing pressed, so the 0xFFFB found afterwards must have come from the scripted
  // word during this run.
  options_state().pad_buttons_before = 0xFFFF;
  game_state().menu_lock = true;
  game_state().scripted_buttons = 0xFFFB;  // A, scripted: goes to the Options menu
  game_state().wheel_count = 1;
  game_state().wheel_queue[0] = 1;
  run();
  // The scripted A went to the Options menu, so the game's pad has to stay neutral in the same
  // pass.
  EXPECT_EQ(pads[0].buttons, 0xFFFF);
  EXPECT_EQ(pads[0].right_trigger, 0);
  EXPECT_EQ(pads[1].left_trigger, 0);
  EXPECT_FALSE(game_state().mouse_look_active);
  EXPECT_EQ(game_state().mouse_motion[0], 0.0f);
  EXPECT_EQ(game_state().wheel_count, 1u);  // the wheel waits
  EXPECT_EQ(options_state().pad_buttons_before, 0xFFFB);
  options_state() = {};
  game_state().menu_lock = false;
  game_state().scripted_buttons = 0xFFFF;
  // The same keys are still held but a different flag now blocks them, so each of the two locks is
  // tested without the other.
  controls::interface_holds_input = true;
  run();
  EXPECT_EQ(pads[0].right_trigger, 0);
  controls::interface_holds_input = false;
  run();
  // The key was down all along and acts again as soon as the lock is lifted. Unlike a change of
  // mode, this lock does not wait for a release.
  EXPECT_EQ(pads[0].right_trigger, 255);
  EXPECT_EQ(pads[1].left_trigger, 255);
  // Without an input object a second pad in a keyboard match stays neutral.
  p(1).guest_object = 0;
  run();
  EXPECT_EQ(pads[1].left_trigger, 0);
}

TEST_F(Mapping, ScriptedWordBenchmarkAndTestTrigger) {
  match(0);
  hold(513);
  // 0xFFF7 is Start in active-low form. It is combined with the keyboard's result, so the trigger
  // from key 513 is still at 255.
  game_state().scripted_buttons = 0xFFF7;
  run();
  EXPECT_EQ(pads[0].buttons, 0xFFF7);
  EXPECT_EQ(pads[0].right_trigger, 255);
  game_state().scripted_buttons = 0xFFFF;
  hold(513, false);
  benchmark_mode = true;
  for (uint64_t f : {1899u, 1900u}) {
    frame = f;
    // Values put on the pad beforehand. Up to frame 1899 a benchmark run resets them to neutral,
    // and from 1900 it leaves them as it found them.
    pads[0].right_trigger = 200, pads[0].stick_x = 10, pads[0].stick_y = 20;
    run();
    EXPECT_EQ(pads[0].right_trigger, f > 1899 ? 200 : 0) << f;
    EXPECT_EQ(pads[0].stick_x, f > 1899 ? 10 : 0x80) << f;
    EXPECT_EQ(pads[0].stick_y, f > 1899 ? 20 : 0x80) << f;
  }
  benchmark_mode = false;
  game_state().test_sticks = true;
  // Both edges of the test shot: it starts on 1900 and its last frame is 1944, so the trigger is
  // down for 45 frames.
  for (uint64_t f : {1899u, 1900u, 1944u, 1945u}) {
    frame = f;
    run();
    EXPECT_EQ(pads[0].right_trigger, f >= 1900 && f <= 1944 ? 255 : 0) << f;
    EXPECT_EQ(game_state().last_frame, f);
  }
}

// ---- The hook ----

constexpr uint32_t kDeclaring = 0x8C600000, kDerived = 0x8C600100, kNames = 0x8C610000, kNameRecords = 0x8C620000;
// kR4 stands for the pointer passed in register r4. It leads to the player record, which in turn
// leads to the input object.
constexpr uint32_t kProps = 0x8C630000, kR4 = 0x8C700000, kPlayer = 0x8C710000, kObject = 0x8C720000;
constexpr uint32_t kStrafe = 0x100, kBaseY = 0x104, kBaseX = 0x108, kLookUp = 0x10C, kShowMenu = 0x120,
                   kReducedVis = 0x124;

// Builds the small piece of guest memory that the hook walks through: two linked classes, their
// property lists and the name table. It starts as a keyboard match on port 0.
struct Hook : Mapping {
  vorda::mem::BareMemory m;
  vorda::sh4::Context ctx{};
  uint32_t next_prop = kProps;
  std::vector<std::string> names;

  void SetUp() override {
    Mapping::SetUp();
    frame_rate_unlocked = false;
    unlocked_hold_frames = 0;
    // Must not be 0, because the hook does nothing until a mapping pass has recorded a frame.
    game_state().last_frame = 5;
    match(0);
    // The word that says the game's data is ready. At 0 the hook leaves everything alone.
    m.write32(0x8C2584DC, 1);
    m.write32(0x8C27A3BC, kDeclaring);
    m.write32(0x8C272270, kNames);
    // Offset 40 is the parent class. The axes are declared in the parent and the flags in the
    // derived class, so the lookup finds them all only by following this link.
    m.write32(kDerived + 40, kDeclaring);
    m.write32(kDeclaring + 40, 0);
    add(kDeclaring, "aStrafe", kStrafe, 4, kDeclaring);
    add(kDeclaring, "aBaseY", kBaseY, 4, kDeclaring);
    // The flag properties carry a bit mask, as several flags may share one word; an axis is a
    // whole float and has none.
    add(kDerived, "bShowMenu", kShowMenu, 0, kDerived, 0x2);
    add(kDeclaring, "aBaseX", kBaseX, 4, kDeclaring);
    add(kDerived, "bReducedVis", kReducedVis, 0, kDerived, 0x40);
    add(kDeclaring, "aLookUp", kLookUp, 4, kDeclaring);
    ctx.r[4] = kR4;
    ctx.fr[4] = 0.5f;
    // The hook's path is r4 + 3744 to the player, player + 48 to the object and object + 36 to its
    // class. The port number is the 16-bit value at player + 256.
    m.write32(kR4 + 3744, kPlayer);
    m.write32(kPlayer + 48, kObject);
    m.write16(kPlayer + 256, 0);
    m.write32(kObject + 36, kDerived);
  }
  // Returns the existing index if the name is known. Otherwise it adds a 64-byte record with the
  // text at +12, which leaves room for 51 characters and the closing zero.
  uint32_t name_index(const std::string& name) {
    for (uint32_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    const uint32_t i = uint32_t(names.size());
    names.push_back(name);
    const uint32_t record = kNameRecords + 64 * i;
    m.write32(kNames + 4 * i, record);
    for (uint32_t c = 0; c <= name.size(); ++c) m.write8(record + 12 + c, c < name.size() ? uint8_t(name[c]) : 0);
    // The count is raised with each name, because the lookup ignores an index that is not below
    // it.
    m.write32(0x8C272274, uint32_t(names.size()));
    return i;
  }
  // Appends a property to the class's list (properties are linked by +44).
  uint32_t add(uint32_t cls, const std::string& name, uint32_t offset, uint8_t flags, uint32_t declared_by,
               uint32_t mask = 0) {
    const uint32_t prop = next_prop;
    next_prop += 128;
    m.write32(prop + 32, name_index(name));
    m.write32(prop + 36, declared_by);
    m.write32(prop + 44, 0);
    m.write8(prop + 60, flags);
    m.write32(prop + 72, offset);
    m.write32(prop + 92, mask);
    // Starts at the class's list head at +56 and follows the links to the first zero, so
    // properties stay in the order they were added.
    uint32_t link = cls + 56;
    while (m.read32(link) != 0) link = m.read32(link) + 44;
    m.write32(link, prop);
    return prop;
  }
  // Reads an axis from the input object as a float, by its offset in that object.
  float at(uint32_t offset) { return std::bit_cast<float>(m.read32(kObject + offset)); }
  void set(uint32_t offset, float v) { m.write32(kObject + offset, std::bit_cast<uint32_t>(v)); }
  bool call() { return hooks::dual_stick(ctx, m); }
};

TEST_F(Hook, FindsTheAxesAndAddsBitExactDeltas) {
  set(kStrafe, 1.5f);
  p().move[0] = 1.0f, p().move[1] = -1.0f;
  game_state().mouse_motion[0] = 100.0f, game_state().mouse_motion[1] = -40.0f;
  // The result is false even though the axes were changed, so success has to be judged from memory
  // and not from the return value.
  EXPECT_FALSE(call());
  EXPECT_EQ(p().offset_strafe, kStrafe);
  EXPECT_EQ(p().offset_base_y, kBaseY);
  EXPECT_EQ(p().offset_base_x, kBaseX);
  EXPECT_EQ(p().offset_look_up, kLookUp);
  EXPECT_EQ(p().offset_show_menu, kShowMenu);
  EXPECT_EQ(p().mask_show_menu, 0x2u);
  EXPECT_EQ(p().guest_class, kDerived);
  EXPECT_EQ(p().guest_object, kObject);
  // Movement is 300 a second: 1.5 + 1 × 300 × 0.5 s = 151.5. The base Y axis has the opposite
  // sign, so a move of -1 gives +150.
  EXPECT_EQ(at(kStrafe), 151.5f);
  EXPECT_EQ(at(kBaseY), 150.0f);
  // Mouse look does not depend on the frame time: 100 counts × (100 × 0.00038) is about 3.8. The
  // factor is formed first, as a different order could round differently and fail the exact
  // comparison.
  const float k = 100.0f * 0.00038f;
  EXPECT_EQ(at(kBaseX), 100.0f * k);
  EXPECT_EQ(at(kLookUp), -40.0f * -k);
  EXPECT_TRUE(game_state().mouse_look_active);
  // The motion is used up by the call; left in place it would turn the view again on the next one.
  EXPECT_EQ(game_state().mouse_motion[0], 0.0f);
  // Inverted mouse and a sensitivity of 250.
  controls::active_profile.mouse_y_sign = -1;
  controls::active_profile.mouse_sensitivity = 250;
  set(kLookUp, 0);
  game_state().mouse_motion[1] = 10.0f;
  p().move[0] = p().move[1] = 0;
  call();
  EXPECT_EQ(at(kLookUp), 10.0f * (250.0f * 0.00038f));
  EXPECT_EQ(at(kStrafe), 151.5f);  // a zero delta is not written
}

TEST_F(Hook, StickLookForPadsAndOtherPorts) {
  // Stick look is scaled by time and sensitivity. At full deflection for 0.5 s and 100%, it gives
  // 75 sideways and 35 vertically, and a sensitivity of 200 doubles this to 70.
  struct Case {
    uint32_t device;
    uint16_t port;
    bool invert;
    int sensitivity;
    float look_up;
  } cases[] = {{1, 0, false, 100, -35.0f}, {1, 0, true, 100, 35.0f}, {0, 2, false, 200, -70.0f}};
  for (const Case& c : cases) {
    game_state().gamepad_device = c.device;
    game_state().invert_y = c.invert;
    controls::active_profile.stick_sensitivity = c.sensitivity;
    // Port 2 uses stick look even in a keyboard match, since only port 0 belongs to the mouse.
    m.write16(kPlayer + 256, c.port);
    set(kBaseX, 0), set(kLookUp, 0);
    p(c.port).look[0] = 1.0f, p(c.port).look[1] = 1.0f;
    call();
    EXPECT_EQ(at(kBaseX), 75.0f * float(c.sensitivity) * 0.01f) << c.port;
    EXPECT_EQ(at(kLookUp), c.look_up) << c.port;
  }
  // The classic layout leaves stick look to the game.
  game_state().dual_stick = false;
  set(kBaseX, 0);
  call();
  EXPECT_EQ(at(kBaseX), 0.0f);
  // Keyboard and mouse keep mouse look in the classic layout.
  m.write16(kPlayer + 256, 0);
  game_state().gamepad_device = 0;
  game_state().mouse_motion[0] = 1.0f;
  call();
  EXPECT_NE(at(kBaseX), 0.0f);
}

TEST_F(Hook, GuardsChangeNothing) {
  struct Case {
    const char* what;
    uint32_t address, value;  // 0 address: a context change below
  } cases[] = {
      {"not ready", 0x8C2584DC, 0},           {"player record unaligned", kR4 + 3744, kPlayer + 2},
      {"player record past RAM", kR4 + 3744, 0x8CFFF000}, {"object below RAM", kPlayer + 48, 0x8BFFFFFC},
      {"port 4", kPlayer + 256, 4},
  };
  p().move[0] = 1.0f;
  for (const Case& c : cases) {
    const uint32_t saved = m.read32(c.address);
    // The port is the lower half of this word. The upper half is kept, so the mode byte at +258
    // does not change along with it.
    m.write32(c.address, c.address == kPlayer + 256 ? (saved & 0xFFFF0000) | c.value : c.value);
    EXPECT_FALSE(call()) << c.what;
    EXPECT_EQ(at(kStrafe), 0.0f) << c.what;
    // The class must stay unset as well, or a later valid call would skip the lookup and work with
    // empty offsets.
    EXPECT_EQ(p().guest_class, 0u) << c.what;
    m.write32(c.address, saved);
  }
  // A frame time must be above 0 and at most 1 second. NAN is listed because every ordered
  // comparison with it is false, so a check written the wrong way round would let it through.
  for (float t : {0.0f, -0.1f, 1.0001f, NAN}) {
    ctx.fr[4] = t;
    call();
    EXPECT_EQ(at(kStrafe), 0.0f) << t;
  }
  ctx.fr[4] = 1.0f;
  game_state().last_frame = 0;  // no mapping pass has run: no window
  call();
  EXPECT_EQ(at(kStrafe), 0.0f);
  game_state().last_frame = 1;
  call();
  EXPECT_EQ(at(kStrafe), 300.0f);
}

TEST_F(Hook, LookupLimits) {
  // A property list broken by a bad pointer ends that class's list; the parent still counts.
  m.write32(kDerived + 56, 0x8C630002);
  call();
  EXPECT_EQ(p().offset_strafe, kStrafe);
  EXPECT_EQ(p().offset_show_menu, 0u);

  // An axis offset must be a multiple of four, above 36 and no more than 4080. The property also
  // needs flag 4, the right declaring class and a name index within the table.
  struct Case {
    const char* what;
    uint32_t offset;
    uint8_t flags;
    uint32_t declared_by;
    uint32_t name_index;  // ~0: a fresh "aStrafe"
    bool found;
  } cases[] = {
      {"fine", 0x200, 4, kDeclaring, ~0u, true},        {"offset 36", 36, 4, kDeclaring, ~0u, false},
      {"offset 4084", 4084, 4, kDeclaring, ~0u, false}, {"offset 4080", 4080, 4, kDeclaring, ~0u, true},
      {"misaligned", 0x202, 4, kDeclaring, ~0u, false}, {"no input flag", 0x200, 0, kDeclaring, ~0u, false},
      {"other class", 0x200, 4, kDerived, ~0u, false},  {"index past count", 0x200, 4, kDeclaring, 900, false},
      {"index past 0xFFFF", 0x200, 4, kDeclaring, 0x10000, false},
  };
  for (const Case& c : cases) {
    // A class of its own with just this property, under no parent.
    const uint32_t cls = 0x8C680000;
    // Empties the list, so the property added in the last case is no longer linked and cannot be
    // found in this one.
    m.write32(cls + 56, 0);
    m.write32(cls + 40, 0);
    const uint32_t prop = add(cls, "aStrafe", c.offset, c.flags, c.declared_by);
    if (c.name_index != ~0u) m.write32(prop + 32, c.name_index);
    m.write32(kObject + 36, cls);
    // The lookup runs only when the class differs from the remembered one. The address is the same
    // in every case, so it has to be forgotten by hand.
    p().guest_class = 0;
    call();
    EXPECT_EQ(p().offset_strafe, c.found ? c.offset : 0u) << c.what;
  }
  // The chain walk stops after 32 classes: a property on the 33rd is never seen.
  const uint32_t chain = 0x8C6A0000;
  for (uint32_t i = 0; i < 33; ++i) {
    m.write32(chain + 0x100 * i + 56, 0);
    m.write32(chain + 0x100 * i + 40, i < 32 ? chain + 0x100 * (i + 1) : 0);
  }
  // Class 31, counted from 0, is the 32nd and last one searched. The property on the next class
  // sets the limit from the other side.
  add(chain + 0x100 * 31, "bShowMenu", 0x48, 0, chain, 1);
  add(chain + 0x100 * 32, "bReducedVis", 0x4C, 0, chain, 1);
  m.write32(kObject + 36, chain);
  call();
  EXPECT_EQ(p().offset_show_menu, 0x48u);
  EXPECT_EQ(p().offset_reduced_vis, 0u);

  // A list of 2049 properties: the last is never seen.
  const uint32_t many = 0x8C6C0000, first = 0x8C800000;
  m.write32(many + 40, 0);
  m.write32(many + 56, first);
  // The properties are linked directly, because add walks the list from its head for every new
  // entry. The 2048th is the last one read, and the 2049th holds the name that must stay unfound.
  for (uint32_t i = 0; i < 2049; ++i) {
    const uint32_t prop = first + 96 * i;
    m.write32(prop + 32, name_index(i == 2047 ? "bShowMenu" : i == 2048 ? "bReducedVis" : "filler"));
    m.write32(prop + 44, i < 2048 ? prop + 96 : 0);
    m.write32(prop + 72, 0x50);
    m.write32(prop + 92, 1);
  }
  m.write32(kObject + 36, many);
  call();
  EXPECT_EQ(p().offset_show_menu, 0x50u);
  EXPECT_EQ(p().offset_reduced_vis, 0u);

  // No valid declaring class: no lookup, and it runs again on the next call.
  m.write32(kObject + 36, kDerived);
  // An odd address is not a valid class pointer. The class is then not remembered, so the next
  // call tries again once the pointer is good.
  m.write32(0x8C27A3BC, 0x8C600001);
  call();
  EXPECT_EQ(p().guest_class, 0u);
  m.write32(0x8C27A3BC, kDeclaring);
  call();
  EXPECT_EQ(p().guest_class, kDerived);
  EXPECT_EQ(p().offset_look_up, kLookUp);
}

TEST_F(Hook, MenuAndPacing) {
  frame_rate_unlocked = true;
  p().move[0] = 1.0f;
  call();
  // With the frame rate unlocked, movement sets this counter to 6. An open menu or a lock must
  // bring it back to 0 at once.
  EXPECT_EQ(unlocked_hold_frames, 6);
  // 0x2 is the mask given to bShowMenu in SetUp, so this opens the menu from the game's side. The
  // hook sees it in the same call, before any movement is added.
  m.write32(kObject + kShowMenu, 0x2);
  set(kStrafe, 0);
  call();
  EXPECT_TRUE(p().menu_open);
  EXPECT_EQ(p().move[0], 0.0f);
  EXPECT_EQ(unlocked_hold_frames, 0);
  EXPECT_EQ(at(kStrafe), 0.0f);
  m.write32(kObject + kShowMenu, 0);
  // The Options menu's lock and the front end hold the game's axes too.
  for (int which = 0; which < 2; ++which) {
    // The first pass has a match with the lock set, the second has neither, so each reason for
    // holding the axes is tested alone.
    game_state().menu_lock = which == 0;
    game_state().match_running = which == 0;
    p().move[0] = 1.0f;
    unlocked_hold_frames = 6;
    call();
    EXPECT_EQ(at(kStrafe), 0.0f) << which;
    EXPECT_EQ(p().move[0], 0.0f) << which;
    EXPECT_EQ(unlocked_hold_frames, 0) << which;
  }
}

TEST_F(Hook, ReducedVisRule) {
  // Mode 0 sets the flag, and mode 2 leaves it as it is. Mode 1 sets it for port 0 in a keyboard
  // match and clears it for a pad player: 0x41 becomes 0x01, which keeps the neighbouring bit.
  struct Case {
    uint8_t mode;
    uint16_t port;
    uint32_t device;
    uint32_t before, after;
  } cases[] = {
      {0, 0, 1, 0x00, 0x40}, {1, 0, 0, 0x00, 0x40}, {1, 0, 1, 0x41, 0x01}, {1, 2, 0, 0x40, 0x00},
      {2, 2, 0, 0x40, 0x40}, {2, 0, 0, 0x00, 0x00}, {0, 3, 0, 0x40, 0x40},
  };
  for (const Case& c : cases) {
    game_state().gamepad_device = c.device;
    m.write8(kPlayer + 258, c.mode);
    m.write16(kPlayer + 256, c.port);
    m.write32(kObject + kReducedVis, c.before);
    call();
    EXPECT_EQ(m.read32(kObject + kReducedVis), c.after) << int(c.mode) << " " << c.port << " " << c.device;
  }
}

}  // namespace
