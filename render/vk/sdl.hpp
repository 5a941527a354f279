// The window's one adapter over SDL2: what the window, its events and its input use of the platform
// beyond plain SDL2 calls. It offers the newer SDL calls the window is written against (nanosecond
// ticks, main-thread calls, gamepads by instance id, event kinds) on top of SDL2.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "maple/bindings.hpp"

namespace vorda::sdl {

// Nanoseconds of SDL's performance counter.
std::uint64_t ticks_ns();

// The thread that calls mark_main_thread is the main one (the window's opener calls it).
void mark_main_thread();
bool is_main_thread();

// Posts a call to the main thread, which runs it while it pumps events (dispatch_main_thread_call).
// Does not wait; false when the call could not be posted (then it never runs).
using MainThreadCall = void (*)(void* data);
bool run_on_main_thread(MainThreadCall call, void* data);
// Runs the call when the event is a posted one and returns true; false for any other event.
bool dispatch_main_thread_call(const SDL_Event& event);

enum class EventKind {
  other,
  quit,
  close_requested,  // the window's close button
  key_down,
  gamepad_axis,
  gamepad_button_down,
  gamepad_added,
  gamepad_removed,
  main_thread_call,
};
EventKind event_kind(const SDL_Event& event);

// Gamepads by joystick instance id. SDL2 numbers instance ids from 0, so "no gamepad" is -1.
inline constexpr SDL_JoystickID no_gamepad = -1;
std::vector<SDL_JoystickID> gamepad_ids();
SDL_GameController* open_gamepad(SDL_JoystickID id);  // null when it will not open
std::string gamepad_name(SDL_GameController* pad);     // "" when SDL has none

// The platform's names for keys, buttons and axes.
class Names : public input::NameResolver {
 public:
  int scancode_from_name(const std::string& name) const override;
  int button_from_string(const std::string& name) const override;
  int axis_from_string(const std::string& name) const override;
};
std::string scancode_name(int scancode);
std::string button_name(int button);
std::string axis_name(int axis);

// The current state of a gamepad's buttons and axes by code.
input::PadSample sample_gamepad(SDL_GameController* pad);

}  // namespace vorda::sdl
