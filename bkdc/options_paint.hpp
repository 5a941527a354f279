#pragma once
// Painting of the Options menu into a render's display list.

#include "render/display_list.hpp"

namespace bkdc {

// Paints the open Options page (if any) into the list.
void paint_options(vorda::render::DisplayList& list);

}  // namespace bkdc
