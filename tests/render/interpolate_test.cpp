// Frame interpolation on hand-built display-list pairs.
#include "render/interpolate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace vorda::render;

// Appends a strip of `n` vertices starting at (x, y), laid out 4 pixels apart; `tag` makes the
// strip's TSP word distinct so that strips only match their own kind.
void add_strip(DisplayList& list, uint32_t type, uint32_t tag, float x, float y, uint32_t n = 4) {
  Strip s;
  // Taken before the loop appends anything, so it is the index of this strip's first vertex; after
  // the loop it would point past the strip.
  s.first = uint32_t(list.vertices.size());
  s.count = n;
  s.pcw = 0x80000000u | type << 24;
  s.tsp = tag;
  for (uint32_t i = 0; i < n; ++i) {
    Vertex v;
    v.x = x + 4.0f * i;
    // Odd vertices sit 2 pixels lower, giving a zigzag: for n = 4 the offsets are (0,0), (4,2),
    // (8,0), (12,2).
    v.y = y + 2.0f * (i & 1);
    v.z = 0.5f + 0.01f * i;
    v.u = 0.1f * i;
    v.base = 0xFF000000u | tag;
    list.vertices.push_back(v);
    list.depth.extend(v.z);
  }
  list.strips[type].push_back(s);
}

// Builds strips 40 pixels apart that alternate between two lists: with the default six, tags 0, 2,
// 4 are opaque and 1, 3, 5 translucent. Vertices are appended in tag order, so opaque strip 1 has
// tag 2, starts at x = 80 + dx and owns vertices 8 to 11. Several tests rely on this layout.
DisplayList scene(float dx = 0, float dy = 0, uint32_t strips = 6) {
  DisplayList list;
  list.clear_geometry();
  for (uint32_t i = 0; i < strips; ++i) add_strip(list, i % 2 ? kTranslucent : kOpaque, i, 40.0f * i + dx, 100 + dy);
  return list;
}

struct Outcome {
  bool drawn;
  DisplayList out;
  InterpolationStats stats;
  std::vector<StripPair> pairs;
};

Outcome run(const DisplayList& prev, const DisplayList& cur, InterpolationParams params = {}) {
  Outcome r;
  r.drawn = interpolate(prev, cur, params, r.pairs, r.out, r.stats);
  return r;
}

// Compares exactly, without tolerance, so a NaN in either list makes them differ. Strips and depth
// ranges are not looked at.
bool same_vertices(const DisplayList& a, const DisplayList& b) {
  if (a.vertices.size() != b.vertices.size()) return false;
  for (size_t i = 0; i < a.vertices.size(); ++i) {
    const Vertex &p = a.vertices[i], &q = b.vertices[i];
    if (p.x != q.x || p.y != q.y || p.z != q.z || p.u != q.u || p.base != q.base) return false;
  }
  return true;
}

TEST(Interpolate, IdenticalListsPairEveryStripAndComeOutUnchanged) {
  const DisplayList list = scene();
  Outcome r = run(list, list);
  EXPECT_TRUE(r.drawn);
  EXPECT_EQ(r.stats.previous_strips, 6u);
  EXPECT_EQ(r.stats.current_strips, 6u);
  EXPECT_EQ(r.stats.pairs, 6u);
  EXPECT_EQ(r.stats.current_vertices, 24u);
  EXPECT_EQ(r.stats.paired_vertices, 24u);
  EXPECT_EQ(r.stats.blended, 6u);
  EXPECT_EQ(r.stats.median_movement, 0.0f);
  EXPECT_TRUE(same_vertices(r.out, list));
  EXPECT_EQ(r.out.strips[kOpaque].size(), 3u);
}

TEST(Interpolate, BlendsPositionsOnlyAndWidensTheDepthRange) {
  DisplayList prev = scene(0, 0), cur = scene(8, -4);
  for (Vertex& v : cur.vertices) v.z += 0.25f, v.u += 1, v.base ^= 0x00FF0000;
  // The range gathered by add_strip describes the old z values, so it is reset and rebuilt from
  // the shifted ones.
  cur.depth = {};
  for (const Vertex& v : cur.vertices) cur.depth.extend(v.z);
  InterpolationParams params;
  params.blend = 0.25f;
  Outcome r = run(prev, cur, params);
  ASSERT_TRUE(r.drawn);
  EXPECT_EQ(r.stats.blended, 6u);
  for (size_t i = 0; i < cur.vertices.size(); ++i) {
    const Vertex &a = prev.vertices[i], &b = cur.vertices[i], &o = r.out.vertices[i];
    // A quarter of each shift: 8 gives 2, -4 gives -1 and the z shift of 0.25 gives 0.0625.
    // Texture coordinate and colour are expected from the current list unmixed.
    EXPECT_FLOAT_EQ(o.x, a.x + 2.0f);
    EXPECT_FLOAT_EQ(o.y, a.y - 1.0f);
    EXPECT_FLOAT_EQ(o.z, a.z + 0.0625f);
    EXPECT_EQ(o.u, b.u);
    EXPECT_EQ(o.base, b.base);
  }
  // The range has to cover both inputs, not just the blended vertices: 0.5 comes from the previous
  // list and 0.78 from the current one, while the blended z values span about 0.5625 to 0.5925.
  EXPECT_FLOAT_EQ(r.out.depth.min, prev.depth.min);
  EXPECT_FLOAT_EQ(r.out.depth.max, cur.depth.max);
  EXPECT_FLOAT_EQ(r.stats.median_movement, std::hypot(8.0f, 4.0f));
}

TEST(Interpolate, LookaheadSkipsInsertedAndRemovedStrips) {
  struct Case {
    const char* name;
    bool insert;  // a new strip at the front of the current list, else one gone from the previous list's front
    uint32_t lookahead;
    uint32_t pairs;
  } cases[] = {
      {"inserted", true, 8, 6},
      {"removed", false, 8, 6},
      {"inserted, no lookahead", true, 0, 3},  // only the translucent strips pair
  };
  for (const Case& c : cases) {
    DisplayList prev = scene(), cur = scene(2, 0);
    // Adding the strip to the previous list is the same as having it vanish from the current one,
    // so one edit serves both cases.
    DisplayList& grown = c.insert ? cur : prev;
    // Put a strip of a new kind first in the opaque list.
    DisplayList extra;
    extra.clear_geometry();
    add_strip(extra, kOpaque, 99, 300, 300);
    Strip s = extra.strips[kOpaque][0];
    // The new vertices go at the end of the array (index 24) although the strip goes first in its
    // list, so the other strips keep valid indices. This must be read before the insert below
    // changes the size.
    s.first = uint32_t(grown.vertices.size());
    grown.vertices.insert(grown.vertices.end(), extra.vertices.begin(), extra.vertices.end());
    grown.strips[kOpaque].insert(grown.strips[kOpaque].begin(), s);
    InterpolationParams params;
    params.lookahead = c.lookahead;
    Outcome r = run(prev, cur, params);
    EXPECT_EQ(r.stats.pairs, c.pairs) << c.name;
    for (const StripPair& p : r.pairs)
      EXPECT_TRUE(strips_match(prev.strips[p.list_type][p.previous], cur.strips[p.list_type][p.current])) << c.name;
  }
}

TEST(Interpolate, ImplausibleOrNonFiniteStripsStayAtTheCurrentPositions) {
  struct Case {
    const char* name;
    float x_shift;
    float y_shift;
    float poison;  // replaces the x of the strip's third vertex when not 0
  } cases[] = {
      {"65 pixels in x", 62, 0, 0},  // on top of the scene's 3
      {"65 pixels in y", 0, -65, 0},
      {"64 pixels is still plausible", 61, 0, 0},
      {"NaN", 0, 0, std::numeric_limits<float>::quiet_NaN()},
      {"infinity", 0, 0, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    DisplayList prev = scene(), cur = scene(3, 0);
    const Strip& s = cur.strips[kOpaque][1];
    for (uint32_t i = 0; i < s.count; ++i) cur.vertices[s.first + i].x += c.x_shift, cur.vertices[s.first + i].y += c.y_shift;
    // NaN compares unequal to 0, so it passes this test too. The third vertex is poisoned and the
    // first one checked below, which shows that the whole strip falls back, not just the bad
    // vertex.
    if (c.poison != 0) cur.vertices[s.first + 2].x = c.poison;
    Outcome r = run(prev, cur);
    ASSERT_TRUE(r.drawn) << c.name;
    const bool blended = c.x_shift == 61;
    EXPECT_EQ(r.stats.not_blended, blended ? 0u : 1u) << c.name;
    EXPECT_EQ(r.stats.blended, blended ? 6u : 5u) << c.name;
    // For the 64-pixel case x goes from 80 to 144, so the halfway point is 112. Both scenes share
    // one layout, so s.first indexes either list.
    const float expect = blended ? prev.vertices[s.first].x + (cur.vertices[s.first].x - prev.vertices[s.first].x) * 0.5f
                                 : cur.vertices[s.first].x;
    EXPECT_EQ(r.out.vertices[s.first].x, expect) << c.name;
    // Another strip still moved half way.
    EXPECT_FLOAT_EQ(r.out.vertices[0].x, prev.vertices[0].x + 1.5f) << c.name;
  }
}

TEST(Interpolate, CameraCutRefusesTheBlend) {
  DisplayList prev = scene(), cur = scene(50, 0);
  // One strip stays put: the median (position 3 of 6) is still 50.
  const Strip& s = cur.strips[kOpaque][0];
  for (uint32_t i = 0; i < s.count; ++i) cur.vertices[s.first + i].x -= 50;
  // Each 50-pixel move is below the 64 pixels accepted for a single strip, so the refusal comes
  // from the median.
  Outcome r = run(prev, cur);
  EXPECT_FALSE(r.drawn);
  EXPECT_TRUE(r.stats.camera_cut);
  EXPECT_FLOAT_EQ(r.stats.median_movement, 50.0f);
  EXPECT_EQ(r.stats.blended, 0u);
}

TEST(Interpolate, OffScreenStripsBlendButDoNotCountTowardsTheMedian) {
  DisplayList prev, cur;
  prev.clear_geometry(), cur.clear_geometry();
  add_strip(prev, kOpaque, 1, 100, 100), add_strip(cur, kOpaque, 1, 110, 100);
  add_strip(prev, kOpaque, 2, -100, 100), add_strip(cur, kOpaque, 2, -50, 100);
  Outcome r = run(prev, cur);
  ASSERT_TRUE(r.drawn);  // counted, the 50-pixel move would be the median of two
  EXPECT_FLOAT_EQ(r.stats.median_movement, 10.0f);
  EXPECT_EQ(r.stats.blended, 2u);
  // Vertex 4 opens the second strip: halfway from -100 to -50, so it was blended despite being
  // left out of the median.
  EXPECT_FLOAT_EQ(r.out.vertices[4].x, -75.0f);
}

TEST(Interpolate, EmptyAndUnrelatedLists) {
  DisplayList empty;
  empty.clear_geometry();
  Outcome r = run(empty, empty);
  EXPECT_TRUE(r.drawn);
  EXPECT_EQ(r.stats.pairs, 0u);
  EXPECT_TRUE(r.out.vertices.empty());

  // Nothing in common: no pairs, the current list is drawn as it is.
  DisplayList prev = scene(), cur;
  cur.clear_geometry();
  for (uint32_t i = 0; i < 3; ++i) add_strip(cur, kPunchThrough, 50 + i, 10.0f * i, 10);
  r = run(prev, cur);
  EXPECT_TRUE(r.drawn);
  EXPECT_EQ(r.stats.pairs, 0u);
  EXPECT_TRUE(same_vertices(r.out, cur));

  // A pair of empty strips counts as blended.
  DisplayList a, b;
  a.clear_geometry(), b.clear_geometry();
  a.strips[kOpaque].push_back(Strip{}), b.strips[kOpaque].push_back(Strip{});
  r = run(a, b);
  EXPECT_EQ(r.stats.pairs, 1u);
  EXPECT_EQ(r.stats.blended, 1u);
}

TEST(Interpolate, StripsPastTheVertexArrayAreNeverRead) {
  DisplayList prev = scene(), cur = scene(2, 0);
  // Both lists hold 24 vertices, so index 1000 is out of range. The two strips still pair, and the
  // pair is counted as not blended.
  prev.strips[kOpaque][1].first = 1000;
  cur.strips[kOpaque][1].first = 1000;
  Outcome r = run(prev, cur);
  EXPECT_TRUE(r.drawn);
  EXPECT_EQ(r.stats.not_blended, 1u);
  EXPECT_EQ(r.stats.blended, 5u);
}

TEST(Interpolate, MedianEqualsTheFullSortOnRandomMovement) {
  // A fixed seed gives the same rounds on every run, so a failing round number can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    const uint32_t n = 1 + rng() % 40;
    DisplayList prev, cur;
    prev.clear_geometry(), cur.clear_geometry();
    std::vector<float> distances;
    for (uint32_t i = 0; i < n; ++i) {
      const float x = float(rng() % 600), y = float(rng() % 440);
      // The cast to int comes before the subtraction because the generator's result is unsigned
      // and would wrap below zero. Moves stay within -30 to 30 per axis, small enough for every
      // strip to blend.
      const float dx = float(int(rng() % 61) - 30), dy = float(int(rng() % 61) - 30);
      add_strip(prev, kOpaque, i, x, y, 3);
      add_strip(cur, kOpaque, i, x + dx, y + dy, 3);
      // A strip counts by where its first vertex is in the current list. The largest values are
      // 629 and 469, so here a strip drops out just by going negative: x = 10 with dx = -20 is
      // skipped.
      if (x + dx >= 0 && x + dx <= 640 && y + dy >= 0 && y + dy <= 480) distances.push_back(std::hypot(dx, dy));
    }
    std::sort(distances.begin(), distances.end());
    InterpolationParams params;
    // The longest possible move is about 42.4 pixels, so no round can end as a camera cut.
    params.cut_threshold = 1000;
    Outcome r = run(prev, cur, params);
    // With an even count the upper middle element is taken, not an average: of 4 distances, index
    // 2. Whole-number coordinates keep the differences exact, which allows an exact comparison.
    EXPECT_EQ(r.stats.median_movement, distances.empty() ? 0.0f : distances[distances.size() / 2]) << round;
  }
}

}  // namespace
