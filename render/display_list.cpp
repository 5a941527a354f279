/*
 * Turns a stream of 32-byte parameter units into vertices, strips and modifier triangles. A header
 * unit loads current_ and the colour state, and the vertex units after it append to the vertex
 * vector until an end-of-strip bit files the strip under the open list. Parameters that span two
 * units are parked in first_half_ with pending_ naming the handler for the second half, so units
 * must arrive in order and without gaps. Strips refer to vertices by index, which ties them to the
 * contents of the shared vector.
 */
#include "render/display_list.hpp"

#include <algorithm>
#include <bit>

namespace vorda::render {
namespace {

float as_float(uint32_t w) { return std::bit_cast<float>(w); }

uint32_t float_colour(const uint32_t* w) {
  return pack_colour(as_float(w[0]), as_float(w[1]), as_float(w[2]), as_float(w[3]));
}

// Values 3 and 6 are absent; units of those types are counted as skipped and change nothing else.
enum ParamType : uint32_t {
  kEndOfList = 0,
  kUserTileClip = 1,
  kObjectListSet = 2,
  kPolygonHeader = 4,
  kSpriteHeader = 5,
  kVertexParam = 7,
};

bool is_modifier_list(uint32_t list) { return list == kOpaqueModifier || list == kTranslucentModifier; }

}  // namespace

// Both clamps come before the cast because converting a float outside the integer's range is
// undefined. The first test is negated so that NaN fails it too.
uint32_t colour_byte(float f) {
  const float x = f * 255.0f + 0.5f;
  if (!(x >= 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<uint32_t>(x);
}

uint32_t pack_colour(float a, float r, float g, float b) {
  return colour_byte(a) << 24 | colour_byte(r) << 16 | colour_byte(g) << 8 | colour_byte(b);
}

// 0x80FF8040 at intensity 0.5 becomes 0x80804020: each channel is halved and rounded, and the top
// byte passes through.
uint32_t scale_colour(uint32_t argb, float intensity) {
  uint32_t out = argb & 0xFF000000;
  for (int shift = 0; shift <= 16; shift += 8) {
    const float c = static_cast<float>((argb >> shift) & 0xFF);
    out |= colour_byte(c / 255.0f * intensity) << shift;
  }
  return out;
}

// Dropping pending_ also abandons a half-received parameter, so the next unit is read by its own
// type field.
void DisplayList::reset() {
  clear_geometry();
  depth = {};
  stats = {};
  list_type_ = kNoList;
  current_ = {};
  user_clip_ = {};
  in_polygon_ = false;
  pending_ = Pending::kNone;
  sprite_ = false;
  face_colour_ = 0xFFFFFFFF;
  face_offset_ = 0;
  sprite_base_ = 0xFFFFFFFF;
  sprite_offset_ = 0;
}

void DisplayList::clear_geometry() {
  vertices.clear();
  for (auto& list : strips) list.clear();
  modifier_volumes.clear();
}

size_t DisplayList::strip_count() const {
  size_t n = 0;
  for (const auto& list : strips) n += list.size();
  return n;
}

size_t DisplayList::drop_strips_out_of_range() {
  size_t dropped = 0;
  for (auto& list : strips) {
    dropped += std::erase_if(list, [this](const Strip& s) { return !strip_in_range(s); });
  }
  return dropped;
}

bool DisplayList::uv_out_of_range(const Strip& strip) const {
  constexpr float lo = -1.0f / 64.0f, hi = 1.0f + 1.0f / 64.0f;
  // Both ends are clamped, and the sum is taken in 64 bits so that a large first plus count cannot
  // wrap. A NaN coordinate fails all four comparisons and is not reported.
  const size_t begin = std::min<size_t>(strip.first, vertices.size());
  const size_t end = std::min<size_t>(uint64_t{strip.first} + strip.count, vertices.size());
  for (size_t i = begin; i < end; ++i) {
    const Vertex& v = vertices[i];
    if (v.u < lo || v.u > hi || v.v < lo || v.v > hi) return true;
  }
  return false;
}

void DisplayList::append_ta(const uint32_t* words, size_t count) {
  for (size_t i = 0; i + 8 <= count; i += 8) unit(words + i);
}

void DisplayList::unit(const uint32_t* w) {
  // A second half carries data where a control word would be, so it must be consumed before any
  // type bits are looked at.
  if (pending_ != Pending::kNone) {
    const Pending p = pending_;
    pending_ = Pending::kNone;
    switch (p) {
      case Pending::kFaceColours: complete_face_colours(w); break;
      case Pending::kVertex64: add_vertex(first_half_, w); break;
      case Pending::kSprite: complete_sprite(first_half_, w); break;
      case Pending::kTriangle: complete_triangle(first_half_, w); break;
      case Pending::kNone: break;
    }
    return;
  }
  switch (pcw::type(w[0])) {
    case kEndOfList:
      close_strip();
      sprite_ = false;
      in_polygon_ = false;
      list_type_ = kNoList;
      break;
    case kUserTileClip:
      // The fields count 32-pixel tiles and the far edges are inclusive, hence the + 1: a right
      // tile of 19 gives x1 = 640. The rectangle reaches a strip only when the next header copies
      // it.
      user_clip_ = {static_cast<uint16_t>((w[4] & 0x3F) * 32), static_cast<uint16_t>((w[5] & 0x1F) * 32),
                    static_cast<uint16_t>(((w[6] & 0x3F) + 1) * 32),
                    static_cast<uint16_t>(((w[7] & 0x1F) + 1) * 32)};
      break;
    case kObjectListSet: break;
    case kPolygonHeader:
    case kSpriteHeader: begin_polygon(w); break;
    case kVertexParam: vertex_unit(w); break;
    default: ++stats.skipped; break;
  }
}

// A run of fewer than three vertices forms no triangle and is not filed, though its vertices stay
// in the vector. The header fields in current_ are kept, so several strips can follow one header.
void DisplayList::close_strip() {
  if (current_.count > 2 && list_type_ < kListTypes) {
    strips[list_type_].push_back(current_);
    ++stats.strips_closed;
  }
  current_.first = static_cast<uint32_t>(vertices.size());
  current_.count = 0;
}

void DisplayList::begin_polygon(const uint32_t* w) {
  // Files an unfinished strip while current_ still holds the header it was built with.
  close_strip();
  in_polygon_ = false;
  // The first header after an end of list fixes the list type; until the next end of list, the
  // type field of later headers is ignored.
  if (list_type_ == kNoList) {
    const uint32_t list = pcw::list_type(w[0]);
    if (list >= kListTypes) {
      ++stats.skipped;
      return;
    }
    list_type_ = list;
  }
  current_.pcw = w[0];
  current_.isp = w[1];
  current_.tsp = w[2];
  current_.tcw = w[3];
  current_.tsp1 = current_.tcw1 = 0xFFFFFFFF;
  current_.clip_mode = pcw::clip_mode(w[0]);
  current_.clip = user_clip_;

  if (pcw::type(w[0]) == kSpriteHeader) {
    current_.isp ^= 0x08000000;  // the sprite's culling sense is flipped
    sprite_base_ = w[4];
    sprite_offset_ = w[5];
    // in_polygon_ stays false for sprites, which is what sends their vertex units down the sprite
    // branch of vertex_unit.
    sprite_ = true;
    return;
  }
  sprite_ = false;
  // Every header in a modifier list starts a new volume number, so triangles sharing a number came
  // from the same header.
  if (is_modifier_list(list_type_)) {
    ++volume_number_;
    volume_pcw_bit6_ = pcw::two_volumes(w[0]);
    volume_translucent_ = list_type_ == kTranslucentModifier;
    in_polygon_ = true;
    return;
  }
  const uint32_t p = w[0];
  // Colour type 2 brings new face colours, in this unit if words 4 to 7 are free for them and
  // otherwise in the next one. Type 3 matches neither branch and so reuses the face colours of an
  // earlier header.
  if (pcw::two_volumes(p)) {
    current_.tsp1 = w[4];
    current_.tcw1 = w[5];
    if (pcw::colour_type(p) == 2) pending_ = Pending::kFaceColours;
  } else if (pcw::colour_type(p) == 2) {
    if (pcw::textured(p) && pcw::offset(p)) {
      pending_ = Pending::kFaceColours;
    } else {
      face_colour_ = float_colour(w + 4);
      face_offset_ = 0;
    }
  }
  in_polygon_ = true;
}

void DisplayList::complete_face_colours(const uint32_t* w) {
  face_colour_ = float_colour(w);
  // With two volumes, words 4 to 7 are not taken as an offset colour, so the offset becomes black.
  face_offset_ = pcw::two_volumes(current_.pcw) ? 0 : float_colour(w + 4);
}

void DisplayList::vertex_unit(const uint32_t* w) {
  if (!in_polygon_) {
    if (sprite_) {
      std::copy_n(w, 8, first_half_);
      pending_ = is_modifier_list(list_type_) ? Pending::kTriangle : Pending::kSprite;
    } else {
      ++stats.orphan_vertices;
    }
    return;
  }
  if (is_modifier_list(list_type_)) {
    std::copy_n(w, 8, first_half_);
    pending_ = Pending::kTriangle;
    return;
  }
  const uint32_t p = current_.pcw;
  // Only textured vertices take 64 bytes, and then only with two volumes or float colours. Getting
  // this wrong would make every later unit be read out of step.
  if (pcw::textured(p) && (pcw::two_volumes(p) || pcw::colour_type(p) == 1)) {
    std::copy_n(w, 8, first_half_);
    pending_ = Pending::kVertex64;
    return;
  }
  add_vertex(w, nullptr);
}

// s is the second half of a 64-byte vertex, or null for a 32-byte one. It is read only for float
// colours; otherwise receiving it merely keeps the unit stream in step.
void DisplayList::add_vertex(const uint32_t* v, const uint32_t* s) {
  const uint32_t p = current_.pcw;
  Vertex out;
  out.x = as_float(v[1]);
  out.y = as_float(v[2]);
  out.z = as_float(v[3]);
  depth.extend(out.z);
  const bool textured = pcw::textured(p);
  if (textured) {
    if (pcw::uv16(p)) {
      // Each 16-bit coordinate is the upper half of a float: 0x3F803F00 gives u = 1.0 and v = 0.5.
      out.u = as_float(v[4] & 0xFFFF0000);
      out.v = as_float(v[4] << 16);
    } else {
      out.u = as_float(v[4]);
      out.v = as_float(v[5]);
    }
  }
  const bool has_offset = pcw::offset(p);
  // An untextured header with two volumes puts the first volume's colour in word 4.
  const int colour_word = !textured && pcw::two_volumes(p) ? 4 : 6;
  switch (pcw::colour_type(p)) {
    case 1:
      if (s) {
        out.base = float_colour(s);
        out.offset = has_offset ? float_colour(s + 4) : 0;
      } else {
        // Without texture coordinates the four floats fit into words 4 to 7 of the single unit,
        // leaving no room for an offset colour.
        out.base = float_colour(v + 4);
      }
      break;
    case 2:
    case 3:
      out.base = scale_colour(face_colour_, as_float(v[colour_word]));
      out.offset = has_offset ? scale_colour(face_offset_, as_float(v[7])) : 0;
      break;
    default:
      out.base = v[colour_word];
      out.offset = has_offset ? v[7] : 0;
      break;
  }
  vertices.push_back(out);
  ++current_.count;
  if (pcw::end_of_strip(v[0])) close_strip();
}

void DisplayList::complete_sprite(const uint32_t* f, const uint32_t* s) {
  struct Corner {
    float x, y, z, u, v;
  };
  const bool textured = pcw::textured(current_.pcw);
  auto uv = [&](Corner& c, uint32_t word) {
    if (textured) {
      c.u = as_float(word & 0xFFFF0000);
      c.v = as_float(word << 16);
    }
  };
  Corner a{as_float(f[1]), as_float(f[2]), as_float(f[3]), 0, 0};
  Corner b{as_float(f[4]), as_float(f[5]), as_float(f[6]), 0, 0};
  Corner c{as_float(f[7]), as_float(s[0]), as_float(s[1]), 0, 0};
  Corner d{as_float(s[2]), as_float(s[3]), 0, 0, 0};
  uv(a, s[5]);
  uv(b, s[6]);
  uv(c, s[7]);

  // D lies on the plane through A, B and C: D = A + sc (B - A) + t (C - A).
  const float bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
  const float dx = d.x - a.x, dy = d.y - a.y;
  // Zero when A, B and C lie on one line in screen space; D then takes A's depth and zero texture
  // coordinates.
  const float det = by * cx - bx * cy;
  if (det == 0.0f) {
    d.z = a.z;
  } else {
    const float t = (by * dx - bx * dy) / det;
    float sc = 0.0f;
    // A nonzero det means B differs from A in x or y, so one of the two divisions is possible. For
    // A (0,0), B (0,10), C (10,10), D (10,0), t is 1 and sc is -1, giving D the depth A - B + C.
    if (b.x != a.x) {
      sc = (dx - t * cx) / bx;
    } else if (b.y != a.y) {
      sc = (dy - t * cy) / by;
    }
    d.z = a.z + sc * (b.z - a.z) + t * (c.z - a.z);
    d.u = a.u + sc * (b.u - a.u) + t * (c.u - a.u);
    d.v = a.v + sc * (b.v - a.v) + t * (c.v - a.v);
  }

  const uint32_t offset = textured ? sprite_offset_ : 0;
  Strip strip = current_;
  strip.first = static_cast<uint32_t>(vertices.size());
  strip.count = 4;
  // The corners run around the outline, so strip order has to zigzag: D, C, A and C, A, B are two
  // triangles sharing the edge between A and C.
  for (const Corner* k : {&d, &c, &a, &b}) {
    vertices.push_back({k->x, k->y, k->z, k->u, k->v, sprite_base_, offset});
    depth.extend(k->z);
  }
  ++stats.sprites;
  if (list_type_ < kListTypes) strips[list_type_].push_back(strip);
  // The four vertices were added without close_strip, so the start index is moved past them by
  // hand; the header stays valid for further sprites.
  current_.first = static_cast<uint32_t>(vertices.size());
  current_.count = 0;
}

// The nine coordinates run on across both halves, with corner C split after its x. Header values
// are copied into the triangle because the next header overwrites them.
void DisplayList::complete_triangle(const uint32_t* f, const uint32_t* s) {
  ModifierTriangle t;
  const uint32_t x[3] = {f[1], f[4], f[7]}, y[3] = {f[2], f[5], s[0]}, z[3] = {f[3], f[6], s[1]};
  for (int i = 0; i < 3; ++i) {
    t.x[i] = as_float(x[i]);
    t.y[i] = as_float(y[i]);
    t.z[i] = as_float(z[i]);
    depth.extend(t.z[i]);
  }
  t.isp = current_.isp;
  t.volume = volume_number_;
  t.pcw_bit6 = volume_pcw_bit6_;
  t.translucent = volume_translucent_;
  modifier_volumes.push_back(t);
}

}  // namespace vorda::render
