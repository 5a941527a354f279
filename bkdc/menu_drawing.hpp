#pragma once
// Flat-shaded quads and discs added to a render's display list for the Options menu, and the
// gamepad picture with the labels of the current bindings.

#include "render/display_list.hpp"

#include <cstdint>

namespace bkdc::type {

struct SpriteContext {
  vorda::render::DisplayList& list;
  float depth;  // z of the last shape; each shape first adds 0.01
};

void add_sprite(SpriteContext& ctx, float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
                uint32_t top, uint32_t bottom);
void add_disc(SpriteContext& ctx, float cx, float cy, float r, uint32_t top, uint32_t bottom);
void draw_pad_diagram(vorda::render::DisplayList& list);

}  // namespace bkdc::type
