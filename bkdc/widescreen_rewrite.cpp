/*
 * Sorts each strip of a 640 x 480 render by its polygon words, shape and depth, then moves its
 * vertices in place so the picture has correct proportions when shown at 16:9. A Rewriter takes
 * one strip at a time: strip() stores the vertices, count and original rectangle in members that
 * the helpers read, so those helpers only make sense during that call. Perspective geometry grows
 * vertically, while flat elements shrink horizontally around an anchor. A flat picture frame
 * outside 3D takes its own path, which also appends strips.
 */
#include "bkdc/widescreen_rewrite.hpp"

#include <cmath>

namespace bkdc::widescreen {
namespace {

using vorda::render::DisplayList;
using vorda::render::Strip;
using vorda::render::Vertex;

// The ratio of 16:9 to 4:3. Squeezing by it around x = 320 maps 0 to 80 and 640 to 560, a 480-wide
// picture in the middle.
constexpr float kK = 1.3333334f;
constexpr uint32_t kTextureBit = 1u << 3;

// ISP/TSP words.
constexpr uint32_t kBackdropIsp = 0xF4000002;
constexpr uint32_t kGlyphIsp = 0x84000020;
constexpr uint32_t kPerspectiveIspA = 0x84000008;
constexpr uint32_t kPerspectiveIspB = 0x90000008;
constexpr uint32_t kFrameIsp = 0x90000020;
// TSP words.
constexpr uint32_t kE4 = 0x2C9024E4;
constexpr uint32_t kED = 0x2C9024ED;
constexpr uint32_t kD2 = 0x2C9024D2;
constexpr uint32_t kG52 = 0x94802452;
constexpr uint32_t kG64 = 0x94802464;
constexpr uint32_t kF6 = 0x949004F6;
constexpr uint32_t kFrameTsp = 0x2080247F;
// PCW words.
constexpr uint32_t kHudPcw = 0x828C0118;
constexpr uint32_t kStretchPcw = 0x828C011A;
constexpr uint32_t kStretchTsp = 0x949004ED;

struct Rect {
  float l, t, r, b, z;
};

class Rewriter {
 public:
  // The vertical centre depends on the view. The centres of the two halves lie 230 apart, the same
  // step split_anchor() subtracts.
  Rewriter(DisplayList& list, bool three_d, uint32_t view)
      : list_(list), three_d_(three_d), view_(view), c_(view == 1 ? 125.5f : view == 2 ? 355.5f : 240.5f) {}

  // Reads the first vertex without checking the count, so the caller must pass a non-empty strip
  // that lies inside the vertex array.
  void strip(const Strip& s) {
    v_ = list_.vertices.data() + s.first;
    n_ = s.count;
    s_ = &s;
    const Vertex* p = v_;
    // Tested before the count, so strips of any length qualify; only the first vertex's depth is
    // looked at.
    if (s.pcw == kStretchPcw && s.tsp == kStretchTsp && p[0].z < 0.001f) return stretch();
    if (n_ != 4) {
      if (three_d_) return is_perspective_isp() ? perspective() : depth_test(320);
      return squeeze(320);
    }
    // Expects the order top left, top right, bottom left, bottom right. Vertices 0 and 3 are then
    // opposite corners, which is all the rectangle below needs.
    const bool flat = p[0].x == p[2].x && p[1].x == p[3].x && p[0].y == p[1].y && p[2].y == p[3].y &&
                      p[0].z == p[1].z && p[0].z == p[2].z && p[0].z == p[3].z;
    if (!flat) return finish(320);
    r_ = Rect{p[0].x, p[0].y, p[3].x, p[3].y, p[0].z};
    const bool spans = r_.l <= 0 && r_.r >= 640;
    const bool hud = three_d_ && s.pcw == kHudPcw;

    // At this depth, thin opaque black bars along the screen border are hidden and full-width
    // quads keep their width.
    if (s.isp == kBackdropIsp && r_.z == 1000000.0f) {
      const bool edge = (r_.l == 0 && r_.t == 0 && r_.r == 2 && r_.b == 480) ||
                        (r_.l == 638 && r_.t == 0 && r_.r == 640 && r_.b == 480) ||
                        (r_.l == 0 && r_.t == 0 && r_.r == 640 && r_.b == 11) ||
                        (r_.l == 0 && r_.t == 470 && r_.r == 640 && r_.b == 480);
      if (p[0].base == 0xFF000000u && edge) return hide();
      if (spans) return cover();
      return hud ? hud_anchor() : finish(320);
    }
    // Full-width quads keep their width unless they are textured and nearer than depth 1; those
    // are handled like other 2D elements.
    if (spans) {
      if ((s.pcw & kTextureBit) && r_.z < 1) {
        if (s.isp == kGlyphIsp) return glyph(hud);
        return hud ? test_3d() : finish(320);
      }
      return cover();
    }
    if (s.isp == kGlyphIsp) return glyph(hud);
    // Any other flat rectangle, backdrops of another depth included.
    if (!hud) return finish(320);
    return r_.z >= 1 ? hud_anchor() : test_3d();
  }

  // Applies the same mapping as perspective(), half-pixel shift included, so the volumes stay
  // aligned with the geometry they act on.
  void modifier_volumes() {
    for (auto& tri : list_.modifier_volumes)
      for (int i = 0; i < 3; ++i) {
        tri.x[i] -= 0.5f;
        tri.y[i] = (tri.y[i] - c_) * kK + c_;
      }
  }

 private:
  bool is_perspective_isp() const { return s_->isp == kPerspectiveIspA || s_->isp == kPerspectiveIspB; }

  void stretch() {
    for (uint32_t i = 0; i < n_; ++i) v_[i].y = (v_[i].y - 240) * kK + 240;
  }
  void perspective() {
    for (uint32_t i = 0; i < n_; ++i) {
      v_[i].x -= 0.5f;
      v_[i].y = (v_[i].y - c_) * kK + c_;
    }
  }
  void squeeze(float a) {
    // The anchor is the x that stays put: with 0, the span 0 to 100 becomes 0 to 75; with 640, x =
    // 600 becomes 610.
    for (uint32_t i = 0; i < n_; ++i) v_[i].x = (v_[i].x - a) / kK + a;
  }
  void hide() {
    // Gives the quad zero width left of the screen; the strip itself stays in the list being
    // iterated.
    for (uint32_t i = 0; i < 4; ++i) v_[i].x = -1;
  }
  void depth_test(float a) {
    // The first vertex decides for the whole strip. A depth of exactly 1 is not perspective and
    // gets squeezed.
    if (v_[0].z > 0 && v_[0].z < 1) return perspective();
    squeeze(a);
  }
  void finish(float a) {
    if (three_d_) return is_perspective_isp() ? perspective() : depth_test(a);
    squeeze(a);
  }
  void test_3d() { is_perspective_isp() ? perspective() : depth_test(320); }

  // Leaves x alone and only extends edges at 10 or 470 to the screen border. In the upper view the
  // bottom at 240 stays, so the quad does not run into the lower half.
  void cover() {
    Vertex* p = v_;
    if (r_.t == 10 && r_.b == 470) {
      p[0].y = p[1].y = 0;
      p[2].y = p[3].y = 480;
    } else if (r_.t == 10 && r_.b == 240 && view_ == 1) {
      p[0].y = p[1].y = 0;
    } else if (r_.t != 10 && r_.b == 470) {
      p[2].y = p[3].y = 480;
    }
  }

  // Half a texel off every side of a glyph quad, in texture and on screen.
  void inset() {
    // Works from the original rectangle in r_, so it must run before any squeeze. For a 256
    // texture, 16 texels drawn 32 pixels wide give 2 pixels per texel: each side moves in by 1
    // pixel and 1/512 in u. The guard skips mirrored, tiny and large quads.
    const float size = s_->tsp == kED ? 256.0f : 512.0f;
    Vertex* p = v_;
    const float du = (p[3].u - p[0].u) * size, dv = (p[3].v - p[0].v) * size;
    if (!(du > 1 && du <= 32 && dv > 1 && dv <= 24)) return;
    const float px = (r_.r - r_.l) / du, py = (r_.b - r_.t) / dv, h = 1 / (2 * size);
    const float sx[4] = {1, -1, 1, -1}, sy[4] = {1, 1, -1, -1};
    for (int i = 0; i < 4; ++i) {
      p[i].x += sx[i] * px / 2;
      p[i].y += sy[i] * py / 2;
      p[i].u += sx[i] * h;
      p[i].v += sy[i] * h;
    }
  }
  bool inset_tsp() const { return s_->tsp == kED || s_->tsp == kF6; }

  void glyph(bool hud) {
    const float z = r_.z;
    if (std::fabs(z - 0.001f) < 1e-9f) {
      if (s_->tsp == kED || s_->tsp == kD2) return stretch();
      return three_d_ ? perspective() : squeeze(320);
    }
    if (!three_d_) {
      if (z >= 1 && inset_tsp()) inset();
      return squeeze(320);
    }
    if (hud) return z >= 1 ? hud_anchor() : depth_test(320);
    if (z >= 1 && inset_tsp()) {
      inset();
      return finish(320);
    }
    depth_test(320);
  }

  void hud_anchor() {
    const float a = view_ == 0 ? whole_screen_anchor() : split_anchor();
    if (s_->isp == kGlyphIsp && inset_tsp()) inset();
    finish(a);
  }

  // Picks the fixed x from the original position: 0 left, 640 right, 320 centre. A kE4 quad from
  // (520, 420) to (600, 440) passes to step 4 and returns 640; one from (20, 420) to (100, 440)
  // passes to step 5 and returns 0.
  float whole_screen_anchor() const {
    const uint32_t tsp = s_->tsp;
    const bool e4 = tsp == kE4, g52 = tsp == kG52, g64 = tsp == kG64;
    const float l = r_.l, t = r_.t, r = r_.r, b = r_.b;
    enum { kStep4, kStep5, kStep6 } next;
    bool bottom_line = false;
    if (tsp == kED && t == 415) {
      if (l < 496) return b == 457 && r <= 153 ? 0 : 320;
      if (b <= 89) return 320;
      next = kStep4, bottom_line = b == 457;
    } else if (l < 496) {
      if (t < 415 || b > 457) return 320;
      next = kStep5;
    } else {
      if (t < 28) return 320;
      if (b <= 89) {
        if (e4 || g64) return 640;
        if (t < 415) return 320;
        next = kStep6;
      } else {
        if (t < 415) return 320;
        next = kStep4;
      }
    }
    if (next == kStep4) {
      if (b > 457) return 320;
      if (l < 512) {
        next = kStep5;
      } else {
        if (bottom_line || e4) return 640;
        next = kStep6;
      }
    }
    if (next == kStep5) {
      if (r > 153) return 320;
      if (bottom_line || e4) return 0;
    } else if (r > 153) {  // step 6
      return 320;
    }
    return g52 ? 0 : 320;  // step 7
  }

  float split_anchor() const {
    const uint32_t tsp = s_->tsp;
    const bool e4 = tsp == kE4, named = e4 || tsp == kED || tsp == kG52;
    // Rebases the lower view so both halves share the same bands: a top of 270 there becomes 40,
    // where a kE4 quad with its left edge at 600 anchors to 640.
    const float y = view_ == 1 ? r_.t : r_.t - 230;
    if (r_.l >= 560) {
      if (y < 28) return 320;
      if (y < 59) return e4 || tsp == kG64 ? 640 : 320;
      if (y > 229 || y < 201) return 320;
      if (named) return r_.l >= 568 ? 640 : r_.r > 85 ? 320 : 0;
      return 320;
    }
    if (y >= 201 && y <= 229 && named) return r_.r > 85 ? 320 : 0;
    return 320;
  }

  DisplayList& list_;
  const bool three_d_;
  const uint32_t view_;
  const float c_;
  Vertex* v_ = nullptr;
  uint32_t n_ = 0;
  const Strip* s_ = nullptr;
  Rect r_{};
};

}  // namespace

bool is_flat_picture_frame(const DisplayList& list) {
  const auto& strips = list.strips[vorda::render::kTranslucent];
  if (strips.empty() || strips.size() > 2) return false;
  const Strip& s = strips[0];
  if (s.tsp != kFrameTsp || s.isp != kFrameIsp || s.count != 4 || !list.strip_in_range(s)) return false;
  const Vertex* p = list.vertices.data() + s.first;
  return p[0].x == 0 && p[2].x == 0 && p[1].x == 640 && p[3].x == 640 && p[0].y == 20 && p[1].y == 20 &&
         p[2].y == 468 && p[3].y == 468 && p[0].z == p[1].z && p[0].z == p[2].z && p[0].z == p[3].z;
}

namespace {

// Requires is_flat_picture_frame() to have accepted the list, since it uses the first strip's four
// vertices unchecked.
void widen_picture_frame(DisplayList& list) {
  auto& strips = list.strips[vorda::render::kTranslucent];
  // A copy, because the push_back below can reallocate the strip array.
  const Strip frame = strips[0];
  Vertex* p = list.vertices.data() + frame.first;
  p[1].u = p[3].u = 0.62353516f;
  p[2].v = p[3].v = 0.43701172f;
  // The scale is 480/448, so y from 20 to 468 becomes 0 to 480 and x from 0 to 640 becomes about
  // 63 to 577.
  const float scale = 1.0714285f, x_scale = scale / kK;
  for (const Strip& s : strips) {
    if (!list.strip_in_range(s)) continue;
    for (uint32_t i = 0; i < s.count; ++i) {
      Vertex& v = list.vertices[s.first + i];
      v.x = (v.x - 320) * x_scale + 320;
      v.y = (v.y - 20) * scale;
    }
  }
  // Copied after the scaling and before the inserts, which can move the vertex array and leave p
  // dangling.
  const Vertex q0 = p[0], q1 = p[1], q2 = p[2], q3 = p[3];
  auto edge = [](Vertex v, float x, float du) {
    v.x = x;
    v.base = 0xFF383838;
    v.u += du;
    return v;
  };
  // Each bar runs from the scaled frame's side to the screen border; only its outer vertices take
  // the grey base colour.
  const Vertex left[4] = {edge(q0, 0, 0.0234375f), q0, edge(q2, 0, 0.0234375f), q2};
  const Vertex right[4] = {q1, edge(q1, 640, -0.0234375f), q3, edge(q3, 640, -0.0234375f)};
  for (const Vertex* bar : {left, right}) {
    Strip s = frame;
    s.first = uint32_t(list.vertices.size());
    s.count = 4;
    list.vertices.insert(list.vertices.end(), bar, bar + 4);
    strips.push_back(s);
    ++list.stats.strips_closed;
  }
}

}  // namespace

// Edits the list in place, so it must run once per render; a second pass would scale everything
// again.
void widen_display_list(DisplayList& list, bool three_d, uint32_t view) {
  if (!three_d && is_flat_picture_frame(list)) return widen_picture_frame(list);
  Rewriter rewriter(list, three_d, view);
  for (const auto& strips : list.strips)
    for (const Strip& s : strips)
      if (s.count != 0 && list.strip_in_range(s)) rewriter.strip(s);
  if (three_d) rewriter.modifier_volumes();
}

}  // namespace bkdc::widescreen
