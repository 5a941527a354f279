#pragma once
// One PowerVR render in host form: TA parameter units decoded into screen-space vertices and
// triangle strips grouped by list type, plus modifier-volume triangles and the background plane.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorda::render {

// TA list types, also the index into DisplayList::strips.
enum ListType : uint32_t {
  kOpaque = 0,
  kOpaqueModifier = 1,
  kTranslucent = 2,
  kTranslucentModifier = 3,
  kPunchThrough = 4,
  kListTypes = 5,
  kNoList = 5,
};

// Parameter control word fields.
namespace pcw {
constexpr uint32_t type(uint32_t w) { return w >> 29; }
constexpr bool end_of_strip(uint32_t w) { return (w >> 28) & 1; }
constexpr uint32_t list_type(uint32_t w) { return (w >> 24) & 7; }
constexpr uint32_t clip_mode(uint32_t w) { return (w >> 16) & 3; }
constexpr bool two_volumes(uint32_t w) { return (w >> 6) & 1; }
constexpr uint32_t colour_type(uint32_t w) { return (w >> 4) & 3; }
constexpr bool textured(uint32_t w) { return (w >> 3) & 1; }
constexpr bool offset(uint32_t w) { return (w >> 2) & 1; }
constexpr bool uv16(uint32_t w) { return w & 1; }
}  // namespace pcw

struct Vertex {
  float x = 0, y = 0;  // guest pixels, 640 x 480 space
  float z = 0;         // 1/w
  float u = 0, v = 0;
  uint32_t base = 0;    // ARGB
  uint32_t offset = 0;  // ARGB, 0 without an offset colour
};

struct ClipRect {
  uint16_t x0 = 0, y0 = 0, x1 = 1280, y1 = 480;
  bool operator==(const ClipRect&) const = default;
};

struct Strip {
  uint32_t first = 0;
  uint32_t count = 0;
  uint32_t pcw = 0;
  uint32_t isp = 0;
  uint32_t tsp = 0;
  uint32_t tcw = 0;
  uint32_t tsp1 = 0xFFFFFFFF;
  uint32_t tcw1 = 0xFFFFFFFF;
  uint32_t clip_mode = 0;  // 0, 1 none; 2 inside the rectangle; 3 outside it
  ClipRect clip;
};

struct ModifierTriangle {
  float x[3] = {};  // corners A, B, C
  float y[3] = {};
  float z[3] = {};
  uint32_t isp = 0;
  uint32_t volume = 0;
  uint8_t pcw_bit6 = 0;
  uint8_t translucent = 0;  // from the translucent modifier-volume list
};

// Lowest and highest z seen; both 0 while nothing was added.
struct DepthRange {
  float min = 0, max = 0;
  bool any = false;
  void extend(float z) {
    if (!any) {
      min = max = z;
      any = true;
    } else {
      if (z < min) min = z;
      if (z > max) max = z;
    }
  }
};

struct DisplayListStats {
  uint32_t strips_closed = 0;
  uint32_t sprites = 0;
  uint32_t orphan_vertices = 0;  // vertices that arrived outside a polygon
  uint32_t skipped = 0;          // reserved parameter types, headers of list type above 4
};

// What the next 32-byte unit completes.
enum class Pending : uint32_t { kNone = 0, kFaceColours = 1, kVertex64 = 2, kSprite = 3, kTriangle = 4 };

// Float colour component to a byte: trunc(f * 255 + 0.5), clamped (NaN gives 0).
uint32_t colour_byte(float f);
// Four float components in the order A, R, G, B packed as ARGB.
uint32_t pack_colour(float a, float r, float g, float b);
// R, G and B of a packed ARGB colour scaled by an intensity; A is kept.
uint32_t scale_colour(uint32_t argb, float intensity);

class DisplayList {
 public:
  DisplayList() { reset(); }

  void reset();
  // Decodes count / 8 whole units; leftover words are ignored. State carries over between calls.
  void append_ta(const uint32_t* words, size_t count);
  // Any vertex of the strip (clamped to the vertex vector) with u or v outside [-1/64, 1 + 1/64].
  bool uv_out_of_range(const Strip& strip) const;
  // Adds the ISP background object in front of the opaque strips. regs is the PowerVR register
  // file (2,048 words), vram the linear video memory. True when a plane was added.
  bool add_background(const uint32_t* regs, const uint8_t* vram, size_t vram_size);

  size_t strip_count() const;
  // Empties the vertices, strips and triangles; the decoder state stays.
  void clear_geometry();
  // A strip is drawable when all its vertices lie in the vertex vector.
  bool strip_in_range(const Strip& strip) const {
    return uint64_t{strip.first} + strip.count <= vertices.size();
  }
  // Removes strips that reach past the end of the vertex vector (edits can leave them);
  // returns how many were removed.
  size_t drop_strips_out_of_range();

  std::vector<Vertex> vertices;
  std::array<std::vector<Strip>, kListTypes> strips;  // lists 1 and 3 stay empty
  std::vector<ModifierTriangle> modifier_volumes;
  DepthRange depth;
  DisplayListStats stats;

  // Decoder state, for inspection.
  uint32_t list_type() const { return list_type_; }
  bool in_polygon() const { return in_polygon_; }
  Pending pending() const { return pending_; }
  uint32_t volume_number() const { return volume_number_; }
  const ClipRect& user_clip() const { return user_clip_; }
  const Strip& current_strip() const { return current_; }

 private:
  void unit(const uint32_t* w);
  void begin_polygon(const uint32_t* w);
  void vertex_unit(const uint32_t* w);
  void add_vertex(const uint32_t* v, const uint32_t* s);
  void close_strip();
  void complete_face_colours(const uint32_t* w);
  void complete_sprite(const uint32_t* f, const uint32_t* s);
  void complete_triangle(const uint32_t* f, const uint32_t* s);

  uint32_t list_type_ = kNoList;
  Strip current_;
  bool in_polygon_ = false;
  uint32_t volume_number_ = 0;
  bool volume_pcw_bit6_ = false;
  bool volume_translucent_ = false;
  ClipRect user_clip_;
  Pending pending_ = Pending::kNone;
  uint32_t first_half_[8] = {};
  uint32_t face_colour_ = 0xFFFFFFFF;
  uint32_t face_offset_ = 0;
  uint32_t sprite_base_ = 0xFFFFFFFF;
  uint32_t sprite_offset_ = 0;
  bool sprite_ = false;
};

}  // namespace vorda::render
