// The live shell in a real window on a virtual X server: the extension call points that need a
// window (events, overlays, the hold loop and Ctrl+C in it, renders), the presented picture, a
// quit through the host services, and the guest on a game thread while this thread pumps the
// window's events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/console/stop_run.hpp"
#include "host/extension.hpp"
#include "host/host_services.hpp"
#include "host/platform/stop_signals.hpp"
#include "render/vk/context.hpp"
#include "tests/host/live/shell_window.hpp"
#include "tests/render/ta_words.hpp"

namespace vorda::host::live {
namespace {

struct Probe final : Extension {
  const char* name() const override { return "probe"; }
  bool wants_events() override { return true; }
  bool handle_event(const SDL_Event* event) override {
    if (event->type != SDL_MOUSEWHEEL) return false;
    ++events;
    return true;
  }
  void on_render(render::DisplayList&) override { ++renders; }
  bool overlay_active() override { return overlay; }
  void draw_overlay(uint32_t* pixels, uint32_t width, uint32_t height, uint32_t, uint32_t) override {
    ++overlays;
    for (uint32_t y = 0; y < height / 4; ++y)
      for (uint32_t x = 0; x < width / 4; ++x) pixels[y * width + x] = 0xFF0000FF;  // red
  }
  bool wants_pause() override { return pause_passes > 0 && pause_passes-- > 0; }
  void on_paused_frame() override { ++paused_frames; }
  int events = 0, renders = 0, overlays = 0, paused_frames = 0, pause_passes = 0;
  bool overlay = false;
};

class LiveWindow : public ShellWindow {
 protected:
  void SetUp() override {
    extensions().push_back(&probe);
    ShellWindow::SetUp();
  }
  void TearDown() override {
    ShellWindow::TearDown();
    std::erase(extensions(), static_cast<Extension*>(&probe));
  }

  Probe probe;
};

TEST_F(LiveWindow, OpensWithItsLinesAndTheInteractiveList) {
  const std::string text = printed();
  EXPECT_NE(text.find("drawing at 640x480\n"), std::string::npos) << text;
  EXPECT_NE(text.find("window: presenting through "), std::string::npos) << text;
  // The game's own interactive extensions, when linked, come first in registry order.
  ASSERT_FALSE(live->interactive.empty());
  EXPECT_EQ(live->interactive.back(), &probe);
  EXPECT_FALSE(live->window.escape_quits);
  EXPECT_TRUE(services().request_quit);
  EXPECT_EQ(live->window.extent.width, 960u);
  EXPECT_EQ(live->window.extent.height, 720u);
}

TEST_F(LiveWindow, EventsGoToTheExtensionBeforeTheWindow) {
  SDL_Event user{};
  user.type = SDL_MOUSEWHEEL;
  ASSERT_EQ(SDL_PushEvent(&user), 1);
  SDL_Event escape{};
  escape.type = SDL_KEYDOWN;
  escape.key.keysym.sym = SDLK_ESCAPE;
  escape.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  ASSERT_EQ(SDL_PushEvent(&escape), 1);
  frame();
  EXPECT_EQ(probe.events, 1);
  EXPECT_TRUE(live->window.running);  // with an interactive extension Escape does not end the run
}

TEST_F(LiveWindow, RendersReachOnRenderAndThePresentedPictureCarriesTheOverlay) {
  core->render_hook(end_of_list);
  EXPECT_EQ(probe.renders, 1);
  EXPECT_EQ(live->renders, 1u);
  frame();
  EXPECT_EQ(live->presents, 1u);
  EXPECT_EQ(probe.overlays, 0);

  probe.overlay = true;
  frame();
  EXPECT_EQ(probe.overlays, 1);
  std::vector<uint8_t> rgb;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(live->window.read_presented_image(rgb, w, h));
  ASSERT_EQ(w, 960u);
  ASSERT_EQ(h, 720u);
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  };
  EXPECT_EQ(at(40, 40), 0xFF0000u);      // the overlay's corner, scaled with the frame
  EXPECT_NE(at(600, 500), 0xFF0000u);    // the frame outside it
}

TEST_F(LiveWindow, HoldLoopPausesAndResumesOnce) {
  core->render_hook(end_of_list);
  probe.pause_passes = 3;
  frame();
  const std::string text = printed();
  EXPECT_NE(text.find("paused by an extension at frame 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("resumed\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("paused by"), text.rfind("paused by"));
  EXPECT_EQ(probe.paused_frames, 2);   // the first true starts the hold; two more passes hold it
  EXPECT_EQ(probe.renders, 1 + 2);     // the last list drawn again on every pass
  EXPECT_EQ(live->presents, 1u + 2u);
}

// While an extension holds the game its watchdog does not run: the hold loop's next frame
// ends the run on Ctrl+C. In a child of its own, since the request cannot be taken back.
TEST_F(LiveWindow, CtrlCEndsTheHoldLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        core->render_hook(end_of_list);
        stop_on_interrupt();
        std::raise(SIGINT);
        probe.pause_passes = 50;  // held for about a second without it
        try {
          frame();
        } catch (const StopRun& stop) {
          std::fprintf(stderr, "stop: %s after %d held frames\n", stop.reason, probe.paused_frames);
          std::_Exit(std::strcmp(stop.reason, "interrupted") == 0 ? 0 : 3);
        }
        std::fprintf(stderr, "resumed after %d held frames\n", probe.paused_frames);
        std::_Exit(4);
      },
      testing::ExitedWithCode(0), "stop: interrupted after 1 held frames");
}

TEST_F(LiveWindow, QuitThroughTheServicesEndsTheRun) {
  services().request_quit();
  try {
    frame();
    ADD_FAILURE() << "the frame handler went on";
  } catch (const StopRun& stop) {
    EXPECT_STREQ(stop.reason, "the window was closed");
  }
}

// Closing the shell puts back the hooks it wrapped and empties the rumble
// callable and the host services: what runs after it (a frame the stop
// report's catching up would begin) reaches only the headless hooks.
TEST_F(LiveWindow, ClosingPutsBackWhatTheShellWrapped) {
  live.reset();
  services() = HostServices{};
  int headless_frames = 0, headless_renders = 0;
  system->spg.frame_hook = [&] { ++headless_frames; };
  core->render_hook = [&](const std::vector<uint32_t>&) { ++headless_renders; };
  int code = 0;
  live = start_live(setup, code);
  ASSERT_TRUE(live);
  core->render_hook(end_of_list);
  frame();
  EXPECT_EQ(live->presents, 1u);
  EXPECT_TRUE(rumble);
  EXPECT_TRUE(services().bindings_path);

  close_live(live);
  EXPECT_FALSE(live);
  core->render_hook(end_of_list);
  frame();
  EXPECT_EQ(headless_renders, 2);
  EXPECT_EQ(headless_frames, 2);
  EXPECT_FALSE(rumble);
  EXPECT_FALSE(services().request_quit);
  EXPECT_FALSE(services().bindings_path);
}

// A rebuilt render target's pass is the one the renderer builds its pipelines
// for from then on (the old one is gone with the old target).
TEST_F(LiveWindow, RebuiltTargetRepointsTheRenderer) {
  EXPECT_EQ(live->renderer.render_pass(), live->target.pass());
  const uint32_t width = live->target.width;
  live->scale = 2;
  live->rebuild_targets();
  ASSERT_NE(live->target.width, width);
  EXPECT_EQ(live->renderer.render_pass(), live->target.pass());
  core->render_hook(end_of_list);
  frame();
  EXPECT_EQ(live->renders, 1u);
}

TEST_F(LiveWindow, GuestOnAGameThreadWhileThisThreadPumpsEvents) {
  core->render_hook(end_of_list);
  int frames = 0;
  run_guest(live.get(), [&] {
    for (; frames < 30; ++frames) frame();
  });
  EXPECT_EQ(frames, 30);
  EXPECT_FALSE(live->window.threaded);
  EXPECT_EQ(live->presents, 30u);
}

// Validation on and frames interpolated, as with --interpolate --validation.
class InterpolatedLiveWindow : public LiveWindow {
 protected:
  void configure() override {
    options.validation = true;
    options.interpolate = true;
  }
  // One opaque white quad, 100 x 200 guest pixels, its left edge at x.
  static std::vector<uint32_t> quad_at(float x) {
    using namespace render::test;
    Stream s;
    s.add({pcw_of(4), 7u << 29, 1u << 29 | 2u << 22, 0, 0, 0, 0, 0});
    s.vertex(x, 100, 1, false, 0xFFFFFFFF).vertex(x, 300, 1, false, 0xFFFFFFFF);
    s.vertex(x + 100, 100, 1, false, 0xFFFFFFFF).vertex(x + 100, 300, 1, true, 0xFFFFFFFF);
    return s.end_of_list().words;
  }
};

TEST_F(InterpolatedLiveWindow, BlendedFramesPresentWithoutValidationMessages) {
  ASSERT_NE(live->blend_target.colour_view(), VK_NULL_HANDLE);
  for (float x : {100.0f, 120.0f, 140.0f}) {
    core->render_hook(quad_at(x));
    frame();
  }
  EXPECT_EQ(live->blends_drawn, 2u);
  EXPECT_EQ(live->blends_presented, 2u);
  EXPECT_EQ(live->presents, 3u);
  EXPECT_EQ(render::vk::Context::messages_reported(), messages_before);

  // The last blend lies halfway between 120 and 140: its quad spans 130-230. The capture reads it
  // back on demand.
  const auto* rgba = reinterpret_cast<const uint32_t*>(live->blend_target.read_back());
  ASSERT_NE(rgba, nullptr) << live->blend_target.error;
  ASSERT_EQ(live->blend_target.width, 640u);
  const struct {
    uint32_t x;
    bool white;
  } row[] = {{125, false}, {135, true}, {225, true}, {235, false}};
  for (const auto& c : row) EXPECT_EQ(rgba[200 * 640 + c.x] == 0xFFFFFFFFu, c.white) << c.x;
  EXPECT_EQ(render::vk::Context::messages_reported(), messages_before);
}

}  // namespace
}  // namespace vorda::host::live
