#include "bkdc/controls_state.hpp"

namespace bkdc::controls {

bool game_menu_open = false;

}  // namespace bkdc::controls
