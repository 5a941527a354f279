#pragma once
// The controls profile: the player's keys, mouse buttons, wheel directions and gamepad buttons for
// the game's actions, and the dual-stick stick and mouse settings; stored in
// user/controls-v2.txt of the data directory.

#include <SDL.h>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace bkdc::controls {

// Devices are passed as an int: 1 is the gamepad, anything else keyboard and mouse.
enum InputDevice : int { keyboard_mouse = 0, gamepad = 1 };

constexpr int kKeyActions = 13;  // the keyboard and mouse bind every action
constexpr int kPadActions = 9;   // the gamepad's sticks move and look

// Keyboard/mouse codes: 1-511 scancodes, 512 + mouse button 1-32, 545 wheel up, 546 wheel down.
// Gamepad codes: 0-25 buttons (not 5, the guide button), 100 left trigger, 101 right trigger.
constexpr int kMouseBase = 512;
constexpr int kWheelUp = 545;
constexpr int kWheelDown = 546;
constexpr int kLeftTrigger = 100;
constexpr int kRightTrigger = 101;

struct ControlsProfile {
  int32_t keys[kKeyActions];
  int32_t pad[kPadActions];
  bool move_stick_right;      // right stick moves, left looks
  int32_t mouse_y_sign;       // 1 normal, -1 inverted
  int32_t dead_zone;          // percent, 0-50
  int32_t mouse_sensitivity;  // percent, 10-300
  int32_t stick_sensitivity;  // percent, 10-300

  bool operator==(const ControlsProfile&) const = default;
};

extern ControlsProfile active_profile;

void default_profile(ControlsProfile& out);
const char* action_name(unsigned action);
bool valid_key_code(int code);
bool valid_pad_code(int code);
std::string binding_name(const ControlsProfile& profile, int device, int action);
// The code the event would bind on the device, or -1.
int binding_code(int device, const SDL_Event& event);
// Binds the action to the event's code; an action already holding that code takes the old one.
bool assign_binding(ControlsProfile& profile, int device, int action, const SDL_Event& event);
void reset_profile(ControlsProfile& profile, int device);
// Reads version 1 or 2 text; on any failure `out` is unchanged.
bool read_profile(std::istream& in, ControlsProfile& out);
std::ostream& write_profile(std::ostream& out, const ControlsProfile& profile);
// Makes the profile active, then saves it as every owned file is saved (host/output_file.hpp).
void save_profile(const ControlsProfile& profile);
// Replaces the active profile from the file. A file that cannot be read as a
// regular file is passed over; one that is not a valid profile (or far too
// large to be one) leaves the defaults, with a line on stderr.
void load_profile();
// user/controls-v2.txt in the data directory.
std::string profile_path();

}  // namespace bkdc::controls
