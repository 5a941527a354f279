// The 16:9 rewrite: one table per rule, the HUD anchors, the glyph inset, the picture frame and
// modifier volumes.
#include "bkdc/widescreen_rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vorda::render;
using bkdc::widescreen::widen_display_list;

// 4/3 in single precision, the ratio of 16:9 to 4:3. The expectations divide horizontal distances
// by it and multiply vertical ones by it. Results are compared exactly, so another rounding of
// this constant would fail the tables.
constexpr float kK = 1.3333334f;

// Filled by position in the tables as left, top, right, bottom, depth and then the pcw, isp, tsp
// and base words, so the member order matters. Members left out at the end keep the defaults given
// here.
struct Quad {
  float l, t, r, b, z;
  uint32_t pcw = 0x82000000, isp = 0x84000000, tsp = 0x12345678, base = 0xFFFFFFFF;
  float u0 = 0, v0 = 0, u1 = 0.25f, v1 = 0.25f;
};

// Vertices in the order P0 top left, P1 top right, P2 bottom left, P3 bottom right.
DisplayList one_quad(const Quad& q, uint32_t list_type = kOpaque) {
  DisplayList list;
  list.clear_geometry();
  // The edges are written as given and never sorted, so a table row may have b smaller than t and
  // still yield four vertices.
  const float xs[4] = {q.l, q.r, q.l, q.r}, ys[4] = {q.t, q.t, q.b, q.b};
  const float us[4] = {q.u0, q.u1, q.u0, q.u1}, vs[4] = {q.v0, q.v0, q.v1, q.v1};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.x = xs[i], v.y = ys[i], v.z = q.z, v.u = us[i], v.v = vs[i], v.base = q.base;
    list.vertices.push_back(v);
  }
  // Only the count and the words are set; the strip covers the quad because the four vertices are
  // the only ones in the list.
  Strip s;
  s.count = 4, s.pcw = q.pcw, s.isp = q.isp, s.tsp = q.tsp;
  list.strips[list_type].push_back(s);
  return list;
}

// The order must match the names array in op_name, which is indexed by the enumerator's integer
// value.
enum class Op { kNone, kSqueeze0, kSqueeze320, kSqueeze640, kPerspective, kStretch, kHide, kCoverBoth, kCoverTop, kCoverBottom };

const char* op_name(Op op) {
  const char* names[] = {"none", "squeeze 0", "squeeze 320", "squeeze 640", "perspective", "stretch", "hide",
                         "cover both", "cover top", "cover bottom"};
  return names[int(op)];
}

// The expected vertices: the operation applied to the original quad.
std::vector<Vertex> expected(const DisplayList& original, Op op, uint32_t view = 0) {
  // Works on a copy, so both the original and the rewritten list stay available for comparison.
  std::vector<Vertex> v = original.vertices;
  // The vertical centre of the camera view: 240.5 for the whole screen, 125.5 for view 1 and 355.5
  // for view 2. Only kPerspective uses it; the other operations give the same result in every
  // view.
  const float c = view == 1 ? 125.5f : view == 2 ? 355.5f : 240.5f;
  for (size_t i = 0; i < v.size(); ++i) {
    Vertex& p = v[i];
    switch (op) {
      case Op::kNone: break;
      case Op::kSqueeze0: p.x = (p.x - 0) / kK + 0; break;
      // Pulls x towards the anchor by a quarter of its distance: 100 becomes (100 - 320) /
      // 1.3333334 + 320 = 155. The anchors 0 and 640 keep that edge of the screen fixed instead.
      case Op::kSqueeze320: p.x = (p.x - 320) / kK + 320; break;
      case Op::kSqueeze640: p.x = (p.x - 640) / kK + 640; break;
      // Moves x left by half a pixel and spreads y about the view's centre. With view 0, the point
      // (100, 100) becomes about (99.5, 53.17).
      case Op::kPerspective: p.x -= 0.5f, p.y = (p.y - c) * kK + c; break;
      // The widening is done vertically here and x stays put: y 100 becomes about 53.33. The
      // centre is 240, not the 240.5 of the perspective case.
      case Op::kStretch: p.y = (p.y - 240) * kK + 240; break;
      // All vertices land on x = -1, which leaves a strip of no width just off the left edge.
      case Op::kHide: p.x = -1; break;
      // Relies on the vertex order of one_quad: indices 0 and 1 are the top edge, 2 and 3 the
      // bottom edge. It would be wrong for a strip with any other layout.
      case Op::kCoverBoth: p.y = i < 2 ? 0.0f : 480.0f; break;
      case Op::kCoverTop: if (i < 2) p.y = 0; break;
      case Op::kCoverBottom: if (i >= 2) p.y = 480; break;
    }
  }
  return v;
}

// Prints positions only, so when just u or v differs the "got" and "want" lines of a failure look
// the same.
std::string describe(const std::vector<Vertex>& v) {
  std::string s;
  for (const Vertex& p : v) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") ";
  return s;
}

// Exact float comparison of position and texture coordinates; depth and colour are not compared.
// An expected value must therefore be computed with the same steps as the rewrite, not merely an
// equivalent formula.
bool same(const std::vector<Vertex>& a, const std::vector<Vertex>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].u != b[i].u || a[i].v != b[i].v) return false;
  return true;
}

// One table row: a quad, whether the picture counts as a 3D view, and the single operation
// expected. The view is last so that rows for the whole screen can leave it out and get 0.
struct Case {
  const char* name;
  Quad q;
  bool three_d;
  Op op;
  uint32_t view = 0;
};

// Builds the expectation from the untouched quad, never from the rewritten list. A mismatch is
// reported without stopping, so the remaining rows of a table still run.
void check(const Case& c) {
  const DisplayList original = one_quad(c.q);
  DisplayList list = original;
  widen_display_list(list, c.three_d, c.view);
  const std::vector<Vertex> want = expected(original, c.op, c.view);
  EXPECT_TRUE(same(list.vertices, want)) << c.name << ": expected " << op_name(c.op) << "\n  got  "
                                         << describe(list.vertices) << "\n  want " << describe(want);
}

constexpr uint32_t kHud = 0x828C0118, kTextured = 0x82000008;
constexpr uint32_t kGlyph = 0x84000020, kBackdrop = 0xF4000002, kPerspIsp = 0x90000008;
constexpr uint32_t kE4 = 0x2C9024E4, kED = 0x2C9024ED, kG52 = 0x94802452, kG64 = 0x94802464, kF6 = 0x949004F6;

TEST(WidenDisplayList, StretchAndTheNonRectangleRules) {
  // The depth of 0.0005 together with these pcw and tsp words selects the stretch. The 3D flag
  // makes no difference: both rows expect y 100 to become about 53.33 while x stays.
  Quad stretched{100, 100, 200, 200, 0.0005f, 0x828C011A, 0x84000000, 0x949004ED};
  Quad skewed{100, 100, 200, 220, 2};
  Quad deep = skewed;
  deep.z = 0.5f;
  Quad persp_skew = skewed;
  persp_skew.isp = 0x84000008;
  const Case cases[] = {
      {"rule 1: stretch", stretched, false, Op::kStretch},
      {"rule 1 in 3D too", stretched, true, Op::kStretch},
      {"rule 3: not flat, 2D", [&] { Quad q = skewed; q.r = 201; return q; }(), false, Op::kSqueeze320},
      {"rule 3: not flat, 3D, far", [&] { Quad q = skewed; q.r = 201; return q; }(), true, Op::kSqueeze320},
      {"rule 3: not flat, 3D, 0 < z < 1", [&] { Quad q = deep; q.r = 201; return q; }(), true, Op::kPerspective},
      {"rule 3: not flat, 3D, perspective word", [&] { Quad q = persp_skew; q.r = 201; return q; }(), true, Op::kPerspective},
  };
  for (const Case& c : cases) check(c);

  // Rule 2: strips of other counts.
  for (bool three_d : {false, true})
    for (uint32_t isp : {0x84000000u, kPerspIsp})
      for (float z : {0.5f, 3.0f}) {
        // Five vertices on a slanted line, from (100, 50) to (140, 78), so no rule for four-vertex
        // rectangles can apply. The loops cover both values of the 3D flag, two isp words and a
        // depth on each side of 1.
        DisplayList list;
        list.clear_geometry();
        for (int i = 0; i < 5; ++i) {
          Vertex v;
          v.x = 100.0f + 10 * i, v.y = 50.0f + 7 * i, v.z = z;
          list.vertices.push_back(v);
        }
        Strip s;
        s.count = 5, s.isp = isp;
        // Uses the punch-through list, where check() uses the opaque one, so the rewrite is
        // exercised on a second strip list.
        list.strips[kPunchThrough].push_back(s);
        const DisplayList original = list;
        widen_display_list(list, three_d, 0);
        // In 2D the strip is squeezed about the centre whatever its depth. In 3D either the
        // perspective word or a depth below 1 is enough for the perspective operation: at isp
        // 0x84000000, z 0.5 turns x 100 into 99.5, while z 3 turns it into 155.
        const Op op = !three_d ? Op::kSqueeze320 : (isp == kPerspIsp || z < 1) ? Op::kPerspective : Op::kSqueeze320;
        EXPECT_TRUE(same(list.vertices, expected(original, op))) << "five vertices, 3D " << three_d << " isp " << std::hex << isp << " z " << z;
      }
}

TEST(WidenDisplayList, Backdrops) {
  // The default colour is opaque black, which matters: the 2 pixel strip at the left edge is
  // hidden when black but only squeezed when grey. The colour is set separately because it follows
  // tsp, which keeps its default.
  auto backdrop = [](float l, float t, float r, float b, uint32_t base = 0xFF000000) {
    Quad q{l, t, r, b, 1000000.0f, 0x82000000, kBackdrop};
    q.base = base;
    return q;
  };
  Quad hud_backdrop = backdrop(100, 420, 140, 450, 0xFF202020);
  // The HUD words take precedence over the backdrop isp. The quad lies at the bottom left, so it
  // is squeezed about x = 0 and its edges 100 and 140 become 75 and 105.
  hud_backdrop.pcw = kHud, hud_backdrop.tsp = kE4;
  // Edges near the border of the view are moved out to 0 and 480, each on its own. A backdrop from
  // 10 to 470 gets both; one from 30 to 470 keeps its top and only the bottom moves. From 10 to
  // 240 the top moves in view 1, but in view 0 nothing changes.
  const Case cases[] = {
      {"black left edge", backdrop(0, 0, 2, 480), false, Op::kHide},
      {"black right edge", backdrop(638, 0, 640, 480), true, Op::kHide},
      {"black top band", backdrop(0, 0, 640, 11), false, Op::kHide},
      {"black bottom band", backdrop(0, 470, 640, 480), false, Op::kHide},
      {"grey left edge is no bar", backdrop(0, 0, 2, 480, 0xFF101010), false, Op::kSqueeze320},
      {"full screen 10-470", backdrop(0, 10, 640, 470), false, Op::kCoverBoth},
      {"wider than the screen", backdrop(-5, 10, 700, 470), true, Op::kCoverBoth},
      {"upper half in view 1", backdrop(0, 10, 640, 240), false, Op::kCoverTop, 1},
      {"upper half in view 0", backdrop(0, 10, 640, 240), false, Op::kNone},
      {"ends at 470", backdrop(0, 30, 640, 470), false, Op::kCoverBottom},
      {"HUD backdrop goes to the anchor", hud_backdrop, true, Op::kSqueeze0},
      {"other backdrop", backdrop(100, 100, 200, 200, 0xFF202020), true, Op::kSqueeze320},
      {"backdrop word at another depth", [&] { Quad q = backdrop(100, 100, 200, 200); q.z = 5; return q; }(), false,
       Op::kSqueeze320},
  };
  for (const Case& c : cases) check(c);
}

TEST(WidenDisplayList, FullWidthStrips) {
  // Spans the screen from 0 to 640. Being textured and nearer than 1 keeps it from being treated
  // as a cover, so it is squeezed in 2D and gets the perspective operation in 3D.
  Quad wide{0, 100, 640, 200, 0.5f, kTextured, 0x84000000};
  Quad wide_glyph = wide;
  wide_glyph.isp = kGlyph, wide_glyph.z = 0.001f, wide_glyph.tsp = kED;
  Quad untextured = wide;
  // Without the texture bit the strip is a cover even at depth 0.5, so its edges at 10 and 470 go
  // to 0 and 480.
  untextured.pcw = 0x82000000, untextured.t = 10, untextured.b = 470;
  Quad far = wide;
  // Depth exactly 1 pins the boundary: it already counts as far, so this textured strip is covered
  // rather than squeezed.
  far.z = 1, far.t = 10, far.b = 470;
  const Case cases[] = {
      {"textured, near, 2D", wide, false, Op::kSqueeze320},
      {"textured, near, 3D", wide, true, Op::kPerspective},
      {"glyph word goes to the glyph rule", wide_glyph, false, Op::kStretch},
      {"untextured: cover", untextured, true, Op::kCoverBoth},
      {"z >= 1: cover", far, false, Op::kCoverBoth},
  };
  for (const Case& c : cases) check(c);
  // A HUD strip (PCW 0x828C0118 exactly) spanning the width goes to the 3D test; one with other bits does not.
  Quad hud{0, 100, 640, 200, 0.5f, kHud, 0x84000000};
  hud.pcw = kHud;  // texture bit set in 0x828C0118
  check({"HUD across the width, 3D test", hud, true, Op::kPerspective});
}

TEST(WidenDisplayList, GlyphsAndIcons) {
  auto glyph = [](float z, uint32_t tsp, uint32_t pcw = 0x82000000) {
    Quad q{300, 300, 340, 340, z, pcw, kGlyph, tsp};
    // With the inset out of play, the expectations need to describe only the change of position.
    // An inset here would move x, y, u and v and fail the exact comparison.
    q.u1 = 40 / 256.0f, q.v1 = 40 / 256.0f;  // too large for the inset
    return q;
  };
  // At depth 0.001 the tsp word decides: the two font words stretch, so y 300 becomes 320, while
  // any other word listed here falls back to the squeeze in 2D or the perspective operation in 3D.
  // At the larger depths, 3D rows split at depth 1 and 2D rows always squeeze.
  const Case cases[] = {
      {"z 0.001, font tsp", glyph(0.001f, kED), true, Op::kStretch},
      {"z 0.001, other font tsp", glyph(0.001f, 0x2C9024D2), false, Op::kStretch},
      {"z 0.001, other tsp, 2D", glyph(0.001f, 0x11111111), false, Op::kSqueeze320},
      {"z 0.001, other tsp, 3D", glyph(0.001f, 0x11111111), true, Op::kPerspective},
      {"2D, far", glyph(2, kED), false, Op::kSqueeze320},
      {"2D, near", glyph(0.5f, kED), false, Op::kSqueeze320},
      {"3D HUD, near: depth test", glyph(0.5f, kED, kHud), true, Op::kPerspective},
      {"3D HUD, far: anchor", glyph(2, kED, kHud), true, Op::kSqueeze320},
      {"3D, far, inset font", glyph(2, kF6), true, Op::kSqueeze320},
      {"3D, near, other", glyph(0.25f, 0x11111111), true, Op::kPerspective},
      {"3D, far, other", glyph(3, 0x11111111), true, Op::kSqueeze320},
  };
  for (const Case& c : cases) check(c);
}

TEST(WidenDisplayList, OtherFlatRectangles) {
  Quad plain{100, 100, 200, 150, 2};
  Quad hud_near = plain;
  // A HUD strip nearer than 1 never reaches the anchors; the depth test takes it first and gives
  // it the perspective operation.
  hud_near.pcw = kHud, hud_near.z = 0.5f;
  Quad hud_persp = plain;
  // Depth 2 alone would leave this HUD strip to the anchors, but the isp word asks for perspective
  // and wins: the expected x is 99.5 and y 100 becomes about 53.17.
  hud_persp.pcw = kHud, hud_persp.z = 2, hud_persp.isp = 0x84000008;
  // The HUD row in 2D has a place and a tsp like those anchored to the right edge in 3D. Its left
  // edge at 600 is still squeezed about the centre to 530, not about 640 to 610.
  const Case cases[] = {
      {"2D", plain, false, Op::kSqueeze320},
      {"3D, far", plain, true, Op::kSqueeze320},
      {"3D, near", [&] { Quad q = plain; q.z = 0.75f; return q; }(), true, Op::kPerspective},
      {"HUD in 2D is no HUD", [&] { Quad q = plain; q.pcw = kHud; q.l = 600; q.r = 630; q.t = 40; q.b = 60; q.tsp = kE4; return q; }(),
       false, Op::kSqueeze320},
      {"HUD, near: 3D test", hud_near, true, Op::kPerspective},
      {"HUD, perspective word: anchor then finish", hud_persp, true, Op::kPerspective},
  };
  for (const Case& c : cases) check(c);
}

TEST(WidenDisplayList, HudAnchorsOfTheWholeScreen) {
  // Depth 2 and an isp word without perspective keep the quad clear of the depth test, so only its
  // place and its tsp word choose the anchor.
  auto hud = [](float l, float t, float r, float b, uint32_t tsp) { return Quad{l, t, r, b, 2, kHud, 0x84000000, tsp}; };
  // The anchor decides where an element ends up: 10 to 100 about x = 0 becomes 7.5 to 75, and 600
  // to 630 about 640 becomes 610 to 632.5. Anything that misses a corner, is too wide or has the
  // wrong tsp falls back to 320. Rows with b smaller than t probe the limits on top and bottom
  // separately.
  const Case cases[] = {
      {"ED at 415, left, bottom line, narrow", hud(10, 415, 100, 457, kED), true, Op::kSqueeze0},
      {"ED at 415, left, wide", hud(10, 415, 200, 457, kED), true, Op::kSqueeze320},
      {"ED at 415, left, other bottom", hud(10, 415, 100, 450, kED), true, Op::kSqueeze320},
      {"ED at 415, right, top band", hud(500, 415, 520, 80, kED), true, Op::kSqueeze320},
      {"ED at 415, far right, bottom line", hud(520, 415, 600, 457, kED), true, Op::kSqueeze640},
      {"ED at 415, 496-511, bottom line", hud(500, 415, 600, 457, kED), true, Op::kSqueeze320},
      {"ED at 415, far right, below the line", hud(520, 415, 600, 460, kED), true, Op::kSqueeze320},
      {"left, above 415", hud(10, 400, 100, 450, kE4), true, Op::kSqueeze320},
      {"left, below 457", hud(10, 420, 100, 460, kE4), true, Op::kSqueeze320},
      {"left, bottom, E4 narrow", hud(10, 420, 100, 450, kE4), true, Op::kSqueeze0},
      {"left, bottom, G52 narrow", hud(10, 420, 100, 450, kG52), true, Op::kSqueeze0},
      {"left, bottom, other narrow", hud(10, 420, 100, 450, 0x11), true, Op::kSqueeze320},
      {"left, bottom, E4 wide", hud(10, 420, 160, 450, kE4), true, Op::kSqueeze320},
      {"right, above 28", hud(600, 20, 630, 60, kE4), true, Op::kSqueeze320},
      {"right, top band, E4", hud(600, 30, 630, 80, kE4), true, Op::kSqueeze640},
      {"right, top band, G64", hud(600, 30, 630, 89, kG64), true, Op::kSqueeze640},
      {"right, top band, other", hud(600, 30, 630, 80, kED), true, Op::kSqueeze320},
      {"right, low and short", hud(600, 420, 630, 88, kED), true, Op::kSqueeze320},
      {"right, middle", hud(600, 200, 630, 300, kE4), true, Op::kSqueeze320},
      {"right, bottom, E4", hud(600, 420, 630, 450, kE4), true, Op::kSqueeze640},
      {"right, bottom, other", hud(600, 420, 630, 450, 0x11), true, Op::kSqueeze320},
  };
  for (const Case& c : cases) check(c);
}

TEST(WidenDisplayList, HudAnchorsOfASplitScreen) {
  auto hud = [](float l, float t, float r, float b, uint32_t tsp) { return Quad{l, t, r, b, 2, kHud, 0x84000000, tsp}; };
  // Each half has its own bands: the bottom one is probed at 210 to 235 in view 1 and at 440 to
  // 450 in view 2. On the right a left edge of 570 is anchored but 562 is not; on the left a right
  // edge of 85 is anchored but 100 is not.
  const Case cases[] = {
      {"upper, right, top", hud(570, 20, 600, 40, kE4), true, Op::kSqueeze320, 1},
      {"upper, right, 28-58, E4", hud(570, 40, 600, 50, kE4), true, Op::kSqueeze640, 1},
      {"upper, right, 28-58, G64", hud(570, 58, 600, 70, kG64), true, Op::kSqueeze640, 1},
      {"upper, right, 28-58, other", hud(570, 40, 600, 50, kED), true, Op::kSqueeze320, 1},
      {"upper, right, middle", hud(570, 100, 600, 120, kE4), true, Op::kSqueeze320, 1},
      {"upper, right, bottom, far right", hud(570, 210, 600, 220, kED), true, Op::kSqueeze640, 1},
      {"upper, right, bottom, 560-567", hud(562, 210, 600, 220, kG52), true, Op::kSqueeze320, 1},
      {"upper, right, bottom, other tsp", hud(570, 210, 600, 220, 0x11), true, Op::kSqueeze320, 1},
      {"lower, right, bottom", hud(570, 440, 600, 450, kE4), true, Op::kSqueeze640, 2},
      {"lower, left, bottom, narrow", hud(10, 440, 80, 450, kE4), true, Op::kSqueeze0, 2},
      {"lower, left, bottom, wide", hud(10, 440, 100, 450, kED), true, Op::kSqueeze320, 2},
      {"lower, left, middle", hud(10, 300, 80, 320, kE4), true, Op::kSqueeze320, 2},
      {"upper, left, bottom, narrow", hud(10, 229, 85, 235, kG52), true, Op::kSqueeze0, 1},
  };
  for (const Case& c : cases) check(c);
}

TEST(WidenDisplayList, GlyphInsetIsHalfATexel) {
  // An 8 x 16 texel glyph of font A (256 texels), drawn 16 x 32 pixels.
  Quad q{100, 200, 116, 232, 2, 0x82000000, kGlyph, kED};
  // Texels 16 to 24 across and 32 to 48 down. Eight texels cover 16 pixels, so one texel is two
  // pixels and half a texel is one pixel.
  q.u0 = 16 / 256.0f, q.v0 = 32 / 256.0f, q.u1 = 24 / 256.0f, q.v1 = 48 / 256.0f;
  DisplayList list = one_quad(q);
  widen_display_list(list, false, 0);
  // Half a texel of a 256 texel texture. Texture coordinates and corners move inwards together,
  // which keeps the scale of the glyph: x goes from 100..116 to 101..115 and y from 200..232 to
  // 201..231.
  const float h = 1 / 512.0f;
  const float x[4] = {101, 115, 101, 115}, y[4] = {201, 201, 231, 231};
  const float u[4] = {16 / 256.0f + h, 24 / 256.0f - h, 16 / 256.0f + h, 24 / 256.0f - h};
  const float v[4] = {32 / 256.0f + h, 32 / 256.0f + h, 48 / 256.0f - h, 48 / 256.0f - h};
  for (int i = 0; i < 4; ++i) {
    // The inset is measured in the original pixels and the squeeze follows: 101 ends at 155.75 and
    // 115 at 166.25. The y values get the inset alone.
    EXPECT_FLOAT_EQ(list.vertices[i].x, (x[i] - 320) / kK + 320) << i;
    EXPECT_FLOAT_EQ(list.vertices[i].y, y[i]) << i;
    EXPECT_FLOAT_EQ(list.vertices[i].u, u[i]) << i;
    EXPECT_FLOAT_EQ(list.vertices[i].v, v[i]) << i;
  }
  // 40 texels wide: left as it is, then squeezed.
  Quad wide = q;
  wide.u1 = wide.u0 + 40 / 256.0f;
  const DisplayList original = one_quad(wide);
  DisplayList w = original;
  widen_display_list(w, false, 0);
  EXPECT_TRUE(same(w.vertices, expected(original, Op::kSqueeze320)));
}

TEST(WidenDisplayList, PictureFrameFillsTheScreenWithTwoBars) {
  Quad frame{0, 20, 640, 468, 0.5f, 0x82000008, 0x90000020, 0x2080247F, 0xFFFFFFFF};
  frame.u1 = 0.6f, frame.v1 = 0.4f;
  DisplayList list = one_quad(frame, kTranslucent);
  // Marker values that the frame rule does not need; they show below that both bars inherit the
  // words of the frame's strip.
  list.strips[kTranslucent][0].tcw = 0x12345, list.strips[kTranslucent][0].tsp1 = 7;
  list.stats.strips_closed = 1;
  widen_display_list(list, false, 0);
  const auto& strips = list.strips[kTranslucent];
  // Stops the test here if the bars are absent, since the code below indexes strips 1 and 2 and
  // vertices 4 to 11.
  ASSERT_EQ(strips.size(), 3u);
  EXPECT_EQ(list.stats.strips_closed, 3u);
  ASSERT_EQ(list.vertices.size(), 12u);
  // The frame is 448 lines high, from 20 to 468, and 448 * 1.0714285 gives 480. Horizontally the
  // same scale is divided by 4/3, so the picture runs from about 62.86 to 577.14 and the bars fill
  // what is left on both sides.
  const float s = 1.0714285f, xs = s / kK;
  const float left = (0 - 320) * xs + 320, right = (640 - 320) * xs + 320;
  EXPECT_FLOAT_EQ(list.vertices[0].x, left);
  EXPECT_FLOAT_EQ(list.vertices[3].x, right);
  EXPECT_FLOAT_EQ(list.vertices[0].y, 0);
  EXPECT_FLOAT_EQ(list.vertices[3].y, 448 * s);
  // The frame's far texture coordinates are replaced too: the 0.6 and 0.4 supplied above do not
  // survive.
  EXPECT_FLOAT_EQ(list.vertices[1].u, 0.62353516f);
  EXPECT_FLOAT_EQ(list.vertices[3].v, 0.43701172f);
  for (int bar = 1; bar <= 2; ++bar) {
    // The bars are appended after the frame's own four vertices, the left one at 4 to 7 and the
    // right one at 8 to 11.
    EXPECT_EQ(strips[bar].first, 4u * bar);
    EXPECT_EQ(strips[bar].count, 4u);
    EXPECT_EQ(strips[bar].tcw, 0x12345u);
    EXPECT_EQ(strips[bar].tsp1, 7u);
  }
  const Vertex* l = &list.vertices[4];
  EXPECT_EQ(l[0].x, 0);
  EXPECT_EQ(l[0].base, 0xFF383838u);
  // The outer edge of the bar samples a point inside the picture, so the texture runs back inwards
  // as the bar runs outwards. The colour goes from dark at the screen edge to white where the bar
  // meets the frame.
  EXPECT_FLOAT_EQ(l[0].u, list.vertices[0].u + 0.0234375f);
  EXPECT_EQ(l[1].x, left);
  EXPECT_EQ(l[1].base, 0xFFFFFFFFu);
  EXPECT_EQ(l[2].x, 0);
  EXPECT_EQ(l[2].y, list.vertices[2].y);
  const Vertex* r = &list.vertices[8];
  EXPECT_EQ(r[0].x, right);
  EXPECT_EQ(r[1].x, 640);
  EXPECT_FLOAT_EQ(r[1].u, 0.62353516f - 0.0234375f);
  EXPECT_EQ(r[3].x, 640);
  EXPECT_EQ(r[3].base, 0xFF383838u);

  // In 3D, or with a different frame, the frame rule does not apply.
  DisplayList three_d = one_quad(frame, kTranslucent);
  widen_display_list(three_d, true, 0);
  EXPECT_EQ(three_d.strips[kTranslucent].size(), 1u);
  Quad moved = frame;
  // One line lower is enough for the quad to miss the frame rule, so no bars are added.
  moved.t = 21;
  DisplayList other = one_quad(moved, kTranslucent);
  widen_display_list(other, false, 0);
  EXPECT_EQ(other.strips[kTranslucent].size(), 1u);
}

TEST(WidenDisplayList, ModifierVolumesIn3DOnlyAndStripsPastTheVertices) {
  DisplayList list;
  list.clear_geometry();
  ModifierTriangle t;
  // The second y lies exactly on the centre of view 1 and must not move, while y 100 goes to 91.5.
  // Each x only loses half a pixel.
  t.x[0] = 10, t.x[1] = 20, t.x[2] = 30, t.y[0] = 100, t.y[1] = 125.5f, t.y[2] = 200;
  list.modifier_volumes.push_back(t);
  DisplayList flat = list;
  widen_display_list(flat, false, 1);
  EXPECT_EQ(flat.modifier_volumes[0].x[0], 10);
  widen_display_list(list, true, 1);
  EXPECT_EQ(list.modifier_volumes[0].x[2], 29.5f);
  EXPECT_EQ(list.modifier_volumes[0].y[1], 125.5f);
  EXPECT_FLOAT_EQ(list.modifier_volumes[0].y[0], (100 - 125.5f) * kK + 125.5f);

  DisplayList broken = one_quad(Quad{100, 100, 200, 200, 2});
  broken.strips[kOpaque][0].first = 2;  // runs past the vertex array
  const DisplayList before = broken;
  // The strip claims vertices 2 to 5 of an array of four. It is skipped as a whole, so even
  // vertices 2 and 3, which do exist, keep their values.
  widen_display_list(broken, false, 0);
  EXPECT_TRUE(same(broken.vertices, before.vertices));
}

}  // namespace
