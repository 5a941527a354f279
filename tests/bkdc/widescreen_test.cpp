// The Widescreen extension: arguments and usage, the projection hook on guest viewport records,
// the split-screen merge, the per-render picture factor and the buffer-wait hook.
#include "bkdc/launcher.hpp"
#include "bkdc/widescreen.hpp"
#include "host/extension.hpp"
#include "mem/bare_memory.hpp"
#include "pvr/spg.hpp"
#include "pvr/ta_snapshot.hpp"
#include "sh4/context.hpp"
#include "sh4/system.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace vorda::render;
using Args = std::vector<std::string>;
namespace ws = bkdc::widescreen;

// The extension, its state and the clock and snapshot variables are globals that outlive a test,
// so they are reset both before and after each one. Memory and the CPU context belong to the
// fixture object and start new with every test.
struct Widescreen : testing::Test {
  vorda::mem::BareMemory memory;
  vorda::sh4::Context ctx{};
  vorda::host::Extension& ext = bkdc::widescreen_extension();
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Leaves the CPU context alone. A loop that calls this between rows must set the registers
  // again, which viewport() does for the projection hook.
  void reset() {
    ws::state() = ws::State{};
    vorda::cpu_clock_divisor = 1;
    vorda::cpu_clock_remainder = 0;
    vorda::pvr::line_period_override = 0;
    bkdc::frame_rate_raised = false;
    bkdc::benchmark_mode = false;
    vorda::pvr::ta_snapshot_mode = 0;
    vorda::pvr::ta_held_list.clear();
    vorda::pvr::ta_saved_list.clear();
    vorda::pvr::ta_full_view = vorda::pvr::ta_prefer_snapshot = vorda::pvr::ta_save_next = false;
  }
  // A viewport record at 0x8C100000 and the hook's caller in PR.
  void viewport(uint32_t w, uint32_t h, uint32_t x = 0, uint32_t y = 0) {
    const uint32_t at = 0x8C100000;
    // The hook's input as these tests lay it out: width, height, x and y as four words from offset
    // 168, with R9 pointing at the record.
    memory.write32(at + 168, w), memory.write32(at + 172, h), memory.write32(at + 176, x), memory.write32(at + 180, y);
    ctx.r[9] = at;
    ctx.pr = 0x8C0A3FE0;
    // With 1.0 going in, the value the hook leaves in FR0 is the scale factor itself.
    ctx.fr[0] = 1.0f;
  }
};

TEST_F(Widescreen, ArgumentsAndUsage) {
  struct Case {
    // The last of --wide and --4-3 wins and both are taken out of the list. When wide wins,
    // --render-aspect and its value are appended at the end. Only exact matches count, so --wider
    // and --4-3x pass through.
    Args in, out;
    bool wide, benchmark;
  } cases[] = {
      {{"p", "--wide", "--x", "--4-3"}, {"p", "--x"}, false, false},
      {{"p", "--4-3", "--x", "--wide", "--y"}, {"p", "--x", "--y", "--render-aspect", "1.77777778"}, true, false},
      {{"p", "--benchmark", "--wider", "--4-3x"}, {"p", "--wider", "--4-3x"}, false, true},
  };
  for (Case& c : cases) {
    // The parsed flags live in globals; without this, the wide setting of the second row would
    // carry over into the third.
    reset();
    Args args = c.in;
    ext.rewrite_arguments(args);
    EXPECT_EQ(args, c.out);
    EXPECT_EQ(ws::state().wide, c.wide);
    EXPECT_EQ(bkdc::benchmark_mode, c.benchmark);
  }
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ext.print_usage(out);
  // The stream must be closed before the text is read, because text and size are valid only after
  // a flush or close. The buffer then belongs to the caller, hence the free() below.
  std::fclose(out);
  EXPECT_EQ(std::string(text, size),
            "  --game FILE            NTSC-U Dreamcast CHD or GDI\n"
            "  --verify               verify the disc without opening a window\n"
            "  Options                Video and Game, Controller, Keyboard and Mouse\n"
            "  --resolution HEIGHT    720, 1080, 1440 or 2160\n"
            "  --frame-rate MODE      original, 60 or unlocked\n"
            "  --vsync / --no-vsync   synchronize presentation to the display (default on)\n"
            "  --quick / --menu       Orveth with bots or regular game menus\n"
            "  --bots N               Practice bots (0 to 7 or default)\n"
            "  --unlock-all / --normal-progress   show all maps and ladders or use saved progress\n"
            "  --windowed             override fullscreen preference\n"
            "  --wide / --4-3         16:9 (one or two players) or original view\n"
            "  --uhd                  render at 3840x2160 in widescreen\n"
            "  --original-fps / --60fps / --unlocked   original, 60 or adaptive scan-out\n"
            "  --benchmark            scripted combat and 300-frame timing intervals\n");
  free(text);
  EXPECT_STREQ(ext.name(), "BK Dreamcast widescreen");
}

TEST_F(Widescreen, ProjectionHookClassifiesViews) {
  struct Case {
    const char* name;
    uint32_t w, h, x, y, pr;
    int view;  // -1: ignored
  } cases[] = {
      {"whole screen 480", 640, 480, 0, 0, 0x8C0A3FE0, 0},
      {"whole screen 460", 640, 460, 7, 9, 0x8C0A3FE0, 0},
      {"upper half", 640, 230, 0, 10, 0x8C0A3FE0, 1},
      {"lower half", 640, 230, 0, 240, 0x8C0A3FE0, 2},
      {"half at y 11", 640, 230, 0, 11, 0x8C0A3FE0, -1},
      {"half at x 4", 640, 230, 4, 10, 0x8C0A3FE0, -1},
      {"narrow", 320, 480, 0, 0, 0x8C0A3FE0, -1},
      {"another caller", 640, 480, 0, 0, 0x8C0A3FE2, -1},
  };
  for (const Case& c : cases) {
    reset();
    ws::state().wide = true;
    viewport(c.w, c.h, c.x, c.y);
    ctx.pr = c.pr;
    // A held list with something in it makes the clearing visible: a whole-screen view must empty
    // it and a half must leave it.
    vorda::pvr::ta_held_list = {1, 2};
    bkdc::hooks::projection_tangent(ctx, memory);
    if (c.view < 0) {
      // A view that is not recognised must leave no trace, neither in FR0 nor in the state read by
      // later renders.
      EXPECT_EQ(ctx.fr[0], 1.0f) << c.name;
      EXPECT_FALSE(ws::state().frame_seen) << c.name;
      EXPECT_EQ(ws::state().views_widened, 0u) << c.name;
      continue;
    }
    // The bit pattern of 4/3 in single precision. Comparing bits rejects a factor that is off by
    // even one rounding step.
    EXPECT_EQ(std::bit_cast<uint32_t>(ctx.fr[0]), 0x3FAAAAABu) << c.name;
    EXPECT_EQ(ws::state().views_widened, 1u) << c.name;
    EXPECT_EQ(ws::state().full_view_widened, c.view == 0) << c.name;
    // The snapshot mode takes the view's number: 0 for the whole screen, 1 for the upper half and
    // 2 for the lower.
    EXPECT_EQ(vorda::pvr::ta_snapshot_mode, uint32_t(c.view)) << c.name;
    EXPECT_EQ(vorda::pvr::ta_full_view, c.view == 0) << c.name;
    EXPECT_EQ(vorda::pvr::ta_held_list.empty(), c.view == 0) << c.name;
    EXPECT_TRUE(vorda::pvr::ta_prefer_snapshot) << c.name;
    EXPECT_EQ(vorda::pvr::ta_save_next, c.view == 0) << c.name;
  }
  // FR0 scaled in single precision.
  reset();
  ws::state().wide = true;
  viewport(640, 480);
  ctx.fr[0] = std::bit_cast<float>(0x3F13CD3Au);  // tan(30 degrees)
  bkdc::hooks::projection_tangent(ctx, memory);
  EXPECT_EQ(ctx.fr[0], std::bit_cast<float>(0x3F13CD3Au) * std::bit_cast<float>(0x3FAAAAABu));
}

TEST_F(Widescreen, WithSixteenNineOffTheViewIsStillReportedAndTheSixtyModeFactorSet) {
  bkdc::frame_rate_raised = true;
  viewport(640, 480);
  vorda::pvr::ta_save_next = true;
  bkdc::hooks::projection_tangent(ctx, memory);
  EXPECT_EQ(ctx.fr[0], 1.0f);
  EXPECT_TRUE(vorda::pvr::ta_full_view);
  EXPECT_FALSE(vorda::pvr::ta_prefer_snapshot);
  // The clock divisor depends on the line period override as well as the raised frame rate: 3
  // while the override is zero, 7 once it is set to 1234 below.
  EXPECT_EQ(vorda::cpu_clock_divisor, 3u);
  EXPECT_EQ(ws::state().views_widened, 0u);
  // The preference changed, so the saved list and its flag went.
  vorda::pvr::ta_saved_list = {5};
  // Set by hand to the opposite of what the hook chooses with 16:9 off, so that the second call
  // sees a change.
  vorda::pvr::ta_prefer_snapshot = true;
  vorda::pvr::line_period_override = 1234;
  bkdc::hooks::projection_tangent(ctx, memory);
  EXPECT_TRUE(vorda::pvr::ta_saved_list.empty());
  EXPECT_FALSE(vorda::pvr::ta_save_next);
  EXPECT_EQ(vorda::cpu_clock_divisor, 7u);
}

// A list of `n` vertices in one opaque strip and one modifier-volume triangle of volume `vol`.
DisplayList half(uint32_t n, float z, uint32_t vol) {
  DisplayList list;
  list.clear_geometry();
  for (uint32_t i = 0; i < n; ++i) {
    Vertex v;
    v.x = 10.0f + i, v.y = 20, v.z = z;
    list.vertices.push_back(v);
    // The depth range is kept beside the vertices and must be extended by hand. Every vertex has
    // the same z, so minimum and maximum are equal until two halves are merged.
    list.depth.extend(z);
  }
  Strip s;
  s.count = n;
  list.strips[kOpaque].push_back(s);
  ModifierTriangle t;
  t.volume = vol;
  list.modifier_volumes.push_back(t);
  list.stats.strips_closed = 1;
  return list;
}

TEST_F(Widescreen, SplitHalvesMergeIntoOnePicture) {
  // Keeps the halves between calls. Each merge stores the half it is given and replaces that list
  // with the picture assembled so far, so the upper half comes back alone and the lower one comes
  // back with both.
  ws::SplitViews views;
  ws::clear_split_views(views);
  DisplayList upper = half(5, 2, 3);
  ws::merge_split_views(views, upper, false, 1);
  EXPECT_EQ(upper.vertices.size(), 5u);
  EXPECT_EQ(upper.strips[kOpaque][0].clip_mode, 2u);
  EXPECT_EQ(upper.strips[kOpaque][0].clip, (ClipRect{0, 0, 640, 240}));

  DisplayList lower = half(6, 0.5f, 1);
  ws::merge_split_views(views, lower, false, 2);
  ASSERT_EQ(lower.vertices.size(), 11u);
  ASSERT_EQ(lower.strips[kOpaque].size(), 2u);
  // The lower half's strip started at vertex 0 and is moved past the five vertices of the upper
  // half.
  EXPECT_EQ(lower.strips[kOpaque][1].first, 5u);
  EXPECT_EQ(lower.strips[kOpaque][1].clip, (ClipRect{0, 240, 640, 480}));
  ASSERT_EQ(lower.modifier_volumes.size(), 2u);
  // Volume numbers must stay distinct after the merge, so the second list is shifted by the
  // highest number of the first plus one: 1 + 3 + 1 = 5.
  EXPECT_EQ(lower.modifier_volumes[1].volume, 1u + 3 + 1);
  EXPECT_FLOAT_EQ(lower.depth.min, 0.5f);
  EXPECT_FLOAT_EQ(lower.depth.max, 2);
  EXPECT_EQ(lower.stats.strips_closed, 2u);

  // A half of four vertices or fewer shows the saved pair unchanged.
  DisplayList tiny = half(3, 9, 0);
  ws::merge_split_views(views, tiny, false, 1);
  EXPECT_EQ(tiny.vertices.size(), 11u);
  EXPECT_FLOAT_EQ(tiny.depth.max, 2);

  // With 16:9 on, each half is widened as a 3D view about its own centre.
  ws::clear_split_views(views);
  DisplayList wide_upper = half(5, 0.5f, 0);
  ws::merge_split_views(views, wide_upper, true, 1);
  EXPECT_FLOAT_EQ(wide_upper.vertices[0].x, 9.5f);
  // y 20 lies above the centre 125.5 of the upper half and moves to about -15.17. Centred on the
  // whole screen it would land elsewhere.
  EXPECT_FLOAT_EQ(wide_upper.vertices[0].y, (20 - 125.5f) * 1.3333334f + 125.5f);
}

DisplayList picture_frame() {
  DisplayList list;
  list.clear_geometry();
  const float xs[4] = {0, 640, 0, 640}, ys[4] = {20, 20, 468, 468};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.x = xs[i], v.y = ys[i], v.z = 1;
    list.vertices.push_back(v);
  }
  Strip s;
  // Position, isp and tsp words and the translucent list are what marks the picture frame here;
  // the depth and texture coordinates differ from those in the rewrite test.
  s.count = 4, s.isp = 0x90000020, s.tsp = 0x2080247F;
  list.strips[kTranslucent].push_back(s);
  return list;
}

TEST_F(Widescreen, PictureFrameRaisesTheGuestClockOnlyAfterAnotherFrame) {
  vorda::cpu_clock_divisor = 3;
  DisplayList first = picture_frame();
  ext.on_render(first);
  EXPECT_EQ(vorda::cpu_clock_divisor, 3u) << "the very first render of the run";
  DisplayList game = half(8, 0.5f, 0);
  ext.on_render(game);
  DisplayList frame = picture_frame();
  // A remainder other than zero, so that the reset that goes with the new divisor can be seen.
  vorda::cpu_clock_remainder = 5;
  ext.on_render(frame);
  EXPECT_EQ(vorda::cpu_clock_divisor, 7u);
  EXPECT_EQ(vorda::cpu_clock_remainder, 0u);
  EXPECT_EQ(ws::state().saved_divisor, 3u);
  DisplayList again = picture_frame();
  ext.on_render(again);
  // A second frame in a row must not save again. The current divisor is already 7, and storing
  // that would lose the 3 to be restored.
  EXPECT_EQ(ws::state().saved_divisor, 3u);
  DisplayList back = half(8, 0.5f, 0);
  ext.on_render(back);
  EXPECT_EQ(vorda::cpu_clock_divisor, 3u);
  // Zero means that no divisor is waiting to be restored.
  EXPECT_EQ(ws::state().saved_divisor, 0u);
}

TEST_F(Widescreen, RendersAreWidenedOnlyWithSixteenNine) {
  DisplayList plain = half(5, 2, 0);
  const DisplayList before = plain;
  ext.on_render(plain);
  EXPECT_EQ(plain.vertices[0].x, before.vertices[0].x);

  ws::state().wide = true;
  ws::state().full_view_widened = true;  // the hook saw a whole-screen camera view
  // Depth 0.5 tells the two modes apart: the 3D rule moves x 10 to 9.5, where the 2D squeeze would
  // give 87.5.
  DisplayList three_d = half(5, 0.5f, 0);
  ext.on_render(three_d);
  EXPECT_FLOAT_EQ(three_d.vertices[0].x, 9.5f);  // the 3D rule: the perspective fix
  // The flag is used up by one render, so the hook has to report a camera view again before the
  // next picture counts as 3D.
  EXPECT_FALSE(ws::state().full_view_widened);
  DisplayList flat = half(5, 2, 0);
  ext.on_render(flat);
  EXPECT_FLOAT_EQ(flat.vertices[0].x, (10 - 320) / 1.3333334f + 320);  // 2D: squeezed

  testing::internal::CaptureStdout();
  vorda::System system;
  // The closing message prints this counter, not the number of renders made above, and leaves out
  // the stop reason.
  ws::state().views_widened = 12;
  ext.on_stop(system, "frame limit");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "16:9: 12 camera views widened\n");
}

TEST_F(Widescreen, BufferWaitSkipsToTheNextEvent) {
  // The skip needs the raised frame rate, the right PR, the right caller on the stack and fewer
  // than 100000 cycles left. It adds the remaining cycles times the clock divisor of 3, so 99999
  // left adds 299997.
  struct Case {
    bool raised;
    uint32_t pr, caller;
    uint64_t left;
    uint64_t added;
  } cases[] = {
      {true, 0x8C1ADD2A, 0x8C1A8284, 99999, 3 * 99999},
      {true, 0x8C1ADD2A, 0x8C1A8284, 100000, 0},
      {true, 0x8C1ADD2A, 0x8C1A8280, 500, 0},
      {true, 0x8C1ADD2C, 0x8C1A8284, 500, 0},
      {false, 0x8C1ADD2A, 0x8C1A8284, 500, 0},
  };
  for (const Case& c : cases) {
    bkdc::frame_rate_raised = c.raised;
    vorda::cpu_clock_divisor = 3;
    ctx.pr = c.pr;
    ctx.r[15] = 0x8C200000;
    // The hook tells its callers apart by the word 8 bytes above the stack pointer, as well as by
    // PR.
    memory.write32(ctx.r[15] + 8, c.caller);
    ctx.cycles = 1000000;
    ctx.deadline = ctx.cycles + c.left;
    EXPECT_FALSE(bkdc::hooks::wait_for_buffer(ctx, memory));
    EXPECT_EQ(ctx.cycles, 1000000 + c.added) << c.left;
  }
  // The other conditions still hold from the last row and the lines below, so only the passed
  // deadline can prevent the skip. An unsigned 5 - 10 would wrap to a huge count, and the cycle
  // counter must stay at 10.
  ctx.cycles = 10, ctx.deadline = 5;  // already past the deadline
  bkdc::frame_rate_raised = true;
  ctx.pr = 0x8C1ADD2A;
  bkdc::hooks::wait_for_buffer(ctx, memory);
  EXPECT_EQ(ctx.cycles, 10u);
}

}  // namespace
