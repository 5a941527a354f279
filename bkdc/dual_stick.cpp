// The dual-stick mapping: buttons and triggers onto the emulated controllers once per frame, menu
// navigation pulses, and the hook that adds stick and mouse motion to the game's own input axes,
// found by name in the game's reflection data.
#include "bkdc/controls_profile.hpp"
#include "bkdc/controls_state.hpp"
#include "bkdc/launcher.hpp"
#include "bkdc/options.hpp"
#include "bkdc/widescreen.hpp"
#include "maple/controller.hpp"
#include "mem/memory.hpp"
#include "sh4/context.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bkdc {

// The hook sets this to 6 on port 0's updates during unlocked play, and to 0 when that port has a
// menu open or no match runs.
int unlocked_hold_frames = 0;

namespace controls {
namespace {

// Masks for the controller's button word, where a clear bit means pressed, so they are collected
// as set bits and inverted on output.
constexpr uint16_t kB = 0x0002, kA = 0x0004, kStart = 0x0008, kUp = 0x0010, kDown = 0x0020, kLeft = 0x0040,
                   kRight = 0x0080, kY = 0x0200, kX = 0x0400;
constexpr uint16_t kDpad = kUp | kDown | kLeft | kRight;
constexpr uint16_t kPulseBits[5] = {0, kUp, kDown, kLeft, kRight};
// Compared with "greater than" on raw axis values, so a trigger counts from 10000 of 32767 and a
// stick blocks release from 12000.
constexpr int kTriggerDown = 9999;
constexpr int kStickReleased = 11999;

// All button bits set means nothing is pressed, and 0x80 is the centre of a stick axis.
void neutral(vorda::maple::Controller& c) {
  c.buttons = 0xFFFF;
  c.right_trigger = c.left_trigger = 0;
  c.stick_x = c.stick_y = c.stick_x2 = c.stick_y2 = 0x80;
}

// Codes outside 1-546 read as not pressed, so such a profile entry does nothing. The frame count
// keeps a tap visible after the key is already up.
bool key_pressed(int code) {
  if (code < 1 || code >= kKeyCodeCount) return false;
  const KeyState& k = game_state().key_state[code];
  return k.held || k.frames > 0;
}

// The trigger codes are tested before the index check because they read axes rather than the
// button array. Other codes outside 0-25 read as not pressed.
bool pad_pressed(const PlayerInput& p, int code) {
  if (code == kLeftTrigger) return p.axes[4] > kTriggerDown;
  if (code == kRightTrigger) return p.axes[5] > kTriggerDown;
  return code >= 0 && code < kPadButtons && p.buttons[code];
}

// Not released while a button, a trigger or (in game control) a stick is held.
void release_test(PlayerInput& p, bool game_control) {
  bool held = std::any_of(std::begin(p.buttons), std::end(p.buttons), [](bool b) { return b; });
  held = held || p.axes[4] > kTriggerDown || p.axes[5] > kTriggerDown;
  // In menus a pushed stick does not keep the pad held off, since menu_output itself waits for a
  // centred stick before it pulses.
  if (game_control)
    for (int a = 0; a < 4; ++a) held = held || std::abs(int(p.axes[a])) > kStickReleased;
  p.hold_off = held;
}

// Actions 0-8 onto the controller (a bit clear = pressed).
void press_actions(vorda::maple::Controller& c, const bool (&pressed)[9], bool combo_held) {
  // Actions 0 and 4 have no bit because they drive the analogue triggers. Action 8, Start, is
  // withheld while Back+Start is held.
  static constexpr uint16_t kBits[9] = {0, kUp, kLeft, kRight, 0, kX, kDown, kB, kStart};
  for (int a = 0; a < 9; ++a) {
    if (!pressed[a]) continue;
    if (a == 0) c.right_trigger = 255;
    else if (a == 4) c.left_trigger = 255;
    else if (a == 8 && combo_held) continue;
    else c.buttons &= uint16_t(~kBits[a]);
  }
}

void keyboard_game(vorda::maple::Controller& c, PlayerInput& p) {
  const ControlsProfile& profile = active_profile;
  float x = float(key_pressed(profile.keys[12])) - float(key_pressed(profile.keys[11]));
  float y = float(key_pressed(profile.keys[10])) - float(key_pressed(profile.keys[9]));
  // Keeps diagonals at the speed of a single direction: right and back give 1 and 1, length 1.414,
  // so each becomes 0.707. The floor of 1 avoids dividing by zero when no key is down, and
  // opposite keys cancel out.
  const float scale = std::max(1.0f, std::hypot(x, y));
  p.move[0] = x / scale;
  p.move[1] = y / scale;
  bool pressed[9];
  for (int a = 0; a < 9; ++a) pressed[a] = key_pressed(profile.keys[a]);
  press_actions(c, pressed, p.combo_held);
}

// The 16-bit range is uneven, so each side has its own divisor and both ends reach exactly 1.
float normalised(int16_t v) { return v < 0 ? float(v) / 32768.0f : float(v) / 32767.0f; }

void dead_zoned(int16_t ax, int16_t ay, float out[2]) {
  // The limit of 99 keeps 1 - d above zero for the division below.
  const float d = float(std::clamp(active_profile.dead_zone, 0, 99)) * 0.01f;
  const float x = normalised(ax), y = normalised(ay);
  const float m = std::hypot(x, y);
  // Also catches a stick at exact rest with a dead zone of 0, where m would be a zero divisor.
  if (d >= m) {
    out[0] = out[1] = 0;
    return;
  }
  // Stretches the range outside the dead zone back to 0-1, so motion starts from zero at its edge.
  // With a dead zone of 20 and x at 0.6, the scale is 0.4 / (0.8 * 0.6) = 0.833 and the output is
  // 0.5. Corners with a length above 1 are brought back to 1.
  const float scale = (std::min(1.0f, m) - d) / ((1.0f - d) * m);
  out[0] = x * scale;
  out[1] = y * scale;
}

// Returns set bits for pressed buttons, the reverse of the controller's word, so callers must
// invert the result.
uint16_t classic_buttons(const PlayerInput& p) {
  uint16_t pressed = 0;
  if (p.buttons[SDL_CONTROLLER_BUTTON_A]) pressed |= kA;
  if (p.buttons[SDL_CONTROLLER_BUTTON_B]) pressed |= kB;
  if (p.buttons[SDL_CONTROLLER_BUTTON_X]) pressed |= kX;
  if (p.buttons[SDL_CONTROLLER_BUTTON_Y]) pressed |= kY;
  if (p.buttons[SDL_CONTROLLER_BUTTON_START] && !p.combo_held) pressed |= kStart;
  if (p.buttons[SDL_CONTROLLER_BUTTON_DPAD_UP]) pressed |= kUp;
  if (p.buttons[SDL_CONTROLLER_BUTTON_DPAD_DOWN]) pressed |= kDown;
  if (p.buttons[SDL_CONTROLLER_BUTTON_DPAD_LEFT]) pressed |= kLeft;
  if (p.buttons[SDL_CONTROLLER_BUTTON_DPAD_RIGHT]) pressed |= kRight;
  return pressed;
}

// With dual sticks on, both sticks go into move and look for the hook to apply, and the emulated
// stick stays centred. Otherwise the left stick drives the emulated one and the right stick is
// unused.
void pad_game(vorda::maple::Controller& c, PlayerInput& p) {
  float left[2], right[2];
  dead_zoned(p.axes[0], p.axes[1], left);
  dead_zoned(p.axes[2], p.axes[3], right);
  if (game_state().dual_stick) {
    // A pad without a right stick ignores the swap, which would otherwise leave it unable to move
    // the player.
    const bool swap = p.has_right_stick && active_profile.move_stick_right;
    const float* move = swap ? right : left;
    const float* look = swap ? left : right;
    p.move[0] = move[0], p.move[1] = move[1];
    p.look[0] = look[0], p.look[1] = look[1];
    bool pressed[9];
    for (int a = 0; a < 9; ++a) pressed[a] = pad_pressed(p, active_profile.pad[a]);
    press_actions(c, pressed, p.combo_held);
    return;
  }
  c.buttons = uint16_t(~classic_buttons(p));
  // The helper takes the negative and positive halves as separate amounts: x = -0.5 is passed as
  // 0.5 and 0.
  c.stick_x = uint8_t(vorda::maple::stick_axis(std::max(0.0f, -left[0]), std::max(0.0f, left[0])));
  c.stick_y = uint8_t(vorda::maple::stick_axis(std::max(0.0f, -left[1]), std::max(0.0f, left[1])));
  c.left_trigger = uint8_t(vorda::maple::trigger_axis(float(p.axes[4]) / 32767.0f));
  c.right_trigger = uint8_t(vorda::maple::trigger_axis(float(p.axes[5]) / 32767.0f));
}

// Fixed menu keys: d-pad, A (with Start in the front end) and B.
uint16_t keyboard_menu_buttons(bool front_end) {
  auto any = [](std::initializer_list<int> codes) {
    return std::any_of(codes.begin(), codes.end(), [](int code) { return key_pressed(code); });
  };
  uint16_t pressed = 0;
  if (any({82, 26, kWheelUp})) pressed |= kUp;
  if (any({81, 22, kWheelDown})) pressed |= kDown;
  if (any({80, 4})) pressed |= kLeft;
  if (any({79, 7})) pressed |= kRight;
  // Outside a match these keys press A and Start together, while code 29 below gives A alone
  // everywhere.
  if (any({40, 88, 44, 513})) pressed |= front_end ? uint16_t(kA | kStart) : kA;
  if (any({29})) pressed |= kA;
  if (any({41, 42, 27, 515})) pressed |= kB;
  return pressed;
}

// Directions as single three-frame pulses; the stick pulses once per push from the centre.
void menu_output(vorda::maple::Controller& c, PlayerInput& p, uint16_t pressed, int stick_x, int stick_y) {
  // A held direction must not repeat, so a pulse starts only after the d-pad was seen released or
  // the stick centred. A d-pad direction takes precedence over the stick.
  bool started = false;
  uint32_t direction = 0;
  // Takes the first match in the order up, down, left, right, so a d-pad diagonal gives one
  // direction.
  for (uint32_t d = 1; d <= 4 && direction == 0; ++d)
    if (pressed & kPulseBits[d]) direction = d;
  if (direction != 0) {
    if (p.dpad_released) started = true;
  } else {
    p.dpad_released = true;
    const int dx = stick_x - 128, dy = stick_y - 128;
    const int e = std::max(std::abs(dx), std::abs(dy));
    // The gap between 20 and 63 is hysteresis: a stick hovering near the outer limit cannot pulse
    // again until it has come back near the centre.
    if (e <= 20) p.stick_centred = true;
    if (e > 63 && p.stick_centred) {
      started = true;
      // The longer axis wins and a tie goes to the vertical one. With dx = 72 and dy = -30 the
      // pulse is 4, right.
      direction = std::abs(dy) < std::abs(dx) ? (dx > 0 ? 4 : 3) : (dy < 0 ? 1 : 2);
    }
  }
  if (started) {
    p.pulse_direction = direction;
    // Both flags are cleared, so a stick already pushed when the d-pad pulses must return to the
    // centre before it can add its own pulse.
    p.stick_centred = p.dpad_released = false;
    // Two more frames after this one, which shows the pulse itself, make three.
    p.pulse_frames = 2;
  }
  bool shown = started;
  if (!started && p.pulse_frames > 0) {
    --p.pulse_frames;
    shown = true;
  }
  // Other buttons pass through for as long as they are held. Raw directions are removed, so that
  // only the pulse can press one.
  uint16_t buttons = uint16_t(~(pressed & ~kDpad));
  if (shown && p.pulse_direction >= 1 && p.pulse_direction <= 4) buttons &= uint16_t(~kPulseBits[p.pulse_direction]);
  c.buttons = buttons;
}

void pad_menu(vorda::maple::Controller& c, PlayerInput& p) {
  // Maps the signed axis to 0-255 around 128: -32768 gives 0, 0 gives 128 and 32767 gives 255.
  menu_output(c, p, classic_buttons(p), (int(p.axes[0]) + 32768) >> 8, (int(p.axes[1]) + 32768) >> 8);
}

void keyboard_menu(vorda::maple::Controller& c, PlayerInput& p) {
  // The fixed 128 stands for a centred stick, so only keys and the wheel can start a pulse.
  menu_output(c, p, keyboard_menu_buttons(!game_state().match_running), 128, 128);
}

}  // namespace

// Buttons and triggers go straight into the controllers, while movement and look wait in each
// PlayerInput until the dual_stick hook reads them. The hook in turn supplies menu_open and
// guest_object for later passes. It stays idle until last_frame is non-zero.
void build_pad_states(vorda::render::vk::Window*, vorda::maple::Controller* const pads[4], uint64_t frame) {
  GameState& s = game_state();
  s.last_frame = frame;
  bool held = interface_holds_input;
  // While locked, the scripted buttons go to the options screen and the game's controllers are
  // left neutral.
  if (s.menu_lock) {
    options_pad_input(s.scripted_buttons);
    held = true;
  }
  bool any_menu = false;
  if (s.match_running)
    for (const PlayerInput& p : s.players) any_menu = any_menu || p.menu_open;
  // Opening and closing both count as a change, so a button held across the switch does not act in
  // the new mode.
  if (any_menu != s.last_menu_open) {
    reset_inputs();
    s.last_menu_open = any_menu;
  }
  const bool game_control = s.match_running && !any_menu;

  if (!held) {
    if (s.wheel_delay > 0) {
      --s.wheel_delay;
    } else if (s.wheel_count > 0) {
      // Spaces out the notches: the key reads as pressed for this pass and the next two, and the
      // next notch is taken on the sixth pass after this one. The gap lets a fast spin arrive as
      // separate presses.
      s.wheel_delay = 5;
      const int32_t notch = s.wheel_queue[s.wheel_head];
      s.wheel_head = (s.wheel_head + 1) % kWheelRing;
      --s.wheel_count;
      s.key_state[notch > 0 ? kWheelUp : kWheelDown] = {false, 3};
    }
  }

  if (vorda::maple::Controller* c = pads[0]) {
    PlayerInput& p = s.players[0];
    // Saved before neutral() wipes them, because benchmark mode puts them back from frame 1900 on.
    const uint8_t trigger = c->right_trigger, sx = c->stick_x, sy = c->stick_y;
    neutral(*c);
    p.move[0] = p.move[1] = p.look[0] = p.look[1] = 0;
    if (!held) {
      if (s.gamepad_device == 1) {
        if (p.hold_off) release_test(p, game_control);
        if (!p.hold_off) game_control ? pad_game(*c, p) : pad_menu(*c, p);
      } else {
        // The keyboard does not wait for hold_off. The test only keeps the flag current for when
        // the gamepad becomes the active device.
        if (p.hold_off) release_test(p, game_control);
        game_control ? keyboard_game(*c, p) : keyboard_menu(*c, p);
      }
      // 0xFFFF means no script. Otherwise the script replaces the whole button word, but not the
      // triggers.
      if (s.scripted_buttons != 0xFFFF) c->buttons = s.scripted_buttons;
      if (benchmark_mode && frame > 1899) c->right_trigger = trigger, c->stick_x = sx, c->stick_y = sy;
    }
  }

  for (int port = 1; port < 4; ++port) {
    vorda::maple::Controller* c = pads[port];
    if (!c) continue;
    PlayerInput& p = s.players[port];
    neutral(*c);
    p.move[0] = p.move[1] = p.look[0] = p.look[1] = 0;
    // With keyboard and mouse chosen, a further port takes part in a match only once the hook has
    // found its player object.
    if (held || s.test_sticks || (s.match_running && s.gamepad_device == 0 && p.guest_object == 0)) continue;
    if (p.hold_off) release_test(p, game_control);
    if (p.hold_off) continue;
    game_control ? pad_game(*c, p) : pad_menu(*c, p);
  }

  // Counted down after all the mapping, so a count of 3 is seen by three passes, including the one
  // that set it.
  for (KeyState& k : s.key_state)
    if (k.frames > 0) --k.frames;
  if (held || !game_control) {
    s.mouse_look_active = false;
    // Motion gathered while the mouse is not steering is dropped, or the view would jump when play
    // resumes.
    s.mouse_motion[0] = s.mouse_motion[1] = 0;
  }
  if (s.test_sticks && frame >= 1900 && frame <= 1944 && !held && pads[0]) pads[0]->right_trigger = 255;
}

}  // namespace controls

namespace hooks {
namespace {

using controls::GameState;
using controls::PlayerInput;

// Guest addresses of words read by the hook: a zero at kReady keeps it out, kDeclaringClass points
// to the class that must own the four input axes, and the name table is an array of entry pointers
// with its count.
constexpr uint32_t kReady = 0x8C2584DC;
constexpr uint32_t kDeclaringClass = 0x8C27A3BC;
constexpr uint32_t kNameTable = 0x8C272270, kNameCount = 0x8C272274;
// Bounds on the two list walks, so a looped or damaged chain in guest memory still ends.
constexpr int kMaxClasses = 32, kMaxProperties = 2048;

// The upper limit leaves at least 4096 bytes before 0x8D000000, so the field offsets used here, at
// most 4080 plus 8, stay inside the region. Null fails the test too.
bool valid(uint32_t p) { return p % 4 == 0 && p >= 0x8C000000 && p <= 0x8CFFEFFF; }
uint32_t read32(vorda::Memory& m, uint32_t a) { return vorda::mem::read32_fast(m, a, &vorda::Memory::read32); }
uint16_t read16(vorda::Memory& m, uint32_t a) { return vorda::mem::read16_fast(m, a, &vorda::Memory::read16); }
void write32(vorda::Memory& m, uint32_t a, uint32_t v) { vorda::mem::write32_fast(m, a, v, &vorda::Memory::write32); }
float read_float(vorda::Memory& m, uint32_t a) { return std::bit_cast<float>(read32(m, a)); }
// Adds to the stored value instead of replacing it, so what the game already put on the axis is
// kept.
void add_float(vorda::Memory& m, uint32_t a, float delta) {
  write32(m, a, std::bit_cast<uint32_t>(read_float(m, a) + delta));
}

// The property's name, or "" when its index, the table or the entry is not usable or the name is
// longer than 24 characters.
std::string property_name(vorda::Memory& m, uint32_t property) {
  const uint32_t index = read32(m, property + 32);
  const uint32_t table = read32(m, kNameTable);
  if (index > 0xFFFF || index >= read32(m, kNameCount) || !valid(table)) return "";
  const uint32_t entry = read32(m, table + 4 * index);
  if (!valid(entry)) return "";
  std::string name;
  // The 25th byte is read only to find the terminator of a 24-character name.
  for (uint32_t i = 0; i <= 24; ++i) {
    const char c = char(vorda::mem::read8_fast(m, entry + 12 + i));
    if (c == 0) return name;
    name.push_back(c);
  }
  return "";
}

// Walks the object's class and then the classes linked from it, matching property names to
// offsets. An offset of 0 means not found, which works because offsets below 40 are rejected.
void look_up_properties(vorda::Memory& m, PlayerInput& p, uint32_t object_class, bool test_sticks) {
  p.guest_class = 0;
  p.offset_strafe = p.offset_base_y = p.offset_base_x = p.offset_look_up = 0;
  p.offset_location = p.offset_view_rotation = 0;
  p.offset_show_menu = p.mask_show_menu = p.offset_reduced_vis = p.mask_reduced_vis = 0;
  const uint32_t declaring = read32(m, kDeclaringClass);
  // Leaves guest_class at 0, so the lookup is tried again on a later update. Once it is set, even
  // an incomplete result stays until the class changes.
  if (!valid(declaring)) return;
  p.guest_class = object_class;
  // The first match wins, so the object's own class takes precedence over those further along the
  // chain.
  auto record = [](uint32_t& field, uint32_t offset) {
    if (field == 0) field = offset;
  };
  uint32_t cls = object_class;
  for (int c = 0; c < kMaxClasses && valid(cls); ++c, cls = read32(m, cls + 40)) {
    uint32_t property = read32(m, cls + 56);
    for (int i = 0; i < kMaxProperties && valid(property); ++i, property = read32(m, property + 44)) {
      const uint32_t offset = read32(m, property + 72);
      if (offset < 40 || offset > 4080 || offset % 4 != 0) continue;
      const std::string name = property_name(m, property);
      if (name.empty()) continue;
      if (name == "bShowMenu" && p.offset_show_menu == 0) {
        p.offset_show_menu = offset;
        p.mask_show_menu = read32(m, property + 92);
      } else if (name == "bReducedVis" && p.offset_reduced_vis == 0) {
        p.offset_reduced_vis = offset;
        p.mask_reduced_vis = read32(m, property + 92);
      } else if (test_sticks && name == "Location") {
        record(p.offset_location, offset);
      } else if (test_sticks && name == "ViewRotation") {
        // The axis names count only with this flag bit set and the expected owner, so a property
        // of the same name elsewhere is ignored.
        record(p.offset_view_rotation, offset);
      } else if ((vorda::mem::read8_fast(m, property + 60) & 4) && read32(m, property + 36) == declaring) {
        if (name == "aStrafe") record(p.offset_strafe, offset);
        else if (name == "aBaseY") record(p.offset_base_y, offset);
        else if (name == "aBaseX") record(p.offset_base_x, offset);
        else if (name == "aLookUp") record(p.offset_look_up, offset);
      }
    }
  }
  if (test_sticks)
    std::printf("Dual-stick: class=%08x aStrafe=%x aBaseY=%x aBaseX=%x aLookUp=%x Location=%x ViewRotation=%x\n",
                object_class, p.offset_strafe, p.offset_base_y, p.offset_base_x, p.offset_look_up, p.offset_location,
                p.offset_view_rotation);
}

}  // namespace

// Runs inside the game's player update: finds the player's object and port, refreshes its property
// offsets, records its menu state, then adds this update's movement and look to the four axes.
bool dual_stick(vorda::sh4::Context& ctx, vorda::Memory& m) {
  GameState& s = controls::game_state();
  const float t = ctx.fr[4];
  // Written as a negated range so that a NaN time step is rejected as well.
  if (s.last_frame == 0 || !(t > 0.0f && t <= 1.0f) || read32(m, kReady) == 0) return false;
  const uint32_t player = read32(m, ctx.r[4] + 3744);
  if (!valid(player)) return false;
  const uint32_t object = read32(m, player + 48);
  const uint32_t port = read16(m, player + 256);
  if (!valid(object) || port > 3) return false;
  PlayerInput& p = s.players[port];

  const uint32_t object_class = read32(m, object + 36);
  if (object_class != p.guest_class) look_up_properties(m, p, object_class, s.test_sticks);
  p.guest_object = object;

  // Recorded before the axis offsets are checked, so menu tracking works even when some axes were
  // not found.
  p.menu_open = p.offset_show_menu != 0 && (read32(m, object + p.offset_show_menu) & p.mask_show_menu) != 0;
  if (p.menu_open || s.menu_lock || !s.match_running) {
    p.move[0] = p.move[1] = p.look[0] = p.look[1] = 0;
    if (port == 0) unlocked_hold_frames = 0;
    return false;
  }
  if (port == 0 && frame_rate_unlocked) unlocked_hold_frames = 6;
  if (p.offset_strafe == 0 || p.offset_base_y == 0 || p.offset_base_x == 0 || p.offset_look_up == 0) return false;

  if (p.offset_reduced_vis != 0 && p.mask_reduced_vis != 0) {
    const uint8_t mode = vorda::mem::read8_fast(m, player + 258);
    const uint32_t word = read32(m, object + p.offset_reduced_vis);
    // Pad players with a non-zero mode get the bit cleared, others get it set. Modes above 1 are
    // left alone, and an unchanged word is not written.
    const bool clear = mode != 0 && (port >= 1 || s.gamepad_device == 1);
    const uint32_t changed = clear ? word & ~p.mask_reduced_vis : word | p.mask_reduced_vis;
    if (mode <= 1 && changed != word) write32(m, object + p.offset_reduced_vis, changed);
  }
  const bool stick_look = s.gamepad_device == 1 || port >= 1;
  // In the classic layout the pad's stick already reaches the game through the emulated
  // controller.
  if (!s.dual_stick && stick_look) return false;

  // Scaling by the time step keeps the total per second equal at any frame rate: full strafe adds
  // 5 at 1/60 s and 10 at 1/30 s. Movement y points back, hence the minus sign.
  const float strafe = p.move[0] * 300.0f * t;
  const float base_y = -p.move[1] * 300.0f * t;
  float base_x, look_up;
  if (stick_look) {
    const float sensitivity = float(controls::active_profile.stick_sensitivity) * 0.01f;
    const float vertical = s.invert_y ? 70.0f : -70.0f;
    base_x = 150.0f * p.look[0] * t * sensitivity;
    look_up = vertical * p.look[1] * t * sensitivity;
  } else {
    s.mouse_look_active = true;
    const float mx = s.mouse_motion[0], my = s.mouse_motion[1];
    // Motion is used once and then cleared. It is a distance already travelled, so it is not
    // multiplied by the time step as the stick is.
    s.mouse_motion[0] = s.mouse_motion[1] = 0;
    const float k = float(controls::active_profile.mouse_sensitivity) * 0.00038f;
    base_x = mx * k;
    look_up = controls::active_profile.mouse_y_sign == -1 ? my * k : my * -k;
  }
  if (s.test_sticks && port == 0 && s.last_frame > 1899) {
    ++s.stat_p1_updates;
    s.stat_p1_seconds += t;
  }
  const float deltas[4] = {strafe, base_y, base_x, look_up};
  const uint32_t offsets[4] = {p.offset_strafe, p.offset_base_y, p.offset_base_x, p.offset_look_up};
  int written = 0;
  // Skipping zeros leaves idle axes untouched and makes the count show how many really moved.
  for (int i = 0; i < 4; ++i)
    if (deltas[i] != 0.0f) add_float(m, object + offsets[i], deltas[i]), ++written;
  if (s.test_sticks) {
    if (written > 0) ++s.stat_active_updates;
    if (written == 4) ++s.stat_four_axis_updates;
    if (s.last_frame >= 1900 && s.last_frame % 15 == 0 && p.offset_location != 0 && p.offset_view_rotation != 0)
      std::printf(
          "Dual-stick: frame=%llu player=%u dt=%.6f sum=%.6f xyz=%.1f,%.1f,%.1f pitch=%d yaw=%d "
          "axes=%.2f,%.2f,%.2f,%.2f\n",
          (unsigned long long)s.last_frame, port, t, s.stat_p1_seconds, read_float(m, object + p.offset_location),
          read_float(m, object + p.offset_location + 4), read_float(m, object + p.offset_location + 8),
          int32_t(read32(m, object + p.offset_view_rotation)), int32_t(read32(m, object + p.offset_view_rotation + 4)),
          strafe, base_y, base_x, look_up);
  }
  return false;
}

}  // namespace hooks
}  // namespace bkdc
