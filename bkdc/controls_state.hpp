#pragma once
// The Controls extension's view of the game that other extensions read.

#include <cstdint>

namespace bkdc::controls {

struct GameState {
  bool match_running = false;   // a map other than the front-end menus is running
  int32_t gamepad_device = 0;   // the device kind the match is locked to (1 = gamepad)
  bool menu_open[4] = {};       // each player's in-match menu
};
GameState& game_state();

// In a match while any player's menu is open.
bool game_menu_open();
bool in_match();
bool gamepad_active();

}  // namespace bkdc::controls
