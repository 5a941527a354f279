#pragma once
// Painting of the Options menu into a render's display list: the game's front-end screens that
// lead to the Options pages relabelled, an open page drawn over the cleared front end, and
// keyboard key names in place of the pad-button prompts of other menus.

#include "render/display_list.hpp"

namespace bkdc {

struct OptionsState;
struct MenuItemRef;

// Paints with the Options object and the game's focused item (read from guest RAM when the
// object has the guest memory, else the remembered one).
void paint_options(vorda::render::DisplayList& list);
// The painter itself, for a given state and focused item.
void paint_options_for(vorda::render::DisplayList& list, const OptionsState& options, const MenuItemRef& focused);

}  // namespace bkdc
