// The controls profile: codes from events, assignment with swap, names, the file and its save.
#include "bkdc/controls_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "bkdc/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace bkdc::controls;

// Every test here starts from this profile. It comes back by value, so a test may change its copy
// without touching another's.
ControlsProfile defaults() {
  ControlsProfile p;
  default_profile(p);
  return p;
}

// The braces zero the whole event union first, so a field not set here reads as 0 and cannot carry
// stray data into binding_code.
SDL_Event key(SDL_Scancode code, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat;
  return e;
}
// Built from a press with just the type changed, so a different answer from binding_code can come
// from nothing but the release.
SDL_Event key_up(SDL_Scancode code) {
  SDL_Event e = key(code);
  e.type = SDL_KEYUP;
  return e;
}
// button is SDL's own number: 1 is left, 2 middle, 3 right. Profile codes are 512 plus that
// number, so left is 513 and button 8 is 520.
SDL_Event mouse(int button, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = uint8_t(button);
  return e;
}
// preciseY keeps the fraction while y is cut to a whole number. For 0.25 y becomes 0, so that case
// yields a wheel code only if preciseY is what gets read.
SDL_Event wheel(float y, bool flipped = false) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = y;
  e.wheel.y = int(y);
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return e;
}
SDL_Event button(int b) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.button = uint8_t(b);
  return e;
}
// value is narrowed to SDL's signed 16-bit range, so pass -32768 to 32767; a larger number would
// wrap and change sign.
SDL_Event axis(int a, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.axis = uint8_t(a);
  e.caxis.value = int16_t(value);
  return e;
}

// Keys use their SDL scancode, pad buttons their SDL number, and the wheel and triggers have codes
// of their own. Mouse 33 must be refused because 512 + 33 = 545 is already the code for wheel up.
TEST(ControlsProfile, CodesFromEvents) {
  struct Case {
    const char* name;
    int device;
    SDL_Event event;
    // -1 means the event cannot be bound: a repeat, a release, F10 to F12, the guide button, a
    // stick, or an event from the other device.
    int code;
  } cases[] = {
      {"key W", keyboard_mouse, key(SDL_SCANCODE_W), 26},
      {"key repeat", keyboard_mouse, key(SDL_SCANCODE_W, true), -1},
      {"key release", keyboard_mouse, key_up(SDL_SCANCODE_W), -1},
      {"F10", keyboard_mouse, key(SDL_SCANCODE_F10), -1},
      {"F11", keyboard_mouse, key(SDL_SCANCODE_F11), -1},
      {"F12", keyboard_mouse, key(SDL_SCANCODE_F12), -1},
      {"F9", keyboard_mouse, key(SDL_SCANCODE_F9), 66},
      {"unnamed scancode", keyboard_mouse, key(SDL_Scancode(0)), -1},
      {"left mouse", keyboard_mouse, mouse(1), 513},
      {"mouse 8", keyboard_mouse, mouse(8), 520},
      {"mouse release", keyboard_mouse, mouse(1, false), -1},
      {"mouse 33", keyboard_mouse, mouse(33), -1},
      {"wheel up", keyboard_mouse, wheel(1), kWheelUp},
      {"wheel down", keyboard_mouse, wheel(-2), kWheelDown},
      {"wheel up, flipped", keyboard_mouse, wheel(1, true), kWheelDown},
      {"wheel down, flipped", keyboard_mouse, wheel(-1, true), kWheelUp},
      {"wheel, fraction", keyboard_mouse, wheel(0.25f), kWheelUp},
      {"wheel, nothing", keyboard_mouse, wheel(0), -1},
      {"pad button on the keyboard side", keyboard_mouse, button(0), -1},
      {"pad A", gamepad, button(0), 0},
      {"pad guide", gamepad, button(5), -1},
      {"pad start", gamepad, button(6), 6},
      {"pad touchpad", gamepad, button(20), 20},
      {"LT at 18000", gamepad, axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 18000), -1},
      {"LT at 18001", gamepad, axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 18001), kLeftTrigger},
      {"RT", gamepad, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), kRightTrigger},
      {"left stick", gamepad, axis(SDL_CONTROLLER_AXIS_LEFTX, 32767), -1},
      {"key on the pad side", gamepad, key(SDL_SCANCODE_W), -1},
  };
  // The device is passed beside the event because the two sides share numbers: code 4 is key A on
  // one and the back button on the other.
  for (const Case& c : cases) EXPECT_EQ(binding_code(c.device, c.event), c.code) << c.name;
}

TEST(ControlsProfile, AssignSwapsAndRefuses) {
  ControlsProfile p = defaults();
  // Space (Jump's key) to Crouch: Jump takes Crouch's old key, C.
  EXPECT_TRUE(assign_binding(p, keyboard_mouse, 5, key(SDL_SCANCODE_SPACE)));
  // 44 is Space. It leaves action 4 and lands on action 5, and the next check finds C (6) on
  // action 4, so no code is lost or held twice.
  EXPECT_EQ(p.keys[5], 44);
  EXPECT_EQ(p.keys[4], 6);
  // Rebinding an action to its own code changes nothing.
  const ControlsProfile before = p;
  // Here the code's present owner is the action being bound, so the swap is with itself. The call
  // still reports success.
  EXPECT_TRUE(assign_binding(p, keyboard_mouse, 5, key(SDL_SCANCODE_SPACE)));
  EXPECT_EQ(before, p);
  // A new code just replaces.
  EXPECT_TRUE(assign_binding(p, keyboard_mouse, 12, key(SDL_SCANCODE_RIGHT)));
  // The right arrow belonged to no action, so there is nobody to swap with and the old key, D,
  // simply drops out of the profile.
  EXPECT_EQ(p.keys[12], SDL_SCANCODE_RIGHT);
  // Refusals leave the profile alone.
  const ControlsProfile kept = p;
  // Key actions run from 0 to 12, so 13 and -1 are out of range even though Q is a bindable key.
  EXPECT_FALSE(assign_binding(p, keyboard_mouse, 13, key(SDL_SCANCODE_Q)));
  EXPECT_FALSE(assign_binding(p, keyboard_mouse, -1, key(SDL_SCANCODE_Q)));
  // Here the action is valid but the event has no code. The two gamepad calls below repeat both
  // kinds of refusal: pad actions end at 8, and button 5 is the guide button.
  EXPECT_FALSE(assign_binding(p, keyboard_mouse, 0, key(SDL_SCANCODE_F12)));
  EXPECT_FALSE(assign_binding(p, gamepad, 9, button(0)));
  EXPECT_FALSE(assign_binding(p, gamepad, 0, button(5)));
  // One comparison after all five refusals is enough, since a change by any of them would show up
  // as a difference from kept.
  EXPECT_EQ(kept, p);
  // The pad side: RT (Primary Fire's) to Jump swaps with A.
  EXPECT_TRUE(assign_binding(p, gamepad, 4, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000)));
  EXPECT_EQ(p.pad[4], kRightTrigger);
  // Action 0 held RT and action 4 held A (0), so after the swap action 0 must read 0.
  EXPECT_EQ(p.pad[0], 0);
}

// Both sides are moved off their defaults before each reset. The side that is reset must return to
// default values, and the other must still show the odd ones.
TEST(ControlsProfile, ResetTouchesOneSideOnly) {
  ControlsProfile p = defaults();
  p.keys[0] = 20, p.mouse_y_sign = -1, p.mouse_sensitivity = 250;
  p.pad[0] = 14, p.move_stick_right = true, p.dead_zone = 3, p.stick_sensitivity = 40;
  // Each reset works on its own copy of p, so the second one does not see the effects of the
  // first.
  ControlsProfile pad_reset = p;
  reset_profile(pad_reset, gamepad);
  EXPECT_EQ(pad_reset.pad[0], kRightTrigger);
  EXPECT_FALSE(pad_reset.move_stick_right);
  EXPECT_EQ(pad_reset.dead_zone, 20);
  EXPECT_EQ(pad_reset.stick_sensitivity, 100);
  EXPECT_EQ(pad_reset.keys[0], 20);
  EXPECT_EQ(pad_reset.mouse_y_sign, -1);
  ControlsProfile key_reset = p;
  reset_profile(key_reset, 7);  // anything but 1 is the keyboard and mouse
  EXPECT_EQ(key_reset.keys[0], 513);
  EXPECT_EQ(key_reset.mouse_y_sign, 1);
  EXPECT_EQ(key_reset.mouse_sensitivity, 100);
  EXPECT_EQ(key_reset.pad[0], 14);
  EXPECT_EQ(key_reset.dead_zone, 3);
}

TEST(ControlsProfile, Names) {
  ControlsProfile p = defaults();
  // Listed in action order. SDL numbers the right button 3 and the middle one 2, yet the names put
  // right second: code 515 reads "MOUSE 2" and 514 reads "MOUSE 3".
  const char* keys[] = {"MOUSE 1", "MOUSE 2", "WHEEL UP", "WHEEL DOWN", "SPACE", "C", "E",
                        "TAB",     "ESC",     "W",        "S",          "A",     "D"};
  for (int i = 0; i < kKeyActions; ++i) EXPECT_EQ(binding_name(p, keyboard_mouse, i), keys[i]) << i;
  const char* pads[] = {"RT", "LT", "LB", "RB", "A", "B", "X", "Y", "START"};
  for (int i = 0; i < kPadActions; ++i) EXPECT_EQ(binding_name(p, gamepad, i), pads[i]) << i;
  struct Code {
    int device, code;
    const char* name;
  } codes[] = {{keyboard_mouse, 514, "MOUSE 3"}, {keyboard_mouse, 520, "MOUSE 8"}, {keyboard_mouse, 224, "L CTRL"},
               {keyboard_mouse, 229, "R SHIFT"}, {keyboard_mouse, SDL_SCANCODE_KP_ENTER, "KEYPAD ENTER"},
               {gamepad, 4, "BACK"},             {gamepad, 8, "R3"},                       {gamepad, 14, "PAD RIGHT"},
               {gamepad, 25, ""}};
  for (const Code& c : codes) {
    // The code is written straight into action 0 of a fresh profile, without assign_binding, so
    // even a code that no event can produce, such as pad 25, can be asked for its name.
    ControlsProfile q = defaults();
    (c.device == gamepad ? q.pad : q.keys)[0] = c.code;
    EXPECT_EQ(binding_name(q, c.device, 0), c.name) << c.code;
  }
  // An action index out of range gives an empty name on both sides, so a caller looping too far
  // gets blank text and no read past the array.
  EXPECT_EQ(binding_name(p, gamepad, 9), "");
  EXPECT_EQ(binding_name(p, keyboard_mouse, 13), "");
  EXPECT_EQ(binding_name(p, keyboard_mouse, -1), "");
  EXPECT_STREQ(action_name(4), "Jump");
  EXPECT_STREQ(action_name(12), "Strafe Right");
  EXPECT_STREQ(action_name(13), "");
}

// The header holds the version, the stick side, mouse sensitivity, stick sensitivity, the mouse's
// vertical sign and the dead zone. Then come 13 key codes and 9 pad codes in action order, each
// followed by a space, even the last.
const char* kDefaultText =
    "2 0 100 100 1 20\n"
    "513 515 545 546 44 6 8 43 41 26 22 4 7 \n"
    "101 100 9 10 0 1 2 3 6 \n";

TEST(ControlsProfile, WriterAndReader) {
  std::ostringstream out;
  write_profile(out, defaults());
  // The comparison is exact, so a change in spacing or field order fails here even if the reader
  // would still accept the file.
  EXPECT_EQ(out.str(), kDefaultText);

  ControlsProfile custom = defaults();
  // Several values sit on the edge of their range: dead zone 0, mouse sensitivity 10 and stick
  // sensitivity 300 are accepted, while the next test has -1, 9 and 301 rejected.
  custom.move_stick_right = true, custom.mouse_y_sign = -1, custom.dead_zone = 0;
  custom.mouse_sensitivity = 10, custom.stick_sensitivity = 300;
  custom.keys[0] = SDL_SCANCODE_B;
  custom.pad[0] = 4;  // 4 is key A and the back button: each list is checked on its own
  std::ostringstream text;
  write_profile(text, custom);
  std::istringstream in(text.str());
  // The target starts at the defaults and custom differs from them in every header setting, so a
  // field the reader failed to store would break the final comparison.
  ControlsProfile back = defaults();
  ASSERT_TRUE(read_profile(in, back)) << text.str();
  EXPECT_EQ(back, custom);
}

TEST(ControlsProfile, FilesTheReaderRejectsWhole) {
  // The leading space lets this list be joined directly to any header. Without it the last header
  // number and 513 would run together.
  const std::string codes = " 513 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 0 1 2 3 6";
  // Each rejected text breaks one rule: version, a range, a duplicate within a list, a code that
  // cannot be bound, or too few numbers. Line breaks do not matter, and words after the last code
  // are ignored.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"version 2", "2 0 100 100 1 20" + codes, true},
      {"version 1", "1 1 150 90" + codes, true},
      {"on one line, trailing words", "2 0 100 100 -1 50" + codes + " 999 junk", true},
      {"version 3", "3 0 100 100 1 20" + codes, false},
      {"stick side 2", "2 2 100 100 1 20" + codes, false},
      {"mouse sensitivity 9", "2 0 9 100 1 20" + codes, false},
      {"stick sensitivity 301", "2 0 100 301 1 20" + codes, false},
      {"sign 0", "2 0 100 100 0 20" + codes, false},
      {"dead zone 51", "2 0 100 100 1 51" + codes, false},
      {"dead zone -1", "2 0 100 100 1 -1" + codes, false},
      {"a key twice", "2 0 100 100 1 20 513 513 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 0 1 2 3 6", false},
      {"key F10", "2 0 100 100 1 20 67 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 0 1 2 3 6", false},
      {"key F12", "2 0 100 100 1 20 69 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 0 1 2 3 6", false},
      {"key 512", "2 0 100 100 1 20 512 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 0 1 2 3 6", false},
      {"key 547", "2 0 100 100 1 20 547 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 0 1 2 3 6", false},
      {"pad 5", "2 0 100 100 1 20 513 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 5 1 2 3 6", false},
      {"pad 26", "2 0 100 100 1 20 513 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 26 1 2 3 6", false},
      {"pad 99", "2 0 100 100 1 20 513 515 545 546 44 6 8 43 41 26 22 4 7 101 100 9 10 99 1 2 3 6", false},
      {"pad twice", "2 0 100 100 1 20 513 515 545 546 44 6 8 43 41 26 22 4 7 101 101 9 10 0 1 2 3 6", false},
      {"cut after the twelfth key", "2 0 100 100 1 20 513 515 545 546 44 6 8 43 41 26 22 4", false},
      {"a word among the codes", "2 0 100 100 1 20 513 x", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    ControlsProfile p = defaults();
    p.dead_zone = 33;  // a marker: a rejected file leaves it
    std::istringstream in(c.text);
    EXPECT_EQ(read_profile(in, p), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(p.dead_zone, 33) << c.name;
    }
  }
  // A version 1 header has four numbers, with no sign or dead zone. Both are set to odd values
  // first, so reading back 1 and 20 proves the reader fills in the defaults and does not keep what
  // was there.
  ControlsProfile v1 = defaults();
  v1.mouse_y_sign = -1, v1.dead_zone = 5;
  std::istringstream in("1 1 150 90" + codes);
  ASSERT_TRUE(read_profile(in, v1));
  EXPECT_EQ(v1.mouse_y_sign, 1);
  EXPECT_EQ(v1.dead_zone, 20);
  EXPECT_TRUE(v1.move_stick_right);
  EXPECT_EQ(v1.mouse_sensitivity, 150);
}

TEST(ControlsProfile, SaveMakesActiveThenWritesThroughATemporaryFile) {
  const test_support::TempDir folder("controls");
  // With an empty path the folders below would be relative to the working directory, and
  // remove_all would then delete a "user" folder there.
  ASSERT_FALSE(folder.path.empty());
  const fs::path& dir = folder.path;
  // data_directory is shared by the whole program, so the old value is kept and put back at the
  // end for later tests.
  const fs::path saved = bkdc::data_directory;
  bkdc::data_directory = dir;
  fs::create_directories(dir / "user");
  ControlsProfile p = defaults();
  p.keys[4] = SDL_SCANCODE_Q;
  save_profile(p);
  EXPECT_EQ(active_profile.keys[4], SDL_SCANCODE_Q);
  EXPECT_EQ(profile_path(), (dir / "user" / "controls-v2.txt").string());
  std::ifstream in(dir / "user" / "controls-v2.txt");
  ControlsProfile back = defaults();
  ASSERT_TRUE(read_profile(in, back));
  EXPECT_EQ(back.keys[4], SDL_SCANCODE_Q);
  // The text goes to a .tmp file first. After a successful save that name must be gone, leaving
  // just the finished profile.
  EXPECT_FALSE(fs::exists(dir / "user" / "controls-v2.txt.tmp"));

  // No user folder to write into: one message, the profile still active, the old file untouched.
  fs::remove_all(dir / "user");
  // A plain file now has the folder's name, so nothing can be created beneath it and the save has
  // to fail.
  std::ofstream(dir / "user") << "a file where the folder should be";
  p.keys[4] = SDL_SCANCODE_Z;
  testing::internal::CaptureStderr();
  save_profile(p);
  // Matching the full text also proves that the failure is reported once and nothing else is
  // printed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Input: controls active for this session only, could not save profile\n");
  EXPECT_EQ(active_profile.keys[4], SDL_SCANCODE_Z);

  // active_profile is global as well. Left alone, it would carry the Z binding into the next test
  // in this process.
  default_profile(active_profile);
  bkdc::data_directory = saved;
}

}  // namespace
