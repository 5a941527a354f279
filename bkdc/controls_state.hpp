#pragma once
// Process-wide state of the Controls extension that other extensions read.

namespace bkdc::controls {

// The game's own menu (front end or pause menu) is open.
extern bool game_menu_open;

}  // namespace bkdc::controls
