/*
 * Turns the game's 4:3 picture into 16:9 and joins split-screen halves into one frame.
 * projection_tangent runs first: it sorts the viewport into upper half, lower half or full view,
 * sets the capture mode to match and widens the projection. on_render then merges a half with its
 * stored partner or widens the whole list. Both share the State inside the extension, which also
 * remembers the clock divisor replaced during flat picture frames.
 */
#include "bkdc/widescreen.hpp"

#include "bkdc/controls_state.hpp"
#include "bkdc/extensions.hpp"
#include "bkdc/launcher.hpp"
#include "bkdc/options_paint.hpp"
#include "bkdc/widescreen_rewrite.hpp"
#include "mem/memory.hpp"
#include "pvr/spg.hpp"
#include "pvr/ta_snapshot.hpp"
#include "sh4/context.hpp"
#include "sh4/system.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bkdc {

bool benchmark_mode = false;

namespace widescreen {
namespace {

using vorda::render::DisplayList;

// Exchanges just these five members; anything else in a list stays where it is.
void swap_head(DisplayList& a, DisplayList& b) {
  std::swap(a.vertices, b.vertices);
  std::swap(a.strips, b.strips);
  std::swap(a.modifier_volumes, b.modifier_volumes);
  std::swap(a.depth, b.depth);
  std::swap(a.stats, b.stats);
}

// The picture factor: 7 guest cycles per device cycle while the picture frame shows.
void drop_picture_factor(State& s) {
  if (s.saved_divisor == 0) return;
  // The old divisor returns only if 7 is still in force; a value set elsewhere in the meantime
  // stands. The remainder was counted under the old rate, so it restarts.
  if (vorda::cpu_clock_divisor == 7) {
    vorda::cpu_clock_divisor = s.saved_divisor;
    vorda::cpu_clock_remainder = 0;
  }
  s.saved_divisor = 0;
}

class Widescreen : public vorda::host::Extension {
 public:
  const char* name() const override { return "BK Dreamcast widescreen"; }

  void rewrite_arguments(std::vector<std::string>& args) override {
    std::vector<std::string> kept;
    kept.reserve(args.size() + 2);
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (i > 0 && a == "--benchmark") benchmark_mode = true;
      else if (i > 0 && a == "--wide") state.wide = true;
      else if (i > 0 && a == "--4-3") state.wide = false;
      else kept.push_back(a);
    }
    // Flags are consumed above and the last of --wide and --4-3 wins. 1.77777778 is 16 / 9.
    if (state.wide) kept.insert(kept.end(), {"--render-aspect", "1.77777778"});
    args = std::move(kept);
  }

  void print_usage(std::FILE* stream) override {
    std::fputs(
        "  --game FILE            NTSC-U Dreamcast CHD or GDI\n"
        "  --verify               verify the disc without opening a window\n"
        "  Options                Video and Game, Controller, Keyboard and Mouse\n"
        "  --resolution HEIGHT    720, 1080, 1440 or 2160\n"
        "  --frame-rate MODE      original, 60 or unlocked\n"
        "  --vsync / --no-vsync   synchronize presentation to the display (default on)\n"
        "  --quick / --menu       Orveth with bots or regular game menus\n"
        "  --bots N               Practice bots (0 to 7 or default)\n"
        "  --unlock-all / --normal-progress   show all maps and ladders or use saved progress\n"
        "  --windowed             override fullscreen preference\n",
        stream);
    std::fputs("  --wide / --4-3         16:9 (one or two players) or original view\n", stream);
    std::fputs(
        "  --uhd                  render at 3840x2160 in widescreen\n"
        "  --original-fps / --60fps / --unlocked   original, 60 or adaptive scan-out\n"
        "  --benchmark            scripted combat and 300-frame timing intervals\n",
        stream);
  }

  void on_render(DisplayList& list) override {
    State& s = state;
    if (!vorda::pvr::ta_held_list.empty() || vorda::pvr::ta_snapshot_mode != 0) {
      // A held list is the upper half; otherwise the snapshot mode is itself the view number, 1 or
      // 2.
      const uint32_t view = !vorda::pvr::ta_held_list.empty() ? 1 : vorda::pvr::ta_snapshot_mode;
      s.frame_seen = true;
      drop_picture_factor(s);
      merge_split_views(s.split_views, list, s.wide, view);
      return;
    }
    if (!s.full_view_widened && is_flat_picture_frame(list)) {
      // The zero test saves the divisor once per run of picture frames; a second save would record
      // the 7 as the original.
      if (s.frame_seen && s.saved_divisor == 0) {
        vorda::cpu_clock_remainder = 0;
        s.saved_divisor = vorda::cpu_clock_divisor;
        vorda::cpu_clock_divisor = 7;
      }
    } else {
      s.frame_seen = true;
      drop_picture_factor(s);
    }
    // A full frame ends split screen, so stored halves must not be joined to a later one.
    clear_split_views(s.split_views);
    if (!s.full_view_widened || controls::game_menu_open()) paint_options(list);
    if (!s.wide) return;
    if (s.full_view_widened || frame_rate_raised) {
      widen_display_list(list, s.full_view_widened, 0);
    } else {
      // No camera widening was recorded for this frame, so two particular isp words among the
      // translucent strips decide whether it is treated as three-dimensional.
      const auto& strips = list.strips[vorda::render::kTranslucent];
      const bool three_d = std::any_of(strips.begin(), strips.end(), [](const vorda::render::Strip& st) {
        return st.isp == 0x54000020 || st.isp == 0x90000008;
      });
      widen_display_list(list, three_d, 0);
    }
    s.full_view_widened = false;
  }

  void on_stop(vorda::System&, const char*) override {
    if (state.wide) std::printf("16:9: %u camera views widened\n", state.views_widened);
  }

  State state;
};

Widescreen extension;

}  // namespace

State& state() { return extension.state; }

void clear_split_views(SplitViews& views) {
  for (DisplayList& v : views) v.clear_geometry(), v.depth = {}, v.stats = {};
}

// Stores the new half in views, then rebuilds list from both. A list of four vertices or fewer
// does not replace its stored half, so the previous picture of that half is shown again. Halves
// are widened before they are stored and so are not widened twice.
void merge_split_views(SplitViews& views, DisplayList& list, bool wide, uint32_t view) {
  if (list.vertices.size() > 4) {
    if (wide) widen_display_list(list, true, view);
    const bool lower = view == 2;
    for (auto& strips : list.strips)
      for (auto& strip : strips) {
        strip.clip_mode = 2;
        strip.clip = vorda::render::ClipRect{0, uint16_t(lower ? 240 : 0), 640, uint16_t(lower ? 480 : 240)};
      }
    swap_head(list, views[lower ? 1 : 0]);
  }
  const DisplayList& upper = views[0];
  const DisplayList& below = views[1];
  list.vertices = upper.vertices;
  list.strips = upper.strips;
  list.modifier_volumes = upper.modifier_volumes;
  list.depth = upper.depth;
  list.stats = upper.stats;

  const uint32_t offset = uint32_t(upper.vertices.size());
  list.vertices.insert(list.vertices.end(), below.vertices.begin(), below.vertices.end());
  for (size_t type = 0; type < list.strips.size(); ++type)
    for (vorda::render::Strip strip : below.strips[type]) {
      // The lower half's vertices now follow the upper's: after 100 of them, a strip starting at
      // 12 starts at 112.
      strip.first += offset;
      list.strips[type].push_back(strip);
    }
  // Keeps volume numbers apart: if the upper half ends with volume 4, the lower half's volume 0
  // becomes 5. This relies on the last triangle having the highest number.
  const uint32_t volume_base = upper.modifier_volumes.empty() ? 0 : upper.modifier_volumes.back().volume + 1;
  for (vorda::render::ModifierTriangle tri : below.modifier_volumes) {
    tri.volume += volume_base;
    list.modifier_volumes.push_back(tri);
  }
  vorda::render::DepthRange depth = upper.depth;
  // An empty half has no say in the minimum.
  if (upper.vertices.empty()) depth.min = below.depth.min;
  else if (!below.vertices.empty()) depth.min = std::min(upper.depth.min, below.depth.min);
  depth.max = std::max(upper.depth.max, below.depth.max);
  depth.any = upper.depth.any || below.depth.any;
  list.depth = depth;
  list.stats.strips_closed += below.stats.strips_closed;
  list.stats.sprites += below.stats.sprites;
  list.stats.orphan_vertices += below.stats.orphan_vertices;
  list.stats.skipped += below.stats.skipped;
}

}  // namespace widescreen

void register_widescreen() { register_extension(&widescreen::extension, ExtensionSlot::widescreen); }
vorda::host::Extension& widescreen_extension() { return widescreen::extension; }

void set_widescreen(bool on) {
  widescreen::State& s = widescreen::state();
  s.wide = on;
  s.full_view_widened = false;
  // Stored halves were built for the previous aspect and must not be merged with new ones.
  widescreen::clear_split_views(s.split_views);
}

namespace hooks {

bool projection_tangent(vorda::sh4::Context& ctx, vorda::Memory& mem) {
  if (ctx.pr != 0x8C0A3FE0) return false;
  auto read = [&](uint32_t address) { return vorda::mem::read32_fast(mem, address, &vorda::Memory::read32); };
  const uint32_t viewport = ctx.r[9];
  const uint32_t w = read(viewport + 168), h = read(viewport + 172);
  uint32_t view;
  // Halves are 640 by 230 at y 10 or 240; a full view is 640 by 480 or 460. Other viewports are
  // left alone.
  if (h == 230 && w == 640) {
    if (read(viewport + 176) != 0) return false;
    const uint32_t y = read(viewport + 180);
    if (y == 10) view = 1;
    else if (y == 240) view = 2;
    else return false;
  } else if ((h == 480 || h == 460) && w == 640) {
    view = 0;
  } else {
    return false;
  }
  widescreen::State& s = widescreen::state();
  s.frame_seen = true;
  // Must come before the divisor is set below, or a 7 chosen there would later be taken for the
  // picture factor and undone.
  widescreen::drop_picture_factor(s);

  namespace pvr = vorda::pvr;
  const bool prefer = !frame_rate_raised;
  if (view != 0) {
    pvr::ta_snapshot_mode = view;
    pvr::ta_saved_list.clear();
    pvr::ta_full_view = false;
    pvr::ta_save_next = false;
    pvr::ta_prefer_snapshot = prefer;
  } else {
    pvr::ta_snapshot_mode = 0;
    pvr::ta_full_view = true;
    pvr::ta_held_list.clear();
    // A list saved under the other preference is dropped.
    if (pvr::ta_prefer_snapshot != prefer) {
      pvr::ta_saved_list.clear();
      pvr::ta_save_next = false;
    }
    pvr::ta_prefer_snapshot = prefer;
    if (!frame_rate_raised) pvr::ta_save_next = true;
  }
  if (frame_rate_raised) vorda::cpu_clock_divisor = vorda::pvr::line_period_override != 0 ? 7 : 3;
  if (s.wide) {
    // 16:9 is 4/3 times as wide as 4:3. Only a full view sets the flag, because merge_split_views
    // widens halves itself.
    ctx.fr[0] = ctx.fr[0] * 1.3333334f;
    s.full_view_widened = view == 0;
    ++s.views_widened;
  }
  return false;
}

bool wait_for_buffer(vorda::sh4::Context& ctx, vorda::Memory& mem) {
  if (!frame_rate_raised || ctx.pr != 0x8C1ADD2A) return false;
  if (vorda::mem::read32_fast(mem, ctx.r[15] + 8, &vorda::Memory::read32) != 0x8C1A8284) return false;
  // Cuts the wait short by moving the clock: with divisor 3 and 1000 cycles left, 3000 are added.
  // The comparison keeps the unsigned subtraction from wrapping, and gaps above 99999 are left
  // alone.
  if (ctx.cycles < ctx.deadline) {
    const uint64_t d = ctx.deadline - ctx.cycles;
    if (d <= 99999) ctx.cycles += uint64_t(vorda::cpu_clock_divisor) * d;
  }
  return false;
}

}  // namespace hooks

namespace {
const bool widescreen_registered = (register_widescreen(), true);
}  // namespace

}  // namespace bkdc
