// The Controls extension's game side on guest memory laid out as the game's: arguments and usage,
// attach, the timing constant's guards, front-end detection, entering and leaving a match, the
// controller-configuration patch and its undo, the in-match menu flags and the test stick script.
#include "bkdc/controls_profile.hpp"
#include "bkdc/controls_state.hpp"
#include "bkdc/launcher.hpp"
#include "bkdc/settings.hpp"
#include "host/extension.hpp"
#include "render/vk/sdl.hpp"
#include "sh4/system.hpp"
#include "sdl_events.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace bkdc;
using controls::game_state;

// Guest addresses. The word after the timing constant serves as a fingerprint: the constant is
// changed only if this neighbour holds 0.4.
constexpr uint32_t kMap = 0x8C271A54, kTiming = 0x8C0D2CEC, kNeighbour = 0x8C0D2CF0;
// The configuration table counts as valid when the pointer word holds 0x8C20CC78 and the rows
// start as expected. There are three rows of 21 bytes, one after another.
constexpr uint32_t kConfigPointer = 0x8C27AB88, kRows = 0x8C27AC20;
constexpr uint8_t kGameRow[21] = {0x06, 0x04, 0x03, 0x20, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x0E, 0x11,
                                  0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
// The bytes the patch puts at the start of each row. The first four equal those in kGameRow, so
// bytes 4 to 9 are the ones that really change, and bytes 10 to 20 are left alone.
constexpr uint8_t kDual[10] = {0x06, 0x04, 0x03, 0x20, 0x00, 0x05, 0x0A, 0x0B, 0x01, 0x02};

// Tests reach the code through the host's extension interface, in the same way for attach, frames,
// arguments and stop.
vorda::host::Extension& ext() { return controls::controls_extension(); }

// Rebuilds the global state, a private data folder and the guest's configuration table for each
// test, so the order of tests does not matter.
struct Controls : testing::Test {
  vorda::System system;
  std::filesystem::path dir;

  void SetUp() override {
    // The virtual pads attached by some tests need SDL's game controller subsystem running, so it
    // starts first and is shut down last.
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    game_state() = {};
    controls::default_profile(controls::active_profile);
    frame_rate_unlocked = false;
    // The process id keeps test processes that run side by side out of each other's folder, which
    // is deleted here and again in TearDown.
    dir = std::filesystem::path(testing::TempDir()) / ("controls-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "user");
    data_directory = dir;
    for (uint32_t row = 0; row < 3; ++row)
      for (uint32_t i = 0; i < 21; ++i) system.memory.write8(kRows + 21 * row + i, kGameRow[i]);
    system.memory.write32(kConfigPointer, 0x8C20CC78);
  }
  void TearDown() override {
    game_state() = {};
    data_directory.clear();
    std::filesystem::remove_all(dir);
    SDL_Quit();
  }
  // The loop runs to strlen inclusive and so copies the closing zero. Without it a short name such
  // as "menu" would keep the tail of a longer one written before.
  void map(const char* name) {
    for (uint32_t i = 0; i <= std::strlen(name); ++i) system.memory.write8(kMap + i, uint8_t(name[i]));
  }
  // Runs one frame of the extension and returns what it printed, so a test can check both the
  // change of state and the message, or that there was none.
  std::string frame() {
    testing::internal::CaptureStdout();
    ext().on_frame(system);
    return testing::internal::GetCapturedStdout();
  }
  std::vector<uint8_t> row_bytes(uint32_t row) {
    std::vector<uint8_t> v(21);
    for (uint32_t i = 0; i < 21; ++i) v[i] = system.memory.read8(kRows + 21 * row + i);
    return v;
  }
  // Guest memory is written in 32-bit words, so the float's bits are copied unchanged and not
  // converted to an integer.
  void set_float(uint32_t a, float f) { system.memory.write32(a, std::bit_cast<uint32_t>(f)); }
  float get_float(uint32_t a) { return std::bit_cast<float>(system.memory.read32(a)); }
};

// Of --dual-stick and --classic-pad the later one wins. Recognised words are removed, and matching
// is exact: "--invert-y=1" and "--Dual-stick" stay in the list and have no effect.
TEST_F(Controls, ArgumentsAndUsage) {
  struct Case {
    std::vector<std::string> in, kept;
    bool dual, invert, test;
  } cases[] = {
      {{"vorda", "--dual-stick", "--game", "x.chd", "--classic-pad"}, {"vorda", "--game", "x.chd"}, false, false, false},
      {{"vorda", "--classic-pad", "--dual-stick", "--invert-y"}, {"vorda"}, true, true, false},
      {{"vorda", "--test-sticks", "--window"}, {"vorda", "--window"}, true, false, true},
      {{"vorda", "--invert-y=1", "--Dual-stick"}, {"vorda", "--invert-y=1", "--Dual-stick"}, true, false, false},
  };
  for (const Case& c : cases) {
    // rewrite_arguments writes into the global state, so without this reset a flag from one case
    // would still be set in the next.
    game_state() = {};
    std::vector<std::string> args = c.in;
    ext().rewrite_arguments(args);
    EXPECT_EQ(args, c.kept);
    EXPECT_EQ(game_state().dual_stick, c.dual) << c.in[1];
    EXPECT_EQ(game_state().invert_y, c.invert) << c.in[1];
    EXPECT_EQ(game_state().test_sticks, c.test) << c.in[1];
  }
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ext().print_usage(out);
  // The stream must be closed before text and size are read, because that is when open_memstream
  // brings them up to date. The buffer then belongs to the test, which frees it.
  std::fclose(out);
  EXPECT_EQ(std::string(text, size),
            "  --dual-stick           left move/strafe, right aim (default)\n"
            "  --classic-pad          keep Dreamcast stick bindings\n"
            "  --invert-y             reverse vertical look\n"
            "  --test-sticks          simulate axes in quick play from frame 1900\n");
  std::free(text);
  EXPECT_STREQ(ext().name(), "BK keyboard, mouse and gamepads");
}

TEST_F(Controls, AttachReadsTheProfileAndSetsTheTimingConstant) {
  struct Case {
    // A missing file and an empty one differ: the first silently means defaults, while the second
    // is invalid and prints the message. The third case is rejected because key 29 appears twice.
    const char* file;  // nullptr: no file
    const char* err;
    int first_key;
  } cases[] = {
      {nullptr, "", 513},
      {"2 0 100 100 1 20\n29 515 545 546 44 6 8 43 41 26 22 4 7\n101 100 9 10 0 1 2 3 6\n", "", 29},
      {"2 0 100 100 1 20\n29 29 545 546 44 6 8 43 41 26 22 4 7\n101 100 9 10 0 1 2 3 6\n",
       "Input: invalid controls-v2.txt, using defaults\n", 513},
      {"", "Input: invalid controls-v2.txt, using defaults\n", 513},
  };
  for (const Case& c : cases) {
    // Restores the defaults, since otherwise key 29 from the second case could pass for the result
    // of a later one.
    controls::default_profile(controls::active_profile);
    std::filesystem::remove(dir / "user/controls-v2.txt");
    if (c.file) std::ofstream(dir / "user/controls-v2.txt") << c.file;
    // Starts from the unlocked value while frame_rate_unlocked is false, so attach has to write
    // 0.005 for the check below to pass.
    set_float(kTiming, 0.0001f);
    set_float(kNeighbour, 0.4f);
    testing::internal::CaptureStderr();
    ext().attach(system);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(controls::active_profile.keys[0], c.first_key);
    EXPECT_EQ(game_state().system, &system);
    EXPECT_EQ(get_float(kTiming), 0.005f);
  }
}

TEST_F(Controls, TimingConstantIsWrittenOnlyOverTheExpectedValues) {
  struct Case {
    float constant, neighbour;
    bool unlocked;
    float after;
  } cases[] = {
      {0.005f, 0.4f, true, 0.0001f},   {0.0001f, 0.4f, false, 0.005f}, {0.005f, 0.4f, false, 0.005f},
      {0.006f, 0.4f, true, 0.006f},    {0.005f, 0.41f, true, 0.005f},  {0.0f, 0.4f, true, 0.0f},
      {0.0001f, 0.0f, false, 0.0001f},
  };
  for (const Case& c : cases) {
    set_float(kTiming, c.constant);
    set_float(kNeighbour, c.neighbour);
    frame_rate_unlocked = c.unlocked;
    // The two flags are the dual-stick layout and inverted look. They take effect in every case,
    // including those where the timing constant is refused.
    controls::apply_settings(system, false, true);
    EXPECT_EQ(get_float(kTiming), c.after) << c.constant << " " << c.neighbour;
    EXPECT_EQ(get_float(kNeighbour), c.neighbour);
    EXPECT_FALSE(game_state().dual_stick);
    EXPECT_TRUE(game_state().invert_y);
  }
}

// The name counts up to a question mark and without regard to case, and must match in full:
// "menu2" and "men" are matches. An empty name, or one starting with an unprintable byte, never
// counts as a match.
TEST_F(Controls, FrontEndMaps) {
  struct Case {
    const char* name;
    bool match;
  } cases[] = {
      {"menu", false},       {"MENU?Game=x", false}, {"Psx2Entry.bkm", false}, {"psx2entry.bkm?x", false},
      {"menu2", true},       {"Orveth.bkm", true},   {"men", true},            {"psx2entry.bk", true},
      {"", false},           {"\x01menu", false},    {"\x7Fzone", false},
  };
  for (const Case& c : cases) {
    game_state() = {};
    map(c.name);
    frame();
    EXPECT_EQ(controls::in_match(), c.match) << c.name;
  }
}

TEST_F(Controls, EnterAndLeaveLinesAndTheDevice) {
  map("menu");
  // The state begins outside a match, so arriving in the front end is no change and prints
  // nothing.
  EXPECT_EQ(frame(), "");
  map("Orveth.bkm");
  // No device was chosen and no pad is connected, so the match falls back to keyboard and mouse.
  EXPECT_EQ(frame(), "Input: locked to keyboard and mouse\n");
  EXPECT_EQ(frame(), "");  // once per match
  EXPECT_TRUE(game_state().config_patched);
  // Entering a match holds off every port, so that a button still down from the menu does not act
  // in the game.
  for (const controls::PlayerInput& p : game_state().players) EXPECT_TRUE(p.hold_off);
  // Planted leftovers: leaving the match must forget the guest object and the held key, or the
  // next match would start with stale ones.
  game_state().players[1].guest_object = 0x8C400000;
  game_state().key_state[44] = {true, 3};
  map("MENU");
  EXPECT_EQ(frame(), "Input: frontend unlocked\n");
  EXPECT_EQ(frame(), "");
  EXPECT_EQ(game_state().players[1].guest_object, 0u);
  EXPECT_FALSE(game_state().key_state[44].held);
  EXPECT_FALSE(game_state().config_patched);

  // A gamepad chosen in the front end, or one merely plugged in, locks the match to the gamepad.
  game_state().device_chosen = true;
  game_state().gamepad_device = 1;
  map("Orveth.bkm");
  EXPECT_EQ(frame(), "Input: locked to gamepad\n");
  map("menu");
  frame();
  game_state() = {};
  const int index = test::attach_virtual_pad();
  ASSERT_GE(index, 0) << SDL_GetError();
  map("Orveth.bkm");
  EXPECT_EQ(frame(), "Input: locked to gamepad\n");
  map("menu");
  frame();
  // A choice made in the front end outranks the pad, which is still connected at this point.
  game_state().device_chosen = true;  // the player pressed a key in the front end
  game_state().gamepad_device = 0;
  map("Orveth.bkm");
  EXPECT_EQ(frame(), "Input: locked to keyboard and mouse\n");
  // The pad goes away first, so the gamepad lock checked below can come from test_sticks alone.
  SDL_JoystickDetachVirtual(index);
  game_state() = {};
  game_state().test_sticks = true;
  map("zone");
  EXPECT_EQ(frame(), "Input: locked to gamepad\n");
}

// The patch is left out in just one of the four combinations, the classic layout on a gamepad.
// Keyboard play needs it in either layout.
TEST_F(Controls, PatchFollowsLayoutAndDeviceAndUndoKeepsTheGamesChanges) {
  const std::vector<uint8_t> original = row_bytes(1);
  std::vector<uint8_t> patched = original;
  std::copy(kDual, kDual + 10, patched.begin());
  struct Case {
    bool dual;
    uint32_t device;
    bool patch;
  } cases[] = {{true, 0, true}, {true, 1, true}, {false, 0, true}, {false, 1, false}};
  for (const Case& c : cases) {
    game_state() = {};
    game_state().dual_stick = c.dual;
    game_state().device_chosen = true;
    game_state().gamepad_device = c.device;
    // Visiting the front end first makes the next map an entry into a match, which is the moment
    // the patch is applied.
    map("menu");
    frame();
    map("Orveth.bkm");
    frame();
    EXPECT_EQ(game_state().config_patched, c.patch);
    for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(row_bytes(row), c.patch ? patched : original) << row;
    map("menu");
    frame();
    for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(row_bytes(row), original) << row;
  }
  // The game rewrites one patched byte during the match: that byte keeps the game's value.
  game_state() = {};
  map("Orveth.bkm");
  frame();
  // Row 1, byte 6: the game's value was 0x09 and the patch made it 0x0A. As 0x33 is no longer the
  // patched value, undo skips this byte and restores the rest.
  system.memory.write8(kRows + 21 + 6, 0x33);
  map("menu");
  frame();
  std::vector<uint8_t> kept = original;
  kept[6] = 0x33;
  EXPECT_EQ(row_bytes(0), original);
  EXPECT_EQ(row_bytes(1), kept);
  EXPECT_EQ(row_bytes(2), original);
}

TEST_F(Controls, InvalidTableIsLeftAlone) {
  // Two ways to spoil the table: a pointer four bytes off, and a first row whose first byte is 7
  // where 6 is expected.
  struct Case {
    uint32_t address, value;
  } breaks[] = {{kConfigPointer, 0x8C20CC7C}, {kRows, 0x20030407}};
  for (const Case& b : breaks) {
    game_state() = {};
    const uint32_t saved = system.memory.read32(b.address);
    system.memory.write32(b.address, b.value);
    const std::vector<uint8_t> before = row_bytes(1);
    map("Orveth.bkm");
    frame();
    EXPECT_FALSE(game_state().config_patched);
    EXPECT_EQ(row_bytes(1), before);
    // Patched while valid, then the table goes invalid: leaving keeps the patch and its flag.
    system.memory.write32(b.address, saved);
    map("menu");
    frame();
    map("Orveth.bkm");
    frame();
    ASSERT_TRUE(game_state().config_patched);
    system.memory.write32(b.address, b.value);
    const std::vector<uint8_t> during = row_bytes(2);
    map("menu");
    frame();
    // Undo does not write into a table it no longer recognises. The flag stays set because the
    // patched bytes are still in place.
    EXPECT_TRUE(game_state().config_patched);
    EXPECT_EQ(row_bytes(2), during);
    // The saved word is right for a patched table too, because patched and original rows share
    // their first four bytes.
    system.memory.write32(b.address, saved);
  }
}

TEST_F(Controls, MenuFlagsFollowTheInputObject) {
  constexpr uint32_t kObject = 0x8C500000, kClass = 0x8C510000;
  map("Orveth.bkm");
  frame();
  // A reference into the global state, so later checks on p see what on_frame changes. The object,
  // class, offset and mask are filled in by hand, as the hook's lookup would leave them.
  controls::PlayerInput& p = game_state().players[2];
  p.guest_object = kObject;
  p.guest_class = kClass;
  p.offset_show_menu = 0x80;
  p.mask_show_menu = 0x10;
  system.memory.write32(kObject + 36, kClass);
  system.memory.write32(kObject + 0x80, 0x10);
  frame();
  EXPECT_TRUE(p.menu_open);
  EXPECT_TRUE(controls::game_menu_open());
  // 0xEF sets every bit of the low byte except 0x10, so the menu counts as open only if the masked
  // bit is set and not whenever the word is nonzero.
  system.memory.write32(kObject + 0x80, 0xEF);
  frame();
  EXPECT_FALSE(p.menu_open);
  system.memory.write32(kObject + 0x80, 0x10);
  frame();
  // The game swapped the object: the menu flag and the object go until the hook finds it again.
  game_state().players[0] = p;
  game_state().mouse_look_active = true;
  game_state().mouse_motion[0] = 5;
  // Offset 36 of an object points to its class. A class other than the remembered one means the
  // stored offsets no longer apply, so the port is cleared.
  system.memory.write32(kObject + 36, kClass + 4);
  frame();
  EXPECT_FALSE(p.menu_open);
  EXPECT_EQ(p.guest_object, 0u);
  EXPECT_EQ(game_state().players[0].guest_object, 0u);
  EXPECT_FALSE(game_state().mouse_look_active);
  EXPECT_EQ(game_state().mouse_motion[0], 0.0f);
  EXPECT_FALSE(controls::game_menu_open());
}

TEST_F(Controls, MapChangeDropsMouseLook) {
  map("Orveth.bkm");
  frame();
  game_state().mouse_look_active = true;
  game_state().mouse_motion[1] = 3;
  // A frame on the same map must keep mouse look. This shows that the reset below comes from the
  // new map name and not from every frame.
  frame();
  EXPECT_TRUE(game_state().mouse_look_active);
  map("Ferrum.bkm");
  frame();
  EXPECT_FALSE(game_state().mouse_look_active);
  EXPECT_EQ(game_state().mouse_motion[1], 0.0f);
  EXPECT_TRUE(controls::in_match());  // one match to the next without the front end
}

// The virtual test gamepad: attached at attach, its sticks follow the script, stop reports and
// detaches it.
TEST_F(Controls, TestSticksScriptAndStopReport) {
  std::vector<std::string> args = {"vorda", "--test-sticks"};
  ext().rewrite_arguments(args);
  testing::internal::CaptureStdout();
  ext().attach(system);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dual-stick: virtual SDL gamepad connected\n");
  ASSERT_NE(game_state().test_gamepad, nullptr);
  ASSERT_NE(game_state().test_joystick, controls::kNoPad);
  // The list must hold exactly the virtual pad, so a real gamepad connected to the machine makes
  // this check fail.
  EXPECT_EQ(vorda::sdl::gamepad_ids(), std::vector<SDL_JoystickID>{game_state().test_joystick});
  SDL_GameController* pad = game_state().test_gamepad;
  // Picks frames at both ends of several stretches: the left stick's X axis is still at 24000 on
  // frame 2009 and has given way to Y on 2010. By 2250 all axes are back at rest.
  struct Step {
    uint64_t frame;
    int16_t lx, ly, rx, ry;
  } steps[] = {{1900, 0, 0, 0, 0},          {1950, 24000, 0, 0, 0},       {2009, 24000, 0, 0, 0},
               {2010, 0, -21500, 0, 0},     {2100, 0, 0, 17500, 0},       {2189, 0, 0, 0, -16500},
               {2200, -22000, -17000, -16000, 15000}, {2250, 0, 0, 0, 0}};
  system.cpu.cycles = 1000;
  for (const Step& s : steps) {
    system.spg.frames = s.frame;
    // Moves the guest clock on by 300,000,000 cycles. At 200,000,000 cycles a second this is the
    // 1.5 device seconds in the stop report.
    if (s.frame == 2250) system.cpu.cycles = 1000 + 300000000;
    ext().on_frame(system);
    EXPECT_EQ(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX), s.lx) << s.frame;
    EXPECT_EQ(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY), s.ly) << s.frame;
    EXPECT_EQ(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX), s.rx) << s.frame;
    EXPECT_EQ(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY), s.ry) << s.frame;
    // The script leaves the trigger axis at rest. The test shot is added later, in
    // build_pad_states, during frames 1900 to 1944.
    EXPECT_EQ(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 0) << s.frame;
  }
  // The starting cycle count is taken on frame 1900 and must survive the later steps, since the
  // report measures from it.
  EXPECT_EQ(game_state().test_start_cycles, 1000u);
  game_state().stat_active_updates = 7;
  game_state().stat_four_axis_updates = 2;
  game_state().stat_p1_updates = 5;
  game_state().stat_p1_seconds = 0.25;
  testing::internal::CaptureStdout();
  ext().on_stop(system, "frame limit");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Dual-stick: 7 active game updates, 2 with all four axes, P1 since 1900: 5 updates 0.250000 game "
            "seconds, 1.500000 device seconds\n");
  // Stopping must drop both pointers, because the pad is closed and the system may not outlive the
  // run.
  EXPECT_EQ(game_state().test_gamepad, nullptr);
  EXPECT_EQ(game_state().system, nullptr);
  EXPECT_TRUE(vorda::sdl::gamepad_ids().empty());
}

}  // namespace
