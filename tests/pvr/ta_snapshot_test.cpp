/*
 * Checks which display list a render hands over, and what becomes of the lists and flags set aside
 * around it. Each table case is a script of steps played on a fresh CoreRig; list inits,
 * continuations and renders go through registers, while the mode and flags are set directly in
 * vorda::pvr globals. Renders are checked as they start, by the tag of the list the hook receives
 * and by the deadline, and the final state is compared once the script ends. A second test checks
 * that setting a list aside moves its storage.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core_rig.hpp"
#include "pvr/core.hpp"
#include "pvr/ta_snapshot.hpp"
#include "ta_stream.hpp"

namespace {

using vorda::pvr::Core;
using vorda::test::CoreRig;
using vorda::test::TaStream;
namespace reg = vorda::pvr::reg;

enum class Op { kMode, kFullView, kPrefer, kSaveNext, kSameBuffers, kBuild, kInit, kCont, kSoftReset, kReset, kRender };
// Each kind after kComplete fails one condition for being set aside: one vertex too few, no list
// end, or no translucent list. Unscoped, so a kind converts to the uint32_t in Step::b.
enum Kind : uint32_t {
  kComplete,     // translucent, 7 vertices, list end: 10 units
  kShort,        // translucent, 6 vertices, list end: 9 units
  kNoEnd,        // translucent, 7 vertices, no list end: 9 units
  kOpaqueOnly,   // opaque, 7 vertices, list end: 10 units
};

// The meaning of a and b depends on op; steps that use neither leave them 0.
struct Step {
  Op op;
  uint32_t a = 0;  // kMode: mode; kBuild: tag; kRender: tag handed over (0 none)
  uint32_t b = 0;  // kBuild: kind; kRender: units the render is timed by
};

// Lists are named by a tag in the second word of their first unit; 0 = empty.
struct State {
  // The member order matters: the test fills a State by position from the globals and the core.
  uint32_t mode = 0;
  uint32_t held = 0, saved = 0, current = 0;
  bool save_next = false, full_view = false;
  bool operator==(const State&) const = default;
};

// Lets gtest print both states by field when a case fails.
std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "{mode " << s.mode << ", held " << s.held << ", saved " << s.saved << ", current " << s.current
            << ", save_next " << s.save_next << ", full_view " << s.full_view << "}";
}

// 0 stands for an empty list, so scripts number their lists from 1. A list that was continued or
// appended to keeps the tag of its first part.
uint32_t tag(const std::vector<uint32_t>& list) { return list.empty() ? 0 : list[1]; }

TaStream build(uint32_t t, uint32_t kind) {
  TaStream s;
  s.object_list_set(t);  // counts in no list: none is open
  // The polygon adds one unit and each vertex one more, so kComplete is 1 + 1 + 7 + 1 = 10 units
  // with the tag unit and the list end.
  s.polygon({kind == kOpaqueOnly ? 0u : 2u}).vertices(kind == kShort ? 6 : 7);
  if (kind != kNoEnd) s.end_of_list();
  return s;
}

struct Case {
  const char* name;
  std::vector<Step> script;
  State want;
};

constexpr Step mode(uint32_t m) { return {Op::kMode, m}; }
constexpr Step list(uint32_t t, uint32_t kind = kComplete) { return {Op::kBuild, t, kind}; }
// The two arguments are independent: render(0, 9) expects no list at the hook, yet a deadline
// timed by 9 units.
constexpr Step render(uint32_t handed, uint32_t units) { return {Op::kRender, handed, units}; }
constexpr Step kInit{Op::kInit}, kCont{Op::kCont}, kFullView{Op::kFullView}, kPrefer{Op::kPrefer},
    kSaveNext{Op::kSaveNext}, kSameBuffers{Op::kSameBuffers}, kSoftReset{Op::kSoftReset}, kReset{Op::kReset};

// The wanted state is the one after the last step. In the "mode 1" case, list 1 is held at the
// init, then lists 2 and 3 pile up as one current list of 20 units tagged 2. render(1, 10)
// therefore shows that the timing follows the held list's 10 units, not the current 20.
const Case kCases[] = {
    {"same buffers, mode 0, nothing held: the current list, the saved list emptied, the current list kept",
     {kSaveNext, list(1), kInit, kSameBuffers, kFullView, list(2), render(2, 10)},
     {0, 0, 0, 2, false, false}},
    {"same buffers with a held list: the held list",
     {mode(1), list(1), kInit, mode(0), kSameBuffers, list(2), render(1, 10)},
     {0, 0, 0, 2, false, false}},
    {"mode 1: a complete list is held at list init, handed over and timed by its own words, mode ends",
     {mode(1), list(1), kInit, list(2), list(3), render(1, 10)},
     {0, 0, 0, 2, false, false}},
    {"mode 2 with a held list: the held list, emptied; mode 2 stays",
     {mode(1), list(1), kInit, mode(2), list(2), render(1, 10)},
     {2, 0, 0, 2, false, false}},
    {"mode 2, nothing held: the current list, then the mode ends and the current list is emptied",
     {mode(2), list(1), render(1, 10)},
     {0, 0, 0, 0, false, false}},
    {"mode 1 with a list already held: the next complete list is dropped",
     {mode(1), list(1), kInit, list(2), kInit},
     {1, 1, 0, 0, false, false}},
    {"mode 1 goes before save-next, which stays set",
     {mode(1), kSaveNext, list(1), kInit},
     {1, 1, 0, 0, true, false}},
    {"save-next: the complete list is saved and save-next cleared",
     {kSaveNext, list(1), kInit},
     {0, 0, 1, 0, false, false}},
    {"save-next replaces an older saved list",
     {kSaveNext, list(1), kInit, kSaveNext, list(2), kInit},
     {0, 0, 2, 0, false, false}},
    {"6 translucent vertices are not held",
     {mode(1), list(1, kShort), kInit},
     {1, 0, 0, 0, false, false}},
    {"no translucent list end is not held",
     {mode(1), list(1, kNoEnd), kInit},
     {1, 0, 0, 0, false, false}},
    {"an opaque-only list is not saved",
     {kSaveNext, list(1, kOpaqueOnly), kInit},
     {0, 0, 0, 0, true, false}},
    {"6 translucent vertices are not saved",
     {kSaveNext, list(1, kShort), kInit},
     {0, 0, 0, 0, true, false}},
    {"no translucent end, nothing saved: nothing handed over, timed by the current list, nothing cleaned up",
     {list(1, kNoEnd), render(0, 9)},
     {0, 0, 0, 1, true, false}},
    {"after a render that handed nothing, the next complete list is saved",
     {list(1, kOpaqueOnly), render(0, 10), kInit, list(2), kInit},
     {0, 0, 2, 0, false, false}},
    {"an empty list hands nothing and is timed by the base cycles",
     {render(0, 0)},
     {0, 0, 0, 0, true, false}},
    {"no translucent end: the saved list, then emptied; the flags stay",
     {kSaveNext, list(1), kInit, list(2, kOpaqueOnly), render(1, 10)},
     {0, 0, 0, 2, true, false}},
    {"full view without continuation: the saved list",
     {kSaveNext, list(1), kInit, kFullView, list(2), render(1, 10)},
     {0, 0, 0, 2, true, true}},
    {"full view, nothing saved: nothing handed over",
     {kFullView, list(1), render(0, 10)},
     {0, 0, 0, 1, true, true}},
    {"TA_LIST_CONT stops the full view from choosing the saved list",
     {kSaveNext, list(1), kInit, kFullView, list(2), kCont, list(3), render(2, 20)},
     {0, 0, 0, 2, false, false}},
    {"after TA_LIST_CONT only the continued part's list ends count",
     {kSaveNext, list(1), kInit, list(2), kCont, list(3, kOpaqueOnly), render(1, 10)},
     {0, 0, 0, 2, true, false}},
    {"a list init clears the continuation",
     {kSaveNext, list(1), kInit, kCont, kInit, kFullView, list(2), render(1, 10)},
     {0, 0, 0, 2, true, true}},
    {"prefer: the held list first",
     {mode(1), list(1), kInit, mode(0), kSaveNext, list(2), kInit, kPrefer, list(3), render(1, 10)},
     {0, 0, 2, 3, false, false}},
    {"prefer: the saved list when nothing is held; the flags stay",
     {kSaveNext, list(1), kInit, kPrefer, kFullView, kCont, list(2), render(1, 10)},
     {0, 0, 0, 2, false, true}},
    {"prefer: the current list when nothing is set aside",
     {kPrefer, kFullView, kCont, list(1), render(1, 10)},
     {0, 0, 0, 1, false, false}},
    {"a held list with mode 0 and no preference: the current list, then emptied",
     {mode(1), list(1), kInit, mode(0), list(2), render(2, 10)},
     {0, 1, 0, 0, false, false}},
    {"SOFTRESET bit 0 is a list init",
     {mode(1), list(1), kSoftReset},
     {1, 1, 0, 0, false, false}},
    {"the core's reset is a list init",
     {kSaveNext, list(1), kReset},
     {0, 0, 1, 0, false, false}},
};

TEST(TaSnapshotTest, ScriptedListInitsContinuationsAndRenders) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CoreRig rig;
    // The two bases start out different, so the same-buffers rule applies only in scripts with a
    // kSameBuffers step.
    rig.reg(reg::kParamBase, 0x100000);
    rig.reg(reg::kTaIspBase, 0x200000);
    std::vector<uint32_t> handed;  // tags, 0xFFFFFFFF for an empty list
    rig.core.render_hook = [&](const std::vector<uint32_t>& words) {
      // The marker keeps a hook call with an empty list apart from no call at all, which leaves
      // the vector empty.
      handed.push_back(words.empty() ? 0xFFFFFFFF : tag(words));
    };
    for (const Step& step : c.script) {
      switch (step.op) {
        case Op::kMode: vorda::pvr::ta_snapshot_mode = step.a; break;
        case Op::kFullView: vorda::pvr::ta_full_view = true; break;
        case Op::kPrefer: vorda::pvr::ta_prefer_snapshot = true; break;
        case Op::kSaveNext: vorda::pvr::ta_save_next = true; break;
        case Op::kSameBuffers: rig.reg(reg::kParamBase, rig.reg(reg::kTaIspBase)); break;
        // Sending does not start a new list; without an init in between, the units join those
        // already in the current list.
        case Op::kBuild: rig.send(build(step.a, step.b)); break;
        case Op::kInit: rig.reg(reg::kTaListInit, 0x80000000); break;
        case Op::kCont: rig.reg(reg::kTaListCont, 1); break;
        case Op::kSoftReset: rig.reg(reg::kSoftReset, 1); break;
        case Op::kReset: rig.core.reset(); break;
        case Op::kRender: {
          // Drops tags from earlier steps, so the check sees just this render's hook calls.
          handed.clear();
          rig.reg(reg::kStartRender, 1);
          // A tag of 0 expects that the hook was not called; otherwise exactly one call with that
          // tag.
          EXPECT_EQ(handed, step.a ? std::vector<uint32_t>{step.a} : std::vector<uint32_t>{});
          // A unit is 8 words at 4 cycles each: 10 units give 200,000 + 320 cycles, an empty list
          // just the 200,000.
          EXPECT_EQ(rig.render_deadline(), rig.s.now + 200'000 + 4 * 8 * step.b);
          break;
        }
      }
    }
    // ta_prefer_snapshot is not part of the comparison.
    const State got{vorda::pvr::ta_snapshot_mode, tag(vorda::pvr::ta_held_list), tag(vorda::pvr::ta_saved_list),
                    tag(rig.core.ta.words),       vorda::pvr::ta_save_next,     vorda::pvr::ta_full_view};
    EXPECT_EQ(got, c.want);
  }
}

// Moving a list exchanges storage: no word is copied, the giver is left empty.
TEST(TaSnapshotTest, SetAsideListsTakeTheStorage) {
  CoreRig rig;
  // Mode 1 holds a complete list at the next list init, provided none is held yet.
  vorda::pvr::ta_snapshot_mode = 1;
  rig.send(build(1, kComplete));
  // Taken before the init, because afterwards the core's vector no longer owns this buffer.
  const uint32_t* storage = rig.core.ta.words.data();
  rig.reg(reg::kTaListInit, 0x80000000);
  EXPECT_EQ(vorda::pvr::ta_held_list.data(), storage);
  EXPECT_TRUE(rig.core.ta.words.empty());
  // An equal pointer does not prove the contents, so the same list is built again and its units
  // flattened into words for comparison.
  const std::vector<uint32_t> want = [] {
    std::vector<uint32_t> w;
    for (const auto& u : build(1, kComplete).units) w.insert(w.end(), u.begin(), u.end());
    return w;
  }();
  EXPECT_EQ(vorda::pvr::ta_held_list, want);
}

}  // namespace
