/*
 * Appends coloured shapes to the translucent strips of a display list and composes the gamepad
 * picture from them. Each shape is one strip: the depth is raised, the vertices are pushed, then
 * the strip is closed over them. Because depth grows with every shape, the order of calls in
 * draw_pad_diagram is the layering. Text goes through draw_label, which places it at a z of 256,
 * far beyond the shapes that start just above 3.
 */
#include "bkdc/menu_drawing.hpp"

#include "bkdc/controls_profile.hpp"
#include "bkdc/menu_type.hpp"

#include <cmath>
#include <string>

namespace bkdc::type {
namespace {

using vorda::render::Strip;
using vorda::render::Vertex;

// Has to run before the shape's first vertex, since vertex() copies the depth of that moment.
void begin_shape(SpriteContext& ctx) { ctx.depth += 0.01f; }

// `first` is the size of the vertex array before the shape was pushed. The list's depth range is
// widened only when this shape exceeds the current maximum or the range is still empty.
void end_shape(SpriteContext& ctx, uint32_t first, uint32_t count) {
  Strip s;
  s.first = first, s.count = count;
  s.pcw = 0x828C0112, s.isp = 0x84000000, s.tsp = 0x94900000, s.tcw = 0;
  ctx.list.strips[vorda::render::kTranslucent].push_back(s);
  if (!ctx.list.depth.any || ctx.list.depth.max < ctx.depth) ctx.list.depth.extend(ctx.depth);
  ++ctx.list.stats.strips_closed;
}

void vertex(SpriteContext& ctx, float x, float y, uint32_t color) {
  Vertex v;
  v.x = x, v.y = y, v.z = ctx.depth, v.base = color;
  ctx.list.vertices.push_back(v);
}

// The corners go in zigzag order, top left, top right, bottom left, bottom right, as a four-vertex
// strip needs; going round the outline would fold the quad.
void rect(SpriteContext& ctx, float x0, float y0, float x1, float y1, uint32_t top, uint32_t bottom) {
  add_sprite(ctx, x0, y0, x1, y0, x0, y1, x1, y1, top, bottom);
}

// The first action among 0-8 bound to the pad code, or "-".
std::string action_of(int code) {
  // When several actions share a code, the one with the lowest number is shown.
  for (int a = 0; a < controls::kPadActions; ++a)
    if (controls::active_profile.pad[a] == code) return controls::action_name(unsigned(a));
  return "-";
}

// Fits a name into 139 units. The left column ends at 155, next to the picture, and the right one
// starts at 485. Width grows in proportion to size, so a name measuring 278 at size 17 is drawn at
// 8.5 and fills exactly 139, from 16 to 155 on the left.
void name_label(vorda::render::DisplayList& list, const std::string& name, float y, bool left_column) {
  float size = 17;
  const float w = text_width(kStyleSmall, name, size);
  float x;
  if (w > 139) {
    size = 17 * 139 / w;
    x = left_column ? 16 : 485;
  } else {
    x = left_column ? 155 - w : 485;
  }
  draw_label(list, kStyleSmall, name, x, y, size, 0xFFE6E6E8);
}

// Centres the tag on `cx` in at most 30 units: a width of 60 halves the size to 7.5 and starts at
// cx - 15.
void tag_label(vorda::render::DisplayList& list, const char* tag, float cx, float y) {
  float size = 15;
  const float w = text_width(kStyleSmall, tag, size);
  float x = cx - w / 2;
  if (w > 30) size = 15 * 30 / w, x = cx - 15;
  draw_label(list, kStyleSmall, tag, x, y, size, 0xFFFFBF52);
}

}  // namespace

void add_sprite(SpriteContext& ctx, float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
                uint32_t top, uint32_t bottom) {
  begin_shape(ctx);
  const uint32_t first = uint32_t(ctx.list.vertices.size());
  vertex(ctx, x0, y0, top);
  vertex(ctx, x1, y1, top);
  vertex(ctx, x2, y2, bottom);
  vertex(ctx, x3, y3, bottom);
  end_shape(ctx, first, 4);
}

void add_disc(SpriteContext& ctx, float cx, float cy, float r, uint32_t top, uint32_t bottom) {
  begin_shape(ctx);
  const uint32_t first = uint32_t(ctx.list.vertices.size());
  // Sweeps half a turn in 16 steps of pi/16, from the left edge to the right. Each step adds a
  // point on the upper arc and its mirror on the lower one, so 17 steps give the 34 vertices
  // closed below.
  for (int i = 0; i <= 16; ++i) {
    const float angle = float(i) * 0.19634955f;
    const float c = i == 0 ? 1.0f : std::cos(angle), s = i == 0 ? 0.0f : std::sin(angle);
    vertex(ctx, cx - c * r, cy - s * r, top);
    vertex(ctx, cx - c * r, cy + s * r, bottom);
  }
  end_shape(ctx, first, 34);
}

void draw_pad_diagram(vorda::render::DisplayList& list) {
  SpriteContext ctx{list, 3.0f};
  // Mirrors the outer parts about x = 320: the trigger disc lands at 235 for g = -1 and at 405 for
  // g = 1.
  for (float g : {-1.0f, 1.0f}) {
    add_disc(ctx, 320 + 85 * g, 111, 22, 0xFFB1B6CD, 0xFF303449);
    rect(ctx, 293 + 85 * g, 103, 347 + 85 * g, 119, 0xFF0C0C1A, 0xFF0C0C1A);
    rect(ctx, 295 + 85 * g, 104, 345 + 85 * g, 108, 0xFF686F85, 0xFF686F85);
    add_sprite(ctx, 320 + 45 * g, 135, 320 + 125 * g, 139, 320 + 97 * g, 259, 320 + 152 * g, 242, 0xFFB1B6CD, 0xFF303449);
    add_disc(ctx, 320 + 125 * g, 251, 28, 0xFF686F85, 0xFF0C0C1A);
    add_sprite(ctx, 320 + 51 * g, 155, 320 + 124 * g, 151, 320 + 100 * g, 261, 320 + 151 * g, 246, 0xFF686F85, 0xFF303449);
    add_disc(ctx, 320 + 80 * g, 159, 52, 0xFFB1B6CD, 0xFF686F85);
  }
  // The body comes after both grips, so it covers their inner edges.
  add_sprite(ctx, 232, 110, 408, 110, 238, 210, 402, 210, 0xFFB1B6CD, 0xFF686F85);
  add_sprite(ctx, 248, 114, 392, 114, 263, 219, 377, 219, 0xFF8E95AA, 0xFF303449);
  for (float f : {296.0f, 344.0f}) {
    rect(ctx, f - 9, 148, f + 9, 156, 0xFF0C0C1A, 0xFF0C0C1A);
    rect(ctx, f - 8, 148, f + 8, 151, 0xFF303449, 0xFF303449);
  }
  add_disc(ctx, 320, 130, 11, 0xFF0C0C1A, 0xFF686F85);
  add_disc(ctx, 320, 130, 8, 0xFF3866AA, 0xFF0C0C1A);
  rect(ctx, 316, 129, 324, 131, 0xFFFFBF52, 0xFFFFBF52);
  // Each stick is a stack of shrinking discs, the upper two shifted up slightly to look raised.
  for (const auto& [sx, sy] : {std::pair{241.0f, 153.0f}, std::pair{367.0f, 207.0f}}) {
    add_disc(ctx, sx, sy, 28, 0xFF686F85, 0xFF303449);
    add_disc(ctx, sx, sy, 23, 0xFF0C0C1A, 0xFF686F85);
    add_disc(ctx, sx, sy - 2, 18, 0xFF575C6B, 0xFF0C0C1A);
    add_disc(ctx, sx, sy - 3, 14, 0xFF222533, 0xFF303449);
  }
  add_disc(ctx, 273, 207, 24, 0xFF303449, 0xFF686F85);
  // The dark cross comes first and the lighter one, up to two units smaller on each side, leaves
  // it visible as an outline.
  rect(ctx, 254, 200, 292, 214, 0xFF0C0C1A, 0xFF0C0C1A);
  rect(ctx, 266, 188, 280, 226, 0xFF0C0C1A, 0xFF0C0C1A);
  rect(ctx, 256, 201, 290, 211, 0xFF303449, 0xFF303449);
  rect(ctx, 268, 190, 278, 224, 0xFF303449, 0xFF303449);

  struct Button {
    float x, y;
    const char* letter;
    float letter_y;
    uint32_t color;
  } buttons[] = {{405, 130, "Y", 121, 0xFFFFBF52},
                 {428, 153, "B", 144, 0xFFFF7268},
                 {382, 153, "X", 144, 0xFF71CDFF},
                 {405, 176, "A", 167, 0xFF85FF9C}};
  // Each letter_y is 9 units above the button's centre, because a label is placed by its top edge.
  for (const Button& b : buttons) {
    add_disc(ctx, b.x, b.y, 12, 0xFF303449, 0xFF0C0C1A);
    add_disc(ctx, b.x, b.y - 1, 10, 0xFF686F85, 0xFF0C0C1A);
    float size = 16;
    const float w = text_width(kStyleSmall, b.letter, size);
    float x = b.x - w / 2;
    if (w > 580) size = 16 * 580 / w, x = b.x - 290;
    draw_label(list, kStyleSmall, b.letter, x, b.letter_y, size, b.color);
  }

  // The stick rows show a role, not a bound action, and trade names when movement is on the right
  // stick.
  const bool right_moves = controls::active_profile.move_stick_right;
  const struct {
    float y;
    std::string name;
    const char* tag;
  } left[] = {{86, action_of(controls::kLeftTrigger), "LT"},
              {115, action_of(9), "LB"},
              {144, right_moves ? "Aim" : "Move", "LS"},
              {173, action_of(6), "Start"},
              {202, right_moves ? "Move" : "Aim", "RS"}},
    right[] = {{86, action_of(controls::kRightTrigger), "RT"}, {115, action_of(10), "RB"}, {144, action_of(3), "Y"},
               {173, action_of(2), "X"},                        {202, action_of(1), "B"},   {231, action_of(0), "A"}};
  for (const auto& row : left) {
    name_label(list, row.name, row.y, true);
    tag_label(list, row.tag, 175, row.y);
  }
  for (const auto& row : right) {
    name_label(list, row.name, row.y, false);
    tag_label(list, row.tag, 465, row.y);
  }
}

}  // namespace bkdc::type
