// The Controls extension's host devices: window events into the key state, the wheel ring and the
// mouse-motion sum; the device in use; the Options menu's input lock and the scripted buttons;
// gamepads sampled and given ports every frame; relative mouse mode on the main thread.
#include "bkdc/controls_profile.hpp"
#include "bkdc/controls_state.hpp"
#include "render/vk/sdl.hpp"
#include "render/vk/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace bkdc::controls {

// Written by poll_gamepads every frame and cleared in on_stop, then acted on by
// update_mouse_capture. It is atomic because poll_gamepads may run off the main thread, where the
// SDL mouse mode must not be touched.
std::atomic<bool> capture_wanted{false};
// SDL id of the window relative mouse mode was turned on for, or 0 when it is off; SDL never gives
// a window the id 0.
uint32_t captured_window = 0;
// While set, poll_gamepads does not ask for mouse capture, even in a running match.
bool interface_holds_input = false;
// The clock behind the quit combo, held as a pointer so that another source can stand in for
// SDL's.
uint64_t (*ticks_ms)() = [] { return uint64_t(SDL_GetTicks64()); };

namespace {

constexpr int kStickSwitch = 19000;  // a left-stick push beyond this picks the gamepad
// The test is strictly greater, so the quit combo fires from 1200 ms on.
constexpr uint32_t kComboMs = 1199;

bool is_keyboard_or_mouse(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return true;
    default: return false;
  }
}

bool is_gamepad_input(const SDL_Event& e) {
  return e.type == SDL_CONTROLLERAXISMOTION || e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP;
}

// Alt+Return and F10-F12 belong to the shell.
bool is_shell_key(const SDL_Event& e) {
  if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
  const SDL_Keycode sym = e.key.keysym.sym;
  if (sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) return true;
  return sym == SDLK_F10 || sym == SDLK_F11 || sym == SDLK_F12;
}

// Empties the keyboard and mouse state only. Unlike reset_inputs it leaves the players' fields
// alone, so picking up a pad in the front end does not set their hold_off.
void clear_device_input() {
  GameState& s = game_state();
  for (KeyState& k : s.key_state) k = {};
  s.mouse_motion[0] = s.mouse_motion[1] = 0;
  s.wheel_head = s.wheel_count = 0;
  s.wheel_delay = 0;
  s.wheel_fraction = 0;
}

// Turns precise wheel movement into whole notches and carries the rest over. With 0.6 carried, an
// amount of 0.6 gives 1.2: one notch is queued and about 0.2 stays. Truncating toward zero makes
// downward scrolling behave the same way.
void queue_wheel(float amount) {
  GameState& s = game_state();
  // A NaN would stay in wheel_fraction and spoil every later sum, and converting it to int is
  // undefined.
  if (!std::isfinite(amount)) return;
  const float total = std::clamp(amount, -24.0f, 24.0f) + s.wheel_fraction;
  const int notches = int(std::trunc(total));
  s.wheel_fraction = total - float(notches);
  // head + count, modulo the ring size, is the slot after the newest entry. Once the ring is full
  // the remaining notches are dropped.
  for (int i = 0; i < std::abs(notches) && s.wheel_count < kWheelRing; ++i) {
    s.wheel_queue[(s.wheel_head + s.wheel_count) % kWheelRing] = notches > 0 ? 1 : -1;
    ++s.wheel_count;
  }
}

bool among(const int32_t (&ids)[4], int32_t id) { return std::find(std::begin(ids), std::end(ids), id) != std::end(ids); }

}  // namespace

// In a match the result never falls below the highest port given out plus one, so unplugging a pad
// does not shrink the count. Outside a match the caller's count passes through.
uint32_t port_count(uint32_t count) {
  const GameState& s = game_state();
  return s.match_running ? std::max(count, s.port_count) : count;
}

// Returns an index into s.connected, not an SDL instance id; 4 means no pad. Port 0 has none while
// keyboard and mouse are in use.
uint32_t pad_for_port(uint32_t port) {
  const GameState& s = game_state();
  if (port > 3 || (port == 0 && s.gamepad_device != 1) || s.ports[port] == kNoPad) return 4;
  for (uint32_t i = 0; i < 4; ++i)
    if (s.connected[i] == s.ports[port]) return i;
  return 4;
}

// Only a change of the lock does anything. Scripted buttons down at that moment are dropped and
// stay suppressed until the script sends 0xFFFF, the word with nothing pressed, so one press
// cannot act on both sides of the change.
void set_input_lock(bool locked) {
  GameState& s = game_state();
  if (s.menu_lock == locked) return;
  s.menu_lock = locked;
  if (s.scripted_buttons != 0xFFFF) {
    s.suppress_scripted = true;
    s.scripted_buttons = 0xFFFF;
  }
  reset_inputs();
}

// If the lock changes while the script holds 0xFFFB, further 0xFFFB words come back as 0xFFFF. The
// first real 0xFFFF ends the suppression, and the next press gets through unless the menu lock is
// on.
uint16_t filter_pad_buttons(uint16_t buttons) {
  GameState& s = game_state();
  if (buttons == 0xFFFF) s.suppress_scripted = false;
  else if (s.suppress_scripted) return s.scripted_buttons = 0xFFFF;
  // Recorded even while locked, because set_input_lock looks here for a button still held when the
  // lock is lifted.
  s.scripted_buttons = buttons;
  return s.menu_lock ? 0xFFFF : buttons;
}

// The device is fixed for the length of a match, so the other one's events are refused. Shell
// keys, events from neither device and everything outside a match pass.
bool event_from_active_device(const SDL_Event& e) {
  const GameState& s = game_state();
  if (is_shell_key(e) || !s.match_running) return true;
  if (is_keyboard_or_mouse(e)) return s.gamepad_device == 0;
  if (is_gamepad_input(e)) return s.gamepad_device == 1;
  return true;
}

void observe_event(const SDL_Event& e) {
  GameState& s = game_state();
  // The releases of keys held now would go to another window, which would leave them held here.
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
    reset_inputs();
    return;
  }
  const bool from_keyboard = is_keyboard_or_mouse(e);
  if ((!from_keyboard && !is_gamepad_input(e)) || is_shell_key(e)) return;
  if (!s.match_running) {
    // Mouse motion, key repeats and releases do not pick the keyboard, so a nudged mouse does not
    // take over from a pad.
    const bool picks_keyboard = (e.type == SDL_KEYDOWN && !e.key.repeat) || e.type == SDL_MOUSEBUTTONDOWN ||
                                e.type == SDL_MOUSEWHEEL;
    const bool picks_pad = e.type == SDL_CONTROLLERBUTTONDOWN ||
                           (e.type == SDL_CONTROLLERAXISMOTION && e.caxis.axis <= 1 &&
                            std::abs(int(e.caxis.value)) > kStickSwitch);
    if (picks_keyboard) {
      s.device_chosen = true;
      s.gamepad_device = 0;
    } else if (picks_pad) {
      // With the pad chosen, key releases no longer reach the switch below, so keys held now would
      // stay held.
      if (s.gamepad_device == 0) clear_device_input();
      s.device_chosen = true;
      s.gamepad_device = 1;
    }
  } else if (!event_from_active_device(e) || !from_keyboard) {
    return;  // the other device's events, and gamepad events, change nothing in a match
  }
  if (!from_keyboard || s.menu_lock || s.gamepad_device != 0) return;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_MOUSEBUTTONDOWN: {
      const int code = binding_code(keyboard_mouse, e);
      // binding_code gives -1 for auto-repeats and unbindable keys, so a repeat does not renew the
      // entry.
      if (code >= 1 && code < kKeyCodeCount) s.key_state[code] = {true, 3};
      break;
    }
    case SDL_KEYUP:
      // binding_code answers only for presses, so releases check the code range themselves before
      // indexing.
      if (e.key.keysym.scancode >= 1 && e.key.keysym.scancode <= 511) s.key_state[e.key.keysym.scancode].held = false;
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button <= 32) s.key_state[kMouseBase + e.button.button].held = false;
      break;
    case SDL_MOUSEMOTION:
      if (capture_wanted && s.mouse_look_active) {
        s.mouse_motion[0] += float(e.motion.xrel);
        s.mouse_motion[1] += float(e.motion.yrel);
      }
      break;
    case SDL_MOUSEWHEEL:
      queue_wheel(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY);
      break;
  }
}

// Runs once a frame: clears the players' samples, decides on mouse capture, lists the connected
// pads, settles which port each one has, then reads them. The port step relies on the connected
// list being rebuilt first.
void poll_gamepads(vorda::render::vk::Window& window) {
  GameState& s = game_state();
  for (PlayerInput& p : s.players) {
    p.move[0] = p.move[1] = p.look[0] = p.look[1] = 0;
    std::fill(std::begin(p.buttons), std::end(p.buttons), false);
    std::fill(std::begin(p.axes), std::end(p.axes), int16_t(0));
    p.has_right_stick = false;
  }
  bool want = s.match_running && s.gamepad_device == 0 && !s.menu_lock && !interface_holds_input;
  for (const PlayerInput& p : s.players) want = want && !p.menu_open;
  capture_wanted.exchange(want);
  if (vorda::sdl::is_main_thread()) update_mouse_capture();

  std::fill(std::begin(s.connected), std::end(s.connected), kNoPad);
  // While window.capturing is set no pad is listed, so the steps below also empty every port.
  if (!window.gamepads.empty() && !window.capturing) {
    int count = 0;
    for (SDL_JoystickID id : vorda::sdl::gamepad_ids()) {
      if (count == 4) break;
      if (s.test_sticks && id != s.test_joystick) continue;
      if (SDL_GameControllerFromInstanceID(id)) s.connected[count++] = id;
    }
  }

  // Kept so that the last loop can tell which ports changed hands this frame.
  int32_t before[4];
  std::copy(std::begin(s.ports), std::end(s.ports), before);
  // Outside a match the ports are dealt again every frame in connection order. In a match pads
  // keep their places: if the pad on port 0 is unplugged, port 1 stays put and the next new pad
  // takes port 0.
  if (!s.match_running) {
    std::fill(std::begin(s.ports), std::end(s.ports), kNoPad);
    s.port_count = 0;
  }
  for (int32_t& id : s.ports)
    if (id != kNoPad && !among(s.connected, id)) id = kNoPad;
  for (int32_t id : s.connected) {
    if (id == kNoPad || among(s.ports, id)) continue;
    const auto free = std::find(std::begin(s.ports), std::end(s.ports), kNoPad);
    if (free == std::end(s.ports)) break;
    *free = id;
    s.port_count = std::max(s.port_count, uint32_t(free - std::begin(s.ports)) + 1);
  }

  for (int port = 0; port < 4; ++port) {
    PlayerInput& p = s.players[port];
    const int32_t id = s.ports[port];
    // A port that changed hands must not inherit the old pad's combo timer, pulse or centring
    // state.
    if (id != before[port]) {
      p.pad_id = kNoPad;
      p.combo_since = 0;
      p.combo_held = false;
      p.pulse_direction = 0;
      p.pulse_frames = 0;
      p.stick_centred = p.dpad_released = false;
      p.hold_off = s.match_running;
    }
    SDL_GameController* pad = id != kNoPad ? SDL_GameControllerFromInstanceID(id) : nullptr;
    if (!pad) continue;
    // SDL2 knows buttons 0-20; the others read released.
    for (int b = 0; b < kPadButtons && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
      p.buttons[b] = SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)) != 0;
    for (int a = 0; a < kPadAxes; ++a) p.axes[a] = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(a));
    p.has_right_stick = SDL_GameControllerHasAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX) &&
                        SDL_GameControllerHasAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY);
    if (p.pad_id != id) {
      p.pad_id = id;
      p.combo_since = 0;
      p.combo_held = false;
    }
    // Holding Back and Start closes the window. Seen first at 5000 ms, the combo is still too
    // short at 6199 and fires at 6200; letting go of either button restarts the timing. In a match
    // played on the keyboard it does nothing.
    if (p.buttons[SDL_CONTROLLER_BUTTON_BACK] && p.buttons[SDL_CONTROLLER_BUTTON_START]) {
      const uint64_t now = ticks_ms();
      if (!p.combo_held) p.combo_held = true, p.combo_since = now;
      if (now - p.combo_since > kComboMs && (!s.match_running || s.gamepad_device == 1)) window.running = false;
    } else {
      p.combo_held = false;
    }
  }
}

// SDL2 has one relative mouse mode, which follows the focused window.
void update_mouse_capture() {
  const bool want = capture_wanted.load();
  if (!want && captured_window == 0) return;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  if (want && focus) {
    const uint32_t id = SDL_GetWindowID(focus);
    // Already captured for this window. If focus moved to another one, the mode is turned off and
    // on again.
    if (id == captured_window) return;
    if (captured_window != 0) {
      SDL_SetRelativeMouseMode(SDL_FALSE);
      captured_window = 0;
    }
    // The id is stored only on success, so a failed attempt is repeated at the next call.
    if (SDL_SetRelativeMouseMode(SDL_TRUE) == 0) captured_window = id;
  } else if (captured_window != 0) {
    SDL_SetRelativeMouseMode(SDL_FALSE);
    captured_window = 0;
  }
}

}  // namespace bkdc::controls
