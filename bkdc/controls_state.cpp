#include "bkdc/controls_state.hpp"

namespace bkdc::controls {

GameState& game_state() {
  static GameState state;
  return state;
}

bool game_menu_open() {
  const GameState& s = game_state();
  if (!s.match_running) return false;
  for (bool open : s.menu_open)
    if (open) return true;
  return false;
}

bool in_match() { return game_state().match_running; }
bool gamepad_active() { return game_state().gamepad_device == 1; }

}  // namespace bkdc::controls
