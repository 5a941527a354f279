/*
 * Feeds hand-built parameter streams to the TA parser and checks what it leaves behind: its state
 * number, the open list, per-list counters, running totals, stored words and the lists reported as
 * ended. Each test chains objects on a TaStream, which adds the second half wherever an object
 * takes 64 bytes, and Parser pushes the result one 32-byte unit at a time. The parser carries its
 * state from unit to unit, so a header or vertex taken at the wrong size misreads what follows and
 * shows up in the counts.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pvr/ta_snapshot.hpp"
#include "pvr/ta_state.hpp"
#include "ta_stream.hpp"

namespace {

using vorda::pvr::TaState;
using vorda::test::Polygon;
using vorda::test::TaStream;
namespace ta = vorda::pvr::ta;
namespace pcw = vorda::test::pcw;

using Counters = std::array<uint32_t, ta::kCounters>;  // polygons, sprites, volumes, vertices, params, ends

struct Parser {
  TaState state;
  std::vector<uint32_t> list_ends;
  Parser() {
    // The callback holds this object's address, so a Parser must stay where it was built: in a
    // copy, list ends would still go to the original's vector.
    state.list_end = [this](uint32_t list) { list_ends.push_back(list); };
  }
  void push(const TaStream& s) {
    for (const auto& u : s.units) state.push_parameter(u.data());
  }
  // Copies one list's row into a std::array, so that a test can compare all its counters in a
  // single EXPECT_EQ.
  Counters counters(uint32_t list) const {
    Counters c{};
    for (uint32_t i = 0; i < ta::kCounters; ++i) c[i] = state.counters[list][i];
    return c;
  }
};

// Labels a failure through SCOPED_TRACE; without it a mismatch inside the loops would not say
// which format caused it.
std::string describe(const Polygon& p) {
  return "list " + std::to_string(p.list) + (p.textured ? " textured" : "") + (p.offset ? " offset" : "") +
         " colour " + std::to_string(p.colour) + (p.two_volumes ? " two-volumes" : "") +
         (p.uv16 ? " uv16" : "");
}

// The hardware's unit sizes for the header and vertex formats, and the parser
// state that the first header unit leaves.
TEST(TaStateTest, UnitSizesOfHeaderAndVertexFormats) {
  // State 1 expects 32-byte polygon vertices, 2 expects 64-byte ones and 3 volume vertices. States
  // 4 and 5 first wait for the header's second half, then go on with 32-byte or 64-byte vertices.
  struct Row {
    Polygon p;
    uint32_t header_units, vertex_units, state_after_header;
  };
  const Row rows[] = {
      {{0, false, false, 0, false}, 1, 1, 1},  // packed colour
      {{0, false, false, 1, false}, 1, 1, 1},  // floating colour, untextured
      {{0, false, true, 2, false}, 1, 1, 1},   // offset ignored without texture
      {{0, false, false, 2, true}, 2, 1, 4},   // two volumes, intensity
      {{0, false, false, 0, true}, 1, 1, 1},   // two volumes, packed
      {{2, true, false, 0, false}, 1, 1, 1},   // textured packed
      {{2, true, false, 1, false, true}, 1, 2, 2},  // textured floating, 16-bit UV
      {{2, true, true, 1, false}, 1, 2, 2},    // floating beats the offset header
      {{2, true, true, 2, false}, 2, 1, 4},    // intensity with offset colour
      {{2, true, false, 2, false}, 1, 1, 1},   // intensity without offset
      {{2, true, true, 3, false}, 1, 1, 1},    // intensity from the previous face
      {{4, true, false, 2, true}, 2, 2, 5},    // textured two volumes, intensity
      {{4, true, true, 0, true}, 1, 2, 2},     // textured two volumes, packed
      {{4, true, false, 3, true}, 1, 2, 2},    // textured two volumes, previous face
      {{1, true, true, 2, true}, 1, 2, 3},     // modifier volume: format bits do not matter
      {{3, false, false, 0, false}, 1, 2, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(describe(row.p));
    // Checks the stream builder's own size rules against the table, because the later tests rely
    // on them to lay out their streams.
    EXPECT_EQ(vorda::test::header_units(row.p), row.header_units);
    EXPECT_EQ(vorda::test::vertex_units(row.p), row.vertex_units);
    Parser parser;
    TaStream s;
    s.polygon(row.p);
    // Pushes only the first unit, even of a two-unit header, so that the waiting states 4 and 5
    // can be seen.
    parser.state.push_parameter(s.units[0].data());
    EXPECT_EQ(parser.state.state, row.state_after_header);
  }
}

// Every combination of list type and polygon format, followed by a sprite in
// the same list: the per-list counters come out exact only when the parser
// takes each unit at its hardware size (every second half looks like an end
// of list).
TEST(TaStateTest, PerListCountersForEveryFormat) {
  for (uint32_t list = 0; list < ta::kListTypes; ++list) {
    for (uint32_t format = 0; format < 32; ++format) {
      // Bit 0 is texture, bit 1 offset, bits 2-3 colour and bit 4 two volumes. Format 22, for
      // example, is 16 + 4 + 2: two volumes, floating colour, offset, no texture.
      const Polygon p{list, (format & 1) != 0, (format & 2) != 0, (format >> 2) & 3, (format & 16) != 0};
      SCOPED_TRACE(describe(p));
      TaStream s;
      s.polygon(p).vertices(3).sprite(list).vertices(4).end_of_list();
      Parser parser;
      parser.push(s);
      const bool volume = vorda::test::is_modifier_list(list);
      // The header counts as a volume in modifier lists and as a polygon elsewhere. Vertices are 3
      // + 4 = 7, and params are the two headers plus those 7, so 9: a 64-byte object counts once
      // and the end of list is not included.
      const Counters want{volume ? 0u : 1u, 1, volume ? 1u : 0u, 7, 9, 1};
      for (uint32_t l = 0; l < ta::kListTypes; ++l) EXPECT_EQ(parser.counters(l), l == list ? want : Counters{}) << l;
      EXPECT_EQ(parser.state.skipped, 0u);
      EXPECT_EQ(parser.state.parameters, s.units.size());
      // Unlike the params counter, this total counts 32-byte units, ends included. Textured
      // floating colour in list 0 gives 1 + 3 * 2 + 1 + 4 * 2 + 1 = 17 units against 9 params.
      EXPECT_EQ(parser.state.parameters,
                vorda::test::header_units(p) + 3 * vorda::test::vertex_units(p) + 1 + 4 * 2 + 1);
      EXPECT_EQ(parser.state.words.size(), s.words());
      // The end-of-list word itself names list 0, so this holds for the other lists only if the
      // callback is given the open list.
      EXPECT_EQ(parser.list_ends, std::vector<uint32_t>{list});
      EXPECT_EQ(parser.state.state, 0u);
      EXPECT_EQ(parser.state.list_type, ta::kNoList);
    }
  }
}

// Streams that leave the ordinary path.
TEST(TaStateTest, ControlWordEdgeCases) {
  struct Row {
    const char* name;
    TaStream stream;
    uint32_t list;  // whose counters are checked
    Counters want;
    uint64_t skipped;
    std::vector<uint32_t> list_ends;
    uint32_t state, list_type;
  };
  const Polygon textured_intensity_offset{2, true, true, 2, false};
  // Two rows stop in the middle of a vertex. For list type 5 the builder emits a 32-byte vertex
  // but the parser expects a volume's 64 bytes, so it stays in state 7; for type 6 the extra
  // vertex word starts another 64-byte vertex and leaves state 6.
  const Row rows[] = {
      {"end of list with no list open takes the PCW's list type",
       TaStream().end_of_list(4), 4, {0, 0, 0, 0, 0, 1}, 0, {4}, 0, ta::kNoList},
      {"end of list inside a list ignores the PCW's list type",
       TaStream().sprite(0).vertices(1).end_of_list(3), 0, {0, 1, 0, 1, 2, 1}, 0, {0}, 0, ta::kNoList},
      {"vertex before any header is skipped",
       TaStream().vertices(2), 0, {}, 2, {}, 0, ta::kNoList},
      {"reserved types 3 and 6 are skipped and change no state",
       TaStream().polygon({0}).control(pcw::type(3)).control(pcw::type(6)).vertices(1), 0, {1, 0, 0, 1, 2, 0}, 2,
       {}, 1, 0},
      {"tile clip and object list set count in the open list",
       TaStream().polygon({4}).user_clip().object_list_set().end_of_list(), 4, {1, 0, 0, 0, 3, 1}, 0, {4}, 0,
       ta::kNoList},
      {"tile clip and object list set with no list open count nowhere",
       TaStream().user_clip().object_list_set(), 0, {}, 0, {}, 0, ta::kNoList},
      {"a header takes the list type from its PCW only when no list is open",
       TaStream().polygon({2}).vertices(1).polygon({0}).vertices(2).end_of_list(), 2, {2, 0, 0, 3, 5, 1}, 0, {2},
       0, ta::kNoList},
      {"textured intensity with offset: 64-byte header, 32-byte vertices",
       TaStream().polygon(textured_intensity_offset).vertices(3).end_of_list(), 2, {1, 0, 0, 3, 4, 1}, 0, {2}, 0,
       ta::kNoList},
      {"second half of a 64-byte header is absorbed whatever it holds",
       TaStream().control(pcw::polygon({0, false, false, 2, true})).control(pcw::type(5)), 0, {1, 0, 0, 0, 1, 0},
       0, {}, 1, 0},
      {"modifier volume: 64-byte vertices",
       TaStream().polygon({1}).vertices(3).end_of_list(), 1, {0, 0, 1, 3, 4, 1}, 0, {1}, 0, ta::kNoList},
      {"odd list type 5 opens a volume that counts nowhere",
       TaStream().polygon({5}).vertices(1), 0, {}, 0, {}, 7, 5},
      {"list type 6 follows the polygon rules",
       TaStream().polygon({6, true, false, 1}).vertices(1).control(pcw::type(7)), 0, {}, 0, {}, 6, 6},
      {"end of list in list type 6 reaches the callback but no counter",
       TaStream().polygon({6}).end_of_list(), 0, {}, 0, {6}, 0, ta::kNoList},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Parser parser;
    parser.push(row.stream);
    EXPECT_EQ(parser.counters(row.list), row.want);
    // Activity must not leak into another list. Rows that count nowhere name list 0 with all
    // zeros, and this loop covers the rest.
    for (uint32_t l = 0; l < ta::kListTypes; ++l) {
      if (l != row.list) {
        EXPECT_EQ(parser.counters(l), Counters{}) << l;
      }
    }
    EXPECT_EQ(parser.state.skipped, row.skipped);
    EXPECT_EQ(parser.list_ends, row.list_ends);
    EXPECT_EQ(parser.state.state, row.state);
    EXPECT_EQ(parser.state.list_type, row.list_type);
    EXPECT_EQ(parser.state.words.size(), row.stream.words());  // skipped units stay in the list
    EXPECT_EQ(parser.state.parameters, row.stream.units.size());
  }
}

TEST(TaStateTest, OneStreamAcrossAllListTypes) {
  TaStream s;
  s.polygon({0}).vertices(4).end_of_list();
  // A second header inside the open list starts another volume: 2 headers and 6 vertices make 8
  // params, but 2 * (1 + 6) + 1 = 15 units.
  s.polygon({1}).vertices(3).polygon({1}).vertices(3).end_of_list();
  s.polygon({2, true, false, 1}).vertices(3).sprite(2).vertices(4).end_of_list();
  s.polygon({3}).vertices(3).end_of_list();
  s.polygon({4, true, false, 2, true}).vertices(5).end_of_list();
  Parser parser;
  parser.push(s);
  EXPECT_EQ(parser.list_ends, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(parser.counters(0), (Counters{1, 0, 0, 4, 5, 1}));
  EXPECT_EQ(parser.counters(1), (Counters{0, 0, 2, 6, 8, 1}));
  EXPECT_EQ(parser.counters(2), (Counters{1, 1, 0, 7, 9, 1}));
  EXPECT_EQ(parser.counters(3), (Counters{0, 0, 1, 3, 4, 1}));
  EXPECT_EQ(parser.counters(4), (Counters{1, 0, 0, 5, 6, 1}));
  // Grouped by list: 6 + 15 + 17 + 8 + 13 = 59 units.
  EXPECT_EQ(parser.state.parameters, 5u + 1 + (1 + 6 + 1 + 6 + 1) + (1 + 6 + 1 + 8 + 1) + (1 + 6 + 1) + (2 + 10 + 1));
  EXPECT_TRUE(parser.state.complete());  // 7 translucent vertices, one end
}

TEST(TaStateTest, CompletenessAndListInitKeepCountsAndCapacity) {
  struct Row {
    uint32_t vertices;
    bool end;
    bool complete;
  };
  // The cases sit on both sides of the limit: 6 vertices are too few, 7 are enough, more do no
  // harm, and 7 without an end of list are not complete.
  for (const Row& row : {Row{7, true, true}, Row{6, true, false}, Row{7, false, false}, Row{12, true, true}}) {
    SCOPED_TRACE(std::to_string(row.vertices) + (row.end ? " with end" : " without end"));
    Parser parser;
    TaStream s;
    s.polygon({2}).vertices(row.vertices);
    if (row.end) s.end_of_list();
    // A reserved type adds one skipped unit, so that the check after list_init() has a nonzero
    // total to find.
    s.control(pcw::type(3));
    parser.push(s);
    EXPECT_EQ(parser.state.complete(), row.complete);
    const size_t capacity = parser.state.words.capacity();
    parser.state.list_init();
    EXPECT_TRUE(parser.state.words.empty());
    EXPECT_EQ(parser.counters(2), Counters{});
    EXPECT_EQ(parser.state.skipped, 1u);
    // list_init() clears the words and per-list counters, while the running totals carry on across
    // frames.
    EXPECT_EQ(parser.state.parameters, s.units.size());
    EXPECT_EQ(parser.state.words.capacity(), capacity);  // emptied, not freed
  }
}

TEST(TaStateTest, ListContinuationResetsTheParserButKeepsTheWords) {
  Parser parser;
  TaStream s;
  // Left without an end of list, so list_cont() meets an open list and a nonzero state to reset.
  s.polygon({2, true, false, 1}).vertices(2);
  parser.push(s);
  parser.state.list_cont();
  EXPECT_EQ(parser.state.state, 0u);
  EXPECT_EQ(parser.state.list_type, ta::kNoList);
  EXPECT_EQ(parser.counters(2), Counters{});
  EXPECT_EQ(parser.state.words.size(), s.words());
  // The flag belongs to the namespace and not to this parser, so it outlives the test; the
  // list_init() below also puts it back to false for whatever runs next.
  EXPECT_TRUE(vorda::pvr::ta_list_continued);
  parser.state.list_init();
  EXPECT_FALSE(vorda::pvr::ta_list_continued);
}

}  // namespace
