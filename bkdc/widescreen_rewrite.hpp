#pragma once
// The 16:9 rewrite of one render's display list, in the render's own 640 x 480 coordinates:
// 3D geometry corrected vertically, 2D elements squeezed back to 4:3 and anchored left, centre or
// right, backdrops stretched to the full height, the full-screen picture frame rescaled with two
// shaded side bars.

#include "render/display_list.hpp"

#include <cstdint>

namespace bkdc::widescreen {

// view: 0 the whole screen, 1 the upper and 2 the lower half of a split screen.
void widen_display_list(vorda::render::DisplayList& list, bool three_d, uint32_t view);

// The game's full-screen picture frame: one or two translucent strips, the first a flat quad
// from (0, 20) to (640, 468) with the frame's polygon words.
bool is_flat_picture_frame(const vorda::render::DisplayList& list);

}  // namespace bkdc::widescreen
