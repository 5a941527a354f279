// The Controls extension's host devices: events into the key state and the wheel ring, the device
// in use, the input lock and the scripted filter, and SDL2 virtual game controllers through the
// window's gamepad list into ports (instance id 0 included), hot-plug, the fifth pad, Back+Start.
#include "bkdc/controls_profile.hpp"
#include "bkdc/controls_state.hpp"
#include "host/live/live.hpp"
#include "render/vk/sdl.hpp"
#include "render/vk/window.hpp"
#include "sdl_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace bkdc;
using controls::game_state;
using controls::kNoPad;

using test::motion;
using test::mouse_button;
using test::pad_axis;
using test::pad_button;
using test::wheel;
using test::window_event;
// Puts the event type first and defaults mod and repeat to 0, so the tables below read as "type,
// key"; test::key takes the type last.
SDL_Event key(Uint32 type, SDL_Keycode sym, SDL_Scancode code, Uint16 mod = 0, Uint8 repeat = 0) {
  return test::key(sym, code, mod, repeat, type);
}

// The device state is process-wide, so it is reset on both sides of each test. capture_wanted
// lives outside game_state() and needs its own reset, or a wish left by one test would let mouse
// motion count in the next.
struct Devices : testing::Test {
  void SetUp() override {
    game_state() = {};
    controls::capture_wanted = false;
  }
  void TearDown() override {
    game_state() = {};
    controls::capture_wanted = false;
  }
};

// Device 0 is keyboard and mouse, 1 the gamepad. Where a switch is expected, before holds the
// other device, so the change shows; where none is expected, before and after are equal. The stick
// threshold is exclusive: 19000 leaves device 0 in use, 19001 in either direction picks the pad.
TEST_F(Devices, DeviceFollowsThePlayerOutsideAMatch) {
  struct Case {
    const char* what;
    SDL_Event event;
    uint32_t before;
    bool chosen;
    uint32_t after;
  } cases[] = {
      {"key press", key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A), 1, true, 0},
      {"key repeat", key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, 1), 1, false, 1},
      {"key release", key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A), 1, false, 1},
      {"mouse press", mouse_button(SDL_MOUSEBUTTONDOWN, 1), 1, true, 0},
      {"mouse motion", motion(5, 5), 1, false, 1},
      {"wheel", wheel(1), 1, true, 0},
      {"pad button", pad_button(0), 0, true, 1},
      {"left stick 19000", pad_axis(0, 19000), 0, false, 0},
      {"left stick 19001", pad_axis(0, 19001), 0, true, 1},
      {"left stick -19001", pad_axis(1, -19001), 0, true, 1},
      {"right stick", pad_axis(2, 32767), 0, false, 0},
      {"trigger", pad_axis(5, 32767), 0, false, 0},
      {"Alt+Return", key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT), 1, false, 1},
      {"F10", key(SDL_KEYDOWN, SDLK_F10, SDL_SCANCODE_F10), 1, false, 1},
      {"F11", key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11), 1, false, 1},
      {"F12", key(SDL_KEYDOWN, SDLK_F12, SDL_SCANCODE_F12), 1, false, 1},
  };
  for (const Case& c : cases) {
    // device_chosen stays set once an event has picked a device, so without this reset a case
    // expecting false would see the previous one's true.
    game_state() = {};
    game_state().gamepad_device = c.before;
    controls::observe_event(c.event);
    EXPECT_EQ(game_state().device_chosen, c.chosen) << c.what;
    EXPECT_EQ(game_state().gamepad_device, c.after) << c.what;
    // Outside a match no device is locked, so even an event that picks nothing still counts as
    // coming from the active device: a stick at 19000 leaves device 0 in use and is accepted.
    EXPECT_TRUE(controls::event_from_active_device(c.event)) << c.what;
  }
  // Switching to the gamepad drops what the keyboard held.
  game_state() = {};
  controls::observe_event(key(SDL_KEYDOWN, SDLK_w, SDL_SCANCODE_W));
  // Two whole notches leave two queued steps, so the zero count checked after the pad button
  // proves that the switch emptied the ring as well as the held keys.
  controls::observe_event(wheel(2));
  EXPECT_TRUE(game_state().key_state[SDL_SCANCODE_W].held);
  controls::observe_event(pad_button(3));
  EXPECT_FALSE(game_state().key_state[SDL_SCANCODE_W].held);
  EXPECT_EQ(game_state().wheel_count, 0u);
}

// With match_running set, gamepad_device acts as a lock: input from the other device is refused.
// Window events, device changes and the shell's own keys (F11, Alt+Return) belong to neither
// device and pass under both.
TEST_F(Devices, InAMatchOnlyTheLockedDeviceCounts) {
  struct Case {
    const char* what;
    SDL_Event event;
    uint32_t device;
    bool active;
  } cases[] = {
      {"key on keyboard", key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A), 0, true},
      {"key on pad", key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A), 1, false},
      {"wheel on pad", wheel(1), 1, false},
      {"motion on pad", motion(1, 1), 1, false},
      {"pad button on keyboard", pad_button(0), 0, false},
      {"pad axis on keyboard", pad_axis(0, 30000), 0, false},
      {"pad button on pad", pad_button(0), 1, true},
      {"F11 on pad", key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11), 1, true},
      {"Alt+Return on pad", key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT), 1, true},
      {"resize on pad", window_event(SDL_WINDOWEVENT_RESIZED), 1, true},
      {"pad added on keyboard", [] { SDL_Event e{}; e.type = SDL_CONTROLLERDEVICEADDED; return e; }(), 0, true},
  };
  for (const Case& c : cases) {
    game_state() = {};
    game_state().match_running = true;
    game_state().gamepad_device = c.device;
    // Asked before the event is observed, so the answer rests on the seeded device alone.
    EXPECT_EQ(controls::event_from_active_device(c.event), c.active) << c.what;
    controls::observe_event(c.event);
    EXPECT_EQ(game_state().gamepad_device, c.device) << c.what;  // never changes in a match
    EXPECT_FALSE(game_state().device_chosen) << c.what;
    // True for the first row only. In "key on pad" the same press of A arrives while the pad is
    // locked in and must leave no trace in key_state.
    EXPECT_EQ(game_state().key_state[SDL_SCANCODE_A].held, c.device == 0 && c.event.type == SDL_KEYDOWN) << c.what;
  }
}

TEST_F(Devices, RecordingKeysButtonsMotionAndFocus) {
  using controls::KeyState;
  // key_state is indexed by scancode, and Space is 44. Mouse buttons share the array above SDL's
  // 512 scancodes, so button 3 lands at 512 + 3 = 515.
  controls::observe_event(key(SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE));
  controls::observe_event(mouse_button(SDL_MOUSEBUTTONDOWN, 3));
  EXPECT_TRUE(game_state().key_state[44].held);
  // A press loads a count of 3 frames next to held. The release clears held but leaves the count,
  // so a press and release that both arrive between two samples are not lost.
  EXPECT_EQ(game_state().key_state[44].frames, 3);
  EXPECT_TRUE(game_state().key_state[515].held);
  controls::observe_event(key(SDL_KEYUP, SDLK_SPACE, SDL_SCANCODE_SPACE));
  controls::observe_event(mouse_button(SDL_MOUSEBUTTONUP, 3));
  EXPECT_FALSE(game_state().key_state[44].held);
  EXPECT_EQ(game_state().key_state[44].frames, 3);  // the tap still counts
  EXPECT_FALSE(game_state().key_state[515].held);
  // F12 is the shell's: never recorded; a key repeat gives no code.
  controls::observe_event(key(SDL_KEYDOWN, SDLK_F12, SDL_SCANCODE_F12));
  EXPECT_EQ(game_state().key_state[SDL_SCANCODE_F12].frames, 0);
  // Scancode 4 is the A key. Its entry is cleared first, so a held flag found afterwards could
  // only have come from the repeat event.
  game_state().key_state[4] = {};
  controls::observe_event(key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, 1));
  EXPECT_FALSE(game_state().key_state[4].held);

  // Motion adds up only while the mouse is captured and the hook reads it.
  controls::observe_event(motion(3, 4));
  game_state().mouse_look_active = true;
  controls::observe_event(motion(3, 4));
  // The wish flag is what opens the gate here; no window is captured in this test. Of the four
  // motions sent, the first two meet a closed gate and are dropped, which leaves 3 - 1 = 2 across
  // and 4 + 2 = 6 down.
  controls::capture_wanted = true;
  controls::observe_event(motion(3, 4));
  controls::observe_event(motion(-1, 2));
  EXPECT_EQ(game_state().mouse_motion[0], 2.0f);
  EXPECT_EQ(game_state().mouse_motion[1], 6.0f);

  // A focus loss lets go of everything, so a key released elsewhere is not left held.
  controls::observe_event(key(SDL_KEYDOWN, SDLK_w, SDL_SCANCODE_W));
  // The second player's record is filled to show that a focus loss reaches beyond the first player
  // and beyond the keyboard.
  game_state().players[1].move[0] = 1;
  game_state().players[1].pulse_frames = 2;
  // This goes further than a key release: frames drops to 0 as well, so no pending tap survives,
  // and hold_off is set for the player.
  controls::observe_event(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_FALSE(game_state().key_state[SDL_SCANCODE_W].held);
  EXPECT_EQ(game_state().key_state[SDL_SCANCODE_W].frames, 0);
  EXPECT_EQ(game_state().mouse_motion[0], 0.0f);
  EXPECT_EQ(game_state().players[1].move[0], 0.0f);
  EXPECT_EQ(game_state().players[1].pulse_frames, 0);
  EXPECT_TRUE(game_state().players[1].hold_off);

  // The menu lock records nothing.
  game_state().menu_lock = true;
  controls::observe_event(key(SDL_KEYDOWN, SDLK_w, SDL_SCANCODE_W));
  EXPECT_FALSE(game_state().key_state[SDL_SCANCODE_W].held);
}

// Wheel amounts collect in wheel_fraction, and each whole unit moves into the ring as a step of +1
// or -1. Three times 0.4 makes 1.2: one step, 0.2 kept. -0.75 then 0.5 gives no step and keeps
// -0.25. NaN and infinity are skipped without spoiling the sum. The ring holds 24 steps: of 20 +
// 20, the last 16 are dropped, and the surplus does not stay behind in the fraction.
TEST_F(Devices, WheelRing) {
  struct Case {
    std::vector<float> amounts;
    Uint32 direction;
    std::vector<int32_t> queued;
    float fraction;
  } cases[] = {
      {{2.0f}, SDL_MOUSEWHEEL_NORMAL, {1, 1}, 0.0f},
      {{-1.0f}, SDL_MOUSEWHEEL_NORMAL, {-1}, 0.0f},
      {{1.0f}, SDL_MOUSEWHEEL_FLIPPED, {-1}, 0.0f},
      {{0.4f, 0.4f, 0.4f}, SDL_MOUSEWHEEL_NORMAL, {1}, 0.2f},
      {{-0.75f, 0.5f}, SDL_MOUSEWHEEL_NORMAL, {}, -0.25f},
      {{NAN, INFINITY, 1.0f}, SDL_MOUSEWHEEL_NORMAL, {1}, 0.0f},
      {{100.0f}, SDL_MOUSEWHEEL_NORMAL, std::vector<int32_t>(24, 1), 0.0f},
      {{20.0f, 20.0f}, SDL_MOUSEWHEEL_NORMAL, std::vector<int32_t>(24, 1), 0.0f},
  };
  for (const Case& c : cases) {
    game_state() = {};
    for (float a : c.amounts) controls::observe_event(wheel(a, c.direction));
    std::vector<int32_t> queued;
    // Walks the ring from its head, oldest step first, without consuming it; the index wraps at
    // 24.
    for (uint32_t i = 0; i < game_state().wheel_count; ++i)
      queued.push_back(game_state().wheel_queue[(game_state().wheel_head + i) % 24]);
    EXPECT_EQ(queued, c.queued) << c.amounts[0];
    EXPECT_NEAR(game_state().wheel_fraction, c.fraction, 1e-6f) << c.amounts[0];
  }
  // The ring wraps: entries go in after the head.
  game_state() = {};
  // With the head at 22 and nothing queued, three steps fill slots 22 and 23 and then wrap to slot
  // 0.
  game_state().wheel_head = 22;
  controls::observe_event(wheel(-3));
  EXPECT_EQ(game_state().wheel_queue[22], -1);
  EXPECT_EQ(game_state().wheel_queue[23], -1);
  EXPECT_EQ(game_state().wheel_queue[0], -1);
}

// Button words are active low: 0xFFFF means nothing pressed, and 0xFFFB has bit 2 cleared, one
// button down. Hiding input from the game therefore means returning 0xFFFF, not 0.
TEST_F(Devices, InputLockAndScriptedButtons) {
  EXPECT_EQ(controls::filter_pad_buttons(0xFFFB), 0xFFFB);
  game_state().key_state[4] = {true, 3};
  // Closing the lock drops held keys, sets hold_off for all players and starts suppression, so
  // that the press which opened the menu does not also act inside it.
  controls::set_input_lock(true);  // a scripted A is held as the menu opens
  EXPECT_TRUE(game_state().menu_lock);
  EXPECT_TRUE(game_state().suppress_scripted);
  EXPECT_EQ(game_state().scripted_buttons, 0xFFFF);
  EXPECT_FALSE(game_state().key_state[4].held);
  for (const controls::PlayerInput& p : game_state().players) EXPECT_TRUE(p.hold_off);
  struct Step {
    uint16_t in, out, stored;
    bool suppressed;
  } steps[] = {
      {0xFFFB, 0xFFFF, 0xFFFF, true},   // still held: suppressed
      {0xFFF7, 0xFFFF, 0xFFFF, true},   // another press, still no frame without any
      {0xFFFF, 0xFFFF, 0xFFFF, false},  // a frame without: suppression ends
      {0xFFFB, 0xFFFF, 0xFFFB, false},  // the lock still hides it from the game, the menu sees it
  };
  // The steps build on each other and must run in this order. Suppression ends at the first word
  // of 0xFFFF, not at a change of button, so 0xFFF7 straight after 0xFFFB is still swallowed. From
  // then on scripted_buttons holds the real word for the menu, while the return value stays 0xFFFF
  // for as long as the lock is closed.
  for (const Step& s : steps) {
    EXPECT_EQ(controls::filter_pad_buttons(s.in), s.out) << s.in;
    EXPECT_EQ(game_state().scripted_buttons, s.stored) << s.in;
    EXPECT_EQ(game_state().suppress_scripted, s.suppressed) << s.in;
  }
  // Setting the same state again changes nothing.
  game_state().players[0].hold_off = false;
  controls::set_input_lock(true);
  EXPECT_FALSE(game_state().players[0].hold_off);
  EXPECT_EQ(game_state().scripted_buttons, 0xFFFB);
  // Opening the lock starts suppression too, so the button that closed the menu does not reach the
  // game. 0xFFFB is swallowed, 0xFFFF ends the suppression, and 0xFFEF then passes unchanged.
  controls::set_input_lock(false);
  EXPECT_TRUE(game_state().suppress_scripted);
  EXPECT_EQ(controls::filter_pad_buttons(0xFFFB), 0xFFFF);
  EXPECT_EQ(controls::filter_pad_buttons(0xFFFF), 0xFFFF);
  EXPECT_EQ(controls::filter_pad_buttons(0xFFEF), 0xFFEF);
}

// The shell's scripted --press word reaches the port through the same filter:
// an open menu's lock hides it from the game.
TEST_F(Devices, TheShellsScriptedWordPassesTheFilter) {
  // The test installs nothing itself: the link must already carry the filter when the test begins.
  const auto& filter = vorda::host::live::game_link().filter_pad_buttons;
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter(0xFFFB), 0xFFFB);
  controls::set_input_lock(true);
  EXPECT_EQ(filter(0xFFFB), 0xFFFF);
  controls::set_input_lock(false);
}

TEST_F(Devices, PortCountAndPadForPort) {
  // connected maps a pad's index to its instance id, ports maps a port to an instance id, and
  // pad_for_port joins the two. Port 1 holds id 3, found at index 2; port 3 holds id 7, found at
  // index 1. The result 4 means no pad, as for the unassigned port 2 and the out-of-range port 9.
  // Id 0 is an ordinary id.
  game_state().connected[0] = 0, game_state().connected[1] = 7, game_state().connected[2] = 3;
  game_state().ports[0] = 0, game_state().ports[1] = 3, game_state().ports[3] = 7;
  game_state().port_count = 4;
  EXPECT_EQ(controls::pad_for_port(0), 4u);  // keyboard and mouse: port A has no pad
  game_state().gamepad_device = 1;
  EXPECT_EQ(controls::pad_for_port(0), 0u);
  EXPECT_EQ(controls::pad_for_port(1), 2u);
  EXPECT_EQ(controls::pad_for_port(2), 4u);
  EXPECT_EQ(controls::pad_for_port(3), 1u);
  EXPECT_EQ(controls::pad_for_port(9), 4u);
  // Outside a match the argument is returned, even though port_count is 4; in a match the stored
  // count wins.
  EXPECT_EQ(controls::port_count(2), 2u);
  game_state().match_running = true;
  EXPECT_EQ(controls::port_count(2), 4u);
}

// ---- Virtual game controllers ----

struct Pads : Devices {
  vorda::render::vk::Window window;
  std::vector<int> attached;
  // Static, because the clock lambda captures nothing and can reach only static storage. Tests
  // step this value instead of sleeping.
  static inline uint64_t now = 0;

  void SetUp() override {
    Devices::SetUp();
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    vorda::sdl::mark_main_thread();
    now = 10000;
    controls::ticks_ms = [] { return now; };
  }
  // The order matters. The window member outlives TearDown, so its open gamepads are given up
  // while SDL is still running. The clock is global and goes back to SDL's. Devices are detached
  // from the highest index down, because removing one shifts those after it.
  void TearDown() override {
    window.gamepads.clear();
    controls::ticks_ms = [] { return uint64_t(SDL_GetTicks64()); };
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) SDL_JoystickDetachVirtual(i);
    SDL_Quit();
    Devices::TearDown();
  }
  // Returns the instance id, which stays with the pad, rather than the device index, which shifts
  // when another pad goes.
  SDL_JoystickID attach(int naxes = 6) {
    const int index = test::attach_virtual_pad(naxes);
    EXPECT_GE(index, 0) << SDL_GetError();
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    SDL_Joystick* j = SDL_JoystickOpen(index);
    // Triggers are axes 4 and 5, so a pad needs six axes to have both. SDL maps a trigger's full
    // raw range onto 0 to 32767, so raw -32768 is released, while an untouched virtual axis at 0
    // would read as half pulled.
    if (naxes > 5) {
      SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
      SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    rescan();
    return id;
  }
  SDL_Joystick* joystick(SDL_JoystickID id) { return SDL_JoystickFromInstanceID(id); }
  // SDL detaches by device index, so the index is looked up from the instance id first.
  void detach(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    rescan();
  }
  // The window reopens its gamepads as it does on a device event.
  void rescan() {
    SDL_GameControllerUpdate();
    window.rescan_gamepads();
  }
  void poll() {
    // Values set on a virtual pad become readable only after an SDL update, so this must come
    // before the sampling.
    SDL_GameControllerUpdate();
    controls::poll_gamepads(window);
  }
  std::vector<int32_t> ports() { return {std::begin(game_state().ports), std::end(game_state().ports)}; }
};

TEST_F(Pads, PortsFollowSdlOrderInTheFrontEndAndStayInAMatch) {
  // The three declarators run left to right, so the ids rise in the order a, b, c.
  const SDL_JoystickID a = attach(), b = attach(), c = attach();
  EXPECT_EQ(a, 0);  // SDL2 starts instance ids at 0: a real pad, not "none"
  poll();
  EXPECT_EQ(ports(), (std::vector<int32_t>{a, b, c, kNoPad}));
  EXPECT_EQ(game_state().port_count, 3u);
  // Buttons and axes are sampled into the port's record.
  SDL_JoystickSetVirtualButton(joystick(b), SDL_CONTROLLER_BUTTON_X, 1);
  SDL_JoystickSetVirtualAxis(joystick(b), SDL_CONTROLLER_AXIS_RIGHTY, -20000);
  poll();
  EXPECT_TRUE(game_state().players[1].buttons[SDL_CONTROLLER_BUTTON_X]);
  EXPECT_EQ(game_state().players[1].axes[3], -20000);
  // Axis 4 is the left trigger, which attach put at raw -32768; at rest it reads 0.
  EXPECT_EQ(game_state().players[1].axes[4], 0);
  EXPECT_TRUE(game_state().players[1].has_right_stick);
  EXPECT_EQ(game_state().players[1].pad_id, b);

  // Front end: unplugging the first pad moves the others up.
  detach(a);
  poll();
  EXPECT_EQ(ports(), (std::vector<int32_t>{b, c, kNoPad, kNoPad}));
  EXPECT_EQ(game_state().port_count, 2u);
  EXPECT_FALSE(game_state().players[0].hold_off);

  // In a match: an unplugged pad frees its port; the next new pad takes it, the count stays.
  game_state().match_running = true;
  // Both pads arrive during the match: b and c keep their ports, d and e fill the two empty ones,
  // and the count grows from 2 to 4.
  const SDL_JoystickID d = attach(), e = attach();
  poll();
  EXPECT_EQ(ports(), (std::vector<int32_t>{b, c, d, e}));
  EXPECT_EQ(game_state().port_count, 4u);
  detach(c);
  poll();
  EXPECT_EQ(ports(), (std::vector<int32_t>{b, kNoPad, d, e}));
  // Three pads remain, but the count does not shrink in a match, and the argument 1 is ignored.
  EXPECT_EQ(controls::port_count(1), 4u);
  const SDL_JoystickID f = attach();
  poll();
  EXPECT_EQ(ports(), (std::vector<int32_t>{b, f, d, e}));
  EXPECT_TRUE(game_state().players[1].hold_off);  // a new pad in a match waits for release
  EXPECT_FALSE(game_state().players[0].hold_off);
  // A fifth pad gets no port.
  const SDL_JoystickID g = attach();
  poll();
  EXPECT_EQ(ports(), (std::vector<int32_t>{b, f, d, e}));
  // The fifth pad is left out of the connected list too, not just out of the ports.
  for (int32_t id : game_state().connected) EXPECT_NE(id, g);
}

TEST_F(Pads, NoPadsListedWhileTheWindowCapturesABindingOrForTestSticks) {
  const SDL_JoystickID a = attach();
  window.begin_binding_capture();
  poll();
  EXPECT_EQ(ports()[0], kNoPad);
  window.cancel_binding_capture();
  poll();
  EXPECT_EQ(ports()[0], a);
  // With --test-sticks only the virtual test pad may drive a port.
  const SDL_JoystickID test_pad = attach();
  // The pad a is still attached and comes first in SDL's order, yet the test pad takes the first
  // port and a gets none.
  game_state().test_sticks = true;
  game_state().test_joystick = test_pad;
  poll();
  EXPECT_EQ(ports(), (std::vector<int32_t>{test_pad, kNoPad, kNoPad, kNoPad}));
  // A window without open gamepads gives no ports.
  game_state().test_sticks = false;
  // This empties only the window's list; SDL still has both pads. poll() does not rescan, so the
  // list stays empty for the check.
  window.gamepads.clear();
  poll();
  EXPECT_EQ(ports()[0], kNoPad);
}

TEST_F(Pads, PadWithoutRightStick) {
  // Two axes are just the left stick; attach also leaves the triggers alone, as this pad has none.
  attach(2);
  poll();
  EXPECT_FALSE(game_state().players[0].has_right_stick);
}

// Back and Start must be held together for 1200 ms. The first poll starts the time, 1199 ms later
// the run goes on, and one more millisecond ends it. That holds in the front end with either
// device in use, but in a match only when the gamepad is the locked device.
TEST_F(Pads, BackAndStartEndTheRun) {
  const SDL_JoystickID a = attach();
  struct Case {
    bool match;
    uint32_t device;
    bool ends;
  } cases[] = {{false, 0, true}, {true, 1, true}, {true, 0, false}};
  for (const Case& c : cases) {
    game_state().match_running = c.match;
    game_state().gamepad_device = c.device;
    // An earlier case may have ended the run, so the flag is raised again.
    window.running = true;
    SDL_JoystickSetVirtualButton(joystick(a), SDL_CONTROLLER_BUTTON_BACK, 1);
    SDL_JoystickSetVirtualButton(joystick(a), SDL_CONTROLLER_BUTTON_START, 1);
    poll();
    // The hold is tracked even in the last case, where it will not end the run.
    EXPECT_TRUE(game_state().players[0].combo_held);
    now += 1199;
    poll();
    EXPECT_TRUE(window.running);  // 1199 ms is not enough
    now += 1;
    poll();
    EXPECT_EQ(window.running, !c.ends) << c.match << c.device;
    // Letting go of either button starts over.
    SDL_JoystickSetVirtualButton(joystick(a), SDL_CONTROLLER_BUTTON_BACK, 0);
    poll();
    EXPECT_FALSE(game_state().players[0].combo_held);
    SDL_JoystickSetVirtualButton(joystick(a), SDL_CONTROLLER_BUTTON_START, 0);
    poll();
  }
}

// The first case meets all conditions; each of the others breaks exactly one of them, so a failure
// names the condition that was ignored.
TEST_F(Pads, CaptureWantedOnlyWhileKeyboardPlays) {
  struct Case {
    bool match;
    uint32_t device;
    bool lock, menu, ui, want;
  } cases[] = {
      {true, 0, false, false, false, true}, {false, 0, false, false, false, false},
      {true, 1, false, false, false, false}, {true, 0, true, false, false, false},
      {true, 0, false, true, false, false},  {true, 0, false, false, true, false},
  };
  for (const Case& c : cases) {
    game_state() = {};
    game_state().match_running = c.match;
    game_state().gamepad_device = c.device;
    game_state().menu_lock = c.lock;
    // The last player's menu is used, to show that the check covers more than the first player.
    game_state().players[3].menu_open = c.menu;
    controls::interface_holds_input = c.ui;
    poll();
    EXPECT_EQ(controls::capture_wanted.load(), c.want);
  }
  // This flag is not part of game_state() and the fixture does not reset it, so it is put back
  // here for the tests that follow.
  controls::interface_holds_input = false;
}

}  // namespace
