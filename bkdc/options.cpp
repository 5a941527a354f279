/*
 * Holds the Options menu's state and turns menu actions into edits of it. The one extension object
 * owns the OptionsState that the input and paint code reach through options_state(), and its frame
 * hook runs options_frame. options_menu_action moves the selection, steps values, starts waiting
 * for a binding or sets a result, and ignores further actions while a result is pending. Edits
 * touch only the copies inside the state, which are filled when a page opens and reach the
 * caller's record only when the result is taken as a save.
 */
#include "bkdc/options.hpp"

#include "bkdc/controls_state.hpp"
#include "bkdc/extensions.hpp"
#include "host/host_services.hpp"
#include "sh4/system.hpp"

#include <algorithm>

namespace bkdc {
namespace {

constexpr int kHeights[4] = {720, 1080, 1440, 2160};
constexpr const char* kFrameRates[3] = {"original", "60", "unlocked"};

const char* on_off(bool on) { return on ? "On" : "Off"; }
std::string percent(int v) { return std::to_string(v) + "%"; }

template <size_t N, typename T, typename Eq>
size_t cycle_index(const T (&cycle)[N], const auto& value, Eq eq) {
  for (size_t i = 0; i < N; ++i)
    if (eq(cycle[i], value)) return i;
  return 0;  // a value outside the cycle counts as its first entry
}

// Adding count - 1 instead of subtracting 1 keeps the unsigned index from wrapping below zero:
// back from 0 of 4 gives (0 + 3) % 4 = 3.
size_t step(size_t index, size_t count, bool forward) { return (index + (forward ? 1 : count - 1)) % count; }

int device_of_page(int page) { return page == 2 ? controls::gamepad : controls::keyboard_mouse; }

class Options : public vorda::host::Extension {
 public:
  const char* name() const override { return "BK Options"; }
  void attach(vorda::System& system) override { state.memory = &system.memory; }
  void on_frame(vorda::System& system) override { options_frame(state, system.memory); }
  // With the pointer cleared, paint_options falls back to the remembered menu item instead of
  // reading guest memory.
  void on_stop(vorda::System&, const char*) override { state.memory = nullptr; }
  bool wants_events() override { return true; }
  bool handle_event(const SDL_Event* event) override { return event && options_handle_event(state, *event); }

  OptionsState state;
};

Options extension;

// Changes one value row in the copies. List values wrap around, while sensitivities and the dead
// zone stop at their limits; rows without a case here, such as bindings, are left alone.
void step_value(OptionsState& o, int row, bool forward) {
  LaunchSettings& s = o.settings;
  controls::ControlsProfile& p = o.profile;
  const int sign = forward ? 1 : -1;
  switch (o.page) {
    case 1:
      switch (row) {
        // A height outside the list counts as 720, so from 900 forward gives 1080 and back gives
        // 2160.
        case 0: s.height = kHeights[step(cycle_index(kHeights, s.height, std::equal_to<>()), 4, forward)]; break;
        case 1: s.wide = !s.wide; break;
        case 2:
          s.fps = kFrameRates[step(cycle_index(kFrameRates, s.fps, [](const char* a, const std::string& b) { return b == a; }),
                                   3, forward)];
          break;
        case 3: s.fullscreen = !s.fullscreen; break;
        case 4: s.vsync = !s.vsync; break;
        case 5: {
          const int bots = s.bots < -1 || s.bots > 7 ? -1 : s.bots;  // -1 .. 7, nine values
          // Shifting by one maps -1..7 to 0..8 for step: 7 forward becomes (8 + 1) % 9 = 0, which
          // is -1 again.
          s.bots = int(step(size_t(bots + 1), 9, forward)) - 1;
          break;
        }
        case 6: s.unlock = !s.unlock; break;
        case 7: s.quick = !s.quick; break;
      }
      break;
    case 2:
      switch (row) {
        case 9: p.stick_sensitivity = std::clamp(p.stick_sensitivity + 5 * sign, 10, 300); break;
        case 10: p.move_stick_right = !p.move_stick_right; break;
        case 11: s.invert_y = !s.invert_y; break;
        case 12: p.dead_zone = std::clamp(p.dead_zone + sign, 0, 50); break;
        case 13:
          // The stick layout cannot change during a match; restore_defaults leaves it alone then
          // too.
          if (!controls::in_match()) s.dual_stick = !s.dual_stick;
          break;
      }
      break;
    case 3:
      switch (row) {
        case 13: p.mouse_sensitivity = std::clamp(p.mouse_sensitivity + 5 * sign, 10, 300); break;
        case 14: p.mouse_y_sign = -p.mouse_y_sign; break;
      }
      break;
  }
}

bool is_action_row(int page, int row) { return (page == 2 && row <= 8) || (page == 3 && row <= 12); }
bool is_reset_row(int page, int row) { return (page == 2 && row == 14) || (page == 3 && row == 15); }

// Waits for a new binding on the selected row. During a match only the kind of device in use can
// be rebound, and the gamepad only if the running layout is dual stick, which is why
// launch_settings is read here and not the edited copy.
void start_capture(OptionsState& o) {
  if (controls::in_match()) {
    const bool locked_to_pad = controls::gamepad_active();
    if ((device_of_page(o.page) == controls::gamepad) != locked_to_pad) return;
    if (o.page == 2 && !launch_settings.dual_stick) return;
  }
  o.capturing = true;
}

// Works on the copies for the open page's device only, so Cancel still drops the reset.
void restore_defaults(OptionsState& o) {
  if (o.page == 2) {
    controls::reset_profile(o.profile, controls::gamepad);
    o.settings.invert_y = false;
    if (!controls::in_match()) o.settings.dual_stick = true;
  } else {
    controls::reset_profile(o.profile, controls::keyboard_mouse);
  }
}

}  // namespace

OptionsState& options_state() { return extension.state; }
vorda::host::Extension& options_extension() { return extension; }
void register_options() { register_extension(&extension, ExtensionSlot::options); }

// The count also places the two buttons: row n is Accept and n + 1 is Cancel. It has to agree with
// the row cases in step_value and options_row_text: page 2 has 9 bindings and 6 other rows, page 3
// has 13 and 3.
int options_setting_rows(int page) {
  switch (page) {
    case 1: return 8;
    case 2: return 15;
    case 3: return 16;
    default: return 0;
  }
}

const char* options_page_log_name(int page) {
  switch (page) {
    case 1: return "Video and Game";
    case 2: return "Controller bindings";
    case 3: return "Keyboard and Mouse";
    case 4: return "Quit game";
    default: return "";
  }
}

// Reads the edited copies, so a change shows before it is saved. An empty value makes the painter
// centre the label alone.
RowText options_row_text(const OptionsState& o, int row) {
  const LaunchSettings& s = o.settings;
  const controls::ControlsProfile& p = o.profile;
  auto binding = [&](int device) {
    return o.capturing && row == o.selected ? std::string("...") : controls::binding_name(p, device, row);
  };
  switch (o.page) {
    case 1:
      switch (row) {
        case 0: {
          // The product comes first, as 16 / 9 alone would be 1 in integers: 1080 gives 17280 / 9
          // = 1920, or 4320 / 3 = 1440 at 4:3.
          const int width = s.wide ? s.height * 16 / 9 : s.height * 4 / 3;
          return {"Resolution", std::to_string(width) + " x " + std::to_string(s.height)};
        }
        case 1: return {"Aspect Ratio", s.wide ? "16:9" : "4:3"};
        case 2:
          return {"Frame Rate", s.fps == "original" ? "Original" : s.fps == "60" ? "60 FPS" : s.fps == "unlocked" ? "Unlocked" : ""};
        case 3: return {"Display Mode", s.fullscreen ? "Fullscreen" : "Windowed"};
        case 4: return {"VSync", on_off(s.vsync)};
        case 5: return {"Practice Bots", s.bots < 0 ? "Game Default" : std::to_string(s.bots)};
        case 6: return {"Unlock All", on_off(s.unlock)};
        case 7: return {"Start Game", s.quick ? "Orveth" : "Main Menu"};
      }
      break;
    case 2:
      if (row >= 0 && row <= 8) return {controls::action_name(unsigned(row)), binding(controls::gamepad)};
      switch (row) {
        case 9: return {"Stick Sensitivity", percent(p.stick_sensitivity)};
        case 10: return {"Move Stick", p.move_stick_right ? "Right" : "Left"};
        case 11: return {"Invert Aim", on_off(s.invert_y)};
        case 12: return {"Dead Zone", percent(p.dead_zone)};
        case 13: return {"Layout", s.dual_stick ? "Dual Stick" : "Classic"};
        case 14: return {"Reset Defaults", ""};
      }
      break;
    case 3:
      if (row >= 0 && row <= 12) return {controls::action_name(unsigned(row)), binding(controls::keyboard_mouse)};
      switch (row) {
        case 13: return {"Mouse Sensitivity", percent(p.mouse_sensitivity)};
        case 14: return {"Invert Mouse", on_off(p.mouse_y_sign < 0)};
        case 15: return {"Reset Defaults", ""};
      }
      break;
  }
  return {"", ""};
}

void options_menu_action(OptionsState& o, MenuAction a) {
  if (o.result != kResultNone || o.page == 0) return;
  // The quit page has only No (0) and Yes (1). Confirm and back both close it with a discard, and
  // the host is asked to quit only for confirm on Yes. Save is ignored; a direction toggles the
  // choice.
  if (o.page == 4) {
    if (a == menu::confirm || a == menu::back) {
      o.result = kResultDiscard;
      if (a == menu::confirm && o.selected == 1 && vorda::host::services().request_quit)
        vorda::host::services().request_quit();
    } else if (a != menu::save) {
      o.selected = o.selected == 0 ? 1 : 0;
    }
    return;
  }
  const int n = options_setting_rows(o.page);
  if (n == 0) return;
  // While a binding is awaited, back only ends the wait, and other actions, save included, are
  // dropped.
  if (o.capturing) {
    if (a == menu::back) o.capturing = false;
    return;
  }
  const int save_row = n, discard_row = n + 1;
  switch (a) {
    case menu::back: o.result = kResultDiscard; break;
    case menu::save: o.result = kResultSave; break;
    case menu::up:
    case menu::down:
      // The ring is n rows plus two buttons, so adding n + 1 moves one up and n + 3 one down: with
      // n = 8, up from 0 gives 9, and down from 9 gives 20 % 10 = 0.
      o.selected = (o.selected + n + (a == menu::up ? 1 : 3)) % (n + 2);
      // Moves the ten-row window just far enough to hold the selection: with scroll 0, row 12
      // gives max(0, 3) = 3. On the buttons the window stays put.
      if (o.selected < n) o.scroll = std::min(o.selected, std::max(std::max(o.scroll, 0), o.selected - 9));
      break;
    case menu::left:
    case menu::right:
      if (o.selected == save_row) o.selected = discard_row;
      else if (o.selected == discard_row) o.selected = save_row;
      else if (o.selected >= 0 && o.selected < n && !is_action_row(o.page, o.selected) && !is_reset_row(o.page, o.selected))
        step_value(o, o.selected, a == menu::right);
      break;
    case menu::confirm:
      if (o.selected == discard_row) o.result = kResultDiscard;
      else if (o.selected == save_row) o.result = kResultSave;
      else if (o.selected > discard_row) o.selected = save_row;
      else if (is_reset_row(o.page, o.selected)) restore_defaults(o);
      else if (is_action_row(o.page, o.selected)) start_capture(o);
      else if (o.selected >= 0) step_value(o, o.selected, true);
      break;
  }
}

namespace {
// Registers the extension during static initialisation. The object must be defined earlier in this
// source file, so that it is constructed by then.
const bool options_registered = (register_options(), true);
}  // namespace

}  // namespace bkdc
