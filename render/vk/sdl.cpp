/*
 * Puts a small event, timing and gamepad layer on top of SDL2. Work for the main thread travels
 * through SDL's own event queue: run_on_main_thread packs a function pointer and its argument into
 * a user event, and dispatch_main_thread_call unpacks and runs it in whichever thread handles the
 * events. The event type is registered once and shared by the posting and the receiving side.
 * Gamepads are named by instance id, which is matched against SDL's device indices at each call,
 * because indices shift as devices come and go.
 */
#include "render/vk/sdl.hpp"

#include <atomic>
#include <thread>

namespace vorda::sdl {

// With a frequency of 10,000,000 and a counter of 25,000,000, the whole seconds give 2,000,000,000
// and the remainder 5,000,000 gives 500,000,000, so 2.5 s in all.
std::uint64_t ticks_ns() {
  static const std::uint64_t frequency = SDL_GetPerformanceFrequency();
  const std::uint64_t counter = SDL_GetPerformanceCounter();
  // Split to stay exact without overflowing 64 bits.
  return counter / frequency * 1000000000ull + counter % frequency * 1000000000ull / frequency;
}

namespace {

// Written before the release store to main_thread_known, so a thread that reads true there also
// sees the finished id.
std::thread::id main_thread_id;
std::atomic<bool> main_thread_known{false};

// The static registers the type on the first call and keeps it; SDL returns the value -1 as Uint32
// when no user events are left, which callers must check.
Uint32 call_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
  main_thread_known.store(true, std::memory_order_release);
  call_event_type();
}

bool is_main_thread() {
  return main_thread_known.load(std::memory_order_acquire) && std::this_thread::get_id() == main_thread_id;
}

// Whatever data points to must stay alive until the event is dispatched, since only the pointer is
// queued. SDL_PushEvent gives 1 on success, 0 when a filter dropped the event and a negative value
// on failure, hence the exact comparison.
bool run_on_main_thread(MainThreadCall call, void* data) {
  const Uint32 type = call_event_type();
  if (type == static_cast<Uint32>(-1)) return false;
  SDL_Event event{};
  event.type = type;
  event.user.data1 = reinterpret_cast<void*>(call);
  event.user.data2 = data;
  return SDL_PushEvent(&event) == 1;
}

bool dispatch_main_thread_call(const SDL_Event& event) {
  if (event_kind(event) != EventKind::main_thread_call) return false;
  reinterpret_cast<MainThreadCall>(event.user.data1)(event.user.data2);
  return true;
}

EventKind event_kind(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: return EventKind::quit;
    case SDL_WINDOWEVENT:
      return event.window.event == SDL_WINDOWEVENT_CLOSE ? EventKind::close_requested : EventKind::other;
    case SDL_KEYDOWN: return EventKind::key_down;
    case SDL_CONTROLLERAXISMOTION: return EventKind::gamepad_axis;
    case SDL_CONTROLLERBUTTONDOWN: return EventKind::gamepad_button_down;
    case SDL_CONTROLLERDEVICEADDED: return EventKind::gamepad_added;
    case SDL_CONTROLLERDEVICEREMOVED: return EventKind::gamepad_removed;
    default: break;
  }
  // The type is known only at run time, so it cannot be a case label. A failed registration must
  // not match an event that happens to carry the same value.
  const Uint32 type = call_event_type();
  if (type != static_cast<Uint32>(-1) && event.type == type) return EventKind::main_thread_call;
  return EventKind::other;
}

std::vector<SDL_JoystickID> gamepad_ids() {
  std::vector<SDL_JoystickID> ids;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id != no_gamepad) ids.push_back(id);
  }
  return ids;
}

// SDL opens by device index, so the id is looked up again among the devices present now; null also
// covers a pad that has been unplugged.
SDL_GameController* open_gamepad(SDL_JoystickID id) {
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return SDL_GameControllerOpen(i);
  }
  return nullptr;
}

std::string gamepad_name(SDL_GameController* pad) {
  const char* name = pad ? SDL_GameControllerName(pad) : nullptr;
  return name ? name : "";
}

int Names::scancode_from_name(const std::string& name) const { return SDL_GetScancodeFromName(name.c_str()); }

int Names::button_from_string(const std::string& name) const {
  return SDL_GameControllerGetButtonFromString(name.c_str());
}

int Names::axis_from_string(const std::string& name) const {
  return SDL_GameControllerGetAxisFromString(name.c_str());
}

std::string scancode_name(int scancode) {
  // The range is checked before the cast, so SDL is not asked about a number outside its table.
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return "";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  return name ? name : "";
}

std::string button_name(int button) {
  const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  return name ? name : "";
}

std::string axis_name(int axis) {
  const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
  return name ? name : "";
}

input::PadSample sample_gamepad(SDL_GameController* pad) {
  input::PadSample sample;
  if (!pad) return sample;
  // Both loops stop at the smaller of SDL's count and the sample's array size, so neither side is
  // overrun if one of them grows.
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < input::max_pad_buttons; ++b) {
    sample.buttons[b] = SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0;
  }
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX && a < input::max_pad_axes; ++a) {
    sample.axes[a] = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
  }
  return sample;
}

}  // namespace vorda::sdl
