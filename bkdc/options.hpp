#pragma once
// The Options menu over the game's front end: four pages (video and game, gamepad bindings,
// keyboard and mouse, quit), their rows and texts, and the menu actions that edit copies of the
// launch settings and the controls profile.

#include "bkdc/controls_profile.hpp"
#include "bkdc/practice_unlock.hpp"
#include "bkdc/settings.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorda {
class Memory;
class System;
namespace host {
class Extension;
}
}  // namespace vorda

namespace bkdc {

// 0 none, 1 save, 2 discard.
using OptionsResult = int;
constexpr OptionsResult kResultNone = 0, kResultSave = 1, kResultDiscard = 2;

// 0 up, 1 down, 2 left, 3 right, 4 confirm, 5 save, 6 back.
using MenuAction = int;
namespace menu {
constexpr MenuAction up = 0, down = 1, left = 2, right = 3, confirm = 4, save = 5, back = 6;
}

struct RowText {
  std::string_view label;
  std::string value;
};

struct OptionsState {
  uint16_t pad_buttons_before = 0;
  bool stick_armed = false;
  float wheel_accumulator = 0;
  int32_t result = 0;
  int32_t window_width = 0, window_height = 0;
  MenuItemRef remembered;
  LaunchSettings settings;
  controls::ControlsProfile profile;
  int32_t page = 0;
  int32_t selected = 0;
  int32_t scroll = 0;
  bool capturing = false;
  vorda::Memory* memory = nullptr;

  OptionsState() { controls::default_profile(profile); }
};

// Setting rows per page (1-3); page 4 has the two rows No and Yes.
int options_setting_rows(int page);
// Log names and titles of pages 1-4.
const char* options_page_log_name(int page);

RowText options_row_text(const OptionsState& options, int row);
void options_menu_action(OptionsState& options, MenuAction action);

// Input and frame flow: the per-frame operation opens, closes and patches; events drive the open
// page; the scripted pad word drives it too; the shell takes the result once per present.
void options_frame(OptionsState& options, vorda::Memory& memory);
bool options_handle_event(OptionsState& options, const SDL_Event& event);
void options_pad_input(uint16_t buttons);
bool options_open();
OptionsResult take_options_result(LaunchSettings& record);

OptionsState& options_state();
vorda::host::Extension& options_extension();
void register_options();

}  // namespace bkdc
