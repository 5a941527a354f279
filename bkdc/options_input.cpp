// The Options menu's input and frame flow: the game's focused front-end entry opens a page on the
// practice hook's request, the entries are patched so that the hook knows them, keyboard, mouse,
// gamepad and scripted presses drive the open page, and the shell takes the result.
#include "bkdc/controls_state.hpp"
#include "bkdc/launcher.hpp"
#include "bkdc/widescreen.hpp"
#include "bkdc/options.hpp"
#include "host/host_services.hpp"
#include "mem/memory.hpp"
#include "render/vk/sdl.hpp"
#include "sh4/system.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bkdc {
namespace {

constexpr uint32_t kEntryClass = 0x8C20D324;
constexpr uint32_t kPatchedText = 0x8C210318;
// Indexed by page number; slot 0 is a filler, as patch_entries skips page 0 before it looks here.
constexpr uint32_t kUnpatchedText[5] = {0, 0x8C211DBC, 0x8C211F34, 0x8C211D98, 0x8C2103D8};
constexpr int kMaxNodes = 48;
// Two thresholds keep a stick near one limit from stepping repeatedly: it steps above kStickStep
// and is armed again only at kStickRest or below.
constexpr int kStickRest = 9499, kStickStep = 20000;

struct Entry {
  uint32_t word;
  uint16_t id;
  int page;
};
// Pages 3 and 1 share a screen word, so the id is needed to tell them apart.
constexpr Entry kEntries[] = {{0x8C2102D4, 3019, 4}, {0x8C211D20, 2013, 3}, {0x8C211D20, 2016, 1}, {0x8C211F14, 2009, 2}};

int page_of(uint32_t word, uint16_t id) {
  for (const Entry& e : kEntries)
    if (e.word == word && e.id == id) return e.page;
  return 0;
}

bool known_screen(uint32_t word) {
  return std::any_of(std::begin(kEntries), std::end(kEntries), [&](const Entry& e) { return e.word == word; });
}

// Accepts aligned pointers in a fixed range. The upper bound leaves 256 bytes below 0x8D000000, so
// the field offsets used on a checked pointer, at most 52, stay under that address.
bool valid(uint32_t p) { return p % 4 == 0 && p >= 0x8C280000 && p <= 0x8CFFFF00; }
uint32_t read32(vorda::Memory& m, uint32_t a) { return vorda::mem::read32_fast(m, a, &vorda::Memory::read32); }
uint16_t read16(vorda::Memory& m, uint32_t a) { return vorda::mem::read16_fast(m, a, &vorda::Memory::read16); }

// The item's own entries that lead to an Options page get the patched text pointer.
void patch_entries(vorda::Memory& m, const MenuItemRef& item) {
  uint32_t node = read32(m, item.item + 72);
  // Each node holds a child pointer and, 4 bytes on, the next node. The cap of 48 ends the walk
  // even if the list is circular.
  for (int n = 0; n < kMaxNodes && valid(node); ++n, node = read32(m, node + 4)) {
    const uint32_t child = read32(m, node);
    // The child must point back to this item and carry the expected class word; anything else is
    // skipped, and the walk goes on.
    if (!valid(child) || read32(m, child + 36) != item.item || read32(m, child + 40) != kEntryClass) continue;
    const int page = page_of(item.item_word, read16(m, child + 32));
    // An entry that already has the patched text fails this test, so repeated passes over the same
    // item change nothing.
    if (page == 0 || read32(m, child + 52) != kUnpatchedText[page]) continue;
    vorda::mem::write16_fast(m, child + 34, 0, &vorda::Memory::write16);
    // The two linked neighbours get the same halfword cleared, but only if they belong to this
    // item.
    for (uint32_t link : {44u, 48u}) {
      const uint32_t linked = read32(m, child + link);
      if (valid(linked) && read32(m, linked + 36) == item.item)
        vorda::mem::write16_fast(m, linked + 34, 0, &vorda::Memory::write16);
    }
    vorda::mem::write32_fast(m, child + 52, kPatchedText, &vorda::Memory::write32);
  }
}

// Closes without saving: a result not yet taken is dropped, and the edited copies are simply
// overwritten at the next opening.
void close_page(OptionsState& o) {
  o.page = 0;
  o.capturing = false;
  o.result = kResultNone;
  controls::set_input_lock(false);
}

// Starts an editing session on fresh copies of the running settings and profile. The input lock
// set here must be released again, by close_page or take_options_result.
void open_page(OptionsState& o, int page) {
  o.page = page;
  o.settings = launch_settings;
  // A height of 0 would show as "0 x 0" in the resolution row.
  if (o.settings.height == 0) o.settings.height = 1080;
  // The host's answer replaces the stored setting, so the row shows the window's real mode.
  // Without that service the stored value stands.
  if (const auto& is_fullscreen = vorda::host::services().is_fullscreen) o.settings.fullscreen = is_fullscreen();
  o.capturing = false;
  o.selected = 0;
  o.scroll = 0;
  o.profile = controls::active_profile;
  o.wheel_accumulator = 0;
  o.stick_armed = true;
  for (SDL_JoystickID id : vorda::sdl::gamepad_ids()) {
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(id);
    if (!pad) continue;
    const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const int y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    // A stick already pushed when the page opens must return to rest before it can move the
    // selection.
    if (std::abs(x) > kStickRest || std::abs(y) > kStickRest) o.stick_armed = false;
  }
  // Zero means every button counts as held, since the pad word has a bit clear while its button is
  // down. A button held while the page opens must therefore be released before it can register as
  // a press.
  o.pad_buttons_before = 0;
  controls::set_input_lock(true);
  std::printf("Options: %s\n", options_page_log_name(page));
}

// Sets a discard only if no result is pending, so a save made just before is not overwritten.
void discard(OptionsState& o) {
  if (o.result == kResultNone) o.result = kResultDiscard;
}

// Offers the event to the selected row's binding and ends the wait if it is accepted. Press, wheel
// and axis events count as handled even when refused, so they do not act on the menu.
bool capture_step(OptionsState& o, const SDL_Event& e) {
  if (controls::assign_binding(o.profile, o.page == 2 ? controls::gamepad : controls::keyboard_mouse, o.selected, e))
    o.capturing = false;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN: return true;
    default: return false;
  }
}

bool key_down(OptionsState& o, const SDL_Event& e) {
  const SDL_Keycode sym = e.key.keysym.sym;
  // Alt+Enter is left unhandled even during capture, so it can be neither bound nor used as
  // confirm here.
  if (sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) return false;
  if (sym == SDLK_RETURN) {
    if (o.capturing) return capture_step(o, e);
    if (!e.key.repeat) options_menu_action(o, menu::confirm);
    return true;
  }
  if (o.capturing) {
    // Escape ends the wait before capture_step sees it, so it cannot be bound on this path.
    if (sym == SDLK_ESCAPE) {
      o.capturing = false;
      return true;
    }
    return capture_step(o, e);
  }
  // Held keys are swallowed, so one press moves the selection by one row.
  if (e.key.repeat) return true;
  switch (sym) {
    case SDLK_w:
    case SDLK_UP: options_menu_action(o, menu::up); break;
    case SDLK_s:
    case SDLK_DOWN: options_menu_action(o, menu::down); break;
    case SDLK_a:
    case SDLK_LEFT: options_menu_action(o, menu::left); break;
    case SDLK_d:
    case SDLK_RIGHT: options_menu_action(o, menu::right); break;
    case SDLK_SPACE:
    case SDLK_KP_ENTER: options_menu_action(o, menu::confirm); break;
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE: discard(o); break;
    case SDLK_F12: return false;
    default: break;
  }
  return true;
}

bool pad_button(OptionsState& o, uint8_t button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: options_menu_action(o, menu::confirm); break;
    case SDL_CONTROLLER_BUTTON_B:
    case SDL_CONTROLLER_BUTTON_BACK: discard(o); break;
    case SDL_CONTROLLER_BUTTON_START:
      // Saves from whichever row is selected; the quit page has nothing to save, so Start does
      // nothing there.
      if (o.result == kResultNone && o.page != 4) o.result = kResultSave;
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: options_menu_action(o, menu::up); break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: options_menu_action(o, menu::down); break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: options_menu_action(o, menu::left); break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: options_menu_action(o, menu::right); break;
    default: break;
  }
  return true;
}

bool pad_axis(OptionsState& o, const SDL_Event& e) {
  // Only the left stick navigates; the other axes are swallowed.
  if (e.caxis.axis > SDL_CONTROLLER_AXIS_LEFTY) return true;
  int x = e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX ? e.caxis.value : 0;
  int y = e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY ? e.caxis.value : 0;
  // An axis event carries one axis, so both are read from the controller to find the stronger
  // direction. If it cannot be found, the missing axis counts as 0.
  if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(e.caxis.which)) {
    x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
  }
  const int m = std::max(std::abs(x), std::abs(y));
  if (m <= kStickRest) {
    o.stick_armed = true;
  } else if (o.stick_armed && m > kStickStep) {
    // One push gives one step: at 21000 it acts and disarms, and falling to 15000 and rising again
    // does nothing. An exact diagonal counts as vertical.
    if (std::abs(x) > std::abs(y)) options_menu_action(o, x > 0 ? menu::right : menu::left);
    else options_menu_action(o, y > 0 ? menu::down : menu::up);
    o.stick_armed = false;
  }
  return true;
}

bool wheel(OptionsState& o, const SDL_Event& e) {
  const float amount = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
  // A NaN would stay in the accumulator and stop the wheel until a page is opened again.
  if (!std::isfinite(amount)) return true;
  // Fractions add up across events: three of 0.4 make 1.2, which gives one step and leaves 0.2.
  // The clamp allows at most eight steps per event.
  float sum = std::clamp(o.wheel_accumulator + amount, -8.0f, 8.0f);
  while (std::fabs(sum) >= 1.0f) {
    options_menu_action(o, sum > 0 ? menu::up : menu::down);
    sum += sum > 0 ? -1.0f : 1.0f;
  }
  o.wheel_accumulator = sum;
  return true;
}

// The pointer in the menu's 640 x 480 space selects rows and buttons; a press acts on them.
bool pointer(OptionsState& o, const SDL_Event& e) {
  const bool press = e.type == SDL_MOUSEBUTTONDOWN;
  const uint32_t window_id = press ? e.button.windowID : e.motion.windowID;
  if (SDL_Window* window = SDL_GetWindowFromID(window_id)) SDL_GetWindowSize(window, &o.window_width, &o.window_height);
  if (o.window_width == 0 || o.window_height == 0) return true;
  // The running aspect is used, not the edited copy, because a change on the page is not yet in
  // effect.
  const float aspect = launch_settings.wide ? 16.0f / 9.0f : 4.0f / 3.0f;
  const float w = float(o.window_width), h = float(o.window_height);
  // The picture's height once fitted into the window. At 1920 x 1080 in 16:9 it is 1080, so px
  // 1200 maps to 240 * 480 / 1080 + 320, about 427. With bars above and below, the offset from the
  // centre still holds.
  const float p = std::min(w / aspect, h);
  const float px = float(press ? e.button.x : e.motion.x), py = float(press ? e.button.y : e.motion.y);
  const float X = (px - w / 2) * 480.0f / p + 320.0f;
  const float Y = (py - h / 2) * 480.0f / p + 240.0f;
  if (X < 54 || X > 586) return true;
  if (o.page == 4) {
    if (Y >= 244 && Y < 280 && X > 200 && X < 440) {
      o.selected = X < 320 ? 0 : 1;
      if (press) options_menu_action(o, menu::confirm);
    }
    return true;
  }
  const int n = options_setting_rows(o.page);
  if (Y < 384) {
    // These must equal the top and pitch in the painter's paint_page, or the pointer selects a
    // different row than the one drawn under it.
    const int top = o.page == 1 ? 98 : 84, pitch = o.page == 1 ? 33 : 28;
    if (Y < float(top) || Y >= 369) return true;
    const int k = int(Y - float(top)) / pitch;
    // Ten rows of 28 end at 364, so Y from 364 up to 369 gives k = 10, a row that is not drawn.
    if (o.page != 1 && k == 10) return true;
    const int row = o.scroll + k;
    if (row < 0 || row >= n) return true;
    o.selected = row;
    if (!press) return true;
    // On value rows a press left of 345 steps back and one to the right steps forward through
    // confirm. Binding and reset rows confirm wherever they are pressed.
    const bool steps_left = o.page == 1 || (o.page == 2 && row >= 9 && row <= 13) || (o.page == 3 && (row == 13 || row == 14));
    options_menu_action(o, X >= 345 || !steps_left ? menu::confirm : menu::left);
  } else if (Y < 419) {
    o.selected = X < 320 ? n : n + 1;
    if (press) options_menu_action(o, menu::confirm);
  }
  return true;
}

}  // namespace

// Runs once per frame. A move to another item closes the page unsaved, and entries are patched
// only when the focused item, its word or its id has changed.
void options_frame(OptionsState& o, vorda::Memory& m) {
  MenuItemRef item = focused_menu_item(m);
  if (item.item == 0 && o.remembered.item == 0) {
    o.remembered = {};
    options_page_request = 0;
    return;
  }
  bool patch = true;
  if (item.item != o.remembered.item) {
    if (o.page != 0) close_page(o);
  } else if (item.item_word == o.remembered.item_word && item.id == o.remembered.id) {
    patch = false;
  }
  if (patch) {
    if (!known_screen(item.item_word)) {
      options_page_request = 0;
      o.remembered = item;
      return;
    }
    patch_entries(m, item);
  }
  const int request = options_page_request;
  // Cleared before the checks below, so a refused request cannot open a page on a later frame.
  options_page_request = 0;
  o.remembered = item;
  if (request == 0) return;
  // The request counts only if the focused entry leads to that same page and no page is open.
  if (page_of(item.item_word, item.id) != request || o.page != 0) return;
  open_page(o, request);
}

// Returns true for a handled event. Window size and device tracking are updated even with no page
// open, and events from a device that is not active are swallowed in that case too.
bool options_handle_event(OptionsState& o, const SDL_Event& e) {
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_RESIZED) {
    o.window_width = e.window.data1;
    o.window_height = e.window.data2;
  }
  controls::observe_event(e);
  if (!controls::event_from_active_device(e)) return true;
  if (o.page == 0) return false;
  // Keys go first because key_down has its own capture rules for Enter and Escape.
  if (e.type == SDL_KEYDOWN) return key_down(o, e);
  if (o.capturing) {
    // The Back button cancels the wait here and so is not offered as a binding.
    if (e.type == SDL_CONTROLLERBUTTONDOWN && e.cbutton.button == SDL_CONTROLLER_BUTTON_BACK) {
      o.capturing = false;
      return true;
    }
    return capture_step(o, e);
  }
  switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN: return pad_button(o, e.cbutton.button);
    case SDL_CONTROLLERAXISMOTION: return pad_axis(o, e);
    case SDL_MOUSEWHEEL: return wheel(o, e);
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_RIGHT) {
        discard(o);
        return true;
      }
      return pointer(o, e);
    case SDL_MOUSEMOTION: return controls::gamepad_active() ? true : pointer(o, e);
    default: return false;
  }
}

void options_pad_input(uint16_t buttons) {
  OptionsState& o = options_state();
  // A press is a low-byte bit that was set and is now clear: 0xFFFF then 0xFFFB gives 0x04,
  // confirm. Only one action runs per call, in the order of the tests below.
  const uint16_t presses = uint16_t(o.pad_buttons_before & ~buttons & 0xFF);
  o.pad_buttons_before = buttons;
  if (presses & 0x02) {
    if (o.result == kResultNone && o.page != 0) {
      // The first press ends a wait for a binding; it takes a second one to discard the page.
      if (o.capturing && o.page <= 3) o.capturing = false;
      else o.result = kResultDiscard;
    }
  } else if (presses & 0x08) {
    if (o.result == kResultNone && o.page >= 1 && o.page <= 3 && !o.capturing) o.result = kResultSave;
  } else if (presses & 0x04) {
    options_menu_action(o, menu::confirm);
  } else if (presses & 0x10) {
    options_menu_action(o, menu::up);
  } else if (presses & 0x20) {
    options_menu_action(o, menu::down);
  } else if (presses & 0x40) {
    options_menu_action(o, menu::left);
  } else if (presses & 0x80) {
    options_menu_action(o, menu::right);
  }
}

bool options_open() { return options_state().page != 0; }

// Hands over a result once and closes the page. On a save the record receives the settings from
// any page, but the profile is stored only from the two binding pages; a discard leaves both
// untouched.
OptionsResult take_options_result(LaunchSettings& record) {
  OptionsState& o = options_state();
  const OptionsResult result = o.result;
  o.result = kResultNone;
  if (result == kResultNone) return kResultNone;
  if (result == kResultSave) {
    record = o.settings;
    if (o.page == 2 || o.page == 3) controls::save_profile(o.profile);
  }
  o.page = 0;
  controls::set_input_lock(false);
  return result;
}

}  // namespace bkdc
