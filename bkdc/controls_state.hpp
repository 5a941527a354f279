#pragma once
// The Controls extension: keyboard and mouse with mouse look, gamepads with two sticks, up to four
// local players and a virtual test gamepad. Its state, the game side (match and menu tracking, the
// controller-configuration patch, the timing constant), the host devices and the per-frame mapping.

#include <SDL.h>

#include <atomic>
#include <cstdint>

namespace vorda {
class Memory;
class System;
namespace host {
class Extension;
}
namespace maple {
class Controller;
}
namespace render::vk {
class Window;
}
namespace sh4 {
struct Context;
}
}  // namespace vorda

namespace bkdc {

// The shell's unlocked-pacing countdown: the dual-stick hook keeps it up while a player plays.
extern int unlocked_hold_frames;

namespace controls {

// SDL2 numbers joystick instance ids from 0, so "no gamepad" is -1.
constexpr int32_t kNoPad = -1;
constexpr int kKeyCodeCount = 547;  // keyboard/mouse codes 0-546
constexpr int kPadButtons = 26;
constexpr int kPadAxes = 6;
constexpr int kWheelRing = 24;

// A press holds the code for at least three mapping passes, so a tap shorter than a frame counts.
struct KeyState {
  bool held = false;
  int32_t frames = 0;
};

struct PlayerInput {
  float move[2] = {};  // x right, y back
  float look[2] = {};  // x right, y down
  int32_t pad_id = kNoPad;
  uint64_t combo_since = 0;  // ms when Back+Start began
  bool combo_held = false;
  uint32_t pulse_direction = 0;  // 1 up, 2 down, 3 left, 4 right
  int32_t pulse_frames = 0;
  bool stick_centred = false;
  bool dpad_released = false;
  bool buttons[kPadButtons] = {};
  int16_t axes[kPadAxes] = {};  // left x, left y, right x, right y, left trigger, right trigger
  bool has_right_stick = false;
  bool menu_open = false;
  bool hold_off = false;
  uint32_t guest_class = 0;
  uint32_t offset_strafe = 0, offset_base_y = 0, offset_base_x = 0, offset_look_up = 0;
  uint32_t offset_location = 0, offset_view_rotation = 0;
  uint32_t offset_show_menu = 0, mask_show_menu = 0;
  uint32_t offset_reduced_vis = 0, mask_reduced_vis = 0;
  uint32_t guest_object = 0;
};

// The extension object's state.
struct GameState {
  PlayerInput players[4];
  uint32_t gamepad_device = 0;  // 0 keyboard and mouse, 1 gamepad
  bool match_running = false;
  bool device_chosen = false;
  int32_t ports[4] = {kNoPad, kNoPad, kNoPad, kNoPad};
  int32_t connected[4] = {kNoPad, kNoPad, kNoPad, kNoPad};
  uint32_t port_count = 0;
  uint8_t config_backup[30] = {};
  bool config_patched = false;
  uint32_t map_word = 0;
  KeyState key_state[kKeyCodeCount] = {};
  bool mouse_look_active = false;
  float mouse_motion[2] = {};
  int32_t wheel_queue[kWheelRing] = {};
  uint32_t wheel_head = 0, wheel_count = 0;
  int32_t wheel_delay = 0;
  float wheel_fraction = 0;
  bool menu_lock = false;
  bool last_menu_open = false;
  bool suppress_scripted = false;
  uint16_t scripted_buttons = 0xFFFF;
  bool dual_stick = true;
  bool invert_y = false;
  bool test_sticks = false;
  uint64_t last_frame = 0;
  uint32_t stat_active_updates = 0, stat_four_axis_updates = 0, stat_p1_updates = 0;
  double stat_p1_seconds = 0;
  uint64_t test_start_cycles = 0;
  int32_t test_joystick = kNoPad;
  SDL_GameController* test_gamepad = nullptr;
  vorda::System* system = nullptr;
};
GameState& game_state();

// Relative mouse mode is wanted (written by the game thread, applied by the main thread), and the
// window that has it (main thread only; 0 = none).
extern std::atomic<bool> capture_wanted;
extern uint32_t captured_window;
// The shell's own on-screen interface holds the input this frame (set by the shell's input poll).
extern bool interface_holds_input;
// SDL's millisecond clock; tests may replace it.
extern uint64_t (*ticks_ms)();

// ---- Game side ----
void apply_settings(vorda::System& system, bool dual_stick, bool invert_y);
// In a match while any player's menu is open.
bool game_menu_open();
bool in_match();
bool gamepad_active();

// Clears the keys, the wheel and the mouse motion, and every port's movement, look and menu
// pulses; every port waits for its pad to be released.
void reset_inputs();

// ---- Host devices ----
uint32_t port_count(uint32_t count);
// Position of the port's gamepad among the connected ones, or 4 for none.
uint32_t pad_for_port(uint32_t port);
void set_input_lock(bool locked);
bool event_from_active_device(const SDL_Event& event);
void observe_event(const SDL_Event& event);
uint16_t filter_pad_buttons(uint16_t buttons);
void poll_gamepads(vorda::render::vk::Window& window);
void update_mouse_capture();

// ---- Mapping ----
void build_pad_states(vorda::render::vk::Window* window, vorda::maple::Controller* const pads[4], uint64_t frame);

vorda::host::Extension& controls_extension();
void register_controls();

}  // namespace controls

namespace hooks {
bool dual_stick(vorda::sh4::Context& ctx, vorda::Memory& mem);
}

}  // namespace bkdc
