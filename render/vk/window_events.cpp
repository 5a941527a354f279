// The window's events and input: the queue from the main thread, poll, binding capture, UI keys,
// gamepads, fullscreen, display queries and rumble.
#include <algorithm>
#include <cstdlib>

#include "render/vk/sdl.hpp"
#include "render/vk/window.hpp"

namespace vorda::render::vk {

namespace {

// The bindings of one UI key. Either the keyboard key or the pad button holds it down, and a row
// with tap set takes its press from queued key-down events instead of from a change between two
// samples.
struct UiKey {
  SDL_Scancode key;
  int button;  // -1: none
  bool tap = false;  // pressed by its key-down events, so a tap between two polls counts once
};

// The row index is the key number that ui_key_down and ui_key_pressed take, so reordering rows
// renumbers the keys for every caller. One pad button may serve two rows: B holds both key 5 and
// key 15.
constexpr std::array<UiKey, ui_key_count> ui_keys = {{
    {SDL_SCANCODE_UP, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {SDL_SCANCODE_DOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {SDL_SCANCODE_LEFT, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {SDL_SCANCODE_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {SDL_SCANCODE_Z, SDL_CONTROLLER_BUTTON_A},
    {SDL_SCANCODE_X, SDL_CONTROLLER_BUTTON_B},
    {SDL_SCANCODE_A, -1},
    {SDL_SCANCODE_S, -1},
    {SDL_SCANCODE_RETURN, SDL_CONTROLLER_BUTTON_START},
    {SDL_SCANCODE_Q, -1},
    {SDL_SCANCODE_W, -1},
    {SDL_SCANCODE_F12, -1, true},
    {SDL_SCANCODE_F11, -1, true},
    {SDL_SCANCODE_F10, -1, true},
    {SDL_SCANCODE_F1, SDL_CONTROLLER_BUTTON_BACK},
    {SDL_SCANCODE_ESCAPE, SDL_CONTROLLER_BUTTON_B},
}};

// Index of the F1 row in ui_keys; it must move with that row, since sample_input uses it to apply
// pad_feeds_key14.
constexpr int ui_key_menu = 14;
constexpr int capture_axis_threshold = 20001;

}  // namespace

// The wait happens before the lock is taken, so poll on the other thread is held up only while
// pending events are moved, not for the whole timeout.
void Window::wait_events(int timeout_ms) {
  if (!events) return;
  SDL_Event event;
  if (!SDL_WaitEventTimeout(&event, timeout_ms)) return;
  std::vector<SDL_Event> calls;
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    do {
      if (sdl::event_kind(event) == sdl::EventKind::main_thread_call) {
        calls.push_back(event);
      } else {
        events->events.push_back(event);
      }
    } while (SDL_PollEvent(&event));
  }
  // These run after the lock is released, so a slow call, or one that needs the queue, cannot
  // block poll.
  for (const SDL_Event& call : calls) sdl::dispatch_main_thread_call(call);
}

// A cancelled capture also counts as captured, so that take_captured_binding reports it;
// captured_binding then keeps the empty value from begin_binding_capture.
void Window::end_capture(const input::Binding& binding, bool cancelled) {
  capturing = false;
  captured = true;
  capture_cancelled = cancelled;
  if (!cancelled) captured_binding = binding;
}

// Quit events are handled ahead of the hook, which therefore cannot swallow them. took_capture
// lasts for one batch: if the hook starts a new capture midway, it waits for the next poll.
void Window::handle_event(const SDL_Event& event, bool& took_capture) {
  const sdl::EventKind kind = sdl::event_kind(event);
  if (kind == sdl::EventKind::quit || kind == sdl::EventKind::close_requested) {
    running = false;
    return;
  }
  // Taps are noted before the hook runs, so they count even when it consumes the event. Repeats
  // are skipped, so holding the key gives one tap.
  if (kind == sdl::EventKind::key_down && !event.key.repeat)
    for (int k = 0; k < ui_key_count; ++k)
      if (ui_keys[k].tap && ui_keys[k].key == event.key.keysym.scancode) ui_tapped[k] = true;
  if (event_hook && event_hook(&event)) return;
  const bool capture_now = capturing && !took_capture;
  switch (kind) {
    case sdl::EventKind::key_down:
      if (capture_now) {
        took_capture = true;
        // Escape ends the capture and leaves the switch here, so it does not also reach the
        // escape_quits test below. A key without a name cancels too, because bindings are stored
        // by name.
        if (event.key.keysym.sym == SDLK_ESCAPE) {
          end_capture({}, true);
          break;
        }
        const std::string name = sdl::scancode_name(event.key.keysym.scancode);
        if (name.empty()) {
          end_capture({}, true);
        } else {
          end_capture({input::BindingKind::key, name, 1}, false);
        }
        break;
      }
      if (event.key.keysym.sym == SDLK_ESCAPE && escape_quits) running = false;
      if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) && !event.key.repeat) {
        set_fullscreen(!fullscreen);
      }
      break;
    case sdl::EventKind::gamepad_axis:
      // The sign of the deflection becomes the binding's direction: -25000 gives -1, while 15000
      // is below the threshold and leaves the capture waiting.
      if (capture_now && std::abs(static_cast<int>(event.caxis.value)) >= capture_axis_threshold) {
        const std::string name = sdl::axis_name(event.caxis.axis);
        if (!name.empty()) {
          took_capture = true;
          end_capture({input::BindingKind::axis, name, event.caxis.value < 0 ? -1 : 1}, false);
        }
      }
      break;
    case sdl::EventKind::gamepad_button_down:
      if (capture_now) {
        const std::string name = sdl::button_name(event.cbutton.button);
        if (!name.empty()) {
          took_capture = true;
          end_capture({input::BindingKind::button, name, 1}, false);
        }
      }
      break;
    case sdl::EventKind::gamepad_added:
    case sdl::EventKind::gamepad_removed:
      // A rescan can shift pad indexes, so action state gathered under the old ones is dropped.
      rescan_gamepads();
      actions.clear_actions();
      break;
    default:
      break;
  }
}

// Events are handled before sampling, so the sample sees this batch's taps and the current pad
// list. Without a game thread, poll drains SDL itself and runs main-thread calls on the spot.
bool Window::poll() {
  std::vector<SDL_Event> batch;
  if (!threaded) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (!sdl::dispatch_main_thread_call(event)) batch.push_back(event);
    }
  } else if (events) {
    std::lock_guard<std::mutex> lock(events->mutex);
    // Swapping empties the queue in one step, and the events are then handled without the lock.
    batch.swap(events->events);
  }
  bool took_capture = false;
  for (const SDL_Event& event : batch) handle_event(event, took_capture);
  sample_input();
  return running;
}

void Window::sample_input() {
  int key_count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&key_count);
  std::vector<input::PadSample> pads;
  pads.reserve(gamepads.size());
  for (SDL_GameController* pad : gamepads) pads.push_back(sdl::sample_gamepad(pad));

  for (int k = 0; k < ui_key_count; ++k) {
    bool held = keys && ui_keys[k].key < key_count && keys[ui_keys[k].key] != 0;
    if (ui_keys[k].button >= 0 && (k != ui_key_menu || pad_feeds_key14)) {
      for (const input::PadSample& pad : pads) held = held || pad.buttons[ui_keys[k].button];
    }
    // A normal key is pressed only on the sample where it goes down: held for two polls, it gives
    // true, then false. A tap key struck and released between polls has held false but still
    // reports one press. ui_down is updated last because this line needs its old value.
    ui_pressed[k] = ui_keys[k].tap ? ui_tapped[k] : held && !ui_down[k];
    ui_tapped[k] = false;
    ui_down[k] = held;
  }

  input::InputSample sample;
  if (keys) sample.keys = std::span<const std::uint8_t>(keys, static_cast<std::size_t>(key_count));
  sample.pads = pads;
  actions.sample(bindings, sample, ticks ? ticks() : sdl::ticks_ns(), capturing);
}

void Window::resolve_bindings(const input::Bindings& record) {
  input::resolve_bindings(bindings, record, sdl::Names{});
  SDL_ClearError();
}

// Every handle is closed and reopened, so pointers from before the call are invalid. Name 0 is the
// keyboard, which puts gamepads[i] at device_names[i + 1]; pads that fail to open are left out of
// both lists.
void Window::rescan_gamepads() {
  for (SDL_GameController* pad : gamepads) SDL_GameControllerClose(pad);
  gamepads.clear();
  device_names.assign(1, "KEYBOARD");
  for (SDL_JoystickID id : sdl::gamepad_ids()) {
    SDL_GameController* pad = sdl::open_gamepad(id);
    if (!pad) continue;
    gamepads.push_back(pad);
    const std::string name = sdl::gamepad_name(pad);
    device_names.push_back(name.empty() ? "GAMEPAD" : name);
  }
}

// Off the main thread the flag changes at once, ahead of the window itself; on the main thread it
// changes only when SDL reports success.
void Window::set_fullscreen(bool on) {
  if (!window) return;
  if (threaded && !sdl::is_main_thread()) {
    fullscreen = on;
    auto* request = new FullscreenRequest{window, on};
    // Once posted, the request belongs to fullscreen_on_main_thread, which deletes it.
    if (!sdl::run_on_main_thread(&Window::fullscreen_on_main_thread, request)) delete request;
    return;
  }
  if (SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) fullscreen = on;
}

void Window::fullscreen_on_main_thread(void* data) {
  auto* request = static_cast<FullscreenRequest*>(data);
  SDL_SetWindowFullscreen(request->window, request->on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  delete request;
}

float Window::display_refresh_rate() const {
  if (!window) return 0.0f;
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0) return 0.0f;
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0f;
  return static_cast<float>(mode.refresh_rate);
}

bool Window::composition_timing(std::int64_t&, std::int64_t&) const {
  // This platform has no compositor timing source; callers fall back to their own pacing.
  return false;
}

void Window::rumble(int pad, float strength, std::uint32_t duration_ms) {
  if (pad < 0 || static_cast<std::size_t>(pad) >= gamepads.size()) return;
  float x = strength * rumble_scale;
  // Written as a negated test so that NaN also becomes 0.
  if (!(x > 0.0f)) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  const auto intensity = static_cast<Uint16>(65535.0f * x);
  SDL_GameControllerRumble(gamepads[pad], intensity, intensity, x > 0.0f ? duration_ms : 0);
}

bool Window::pad_action_down(int port, input::Action action) const {
  return !input_blocked && port >= 0 && port < input::port_count && actions.down(port, action);
}

float Window::pad_action_value(int port, input::Action action) const {
  return input_blocked || port < 0 || port >= input::port_count ? 0.0f : actions.value(port, action);
}

void Window::begin_binding_capture() {
  capturing = true;
  captured = false;
  capture_cancelled = false;
  captured_binding = {input::BindingKind::none, "", 1};
}

void Window::cancel_binding_capture() {
  capturing = false;
  captured = false;
}

// Hands each result over once; a second call returns false until another capture ends.
bool Window::take_captured_binding(input::Binding& binding, bool& cancelled) {
  if (!captured) return false;
  captured = false;
  binding = captured_binding;
  cancelled = capture_cancelled;
  return true;
}

}  // namespace vorda::render::vk
