/*
 * Holds the bindings and stick and mouse settings in active_profile, which starts from built-in
 * defaults and is replaced by load_profile or save_profile. Each device has an array of integer
 * codes indexed by action; binding_code turns an SDL event into such a code, and assign_binding
 * stores it by swapping, so that no code serves two actions. read_profile enforces the same
 * uniqueness on text and fills a scratch profile first, so bad input changes nothing.
 * write_profile must keep the field order that read_profile expects.
 */
#include "bkdc/controls_profile.hpp"

#include "bkdc/settings.hpp"
#include "host/output_file.hpp"
#include "host/regular_file.hpp"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <istream>
#include <ostream>

namespace bkdc::controls {
namespace {

// Indexed like kActionNames: entry 0, 513, is mouse button 1 for Primary Fire, and entry 4, 44, is
// the space bar for Jump.
constexpr int32_t kDefaultKeys[kKeyActions] = {513, 515, 545, 546, 44, 6, 8, 43, 41, 26, 22, 4, 7};
// Uses the same action order but stops after Pause, so an action index means the same on both
// devices.
constexpr int32_t kDefaultPad[kPadActions] = {101, 100, 9, 10, 0, 1, 2, 3, 6};
constexpr const char* kActionNames[kKeyActions] = {
    "Primary Fire", "Alt Fire", "Prev Weapon", "Next Weapon", "Jump",        "Crouch",      "Target Lock",
    "Scores",       "Pause",    "Move Forward", "Move Back", "Strafe Left", "Strafe Right"};
constexpr int kGuideButton = 5;
// A little over half of the axis range of 32767, so a light touch on a trigger does not bind it.
constexpr int kTriggerThreshold = 18000;

// Changes ASCII letters only, which leaves the bytes of UTF-8 key names intact; a null name
// becomes an empty string.
std::string upper(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

ControlsProfile make_default() {
  ControlsProfile p;
  default_profile(p);
  return p;
}

}  // namespace

// Filled during static initialisation, so it is usable before load_profile runs and remains in
// force when there is no file.
ControlsProfile active_profile = make_default();

void default_profile(ControlsProfile& out) {
  reset_profile(out, keyboard_mouse);
  reset_profile(out, gamepad);
}

// The unsigned parameter turns a negative index into a huge one, so a single comparison covers
// both ends.
const char* action_name(unsigned action) { return action < kKeyActions ? kActionNames[action] : ""; }

// Scancodes SDL has no name for are refused, since binding_name could not show them. 512 itself is
// no button: the mouse and wheel codes run from 513 to 546.
bool valid_key_code(int code) {
  if (code >= 1 && code <= 511) {
    if (code >= SDL_SCANCODE_F10 && code <= SDL_SCANCODE_F12) return false;  // the shell's keys
    const char* name = SDL_GetScancodeName(SDL_Scancode(code));
    return name && *name;
  }
  return code > kMouseBase && code <= kWheelDown;
}

bool valid_pad_code(int code) {
  return (code >= 0 && code <= 25 && code != kGuideButton) || code == kLeftTrigger || code == kRightTrigger;
}

std::string binding_name(const ControlsProfile& profile, int device, int action) {
  if (action < 0) return "";
  if (device == gamepad) {
    if (action >= kPadActions) return "";
    switch (const int code = profile.pad[action]) {
      case 0: return "A";
      case 1: return "B";
      case 2: return "X";
      case 3: return "Y";
      case 7: return "L3";
      case 8: return "R3";
      case 9: return "LB";
      case 10: return "RB";
      case 11: return "PAD UP";
      case 12: return "PAD DOWN";
      case 13: return "PAD LEFT";
      case 14: return "PAD RIGHT";
      case kLeftTrigger: return "LT";
      case kRightTrigger: return "RT";
      default:
        // The range is checked before the cast. Codes from SDL_CONTROLLER_BUTTON_MAX up to 25 pass
        // valid_pad_code but have no SDL2 name, so they show as empty.
        if (code < 0 || code >= SDL_CONTROLLER_BUTTON_MAX) return "";
        return upper(SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code)));
    }
  }
  if (action >= kKeyActions) return "";
  switch (const int code = profile.keys[action]) {
    case 41: return "ESC";
    case 224: return "L CTRL";
    case 225: return "L SHIFT";
    case 228: return "R CTRL";
    case 229: return "R SHIFT";
    case 513: return "MOUSE 1";
    // SDL numbers the middle button 2 and the right one 3, while the labels call the right button
    // 2 and the middle 3.
    case 514: return "MOUSE 3";
    case 515: return "MOUSE 2";
    case kWheelUp: return "WHEEL UP";
    case kWheelDown: return "WHEEL DOWN";
    default:
      // Reached by the other mouse buttons, as the wheel codes have their own cases above: 516
      // gives MOUSE 4.
      if (code > kMouseBase) return "MOUSE " + std::to_string(code - kMouseBase);
      if (code < 0 || code >= SDL_NUM_SCANCODES) return "";
      return upper(SDL_GetScancodeName(SDL_Scancode(code)));
  }
}

int binding_code(int device, const SDL_Event& event) {
  if (device == gamepad) {
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
      const int button = event.cbutton.button;
      return button <= 25 && button != kGuideButton ? button : -1;
    }
    if (event.type == SDL_CONTROLLERAXISMOTION && event.caxis.value > kTriggerThreshold) {
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) return kLeftTrigger;
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) return kRightTrigger;
    }
    return -1;
  }
  switch (event.type) {
    case SDL_KEYDOWN: {
      const int code = event.key.keysym.scancode;
      // The 511 limit is needed because valid_key_code also accepts mouse codes, so a scancode of
      // 513 would otherwise pass for mouse button 1.
      return !event.key.repeat && code <= 511 && valid_key_code(code) ? code : -1;
    }
    case SDL_MOUSEBUTTONDOWN:
      return event.button.button >= 1 && event.button.button <= 32 ? kMouseBase + event.button.button : -1;
    case SDL_MOUSEWHEEL: {
      const float amount = event.wheel.preciseY;
      if (amount == 0) return -1;
      const bool flipped = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
      // A flipped wheel reports the opposite sign, so the comparison undoes it: +1 on a flipped
      // wheel is wheel down.
      return (amount > 0) != flipped ? kWheelUp : kWheelDown;
    }
    default:
      return -1;
  }
}

// Binding Space (44) to Crouch while Jump holds it gives Jump the old Crouch code 6 and Crouch 44.
// Codes are unique within a device, so the search can stop at the first match. False means the
// event or action cannot be bound and the profile is unchanged.
bool assign_binding(ControlsProfile& profile, int device, int action, const SDL_Event& event) {
  const int code = binding_code(device, event);
  const int count = device == gamepad ? kPadActions : kKeyActions;
  if (code < 0 || action < 0 || action >= count) return false;
  int32_t* slots = device == gamepad ? profile.pad : profile.keys;
  for (int i = 0; i < count; ++i) {
    if (slots[i] == code) {
      if (i != action) slots[i] = slots[action];
      break;
    }
  }
  slots[action] = code;
  return true;
}

// Touches only the fields of the given device, so resetting the pad keeps the key bindings and
// mouse settings.
void reset_profile(ControlsProfile& profile, int device) {
  if (device == gamepad) {
    std::copy(kDefaultPad, kDefaultPad + kPadActions, profile.pad);
    profile.move_stick_right = false;
    profile.dead_zone = 20;
    profile.stick_sensitivity = 100;
  } else {
    std::copy(kDefaultKeys, kDefaultKeys + kKeyActions, profile.keys);
    profile.mouse_y_sign = 1;
    profile.mouse_sensitivity = 100;
  }
}

bool read_profile(std::istream& in, ControlsProfile& out) {
  // Starts from the defaults because version 1 text has no mouse direction or dead zone; those
  // stay at 1 and 20.
  ControlsProfile p;
  default_profile(p);
  int version = 0;
  in >> version >> p.move_stick_right >> p.mouse_sensitivity >> p.stick_sensitivity;
  if (!in || (version != 1 && version != 2)) return false;
  auto sensitivity_ok = [](int v) { return v >= 10 && v <= 300; };
  if (!sensitivity_ok(p.mouse_sensitivity) || !sensitivity_ok(p.stick_sensitivity)) return false;
  if (version == 2) {
    in >> p.mouse_y_sign >> p.dead_zone;
    if (!in || (p.mouse_y_sign != 1 && p.mouse_y_sign != -1) || p.dead_zone < 0 || p.dead_zone > 50) return false;
  }
  // Reads one device's codes, refusing any that is invalid or repeats an earlier one.
  // assign_binding depends on that uniqueness.
  auto read_codes = [&](int32_t* codes, int count, bool (*valid)(int)) {
    for (int i = 0; i < count; ++i) {
      if (!(in >> codes[i]) || !valid(codes[i])) return false;
      for (int j = 0; j < i; ++j)
        if (codes[j] == codes[i]) return false;
    }
    return true;
  };
  if (!read_codes(p.keys, kKeyActions, valid_key_code) || !read_codes(p.pad, kPadActions, valid_pad_code))
    return false;
  out = p;
  return true;
}

// Always writes version 2. The numbers are separated by whitespace only, so their order is the
// whole format.
std::ostream& write_profile(std::ostream& out, const ControlsProfile& p) {
  out << "2 " << (p.move_stick_right ? 1 : 0) << ' ' << p.mouse_sensitivity << ' ' << p.stick_sensitivity << ' '
      << p.mouse_y_sign << ' ' << p.dead_zone << '\n';
  for (int32_t code : p.keys) out << code << ' ';
  out << '\n';
  for (int32_t code : p.pad) out << code << ' ';
  out << '\n';
  return out;
}

std::string profile_path() { return data_path(std::string("user/controls-v2") + ".txt"); }

void load_profile() {
  constexpr uint64_t kMaxProfileBytes = 64u << 10;  // a profile is a few hundred bytes
  const std::string path = profile_path();
  std::string text;
  // The path's bytes are passed as UTF-8, because on Windows a path built from plain char is read
  // in the system code page.
  const auto status =
      vorda::host::read_regular_file(std::filesystem::path(std::u8string(path.begin(), path.end())), kMaxProfileBytes, text);
  std::istringstream in(text);
  // The text is parsed only when the read succeeded. Other failures, such as a missing file, stay
  // silent and keep the active profile.
  if (status == vorda::host::ReadStatus::too_large ||
      (status == vorda::host::ReadStatus::ok && !read_profile(in, active_profile)))
    std::fputs("Input: invalid controls-v2.txt, using defaults\n", stderr);
}

void save_profile(const ControlsProfile& profile) {
  active_profile = profile;
  std::ostringstream text;
  write_profile(text, profile);
  const std::string bytes = text.str();
  std::string error;
  if (!vorda::host::write_output_file(profile_path(), bytes.data(), bytes.size(), error))
    std::fputs("Input: controls active for this session only, could not save profile\n", stderr);
}

}  // namespace bkdc::controls
