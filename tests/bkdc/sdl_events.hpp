// SDL2 events as the window hands them on, and SDL2 virtual game controllers, for the input tests.
#pragma once

#include <SDL.h>

namespace bkdc::test {

// Without a video subsystem SDL2 has no key map, so the scancode is given with the key code.
inline SDL_Event key(SDL_Keycode sym, SDL_Scancode code, Uint16 mod = 0, Uint8 repeat = 0, Uint32 type = SDL_KEYDOWN) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}
inline SDL_Event mouse_button(Uint32 type, Uint8 button, int x = 0, int y = 0) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}
inline SDL_Event motion(int dx, int dy, int x = 0, int y = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = dx;
  e.motion.yrel = dy;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
inline SDL_Event wheel(float y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = y;
  e.wheel.y = int(y);
  e.wheel.direction = direction;
  return e;
}
// `which` names no open pad by default, so the event's own value is all there is.
inline SDL_Event pad_button(Uint8 b, SDL_JoystickID which = 999) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.button = b;
  e.cbutton.which = which;
  return e;
}
inline SDL_Event pad_axis(Uint8 a, Sint16 v, SDL_JoystickID which = 999) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.axis = a;
  e.caxis.value = v;
  e.caxis.which = which;
  return e;
}
inline SDL_Event window_event(Uint8 which, int data1 = 0, int data2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  e.window.data1 = data1;
  e.window.data2 = data2;
  return e;
}

// A virtual game controller with every SDL2 button; returns its device index (-1 on failure).
inline int attach_virtual_pad(int axes = SDL_CONTROLLER_AXIS_MAX) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = Uint16(axes);
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  return SDL_JoystickAttachVirtualEx(&d);
}

}  // namespace bkdc::test
