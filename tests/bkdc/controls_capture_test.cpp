// Relative mouse mode on a real window of a virtual X server, and gamepads arriving through the
// window's own event path into the Controls extension's ports.
#include "bkdc/controls_state.hpp"
#include "render/vk/sdl.hpp"
#include "render/vk/window.hpp"
#include "sdl_events.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace bkdc;

struct Capture : testing::Test {
  SDL_Window* window = nullptr;
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    vorda::sdl::mark_main_thread();
    controls::game_state() = {};
    window = SDL_CreateWindow("capture", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    for (int i = 0; i < 200 && SDL_GetKeyboardFocus() != window; ++i) {
      SDL_PumpEvents();
      SDL_Delay(10);
    }
    ASSERT_EQ(SDL_GetKeyboardFocus(), window);
  }
  void TearDown() override {
    controls::capture_wanted = false;
    controls::update_mouse_capture();
    controls::game_state() = {};
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) SDL_JoystickDetachVirtual(i);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

TEST_F(Capture, RelativeModeFollowsTheWish) {
  EXPECT_EQ(controls::captured_window, 0u);
  controls::update_mouse_capture();  // nothing wanted, nothing held: no change
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  controls::capture_wanted = true;
  controls::update_mouse_capture();
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  EXPECT_EQ(controls::captured_window, SDL_GetWindowID(window));
  controls::update_mouse_capture();  // the same window: stays
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  controls::capture_wanted = false;
  controls::update_mouse_capture();
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  EXPECT_EQ(controls::captured_window, 0u);

  // The per-frame poll on the main thread applies the wish at once: a keyboard match captures,
  // an open menu lets go.
  vorda::render::vk::Window host;
  controls::game_state().match_running = true;
  controls::poll_gamepads(host);
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  controls::game_state().players[0].menu_open = true;
  controls::poll_gamepads(host);
  EXPECT_FALSE(SDL_GetRelativeMouseMode());

  // Motion adds up only while captured and the hook reads it.
  controls::game_state().players[0].menu_open = false;
  controls::poll_gamepads(host);
  controls::game_state().mouse_look_active = true;
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = 7;
  e.motion.yrel = -2;
  controls::observe_event(e);
  EXPECT_EQ(controls::game_state().mouse_motion[0], 7.0f);
  EXPECT_EQ(controls::game_state().mouse_motion[1], -2.0f);
}

TEST_F(Capture, GamepadsThroughTheWindowsEventPath) {
  auto host = std::make_unique<vorda::render::vk::Window>();
  host->escape_quits = false;
  host->event_hook = [](const SDL_Event* e) {
    controls::observe_event(*e);
    return false;
  };
  host->rescan_gamepads();
  for (int pad = 0; pad < 2; ++pad) {
    ASSERT_GE(test::attach_virtual_pad(), 0) << SDL_GetError();
  }
  host->poll();  // the device-added events reopen the window's gamepads
  ASSERT_EQ(host->gamepads.size(), 2u);
  controls::poll_gamepads(*host);
  const std::vector<SDL_JoystickID> ids = vorda::sdl::gamepad_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(controls::game_state().ports[0], ids[0]);
  EXPECT_EQ(controls::game_state().ports[1], ids[1]);
  EXPECT_EQ(controls::pad_for_port(1), 1u);
  // A button on the second pad: its event picks the gamepad in the front end, the poll samples it.
  SDL_Joystick* j = SDL_JoystickFromInstanceID(ids[1]);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_Y, 1);
  SDL_GameControllerUpdate();
  host->poll();
  controls::poll_gamepads(*host);
  EXPECT_EQ(controls::game_state().gamepad_device, 1u);
  EXPECT_TRUE(controls::game_state().device_chosen);
  EXPECT_TRUE(controls::game_state().players[1].buttons[SDL_CONTROLLER_BUTTON_Y]);
  EXPECT_EQ(controls::pad_for_port(0), 0u);
  host.reset();
}

}  // namespace
