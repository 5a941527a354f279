#pragma once
// The Widescreen extension: the 16:9 render aspect, the projection hook that widens camera views
// and reports which view the game draws, the per-render merge of split-screen halves and the 16:9
// rewrite, the guest CPU factors of the 60-fps modes and the picture frame, and --benchmark.

#include "render/display_list.hpp"

#include <array>
#include <cstdint>

namespace vorda {
class Memory;
namespace host {
class Extension;
}
namespace sh4 {
struct Context;
}
}  // namespace vorda

namespace bkdc {

extern bool benchmark_mode;

void register_widescreen();
void set_widescreen(bool on);

namespace widescreen {

// The saved upper (0) and lower (1) halves of a split-screen frame.
using SplitViews = std::array<vorda::render::DisplayList, 2>;

void merge_split_views(SplitViews& views, vorda::render::DisplayList& list, bool wide, uint32_t view);
void clear_split_views(SplitViews& views);

// The extension object's state, for tests.
struct State {
  bool wide = false;
  bool full_view_widened = false;
  uint32_t views_widened = 0;
  SplitViews split_views;
  bool frame_seen = false;
  uint32_t saved_divisor = 0;
};
State& state();
}  // namespace widescreen

// The extension as the shell sees it.
vorda::host::Extension& widescreen_extension();

namespace hooks {
bool projection_tangent(vorda::sh4::Context& ctx, vorda::Memory& mem);  // an exit hook: the result is ignored
bool wait_for_buffer(vorda::sh4::Context& ctx, vorda::Memory& mem);
}  // namespace hooks

}  // namespace bkdc
