/*
 * Feeds hand-built streams of eight-word units to DisplayList::append_ta and checks the vertices,
 * strips, modifier triangles, depth range and counters that come out. A stream opens a list with a
 * header, adds vertices that take their format from it, and ends with an end-of-list unit; the
 * decoder's state (open list, pending unit, face colour, clip, volume number) lives on between
 * units and calls, so the order of units matters. The first tests cover the colour arithmetic that
 * later expected values build on. The last ones fill vertices and strips by hand to check the
 * range queries without any decoding.
 */
#include "render/display_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/ta_words.hpp"

namespace vorda::render {
namespace {

using test::f2w;
using test::kEndOfStrip;
using test::pcw_of;
using test::poly_flags;
using test::Stream;
using test::Unit;

// Only the range is set, the rest of the strip keeps its defaults. That is enough for
// uv_out_of_range and strip_in_range, which are tested against hand-filled vertices.
Strip span(uint32_t first, uint32_t count) {
  Strip s;
  s.first = first;
  s.count = count;
  return s;
}

// --- colour conversions -----------------------------------------------------------------------

TEST(DisplayListColour, FloatComponentsRoundAndClamp) {
  EXPECT_EQ(colour_byte(0.0f), 0u);
  EXPECT_EQ(colour_byte(1.0f), 255u);
  EXPECT_EQ(colour_byte(0.5f), 128u);   // 127.5 + 0.5
  EXPECT_EQ(colour_byte(0.25f), 64u);   // 63.75 + 0.5 = 64.25
  // The sum is truncated, not rounded again: 191.75 gives 191, so 0.75 packs as 0xBF and not 0xC0.
  // The expected colours further down rely on this.
  EXPECT_EQ(colour_byte(0.75f), 191u);  // 191.25 + 0.5 = 191.75
  EXPECT_EQ(colour_byte(-3.0f), 0u);
  EXPECT_EQ(colour_byte(7.0f), 255u);
  // NaN fails ordered comparisons, so a clamp has to send it to 0 explicitly or by the way its
  // comparison is written; converting NaN to an integer is undefined in C++.
  EXPECT_EQ(colour_byte(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(colour_byte(std::numeric_limits<float>::infinity()), 255u);
  // The arguments run A, R, G, B and alpha lands in the top byte: FF, 80, 40, 00.
  EXPECT_EQ(pack_colour(1.0f, 0.5f, 0.25f, 0.0f), 0xFF804000u);
}

TEST(DisplayListColour, IntensityScalesRgbAndKeepsAlpha) {
  // The same add-half-and-truncate rule as colour_byte: 64.5 gives 0x40 and 32.5 gives 0x20.
  EXPECT_EQ(scale_colour(0xFF804000, 0.5f), 0xFF402000u);  // 128 -> 64.5, 64 -> 32.5
  // 255 x 0.5 + 0.5 = 128, so each of R, G and B becomes 0x80, while the alpha of 0x12 passes
  // through unscaled.
  EXPECT_EQ(scale_colour(0x12FFFFFF, 0.5f), 0x12808080u);
  // Red would be 510 and green 256. Each channel has to clamp on its own, otherwise the carry
  // would spill into its neighbour or into alpha.
  EXPECT_EQ(scale_colour(0x80FF8000, 2.0f), 0x80FFFF00u);  // clamped
  // A negative intensity clamps the colour to black and still leaves alpha at 0xFF.
  EXPECT_EQ(scale_colour(0xFFFFFFFF, -1.0f), 0xFF000000u);
}

// --- vertex fields for every polygon format ---------------------------------------------------
//
// Every row decodes the same units; only the header's PCW changes. The vertex's first unit holds
//   w4 = 0x3F003E80 (u as a float, or 16-bit u 0.5 / v 0.25, or the packed colour of an untextured
//        two-volume header, or its intensity 0.50095),
//   w5 = 0.75, w6 = 0x3F000000 (packed base, intensity 0.5), w7 = 0x3F800000 (packed offset,
//   intensity 1.0); the floating colours A, R, G, B of a 32-byte vertex are w4-w7.
// A 64-byte vertex's second unit holds floats (1, 0, 0.5, 0.25) and (0.5, 1, 0, 0.75).
// The header's face colour is (1, 0.5, 0.25, 0); a face-colour unit holds (1, 1, 0, 0.5) and
// (0.5, 0, 1, 0).

constexpr uint32_t kW4 = 0x3F003E80, kW5 = 0x3F400000, kW6 = 0x3F000000, kW7 = 0x3F800000;
// These are the words w4 and w5 read as plain floats, so a decoder that takes the 16-bit path by
// mistake gives 0.5 and 0.25 instead.
const float kUF = std::bit_cast<float>(kW4), kVF = 0.75f;  // 32-bit float UV
// Each half of w4 is the top half of a float: 0x3F00 widens to 0x3F000000 = 0.5 for u, and 0x3E80
// widens to 0x3E800000 = 0.25 for v.
constexpr float kU16 = 0.5f, kV16 = 0.25f;                 // 16-bit UV
// Alpha is 0.50095 x 255 + 0.5 = 128.2, so 0x80; then 0.75 gives BF, 0.5 gives 80 and 1.0 gives
// FF.
constexpr uint32_t kFloat32 = 0x80BF80FF;   // (0.50095, 0.75, 0.5, 1.0)
constexpr uint32_t kFloatBase = 0xFF008040;   // second unit (1, 0, 0.5, 0.25)
constexpr uint32_t kFloatOffset = 0x80FF00BF; // second unit (0.5, 1, 0, 0.75)
// Alpha stays FF while 0x80 halves to 0x40 and 0x40 to 0x20. The factor is w6 read as a float.
constexpr uint32_t kHeaderFace = 0xFF402000;  // header face colour 0xFF804000 x 0.5
// The unit's first four floats (1, 1, 0, 0.5) pack to 0xFFFF0080, then red becomes 0x80 and blue
// 0x40.
constexpr uint32_t kUnitFace = 0xFF800040;    // face-colour unit 0xFFFF0080 x 0.5
// The unit's last four floats pack to 0x8000FF00, and w7 as an intensity of 1.0 leaves them
// unchanged.
constexpr uint32_t kUnitOffset = 0x8000FF00;  // face-offset colour x 1.0
constexpr uint32_t kWhiteHalf = 0xFF808080;   // the reset face colour x 0.5

// One header format together with what the shared input units must decode to. The first five
// fields build the header, the next four are expected values, and the last two say which extra
// units the stream needs to stay in step with the decoder.
struct FormatRow {
  // 0 is packed, 1 floating, 2 intensity with a face colour from the header or its extra unit, and
  // 3 intensity with the face colour left by an earlier header.
  uint32_t colour_type;
  bool textured, uv16, offset, two_volumes;
  float u, v;
  uint32_t base, offset_colour;
  // True in the textured rows that are floating or have two volumes. Untextured floating colours
  // fit into w4-w7 and need no second unit.
  bool vertex64;    // two units per vertex
  // True in the rows of colour type 2 that have two volumes, or that are textured with an offset
  // colour. In those the eight header words have no room for the face colours.
  bool face_unit;   // the header is followed by a face-colour unit
};

// clang-format off
const FormatRow kFormats[] = {
  // packed
  {0, false, false, false, false, 0, 0, kW6, 0, false, false},
  {0, false, false, true,  false, 0, 0, kW6, kW7, false, false},
  {0, false, false, false, true,  0, 0, kW4, 0, false, false},
  {0, false, false, true,  true,  0, 0, kW4, kW7, false, false},
  {0, true,  false, false, false, kUF, kVF, kW6, 0, false, false},
  {0, true,  false, true,  false, kUF, kVF, kW6, kW7, false, false},
  {0, true,  false, false, true,  kUF, kVF, kW6, 0, true, false},
  {0, true,  false, true,  true,  kUF, kVF, kW6, kW7, true, false},
  {0, true,  true,  false, false, kU16, kV16, kW6, 0, false, false},
  {0, true,  true,  true,  false, kU16, kV16, kW6, kW7, false, false},
  {0, true,  true,  false, true,  kU16, kV16, kW6, 0, true, false},
  {0, true,  true,  true,  true,  kU16, kV16, kW6, kW7, true, false},
  // floating
  {1, false, false, false, false, 0, 0, kFloat32, 0, false, false},
  {1, false, false, true,  false, 0, 0, kFloat32, 0, false, false},
  {1, false, false, false, true,  0, 0, kFloat32, 0, false, false},
  {1, false, false, true,  true,  0, 0, kFloat32, 0, false, false},
  {1, true,  false, false, false, kUF, kVF, kFloatBase, 0, true, false},
  {1, true,  false, true,  false, kUF, kVF, kFloatBase, kFloatOffset, true, false},
  {1, true,  false, false, true,  kUF, kVF, kFloatBase, 0, true, false},
  {1, true,  false, true,  true,  kUF, kVF, kFloatBase, kFloatOffset, true, false},
  {1, true,  true,  false, false, kU16, kV16, kFloatBase, 0, true, false},
  {1, true,  true,  true,  false, kU16, kV16, kFloatBase, kFloatOffset, true, false},
  {1, true,  true,  false, true,  kU16, kV16, kFloatBase, 0, true, false},
  {1, true,  true,  true,  true,  kU16, kV16, kFloatBase, kFloatOffset, true, false},
  // intensity
  {2, false, false, false, false, 0, 0, kHeaderFace, 0, false, false},
  {2, false, false, true,  false, 0, 0, kHeaderFace, 0, false, false},
  {2, false, false, false, true,  0, 0, kUnitFace, 0, false, true},
  {2, false, false, true,  true,  0, 0, kUnitFace, 0, false, true},
  {2, true,  false, false, false, kUF, kVF, kHeaderFace, 0, false, false},
  {2, true,  false, true,  false, kUF, kVF, kUnitFace, kUnitOffset, false, true},
  {2, true,  false, false, true,  kUF, kVF, kUnitFace, 0, true, true},
  {2, true,  false, true,  true,  kUF, kVF, kUnitFace, 0, true, true},
  {2, true,  true,  false, false, kU16, kV16, kHeaderFace, 0, false, false},
  {2, true,  true,  true,  false, kU16, kV16, kUnitFace, kUnitOffset, false, true},
  {2, true,  true,  false, true,  kU16, kV16, kUnitFace, 0, true, true},
  {2, true,  true,  true,  true,  kU16, kV16, kUnitFace, 0, true, true},
  // intensity with the previous face colour (the reset values: white, no offset)
  {3, false, false, false, false, 0, 0, kWhiteHalf, 0, false, false},
  {3, false, false, true,  false, 0, 0, kWhiteHalf, 0, false, false},
  {3, false, false, false, true,  0, 0, kWhiteHalf, 0, false, false},
  {3, false, false, true,  true,  0, 0, kWhiteHalf, 0, false, false},
  {3, true,  false, false, false, kUF, kVF, kWhiteHalf, 0, false, false},
  {3, true,  false, true,  false, kUF, kVF, kWhiteHalf, 0, false, false},
  {3, true,  false, false, true,  kUF, kVF, kWhiteHalf, 0, true, false},
  {3, true,  false, true,  true,  kUF, kVF, kWhiteHalf, 0, true, false},
  {3, true,  true,  false, false, kU16, kV16, kWhiteHalf, 0, false, false},
  {3, true,  true,  true,  false, kU16, kV16, kWhiteHalf, 0, false, false},
  {3, true,  true,  false, true,  kU16, kV16, kWhiteHalf, 0, true, false},
  {3, true,  true,  true,  true,  kU16, kV16, kWhiteHalf, 0, true, false},
};
// clang-format on

TEST(DisplayListVertex, FieldsForEveryColourTypeTextureUvOffsetAndVolumeCount) {
  // Each colour type has twelve rows: four untextured and eight textured. The uv16 flag is not
  // varied for untextured rows, where u and v are expected to be 0.
  for (const FormatRow& row : kFormats) {
    SCOPED_TRACE(testing::Message() << "colour type " << row.colour_type << " textured " << row.textured
                                    << " uv16 " << row.uv16 << " offset " << row.offset << " two volumes "
                                    << row.two_volumes);
    const uint32_t header = pcw_of(4, kTranslucent, poly_flags(row.colour_type, row.textured, row.uv16,
                                                               row.offset, row.two_volumes));
    Stream s;
    // Words 4 and 5 have two meanings. With two volumes they hold the second volume's control
    // words, otherwise they are A and R of the face colour, so a two-volume header cannot carry a
    // face colour itself.
    s.add({header, 0x11, 0x22, 0x33, row.two_volumes ? 0x44u : f2w(1.0f), row.two_volumes ? 0x55u : f2w(0.5f),
           f2w(0.25f), f2w(0.0f)});
    // Base A, R, G, B come first and offset A, R, G, B second. With two volumes the second half
    // must not show up as an offset colour: those rows expect 0.
    if (row.face_unit) s.add({f2w(1), f2w(1), f2w(0), f2w(0.5f), f2w(0.5f), f2w(0), f2w(1), f2w(0)});
    for (int i = 0; i < 3; ++i) {
      // x runs 10, 11, 12 so that vertices stored in the wrong order or twice are noticed. The
      // third one ends the strip.
      s.add({pcw_of(7) | (i == 2 ? kEndOfStrip : 0), f2w(10.0f + i), f2w(20), f2w(0.5f), kW4, kW5, kW6, kW7});
      if (row.vertex64) s.add({f2w(1), f2w(0), f2w(0.5f), f2w(0.25f), f2w(0.5f), f2w(1), f2w(0), f2w(0.75f)});
    }
    s.end_of_list();

    DisplayList dl;
    dl.append_ta(s.words.data(), s.words.size());
    // Exactly three vertices also shows that face-colour units and second halves were consumed as
    // data. If the decoder lost step, the checks on individual fields below would mean nothing.
    ASSERT_EQ(dl.vertices.size(), 3u);
    ASSERT_EQ(dl.strips[kTranslucent].size(), 1u);
    for (int i = 0; i < 3; ++i) {
      const Vertex& v = dl.vertices[i];
      EXPECT_EQ(v.x, 10.0f + i);
      EXPECT_EQ(v.y, 20.0f);
      EXPECT_EQ(v.z, 0.5f);
      EXPECT_EQ(v.u, row.u);
      EXPECT_EQ(v.v, row.v);
      EXPECT_EQ(v.base, row.base) << std::hex << v.base;
      EXPECT_EQ(v.offset, row.offset_colour) << std::hex << v.offset;
    }
    const Strip& st = dl.strips[kTranslucent][0];
    EXPECT_EQ(st.first, 0u);
    EXPECT_EQ(st.count, 3u);
    // The control words are stored as they came, without normalising.
    EXPECT_EQ(st.pcw, header);
    EXPECT_EQ(st.isp, 0x11u);
    EXPECT_EQ(st.tsp, 0x22u);
    EXPECT_EQ(st.tcw, 0x33u);
    // All ones marks a strip without a second volume, since 0 could be a real control word.
    EXPECT_EQ(st.tsp1, row.two_volumes ? 0x44u : 0xFFFFFFFFu);
    EXPECT_EQ(st.tcw1, row.two_volumes ? 0x55u : 0xFFFFFFFFu);
    // The end-of-strip bit has closed the strip already, so the end of the list must not close or
    // count it a second time.
    EXPECT_EQ(dl.stats.strips_closed, 1u);
    EXPECT_EQ(dl.stats.orphan_vertices, 0u);
    EXPECT_EQ(dl.stats.skipped, 0u);
    EXPECT_EQ(dl.list_type(), kNoList);
  }
}

TEST(DisplayListVertex, PreviousFaceColourCarriesIntoColourTypeThree) {
  Stream s;
  // This header has no vertices. Its only effect is to leave the face colour (1, 0.5, 0.25, 0),
  // packed as 0xFF804000, behind in the decoder.
  s.add({pcw_of(4, kOpaque, poly_flags(2, false, false, false, false)), 0, 0, 0, f2w(1), f2w(0.5f), f2w(0.25f),
         f2w(0)});
  s.add({pcw_of(4, kOpaque, poly_flags(3, false, false, false, false))});
  // Word 6 is the base intensity. At 1.0 it returns the carried colour unchanged; had the second
  // header reset the face colour, the result would be white.
  s.add({pcw_of(7), f2w(1), f2w(2), f2w(3), 0, 0, f2w(1.0f), 0});
  DisplayList dl;
  dl.append_ta(s.words.data(), s.words.size());
  ASSERT_EQ(dl.vertices.size(), 1u);
  EXPECT_EQ(dl.vertices[0].base, 0xFF804000u);
}

// --- sprites ----------------------------------------------------------------------------------

struct Corners {
  float ax, ay, az, bx, by, bz, cx, cy, cz, dx, dy;
};

// Builds 24 words: a sprite header and one sprite vertex of two units. Texture coordinates are
// given for A, B and C only, so D's have to be derived along with its z.
Stream sprite_stream(bool textured, const Corners& k, uint32_t uv_a, uint32_t uv_b, uint32_t uv_c) {
  Stream s;
  // The base and offset colours sit in words 4 and 5 of the header, as sprite vertices carry none.
  // All four corners therefore share them.
  s.add({pcw_of(5, kPunchThrough, textured ? 8u : 0u), 0x0000AAAA, 0x22, 0x33, 0xFF102030, 0x80405060, 0, 0});
  s.add({pcw_of(7) | kEndOfStrip, f2w(k.ax), f2w(k.ay), f2w(k.az), f2w(k.bx), f2w(k.by), f2w(k.bz), f2w(k.cx)});
  // C is split across the units, with its x at the end of the first and y, z here. 0xDEADBEEF
  // fills a word that no expected value depends on.
  s.add({f2w(k.cy), f2w(k.cz), f2w(k.dx), f2w(k.dy), 0xDEADBEEF, uv_a, uv_b, uv_c});
  return s;
}

struct SpriteCase {
  const char* name;
  bool textured;
  Corners k;
  uint32_t uv_a, uv_b, uv_c;
  // The corners go round the quad as A, B, C, D, so the strip D, C, A, B gives the triangles DCA
  // and CAB, which share the diagonal CA and cover the quad once.
  Vertex expected[4];  // D, C, A, B
};

// 16-bit UV words: u in the high half, v in the low half.
constexpr uint32_t kUv00 = 0x00000000, kUv10 = 0x3F800000, kUv11 = 0x3F803F80, kUv01 = 0x00003F80;

// D is expressed as A + t(C - A) + s(B - A) from x and y, and the same t and s are applied to z, u
// and v. In the second case (10, 0) = t(10, 10) + s(0, 10) gives t = 1, s = -1, so z = 1 + 3 - 1 =
// 3. In the degenerate case the two edges are parallel and the determinant is 0, so there is no
// solution; A's coordinates are (1, 1) there, which tells zeros apart from a copy of A.
const SpriteCase kSprites[] = {
    // z = 1 + x/10 + y/10 and u = x/10, v = y/10 over A(0,0) B(10,0) C(10,10): D(0,10) has
    // z 2, u 0, v 1 (t = 1, s = -1).
    {"textured, B beside A",
     true,
     {0, 0, 1, 10, 0, 2, 10, 10, 3, 0, 10},
     kUv00,
     kUv10,
     kUv11,
     {{0, 10, 2, 0, 1, 0xFF102030, 0x80405060},
      {10, 10, 3, 1, 1, 0xFF102030, 0x80405060},
      {0, 0, 1, 0, 0, 0xFF102030, 0x80405060},
      {10, 0, 2, 1, 0, 0xFF102030, 0x80405060}}},
    // B above A (same x): s comes from the y difference. z = 1 + 0.2x + 0.1y gives D(10,0) z 3;
    // u = x/10 and v = y/10 give D u 1, v 0.
    {"textured, B below A",
     true,
     {0, 0, 1, 0, 10, 2, 10, 10, 4, 10, 0},
     kUv00,
     kUv01,
     kUv11,
     {{10, 0, 3, 1, 0, 0xFF102030, 0x80405060},
      {10, 10, 4, 1, 1, 0xFF102030, 0x80405060},
      {0, 0, 1, 0, 0, 0xFF102030, 0x80405060},
      {0, 10, 2, 0, 1, 0xFF102030, 0x80405060}}},
    // Untextured: no texture coordinates and no offset colour, whatever the words hold.
    {"untextured",
     false,
     {0, 0, 1, 10, 0, 2, 10, 10, 3, 0, 10},
     kUv11,
     kUv11,
     kUv11,
     {{0, 10, 2, 0, 0, 0xFF102030, 0},
      {10, 10, 3, 0, 0, 0xFF102030, 0},
      {0, 0, 1, 0, 0, 0xFF102030, 0},
      {10, 0, 2, 0, 0, 0xFF102030, 0}}},
    // A, B and C on one line: D takes A's z and zero texture coordinates.
    {"degenerate",
     true,
     {0, 0, 5, 5, 5, 2, 10, 10, 3, 3, 7},
     kUv11,
     kUv10,
     kUv11,
     {{3, 7, 5, 0, 0, 0xFF102030, 0x80405060},
      {10, 10, 3, 1, 1, 0xFF102030, 0x80405060},
      {0, 0, 5, 1, 1, 0xFF102030, 0x80405060},
      {5, 5, 2, 1, 0, 0xFF102030, 0x80405060}}},
};

TEST(DisplayListSprite, CornersInTheOrderDCABWithDOnThePlane) {
  for (const SpriteCase& c : kSprites) {
    SCOPED_TRACE(c.name);
    DisplayList dl;
    Stream pre;
    // Three polygon vertices go in first, so the sprite must record its first vertex as 3 and not
    // 0. The list is left open, and the sprite header in the next call continues it.
    pre.add({pcw_of(4, kPunchThrough, 0)}).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1, true);
    dl.append_ta(pre.words.data(), pre.words.size());
    const Stream s = sprite_stream(c.textured, c.k, c.uv_a, c.uv_b, c.uv_c);
    dl.append_ta(s.words.data(), s.words.size());
    ASSERT_EQ(dl.vertices.size(), 7u);
    for (int i = 0; i < 4; ++i) {
      const Vertex& v = dl.vertices[3 + i];
      const Vertex& e = c.expected[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(v.x, e.x);
      EXPECT_EQ(v.y, e.y);
      // D's z, u and v come out of a division, so these allow a few units of rounding, while
      // positions and colours must match exactly.
      EXPECT_FLOAT_EQ(v.z, e.z);
      EXPECT_FLOAT_EQ(v.u, e.u);
      EXPECT_FLOAT_EQ(v.v, e.v);
      EXPECT_EQ(v.base, e.base);
      EXPECT_EQ(v.offset, e.offset);
    }
    ASSERT_EQ(dl.strips[kPunchThrough].size(), 2u);
    const Strip& st = dl.strips[kPunchThrough][1];
    EXPECT_EQ(st.first, 3u);
    EXPECT_EQ(st.count, 4u);
    // Bit 27 is toggled, because D, C, A winds the other way round from A, B, C: in the first case
    // the cross products are -100 and 100. Without the toggle, culling would treat the sprite's
    // faces the wrong way round.
    EXPECT_EQ(st.isp, 0x0800AAAAu);  // culling sense flipped
    EXPECT_EQ(st.tsp, 0x22u);
    EXPECT_EQ(dl.stats.sprites, 1u);
    // Sprites have their own counter and do not add to this one, even though each one adds a
    // strip.
    EXPECT_EQ(dl.stats.strips_closed, 1u);  // the polygon strip only
    // A sprite leaves no open strip behind, so a following header has nothing to close.
    EXPECT_EQ(dl.current_strip().count, 0u);
  }
}

TEST(DisplayListSprite, EachSpriteIsItsOwnStripAndSpansCalls) {
  const Corners k{0, 0, 1, 10, 0, 2, 10, 10, 3, 0, 10};
  Stream s = sprite_stream(false, k, 0, 0, 0);
  // A second sprite vertex under the same header.
  s.add({s.words[8], s.words[9], s.words[10], s.words[11], s.words[12], s.words[13], s.words[14], s.words[15]});
  // Only the first four words matter here: the rest of C and the position of D. The sprite is
  // untextured, so zero texture words change nothing.
  s.add({s.words[16], s.words[17], s.words[18], s.words[19], 0, 0, 0, 0});
  DisplayList dl;
  // Split in the middle of the second sprite: the first half stays pending across calls.
  const size_t split = 8 * 4;
  // 32 words are the header, the whole first sprite and the first half of the second. The three
  // extra words make no full unit and are not kept, which is why the next call starts again at
  // split and not at split + 3.
  dl.append_ta(s.words.data(), split + 3);  // leftover words are ignored
  EXPECT_EQ(dl.pending(), Pending::kSprite);
  EXPECT_EQ(dl.stats.sprites, 1u);
  dl.append_ta(s.words.data() + split, s.words.size() - split);
  EXPECT_EQ(dl.pending(), Pending::kNone);
  EXPECT_EQ(dl.stats.sprites, 2u);
  ASSERT_EQ(dl.strips[kPunchThrough].size(), 2u);
  // The first sprite took vertices 0 to 3. The two are not joined into one strip although they
  // share a header.
  EXPECT_EQ(dl.strips[kPunchThrough][1].first, 4u);
  // The corners have z 1, 2 and 3 and the derived D has 2, so the range is 1 to 3.
  EXPECT_EQ(dl.depth.min, 1.0f);
  EXPECT_EQ(dl.depth.max, 3.0f);
}

// --- strip closing ----------------------------------------------------------------------------

TEST(DisplayListStrip, ClosingRules) {
  const Unit header{pcw_of(4, kOpaque, 0)};
  struct Case {
    const char* name;
    Stream stream;
    std::vector<std::pair<uint32_t, uint32_t>> strips;  // (first, count) in the opaque list
    size_t vertices;
    // The control word each resulting strip must carry. Only the last case overrides it.
    uint32_t pcw = pcw_of(4, kOpaque, 0);
  };
  Stream a, b, c, d, e, f;
  // 1 and 2 vertices ended by the end-of-strip bit: no strip, vertices kept.
  a.add(header).vertex(0, 0, 1, true).vertex(0, 0, 1).vertex(1, 0, 1, true);
  // 4 packed vertices after 2 earlier ones: one strip whose first is the count before it.
  b.add(header).vertex(0, 0, 1).vertex(0, 0, 1, true);
  // The header is not sent again: ending a run that is too short leaves its control words in force
  // for the next one.
  b.vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1).vertex(1, 1, 1, true);
  // Vertices after an end-of-strip bit start a new strip with the same control words.
  c.add(header).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1, true);
  c.vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1, true);
  // A new header closes an open strip of more than 2 vertices; end of list closes the last.
  d.add(header).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1);
  d.add(header).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1).vertex(1, 1, 1);
  // An open strip of 2 is dropped by the next header.
  e.add(header).vertex(0, 0, 1).vertex(1, 0, 1).add(header).vertex(0, 0, 1).vertex(1, 0, 1).vertex(2, 2, 1);
  // A header arriving in an open list keeps that list, whatever its own list field says.
  f.add(header).add({pcw_of(4, kTranslucent, 0)}).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1, true);
  // A strip needs at least three vertices. Shorter runs add no strip, but their vertices stay in
  // the array, so later values of first count them too: in the header-after-two case the strip
  // starts at 2 and the array holds 5.
  Case cases[] = {
      {"one and two vertices", a, {}, 3},
      {"four after two", b, {{2, 4}}, 6},
      {"after the end-of-strip bit", c, {{0, 3}, {3, 3}}, 6},
      {"header and end of list close", d, {{0, 3}, {3, 4}}, 7},
      {"two vertices then a header", e, {{2, 3}}, 5},
      {"header in an open list", f, {{0, 3}}, 3, pcw_of(4, kTranslucent, 0)},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Added here for every case, because some streams end with a strip still open and depend on
    // the end of the list to close it.
    k.stream.end_of_list();
    DisplayList dl;
    dl.append_ta(k.stream.words.data(), k.stream.words.size());
    EXPECT_EQ(dl.vertices.size(), k.vertices);
    ASSERT_EQ(dl.strips[kOpaque].size(), k.strips.size());
    for (size_t i = 0; i < k.strips.size(); ++i) {
      EXPECT_EQ(dl.strips[kOpaque][i].first, k.strips[i].first);
      EXPECT_EQ(dl.strips[kOpaque][i].count, k.strips[i].second);
      // In the last case the strip is filed under the opaque list yet keeps the translucent
      // header's word, so pcw cannot be used to tell which list a strip belongs to.
      EXPECT_EQ(dl.strips[kOpaque][i].pcw, k.pcw);
    }
    // Dropped runs are not counted as closed.
    EXPECT_EQ(dl.stats.strips_closed, k.strips.size());
    EXPECT_TRUE(dl.strips[kTranslucent].empty());
  }
}

TEST(DisplayListStrip, MalformedInputIsCountedAndAbsorbed) {
  Stream s;
  s.vertex(0, 0, 1);                                    // before any header
  // The rejected header opens no list, so the vertex after it is an orphan too.
  s.add({pcw_of(4, 5, 0)}).vertex(0, 0, 1);             // list type 5: header dropped
  s.add({pcw_of(3)}).add({pcw_of(6)});                  // reserved types
  s.add({pcw_of(2)});                                   // object list set: ignored
  s.add({pcw_of(4, kOpaque, 0)}).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1, true);
  s.end_of_list();
  s.vertex(0, 0, 1);  // after the end of the list
  DisplayList dl;
  dl.append_ta(s.words.data(), s.words.size());
  // One before any header, one after the rejected header and one after the end of the list.
  EXPECT_EQ(dl.stats.orphan_vertices, 3u);
  // The header with list type 5 and the two reserved units. The object list set unit is ignored
  // without being counted.
  EXPECT_EQ(dl.stats.skipped, 3u);
  // Orphans are not stored, so only the valid strip's vertices remain and its indices are
  // unaffected.
  EXPECT_EQ(dl.vertices.size(), 3u);
  EXPECT_EQ(dl.strip_count(), 1u);
}

TEST(DisplayListStrip, UserTileClipFromTileNumbers) {
  DisplayList dl;
  EXPECT_EQ(dl.user_clip(), (ClipRect{0, 0, 1280, 480}));
  Stream s;
  s.add({pcw_of(4, kOpaque, 2u << 16)}).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1, true);
  // The last four words are the tile bounds: left, top, right, bottom. Tiles are 32 pixels wide
  // and the maxima are inclusive, so 19 gives (19 + 1) x 32 = 640 and 14 gives 480.
  s.add({pcw_of(1), 0, 0, 0, 0, 0, 19, 14});
  s.add({pcw_of(4, kOpaque, 3u << 16)}).vertex(0, 0, 1).vertex(1, 0, 1).vertex(0, 1, 1, true);
  // With the high bits masked off, x keeps 1 and 3 and y keeps 2 and 4, giving 32, 64, (3 + 1) x
  // 32 = 128 and (4 + 1) x 32 = 160. The y fields are narrower: bit 5 is set in 0xFFE2 and must be
  // dropped.
  s.add({pcw_of(1), 0, 0, 0, 0xFFC1, 0xFFE2, 0xFFC3, 0xFFE4});  // only the tile bits count
  dl.append_ta(s.words.data(), s.words.size());
  ASSERT_EQ(dl.strips[kOpaque].size(), 2u);
  // A strip keeps its own copy of the clip rectangle, so clip units that arrive later do not
  // change strips already closed.
  EXPECT_EQ(dl.strips[kOpaque][0].clip, (ClipRect{0, 0, 1280, 480}));
  EXPECT_EQ(dl.strips[kOpaque][0].clip_mode, 2u);
  EXPECT_EQ(dl.strips[kOpaque][1].clip, (ClipRect{0, 0, 640, 480}));
  EXPECT_EQ(dl.strips[kOpaque][1].clip_mode, 3u);
  EXPECT_EQ(dl.user_clip(), (ClipRect{32, 64, 128, 160}));
  dl.reset();
  EXPECT_EQ(dl.user_clip(), (ClipRect{0, 0, 1280, 480}));
  // The strip being built holds a copy of the rectangle, so reset has to restore that one as well.
  EXPECT_EQ(dl.current_strip().clip, (ClipRect{0, 0, 1280, 480}));
}

// --- modifier volumes -------------------------------------------------------------------------

TEST(DisplayListModifier, TrianglesCarryVolumeNumberAndFlags) {
  // Nine coordinates span two units: the first holds two corners and the third one's x, the second
  // its y and z. Consecutive values make a swapped or shifted coordinate show up.
  auto triangle = [](Stream& s, float base) {
    s.add({pcw_of(7), f2w(base), f2w(base + 1), f2w(base + 2), f2w(base + 3), f2w(base + 4), f2w(base + 5),
           f2w(base + 6)});
    s.add({f2w(base + 7), f2w(base + 8), 0, 0, 0, 0, 0, 0});
  };
  Stream s;
  // Bit 6 of the control word ends up in pcw_bit6, and the next word is the isp value that each
  // triangle copies.
  s.add({pcw_of(4, kOpaqueModifier, 1u << 6), 0x1234});
  triangle(s, 10);
  s.end_of_list();
  s.add({pcw_of(4, kTranslucentModifier, 0), 0x5678});
  triangle(s, 20);
  // Both triangles follow the same header, so they share volume number 2; the number goes up with
  // the new volume and not with each triangle.
  triangle(s, 0.5f);
  s.end_of_list();
  DisplayList dl;
  dl.append_ta(s.words.data(), s.words.size());
  ASSERT_EQ(dl.modifier_volumes.size(), 3u);
  const ModifierTriangle& t = dl.modifier_volumes[0];
  EXPECT_EQ(t.x[0], 10);
  EXPECT_EQ(t.y[0], 11);
  EXPECT_EQ(t.z[0], 12);
  EXPECT_EQ(t.x[1], 13);
  EXPECT_EQ(t.y[1], 14);
  EXPECT_EQ(t.z[1], 15);
  EXPECT_EQ(t.x[2], 16);
  EXPECT_EQ(t.y[2], 17);
  EXPECT_EQ(t.z[2], 18);
  EXPECT_EQ(t.isp, 0x1234u);
  EXPECT_EQ(t.volume, 1u);
  EXPECT_EQ(t.pcw_bit6, 1);
  EXPECT_EQ(t.translucent, 0);
  EXPECT_EQ(dl.modifier_volumes[1].volume, 2u);
  EXPECT_EQ(dl.modifier_volumes[1].isp, 0x5678u);
  EXPECT_EQ(dl.modifier_volumes[1].pcw_bit6, 0);
  EXPECT_EQ(dl.modifier_volumes[1].translucent, 1);
  EXPECT_EQ(dl.modifier_volumes[2].volume, 2u);
  // Modifier triangles are kept apart from drawn geometry, but they still widen the depth range
  // below: the lowest z is 0.5 + 2 and the highest 20 + 8.
  EXPECT_TRUE(dl.vertices.empty());
  EXPECT_TRUE(dl.strips[kOpaqueModifier].empty());
  EXPECT_TRUE(dl.strips[kTranslucentModifier].empty());
  EXPECT_EQ(dl.depth.min, 2.5f);
  EXPECT_EQ(dl.depth.max, 28.0f);
  dl.reset();
  // Code that reads the volumes cannot assume that numbering restarts at 1 after a reset.
  EXPECT_EQ(dl.volume_number(), 2u);  // not cleared by reset
}

// --- reset, range queries ---------------------------------------------------------------------

TEST(DisplayList, ResetEmptiesAndKeepsCapacity) {
  Stream s;
  // A textured intensity header with an offset colour waits for a face-colour unit that never
  // comes here. If reset left that pending, the next header would be swallowed as colours.
  s.add({pcw_of(4, kOpaque, poly_flags(2, true, false, true, false))});  // face colours pending
  DisplayList dl;
  dl.append_ta(s.words.data(), s.words.size());
  Stream v;
  v.add({pcw_of(4, kOpaque, 0)}).vertex(0, 0, 4).vertex(1, 0, 2).vertex(0, 1, 3, true);
  dl.reset();
  // An empty range reports 0, but that 0 must not count as a bound: the next vertices give a
  // minimum of 2, not 0.
  EXPECT_EQ(dl.depth.min, 0.0f);
  dl.append_ta(v.words.data(), v.words.size());
  EXPECT_EQ(dl.depth.min, 2.0f);
  EXPECT_EQ(dl.depth.max, 4.0f);
  const size_t capacity = dl.vertices.capacity();
  dl.reset();
  EXPECT_TRUE(dl.vertices.empty());
  EXPECT_EQ(dl.strip_count(), 0u);
  // The storage stays allocated, so filling the list again to the same size needs no new
  // allocation.
  EXPECT_EQ(dl.vertices.capacity(), capacity);
  EXPECT_EQ(dl.depth.min, 0.0f);
  EXPECT_EQ(dl.depth.max, 0.0f);
  EXPECT_EQ(dl.stats.strips_closed, 0u);
  EXPECT_EQ(dl.list_type(), kNoList);
  EXPECT_EQ(dl.pending(), Pending::kNone);
}

TEST(DisplayList, ClearGeometryKeepsDecoderState) {
  Stream s;
  // No end-of-strip bit and no end of list, so the polygon is still open when the geometry is
  // cleared.
  s.add({pcw_of(4, kTranslucent, 0)}).vertex(0, 0, 1).vertex(1, 0, 1);
  DisplayList dl;
  dl.append_ta(s.words.data(), s.words.size());
  dl.clear_geometry();
  EXPECT_TRUE(dl.vertices.empty());
  // Unlike reset, the decoder stays inside the list, so vertices that follow can still be decoded
  // under the old header.
  EXPECT_EQ(dl.list_type(), kTranslucent);
  EXPECT_TRUE(dl.in_polygon());
}

TEST(DisplayList, UvOutOfRangeAtTheBoundsAndClampedToTheVertices) {
  DisplayList dl;
  // The bounds are 1/64 beyond 0 and 1 and are themselves in range. nextafter gives the closest
  // float outside, which pins the comparison down to one step.
  const float hi = 1.015625f, lo = -0.015625f;
  struct Case {
    float u, v;
    bool out;
  } cases[] = {
      {hi, 0, false},
      {std::nextafter(hi, 2.0f), 0, true},
      {0, hi, false},
      {0, std::nextafter(hi, 2.0f), true},
      {lo, lo, false},
      {std::nextafter(lo, -1.0f), 0, true},
      {0, std::nextafter(lo, -1.0f), true},
  };
  for (const Case& c : cases) {
    // The varied vertex comes second, behind one that is in range, so checking only the first
    // vertex of the span would fail.
    dl.vertices = {{0, 0, 1, 0.5f, 0.5f, 0, 0}, {0, 0, 1, c.u, c.v, 0, 0}};
    EXPECT_EQ(dl.uv_out_of_range(span(0, 2)), c.out) << c.u << " " << c.v;
  }
  dl.vertices = {{0, 0, 1, 0.5f, 0.5f, 0, 0}, {0, 0, 1, 5, 5, 0, 0}};
  EXPECT_FALSE(dl.uv_out_of_range(span(0, 1)));
  // The count runs far past the two vertices and is cut to what exists, so vertex 1 is still
  // looked at.
  EXPECT_TRUE(dl.uv_out_of_range(span(1, 1000)));
  // In 32 bits 0xFFFFFFFF + 4 wraps to 3, which would look like a valid end. A start beyond the
  // vertices must give an empty range.
  EXPECT_FALSE(dl.uv_out_of_range(span(0xFFFFFFFF, 4)));
}

TEST(DisplayList, StripsPassingTheEndOfTheVerticesAreDropped) {
  DisplayList dl;
  dl.vertices.resize(10);
  // With ten vertices the ends are 10, 11 and 10. Ending exactly at the size is allowed, so only
  // the middle strip goes.
  dl.strips[kOpaque] = {span(0, 10), span(7, 4), span(6, 4)};
  // Both sums wrap to 1 in 32 bits and would pass a plain first + count test, so the check must
  // not add in 32 bits.
  dl.strips[kTranslucent] = {span(0xFFFFFFFF, 2), span(2, 0xFFFFFFFF)};
  // An empty strip that starts at the very end passes no vertex and is kept.
  dl.strips[kPunchThrough] = {span(10, 0)};
  EXPECT_TRUE(dl.strip_in_range(dl.strips[kOpaque][0]));
  EXPECT_FALSE(dl.strip_in_range(dl.strips[kOpaque][1]));
  EXPECT_EQ(dl.drop_strips_out_of_range(), 3u);
  ASSERT_EQ(dl.strips[kOpaque].size(), 2u);
  // The survivors keep their order, which matters because strips are found by position.
  EXPECT_EQ(dl.strips[kOpaque][1].first, 6u);
  EXPECT_TRUE(dl.strips[kTranslucent].empty());
  EXPECT_EQ(dl.strips[kPunchThrough].size(), 1u);
}

}  // namespace
}  // namespace vorda::render
