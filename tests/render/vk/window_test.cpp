// A real window on a virtual X server, presenting through Mesa's CPU driver with validation on.
// The X server's own screenshot is the outside check of what was presented; key presses come from
// xdotool through the server.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <atomic>
#include <thread>

#include "render/vk/presenter.hpp"
#include "render/vk/window.hpp"
#include "vk_support.hpp"

namespace vorda::render::vk {
namespace {

constexpr int screen_w = 1280, screen_h = 800;  // the server's screen (see the test's launcher)
// The frame helper turns these into 0.2, 0.4 and 0.8. The tests compare the bytes that come back
// without tolerance.
constexpr std::uint8_t clear_rgb[3] = {51, 102, 204};
// xdotool finds the window by this text, so it must not match another window on the server.
constexpr const char* title = "vorda window test";

// Opens one 320 x 240 window per test, with helpers to draw a frame, resize, send keys and look at
// the server's screen. A frame may fail because the swapchain no longer fits; the tests then call
// recreate_swapchain and try again.
class WindowTest : public vk_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A skip inside the base SetUp only leaves that function, so it has to be checked here before
    // a window is opened.
    if (IsSkipped()) return;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("vorda-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Keeps what create prints about the present mode, so that a test can check it later through
    // opened_.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(w.create(title, 320, 240, true)) << w.error;
    opened_ = testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    // The window's Vulkan objects and surface have to go while SDL still has its video connection.
    // gtest also calls TearDown after a skip or a failed SetUp, so release may meet a Window that
    // was not created.
    w.release();
    SDL_Quit();  // the program's end: SDL lets go of its D-Bus connection
    std::error_code ec;
    // With an error code this does not throw, which also covers a directory that was not made.
    std::filesystem::remove_all(dir_, ec);
    GpuTest::TearDown();
  }

  // One frame cleared to the colour, kept for the read-back; before records outside the render
  // pass, inside within it (viewport and scissor set).
  bool frame(const std::uint8_t rgb[3], const std::function<void(VkCommandBuffer)>& before = {},
             const std::function<void(VkCommandBuffer)>& inside = {}) {
    std::uint32_t index = 0;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // False means there is no image to draw to, and nothing has been recorded. The caller decides
    // whether to rebuild.
    if (!w.begin_frame(index, cb)) return false;
    if (before) before(cb);
    // In the order of the render pass's attachments: colour first, then depth.
    VkClearValue clears[2]{};
    for (int i = 0; i < 3; ++i) clears[0].color.float32[i] = rgb[i] / 255.0f;
    clears[0].color.float32[3] = 1.0f;
    clears[1].depthStencil = {0.0f, 0};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = w.render_pass;
    begin.framebuffer = w.framebuffers[index];
    begin.renderArea.extent = w.extent;
    begin.clearValueCount = 2;
    begin.pClearValues = clears;
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Taken from the current extent for each frame, since a rebuild may have changed it.
    const VkViewport viewport{0, 0, float(w.extent.width), float(w.extent.height), 0, 1};
    const VkRect2D scissor{{0, 0}, w.extent};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &scissor);
    if (inside) inside(cb);
    vkCmdEndRenderPass(cb);
    // Has to be set before end_frame, which is where the frame is presented and its image kept. It
    // stays set after this call.
    w.keep_presented = true;
    return w.end_frame(index);
  }

  // The whole screen as the X server has it, 8-bit RGB.
  std::vector<std::uint8_t> screenshot() {
    const std::filesystem::path file = dir_ / "root.rgb";
    // Raw RGB has no header, so the file is exactly width x height x 3 bytes. If it is missing the
    // result is empty, and the callers' size check catches that.
    const std::string command = "import -window root -depth 8 rgb:" + file.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Waits for xdotool to finish, but the window learns of the key only at a later poll. The
  // assertion leaves just this helper, not the test.
  static void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Polls until the condition holds or a second passes.
  template <class F>
  bool poll_until(F&& done) {
    for (int i = 0; i < 100; ++i) {
      // Exactly one poll before each check, so a condition also sees states that last for a single
      // poll, such as ui_key_pressed.
      w.poll();
      if (done()) return true;
      SDL_Delay(10);
    }
    return false;
  }

  // Resizes the window and waits until the server has done it.
  bool resize(int width, int height) {
    SDL_SetWindowSize(w.window, width, height);
    // Starting from 0 makes sure that the size is asked for at least once.
    int pw = 0, ph = 0;
    for (int i = 0; i < 100 && (pw != width || ph != height); ++i) {
      w.poll();
      SDL_Vulkan_GetDrawableSize(w.window, &pw, &ph);
      SDL_Delay(10);
    }
    return pw == width && ph == height;
  }

  Window w;
  std::string opened_;
  std::filesystem::path dir_;
};

// Checks the colour twice: in the image read back through the Window, and in the server's
// screenshot, which does not depend on the renderer's own code.
TEST_F(WindowTest, ClearedColourReachesTheScreen) {
  EXPECT_EQ(opened_, "Present: Vulkan FIFO\n");
  ASSERT_TRUE(w.swapchain != VK_NULL_HANDLE);
  EXPECT_EQ(w.extent.width, 320u);
  EXPECT_EQ(w.extent.height, 240u);
  EXPECT_EQ(w.present_path_name(), "Vulkan swapchain");
  // Two frames in flight and a few more, so both slots and several images go round.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(frame(clear_rgb)) << i;

  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0, height = 0;
  ASSERT_TRUE(w.read_presented_image(rgb, width, height));
  ASSERT_EQ(width, 320u);
  ASSERT_EQ(height, 240u);
  ASSERT_EQ(rgb.size(), 320u * 240u * 3u);
  // Counts wrong pixels and checks the total once; an expectation for each of the 76,800 pixels
  // would flood the output.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    wrong += rgb[i] != clear_rgb[0] || rgb[i + 1] != clear_rgb[1] || rgb[i + 2] != clear_rgb[2];
  }
  EXPECT_EQ(wrong, 0u);

  int x = 0, y = 0;
  // The window's place on the screen, needed to tell its pixels from the background in the
  // screenshot. The checks on x and y make sure that it does not begin beyond the top or left
  // edge.
  SDL_GetWindowPosition(w.window, &x, &y);
  ASSERT_GE(x, 0);
  ASSERT_GE(y, 0);
  const std::vector<std::uint8_t> screen = screenshot();
  ASSERT_EQ(screen.size(), std::size_t{screen_w} * screen_h * 3);
  std::size_t inside_wrong = 0, outside_match = 0;
  for (int py = 0; py < screen_h; ++py) {
    for (int px = 0; px < screen_w; ++px) {
      // Rows follow each other without padding, three bytes per pixel: pixel (2, 1) starts at byte
      // (1280 + 2) x 3 = 3846.
      const std::uint8_t* p = &screen[(std::size_t{static_cast<std::size_t>(py)} * screen_w + px) * 3];
      const bool match = p[0] == clear_rgb[0] && p[1] == clear_rgb[1] && p[2] == clear_rgb[2];
      const bool inside = px >= x && px < x + 320 && py >= y && py < y + 240;
      if (inside) inside_wrong += !match;
      else outside_match += match;
    }
  }
  EXPECT_EQ(inside_wrong, 0u) << "window at " << x << "," << y;
  EXPECT_EQ(outside_match, 0u) << "the colour stays inside the window";
}

TEST_F(WindowTest, NothingKeptNothingRead) {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0, height = 0;
  EXPECT_FALSE(w.read_presented_image(rgb, width, height)) << "no frame presented yet";
  ASSERT_TRUE(frame(clear_rgb));
  // The next frame is begun and ended directly, because the frame helper would switch keeping on
  // again. The image kept from the first frame must not be handed out in its place.
  w.keep_presented = false;
  std::uint32_t index;
  VkCommandBuffer cb;
  ASSERT_TRUE(w.begin_frame(index, cb));
  ASSERT_TRUE(w.end_frame(index));  // an empty frame, not kept
  EXPECT_FALSE(w.read_presented_image(rgb, width, height)) << "the last presented frame was not kept";
}

TEST_F(WindowTest, ResizeRecreatesTheSwapchain) {
  ASSERT_TRUE(frame(clear_rgb));
  // The server resizes asynchronously; begin_frame notices the new pixel size.
  ASSERT_TRUE(resize(400, 300));
  testing::internal::CaptureStdout();
  // Different from the first frame's colour, so an old image cannot pass for the new one.
  const std::uint8_t other[3] = {200, 40, 10};
  bool drawn = false;
  // A frame at the old size is expected to fail; the rebuild then takes the new size. Five tries
  // leave room for a size change that arrives late.
  for (int i = 0; i < 5 && !drawn; ++i) {
    drawn = frame(other);
    if (!drawn) w.recreate_swapchain();
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(w.extent.width, 400u);
  EXPECT_EQ(w.extent.height, 300u);
  EXPECT_EQ(w.framebuffers.size(), w.images.size());
  // Only the beginning is compared, since a second rebuild would print the line again.
  EXPECT_EQ(printed.rfind("Present: Vulkan FIFO\n", 0), 0u) << "a new swapchain: " << printed;
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0, height = 0;
  ASSERT_TRUE(w.read_presented_image(rgb, width, height));
  EXPECT_EQ(width, 400u);
  EXPECT_EQ(height, 300u);
  // The first byte is the red of the top left pixel and the last byte the blue of the bottom right
  // one, so both ends of the new size are covered.
  EXPECT_EQ(rgb[0], other[0]);
  EXPECT_EQ(rgb[rgb.size() - 1], other[2]);
}

TEST_F(WindowTest, PresenterPictureWithBarsOnTheScreen) {
  ASSERT_TRUE(resize(400, 240));
  // Local to the test, so it is destroyed before TearDown releases the Window whose context it
  // uses.
  Presenter p;
  const std::vector<std::uint32_t> picture(640 * 480, 0xFFFFFFFFu);
  bool drawn = false;
  for (int i = 0; i < 5 && !drawn; ++i) {
    // Created on the first try only; later tries use the same pipeline.
    if (!p.pipeline) {
      ASSERT_TRUE(p.create(w.context, w.render_pass)) << p.error;
    }
    drawn = frame(
        clear_rgb, [&](VkCommandBuffer cb) { EXPECT_TRUE(p.upload(cb, picture.data(), 640, 480)); },
        [&](VkCommandBuffer cb) { EXPECT_TRUE(p.draw(cb, w.extent)); });
    if (!drawn) w.recreate_swapchain();
  }
  ASSERT_TRUE(drawn);
  ASSERT_EQ(w.extent.width, 400u);
  // Draws again without an upload: the picture must still be there from the earlier frame.
  ASSERT_TRUE(frame(clear_rgb, {}, [&](VkCommandBuffer cb) { EXPECT_TRUE(p.draw(cb, w.extent)); }));
  int x = 0, y = 0;
  SDL_GetWindowPosition(w.window, &x, &y);
  const std::vector<std::uint8_t> screen = screenshot();
  ASSERT_EQ(screen.size(), std::size_t{screen_w} * screen_h * 3);
  // 640 x 480 shown 240 high is 320 wide: 40-pixel bars of the clear colour either side.
  for (int row : {0, 120, 239}) {
    SCOPED_TRACE(row);
    int white = 0, bar = 0, first_white = -1;
    for (int px = 0; px < 400; ++px) {
      const std::uint8_t* p3 = &screen[(std::size_t(y + row) * screen_w + x + px) * 3];
      if (p3[0] == 255 && p3[1] == 255 && p3[2] == 255) {
        if (first_white < 0) first_white = px;
        ++white;
      } else if (p3[0] == clear_rgb[0] && p3[1] == clear_rgb[1] && p3[2] == clear_rgb[2]) {
        ++bar;
      }
    }
    // 320 white and 80 bar pixels make up the full 400, so there is no blended pixel at either
    // edge of the picture.
    EXPECT_EQ(first_white, 40);
    EXPECT_EQ(white, 320);
    EXPECT_EQ(bar, 80);
  }
}

TEST_F(WindowTest, KeyPressesSetTheUiKeys) {
  ASSERT_TRUE(frame(clear_rgb));
  // Without a window manager nothing gives the window the focus, and key presses go to the focused
  // window. The --sync options wait until the window exists and has the focus.
  xdotool(std::string("search --sync --name '") + title + "' windowfocus --sync");
  struct Case {
    const char* key;
    int ui;
  };
  const Case cases[] = {{"F12", 11}, {"F11", 12}, {"F10", 13}, {"F1", 14}, {"Up", 0}, {"z", 4}, {"Return", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    xdotool(std::string("keydown ") + c.key);
    bool saw_press = false;
    EXPECT_TRUE(poll_until([&] {
      // Remembered across polls, because pressed is true for one poll only and may be over when
      // the wait ends.
      saw_press = saw_press || w.ui_key_pressed(c.ui);
      return w.ui_key_down(c.ui);
    }));
    EXPECT_TRUE(saw_press);
    // One more poll with the key still held: down stays true, pressed does not.
    w.poll();
    EXPECT_TRUE(w.ui_key_down(c.ui));
    EXPECT_FALSE(w.ui_key_pressed(c.ui)) << "pressed only once";
    xdotool(std::string("keyup ") + c.key);
    EXPECT_TRUE(poll_until([&] { return !w.ui_key_down(c.ui); }));
  }
  EXPECT_TRUE(w.running);
  // A real Escape quits.
  xdotool("key Escape");
  EXPECT_TRUE(poll_until([&] { return !w.running; }));
}

// No pad is attached, so this shows that the keyboard alone drives port 0, and that a key gives
// the full value at once.
TEST_F(WindowTest, KeyboardBindingsDriveActions) {
  ASSERT_TRUE(frame(clear_rgb));
  xdotool(std::string("search --sync --name '") + title + "' windowfocus --sync");
  xdotool("keydown z");  // action a by default
  EXPECT_TRUE(poll_until([&] { return w.pad_action_down(0, input::Action::a); }));
  EXPECT_EQ(w.pad_action_value(0, input::Action::a), 1.0f);
  xdotool("keyup z");
  EXPECT_TRUE(poll_until([&] { return !w.pad_action_down(0, input::Action::a); }));
}

TEST_F(WindowTest, FullscreenFromTheGameThreadRunsOnTheMainThread) {
  w.threaded = true;
  std::thread game([&] { w.set_fullscreen(true); });
  // Joined before any events are pumped, so the request must not wait for the main thread. It only
  // sets the flag and leaves the SDL call to wait_events.
  game.join();
  EXPECT_TRUE(w.fullscreen) << "set at once by the requester";
  bool applied = false;
  for (int i = 0; i < 100 && !applied; ++i) {
    w.wait_events(10);
    // SDL_WINDOW_FULLSCREEN_DESKTOP is made of several bits, one of them shared with ordinary
    // fullscreen, so the whole mask is compared.
    applied = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  EXPECT_TRUE(applied);
  w.poll();  // takes what the main thread queued
}

// Without a window manager a fullscreen request changes SDL's idea of the window's size but not
// the surface's: a rebuild cannot reach the new size, so the frames after it must not rebuild.
TEST_F(WindowTest, ASurfaceThatKeepsItsExtentIsNotRebuiltEveryFrame) {
  ASSERT_TRUE(frame(clear_rgb));
  // Goes to SDL directly and past the Window, which has to notice the changed size by itself.
  ASSERT_EQ(SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
  int pw = 0, ph = 0;
  ASSERT_TRUE(poll_until([&] {
    SDL_Vulkan_GetDrawableSize(w.window, &pw, &ph);
    return pw == screen_w && ph == screen_h;
  }));
  testing::internal::CaptureStdout();
  const std::uint64_t made = w.swapchains_made;
  int drawn = 0;
  for (int i = 0; i < 20; ++i) {
    if (frame(clear_rgb)) ++drawn;
    else w.recreate_swapchain();
  }
  testing::internal::GetCapturedStdout();
  // A frame that fails costs one rebuild. Two are allowed while things settle; a rebuild for every
  // frame would leave drawn near 0 and the counter near 20.
  EXPECT_GE(drawn, 18);
  EXPECT_LE(w.swapchains_made - made, 2u) << "extent " << w.extent.width << "x" << w.extent.height;
}

TEST_F(WindowTest, PresentModeTakesEffectAtRecreation) {
  struct Case {
    int mode;
    const char* line;
  };
  // The CPU driver's X11 surface offers all three.
  const Case cases[] = {{1, "Present: Vulkan Mailbox\n"}, {2, "Present: Vulkan Immediate\n"}, {0, "Present: Vulkan FIFO\n"}};
  // The order 1, 2, 0 makes every step a real change, including the way back to FIFO. Setting
  // present_mode does nothing by itself; the rebuild reads it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    w.present_mode = c.mode;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(w.recreate_swapchain());
    // Nothing on stderr: the mode was available and no fallback was reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame(clear_rgb));
  }
}

// The shell's threaded arrangement: the main thread pumps events, the game thread polls and
// presents; a real Escape press reaches the game thread through the queue.
TEST_F(WindowTest, GameThreadPresentsWhileTheMainThreadPumps) {
  xdotool(std::string("search --sync --name '") + title + "' windowfocus --sync");
  w.threaded = true;
  std::atomic<int> frames{0};
  std::atomic<bool> done{false};
  std::thread game([&] {
    // Poll comes first, so the loop ends as soon as it has handled the Escape. The limit of 2000
    // frames ends the thread if the key does not arrive.
    while (w.poll() && frames < 2000) {
      if (frame(clear_rgb)) ++frames;
      else w.recreate_swapchain();
    }
    done = true;
  });
  bool sent = false;
  for (int i = 0; i < 1000 && !done; ++i) {
    w.wait_events(5);
    // Sent once, and only after 10 frames, so that presenting is known to be under way while the
    // main thread pumps.
    if (!sent && frames >= 10) {
      xdotool("key Escape");
      sent = true;
    }
  }
  // After the join, running can be read without racing the game thread.
  game.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(w.running);
  EXPECT_GE(frames.load(), 10);
  EXPECT_LT(frames.load(), 2000) << "the Escape press arrived";
}

TEST_F(WindowTest, DisplayQueries) {
  std::int64_t vblank = 0, period = 0;
  EXPECT_FALSE(w.composition_timing(vblank, period)) << "no compositor timing on this platform";
  // Only the sign is checked, because a virtual screen need not report a real rate.
  EXPECT_GE(w.display_refresh_rate(), 0.0f);
}

TEST_F(WindowTest, DxgiRequestFallsBackToVulkan) {
  // A second Window beside the fixture's one. It is destroyed at the end of the test, before
  // TearDown shuts SDL down.
  Window other;
  // Asks for DXGI, which needs a Win32 window. Not getting it is no error: create still succeeds,
  // gives the reason on stderr and builds a Vulkan swapchain.
  other.present_path = 2;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const bool opened = other.create("second", 200, 100, false);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << other.error;
  EXPECT_NE(err.find("window: not presenting through DXGI: no HWND\n"), std::string::npos) << err;
  EXPECT_FALSE(other.dxgi);
  EXPECT_TRUE(other.swapchain != VK_NULL_HANDLE);
  EXPECT_EQ(other.present_path_name(), "Vulkan swapchain");
  std::string why;
  // Called directly, it returns nothing and names the missing device extensions, so that check
  // comes before any use of the null argument.
  EXPECT_FALSE(DxgiPresenter::create(other.context, nullptr, why));
  EXPECT_EQ(why, "the Vulkan device lacks VK_KHR_external_memory_win32 / VK_KHR_win32_keyed_mutex");
}

}  // namespace
}  // namespace vorda::render::vk
