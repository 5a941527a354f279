// The display list and the PowerVR core's parameter parser read the same TA streams: on seeded
// random valid streams they must agree unit by unit on where 64-byte parameters end, and on the
// vertex, sprite and triangle counts the generator put in.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pvr/ta_state.hpp"
#include "render/display_list.hpp"
#include "render/ta_words.hpp"

namespace vorda::render {
namespace {

using test::pcw_of;
using test::poly_flags;
using test::Unit;

struct Expected {
  size_t units = 0;
  uint32_t polygon_vertices = 0;  // in polygon lists, not sprites
  uint32_t sprites = 0;           // sprite vertex parameters
  uint32_t triangles = 0;         // vertex parameters in modifier-volume lists
  uint32_t strips = 0;            // polygon strips of more than 2 vertices
  uint32_t sprite_headers = 0;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::vector<uint32_t> stream(Expected& e) {
    words_.clear();
    const int lists = pick(1, 6);
    for (int l = 0; l < lists; ++l) one_list(e);
    e.units = words_.size() / 8;
    return words_;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(0, 99) < percent; }

  // Random payload; the control word is the only word the layout depends on.
  void unit(uint32_t control) {
    Unit u;
    u[0] = control;
    for (int i = 1; i < 8; ++i) u[i] = static_cast<uint32_t>(rng_());
    words_.insert(words_.end(), u.begin(), u.end());
  }
  // The second half of a 64-byte parameter: any words at all.
  void second_half() {
    for (int i = 0; i < 8; ++i) words_.push_back(static_cast<uint32_t>(rng_()));
  }
  void noise() {
    if (chance(10)) unit(pcw_of(1));  // user tile clip
    if (chance(10)) unit(pcw_of(2));  // object list set
  }

  void one_list(Expected& e) {
    const uint32_t list = static_cast<uint32_t>(pick(0, 4));
    const bool modifier = list == kOpaqueModifier || list == kTranslucentModifier;
    const int objects = pick(1, 12);
    for (int o = 0; o < objects; ++o) {
      noise();
      // Headers after the first may carry any list field: the open list holds.
      const uint32_t field = o == 0 ? list : static_cast<uint32_t>(pick(0, 7));
      if (!modifier && chance(25)) {
        unit(pcw_of(5, field, chance(50) ? 8u : 0u) | static_cast<uint32_t>(rng_() & 0x00FF0000));
        ++e.sprite_headers;
        const int n = pick(0, 4);
        for (int i = 0; i < n; ++i) {
          unit(pcw_of(7) | (chance(50) ? test::kEndOfStrip : 0));
          second_half();
          ++e.sprites;
        }
        continue;
      }
      const uint32_t colour = static_cast<uint32_t>(pick(0, 3));
      const bool textured = chance(50), offset = chance(50), two = chance(30), uv16 = chance(30);
      unit(pcw_of(4, field, poly_flags(colour, textured, uv16, offset, two) | (rng_() & 0x00030000)));
      if (modifier) {
        const int n = pick(0, 6);
        for (int i = 0; i < n; ++i) {
          unit(pcw_of(7));
          second_half();
          ++e.triangles;
        }
        continue;
      }
      const bool face_unit = colour == 2 && (two || (textured && offset));
      if (face_unit) second_half();
      const bool vertex64 = textured && (colour == 1 || two);
      const int n = pick(0, 12);
      uint32_t run = 0;
      for (int i = 0; i < n; ++i) {
        const bool end = chance(25) || i + 1 == n;
        unit(pcw_of(7) | (end ? test::kEndOfStrip : 0));
        if (vertex64) second_half();
        ++e.polygon_vertices;
        ++run;
        if (end) {
          if (run > 2) ++e.strips;
          run = 0;
        }
      }
    }
    noise();
    unit(pcw_of(0));
  }

  std::mt19937 rng_;
  std::vector<uint32_t> words_;
};

Pending pending_for_state(uint32_t state) {
  switch (state) {
    case 4:
    case 5: return Pending::kFaceColours;
    case 7: return Pending::kTriangle;
    default: return Pending::kNone;
  }
}

TEST(DisplayListCrossCheck, AgreesWithTheCoreParserOnRandomValidStreams) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Generator gen(seed);
    Expected e;
    const std::vector<uint32_t> words = gen.stream(e);

    pvr::TaState ta;
    DisplayList dl;
    for (size_t u = 0; u < e.units; ++u) {
      ta.push_parameter(words.data() + 8 * u);
      dl.append_ta(words.data() + 8 * u, 8);
      // Units 4-7 of the core expect a second half; the display list must expect one too.
      const bool core_pending = ta.state >= 4;
      ASSERT_EQ(core_pending, dl.pending() != Pending::kNone) << "unit " << u << " state " << ta.state;
      if (ta.state == 6) {
        ASSERT_TRUE(dl.pending() == Pending::kVertex64 || dl.pending() == Pending::kSprite) << "unit " << u;
      } else if (core_pending) {
        ASSERT_EQ(dl.pending(), pending_for_state(ta.state)) << "unit " << u;
      }
    }

    uint32_t core_vertices = 0, core_sprites = 0, core_ends = 0;
    for (uint32_t l = 0; l < pvr::ta::kListTypes; ++l) {
      core_vertices += ta.counters[l][pvr::ta::kVertices];
      core_sprites += ta.counters[l][pvr::ta::kSprites];
      core_ends += ta.counters[l][pvr::ta::kListEnds];
    }
    EXPECT_EQ(ta.parameters, e.units);
    EXPECT_EQ(ta.skipped, 0u);
    EXPECT_EQ(core_sprites, e.sprite_headers);
    EXPECT_EQ(core_vertices, e.polygon_vertices + e.sprites + e.triangles);

    EXPECT_EQ(dl.vertices.size(), e.polygon_vertices + 4 * e.sprites);
    EXPECT_EQ(dl.stats.sprites, e.sprites);
    EXPECT_EQ(dl.modifier_volumes.size(), e.triangles);
    EXPECT_EQ(dl.stats.strips_closed, e.strips);
    EXPECT_EQ(dl.strip_count(), e.strips + e.sprites);
    EXPECT_EQ(dl.stats.skipped, 0u);
    EXPECT_EQ(dl.stats.orphan_vertices, 0u);
    EXPECT_EQ(dl.list_type(), kNoList);
    EXPECT_GT(core_ends, 0u);
    EXPECT_TRUE(dl.strips[kOpaqueModifier].empty());
    EXPECT_TRUE(dl.strips[kTranslucentModifier].empty());
    for (const auto& list : dl.strips)
      for (const Strip& s : list) EXPECT_TRUE(dl.strip_in_range(s));
  }
}

}  // namespace
}  // namespace vorda::render
