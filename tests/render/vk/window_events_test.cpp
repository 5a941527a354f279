// Window events and input without a window: pushed SDL events, SDL's virtual gamepads and an
// injected clock.
#include <gtest/gtest.h>

#include <SDL.h>

#include <thread>

#include "render/vk/sdl.hpp"
#include "render/vk/window.hpp"

namespace vorda::render::vk {
namespace {

using input::Action;
using input::Binding;
using input::BindingKind;

// Every test gets SDL's event and controller subsystems started afresh, and a Window on which
// create is not called. A test feeds it by pushing SDL events or moving a virtual pad's controls,
// calls poll, and then reads the state that this one poll left behind. Nothing changes between
// polls, so the number of polls in a test is part of what it checks.
class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // Names the calling thread as the main one. The thread tests rely on this: is_main_thread
    // compares against it, and run_on_main_thread hands calls over to it.
    sdl::mark_main_thread();
    w = std::make_unique<Window>();
    // Time moves only when a test adds to now. The lambda holds the fixture's this, so the Window
    // has to go before the fixture does.
    w->ticks = [this] { return now; };
    w->rescan_gamepads();
    // Starts from the default bindings. A test that needs others calls resolve_bindings again with
    // its own set.
    w->resolve_bindings(input::Bindings{});
  }
  void TearDown() override {
    // The Window goes first, while SDL is still running, so that whatever it holds from SDL can be
    // given back before SDL_Quit.
    w.reset();
    // Counts down because detaching a device moves the ones behind it to lower indices. With two
    // pads, removing 0 first would turn pad 1 into 0 and the next step would miss it.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) SDL_JoystickDetachVirtual(i);
    SDL_Quit();
  }

  // SDL copies the event into its queue, so a temporary may be passed. A return of 1 means queued;
  // 0 would mean filtered out and a negative value an error.
  static void push(const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1); }
  // Makes a key-down event. A test that needs the release copies it and changes both type and
  // state; repeat 1 marks the auto-repeat of a held key.
  static SDL_Event key(SDL_Keycode sym, SDL_Scancode code, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    return e;
  }
  // The device id stays 0 and no pad needs to be attached: binding capture looks at the axis and
  // its value in the event itself.
  static SDL_Event axis(Uint8 a, Sint16 value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = a;
    e.caxis.value = value;
    return e;
  }
  static SDL_Event button(Uint8 b) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = b;
    e.cbutton.state = SDL_PRESSED;
    return e;
  }
  static SDL_Event of_type(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
  }
  // The type alone is not enough, since SDL_WINDOWEVENT covers moves, focus changes and more; the
  // close request is in the inner event field.
  static SDL_Event close_request() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    return e;
  }

  // Nanoseconds, starting at 1 s. Add to it before a poll, because poll is where the elapsed time
  // is taken into account.
  std::uint64_t now = 1'000'000'000;
  std::unique_ptr<Window> w;
};

// Quit and close end the run without being offered to the hook. Escape goes to the hook first and
// ends the run only if the hook leaves it alone and escape_quits is set. An auto-repeated Escape
// counts as well.
TEST_F(WindowEvents, QuitCloseAndEscape) {
  struct Case {
    const char* name;
    SDL_Event event;
    bool escape_quits;
    int hook;  // 0 none, 1 consumes everything, 2 consumes nothing
    bool running;
    bool hook_called;
  };
  const Case cases[] = {
      {"quit", of_type(SDL_QUIT), true, 0, false, false},
      {"close", close_request(), true, 0, false, false},
      {"escape", key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), true, 0, false, false},
      {"escape not quitting", key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), false, 0, true, false},
      {"escape consumed", key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), true, 1, true, true},
      {"escape offered", key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), true, 2, false, true},
      {"quit never offered", of_type(SDL_QUIT), true, 1, false, false},
      {"close never offered", close_request(), true, 1, false, false},
      {"other key", key(SDLK_a, SDL_SCANCODE_A), true, 0, true, false},
      {"escape repeat", key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 1), true, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Window for each case: running does not return to true, so one case that quits would
    // decide all those after it.
    Window win;
    win.escape_quits = c.escape_quits;
    bool called = false;
    if (c.hook) {
      // Hook 2 is installed and called but returns false, which separates "was offered the event"
      // from "swallowed the event".
      const bool consume = c.hook == 1;
      win.event_hook = [&called, consume](const SDL_Event*) {
        called = true;
        return consume;
      };
    }
    push(c.event);
    EXPECT_EQ(win.poll(), c.running);
    EXPECT_EQ(win.running, c.running);
    EXPECT_EQ(called, c.hook_called);
  }
}

// The second poll finds no quit event in the queue, so its false can only come from the state kept
// in running.
TEST_F(WindowEvents, RunningNeverComesBack) {
  push(of_type(SDL_QUIT));
  EXPECT_FALSE(w->poll());
  EXPECT_FALSE(w->poll());
}

// The first usable input after begin_binding_capture becomes the binding and ends the capture.
// Escape, or a key without a name, also ends it but reports a cancel. Weak axis motion and unnamed
// buttons are passed over and the capture goes on waiting.
TEST_F(WindowEvents, BindingCapture) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    bool captured;
    bool cancelled;
    Binding binding;
    bool running;
  };
  // An axis must go beyond 20000 either way: 20000 is ignored and 20001 taken, with the direction
  // stored as sign 1 or -1. The case at -32768 is there because its magnitude does not fit in a
  // Sint16.
  const Case cases[] = {
      {"key", {key(SDLK_z, SDL_SCANCODE_Z)}, true, false, {BindingKind::key, "Z", 1}, true},
      {"escape cancels, no quit", {key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)}, true, true, {}, true},
      {"alt+return is return",
       {key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT)}, true, false, {BindingKind::key, "Return", 1}, true},
      {"unnamed key cancels", {key(SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN)}, true, true, {}, true},
      {"axis 20000 ignored", {axis(SDL_CONTROLLER_AXIS_LEFTX, 20000)}, false, false, {}, true},
      {"axis -20000 ignored", {axis(SDL_CONTROLLER_AXIS_LEFTX, -20000)}, false, false, {}, true},
      {"axis 20001", {axis(SDL_CONTROLLER_AXIS_LEFTX, 20001)}, true, false, {BindingKind::axis, "leftx", 1}, true},
      {"axis -20001", {axis(SDL_CONTROLLER_AXIS_LEFTY, -20001)}, true, false, {BindingKind::axis, "lefty", -1}, true},
      {"full negative", {axis(SDL_CONTROLLER_AXIS_LEFTX, -32768)}, true, false, {BindingKind::axis, "leftx", -1}, true},
      {"button", {button(SDL_CONTROLLER_BUTTON_A)}, true, false, {BindingKind::button, "a", 1}, true},
      {"unnamed button ignored", {button(SDL_CONTROLLER_BUTTON_MAX + 3)}, false, false, {}, true},
      {"one capture per poll, then normal handling",
       {key(SDLK_x, SDL_SCANCODE_X), key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)},
       true, false, {BindingKind::key, "X", 1}, false},
      {"weak axis then button",
       {axis(SDL_CONTROLLER_AXIS_RIGHTX, 100), button(SDL_CONTROLLER_BUTTON_START)},
       true, false, {BindingKind::button, "start", 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window win;
    win.begin_binding_capture();
    // All events are queued before the single poll. In the case with X and Escape, X ends the
    // capture, so the Escape behind it in the same batch gets normal handling and stops the run.
    for (const SDL_Event& e : c.events) push(e);
    win.poll();
    EXPECT_EQ(win.running, c.running);
    // Matters for the Alt+Return case: the capture must take Return as a binding without the
    // window going fullscreen.
    EXPECT_FALSE(win.fullscreen);
    Binding b;
    bool cancelled = false;
    EXPECT_EQ(win.take_captured_binding(b, cancelled), c.captured);
    // Still capturing after an ignored input; finished after a binding or a cancel.
    EXPECT_EQ(win.capturing, !c.captured);
    if (c.captured) {
      EXPECT_EQ(cancelled, c.cancelled);
      if (!c.cancelled) {
        EXPECT_EQ(b, c.binding);
      }
      EXPECT_FALSE(win.take_captured_binding(b, cancelled)) << "taken once";
    }
  }
}

// The key arrives after the cancel, so it is handled like any other key and leaves nothing to
// take.
TEST_F(WindowEvents, CancelledCaptureTakesNothing) {
  w->begin_binding_capture();
  w->cancel_binding_capture();
  push(key(SDLK_z, SDL_SCANCODE_Z));
  w->poll();
  Binding b;
  bool cancelled;
  EXPECT_FALSE(w->take_captured_binding(b, cancelled));
  EXPECT_FALSE(w->capturing);
}

// With threaded set, poll does not pump SDL itself. The main thread's wait_events moves events
// into the shared queue, and poll handles what it finds there. Here one thread plays both parts in
// turn.
TEST_F(WindowEvents, ThreadedPollTakesTheQueuedBatch) {
  w->threaded = true;
  // Without a queue a threaded poll sees nothing.
  push(of_type(SDL_QUIT));
  // The quit event stays in SDL's own queue, where the wait_events call below still finds it.
  EXPECT_TRUE(w->poll());
  w->events = std::make_shared<Window::EventQueue>();
  w->wait_events(0);
  ASSERT_EQ(w->events->events.size(), 1u);
  EXPECT_FALSE(w->poll());
  // Poll empties the queue it has worked through, so an event is not handled twice.
  EXPECT_TRUE(w->events->events.empty());
}

// A call handed over from another thread runs inside wait_events, on the thread that pumps events,
// and is not passed on as input.
TEST_F(WindowEvents, MainThreadCallsRunWhereEventsArePumped) {
  w->threaded = true;
  w->events = std::make_shared<Window::EventQueue>();
  std::thread::id ran_on;
  bool game_thread_is_main = true;
  std::thread game([&] {
    game_thread_is_main = sdl::is_main_thread();
    // This has to return without waiting for the call to run: the test joins the thread before it
    // pumps, so a blocking version would hang here. The data pointer must stay valid until the
    // pump; ran_on lives to the end of the test.
    sdl::run_on_main_thread([](void* data) { *static_cast<std::thread::id*>(data) = std::this_thread::get_id(); },
                            &ran_on);
  });
  game.join();
  EXPECT_FALSE(game_thread_is_main);
  EXPECT_TRUE(sdl::is_main_thread());
  w->wait_events(100);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(w->events->events.empty()) << "the call is not queued for the game thread";
}

TEST_F(WindowEvents, TicksAreNanoseconds) {
  const std::uint64_t a = sdl::ticks_ns();
  SDL_Delay(20);
  const std::uint64_t b = sdl::ticks_ns();
  // A delay of 20 ms should give about 20,000,000. One millisecond is left for rounding; a clock
  // in microseconds would give about 20,000 and fail. The upper bound leaves room for a slow
  // machine.
  EXPECT_GE(b - a, 19'000'000u);
  EXPECT_LT(b - a, 2'000'000'000u);
}

// ---- Virtual gamepads ----

struct RumbleLog {
  int calls = 0;
  Uint16 low = 0, high = 0;
};
// Global because the rumble callback is a plain function without captures. It lasts across tests,
// so a test clears it before counting.
RumbleLog rumble_log;

// Returns the device index, or a negative value on failure. With as many axes and buttons as SDL's
// controller enums have, those enum values serve directly as the virtual joystick's indices.
int attach_pad(const char* name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.name = name;
  d.Rumble = [](void*, Uint16 low, Uint16 high) {
    ++rumble_log.calls;
    rumble_log.low = low;
    rumble_log.high = high;
    // Zero tells SDL that the device accepted the request.
    return 0;
  };
  return SDL_JoystickAttachVirtualEx(&d);
}

// A joystick handle on the virtual device to move its controls; triggers rest at their minimum.
SDL_Joystick* hold(int device_index) {
  // The caller closes the handle, and does so before the device is detached.
  SDL_Joystick* j = SDL_JoystickOpen(device_index);
  // SDL maps the axis range -32768 to 32767 onto a trigger's 0 to 32767, so a trigger left at 0
  // would read as about half pulled.
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  return j;
}

// A pad is picked up by the poll after it is attached. device_names begins with the keyboard, so
// pad 0 has its name at index 1; a pad with an empty name is listed as GAMEPAD.
TEST_F(WindowEvents, GamepadArrivesAndIsNamed) {
  ASSERT_GE(attach_pad("Pad One"), 0) << SDL_GetError();
  w->poll();
  ASSERT_EQ(w->gamepads.size(), 1u);
  EXPECT_EQ(w->device_names, (std::vector<std::string>{"KEYBOARD", "Pad One"}));
  ASSERT_GE(attach_pad(""), 0);
  w->poll();
  EXPECT_EQ(w->device_names, (std::vector<std::string>{"KEYBOARD", "Pad One", "GAMEPAD"}));
}

// One stick axis feeds two opposite actions, each seeing only its own direction. The dead zone is
// 0.2 and the rest is stretched to 0 to 1, so movement starts from 0 and does not jump to 0.2.
TEST_F(WindowEvents, AxisSignAndDeadZone) {
  const int index = attach_pad("Pad");
  ASSERT_GE(index, 0);
  SDL_Joystick* j = hold(index);
  w->poll();
  ASSERT_EQ(w->gamepads.size(), 1u);
  struct Case {
    Sint16 leftx;
    float left, right;  // stick_left (leftx, sign -1), stick_right (leftx, sign +1)
  };
  // 16384 / 32767 is about 0.5, and (0.5 - 0.2) / 0.8 gives 0.375. 6553 / 32767 is 0.19999, just
  // inside the dead zone, so both signs of it read 0.
  const Case cases[] = {
      {-32768, 1.0f, 0.0f},
      {32767, 0.0f, 1.0f},
      {16384, 0.0f, (16384 / 32767.0f - 0.2f) / 0.8f},
      {6553, 0.0f, 0.0f},
      {-6553, 0.0f, 0.0f},
      {0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leftx);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, c.leftx);
    w->poll();
    EXPECT_NEAR(w->pad_action_value(0, Action::stick_left), c.left, 1e-4);
    EXPECT_NEAR(w->pad_action_value(0, Action::stick_right), c.right, 1e-4);
    EXPECT_EQ(w->pad_action_down(0, Action::stick_right), c.right > 0.0f);
  }
  EXPECT_NEAR(w->pad_action_value(0, Action::stick_right), 0.0f, 1e-6);
  // Pushes the stick fully right again, so the zeros expected below come from the missing port and
  // the block and not from a stick at rest.
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  w->poll();
  EXPECT_EQ(w->pad_action_value(4, Action::stick_right), 0.0f) << "no port 4";
  // Takes effect without another poll: the block is applied when an action is asked for.
  w->input_blocked = true;
  EXPECT_FALSE(w->pad_action_down(0, Action::stick_right));
  EXPECT_EQ(w->pad_action_value(0, Action::stick_right), 0.0f);
  SDL_JoystickClose(j);
}

// A trigger action bound to a button rises from 0 to 1 over 150 ms of held time and drops to 0 at
// once on release. Other actions bound to buttons jump straight to 1.
TEST_F(WindowEvents, TriggerRampFollowsTheClock) {
  input::Bindings b;
  b.gamepad.primary[static_cast<int>(Action::ltrigger)] = {BindingKind::button, "leftshoulder", 1};
  b.gamepad.primary[static_cast<int>(Action::a)] = {BindingKind::button, "rightshoulder", 1};
  // Resolving before the pad is attached works because bindings name controls, not a particular
  // device.
  w->resolve_bindings(b);
  const int index = attach_pad("Pad");
  ASSERT_GE(index, 0);
  SDL_Joystick* j = hold(index);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
  struct Step {
    std::uint64_t advance_ns;
    float ltrigger;
  };
  // Each step adds its time divided by 150 ms: 30 ms adds 0.2, 75 ms adds 0.5. The fifth would
  // reach 1.1 and stops at 1.
  const Step steps[] = {
      {0, 0.0f},                 // first poll of the run: no time step
      {30'000'000, 0.2f},        // 30 ms of 150
      {30'000'000, 0.4f},
      {75'000'000, 0.9f},
      {30'000'000, 1.0f},        // held at 1
      {2'000'000'000, 1.0f},
  };
  for (const Step& s : steps) {
    now += s.advance_ns;
    w->poll();
    EXPECT_NEAR(w->pad_action_value(0, Action::ltrigger), s.ltrigger, 1e-4) << s.advance_ns;
    EXPECT_EQ(w->pad_action_value(0, Action::a), 1.0f) << "other digital actions are 1 at once";
  }
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0);
  now += 10'000'000;
  w->poll();
  EXPECT_EQ(w->pad_action_value(0, Action::ltrigger), 0.0f);

  // A long gap counts as 0.25 s: one poll brings a held trigger to 1.
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
  // This poll adds 10 / 150, about 0.07. The 2 s gap after it counts as 0.25 s, which is still
  // more than the 150 ms a full pull takes.
  now += 10'000'000;
  w->poll();
  now += 2'000'000'000;
  w->poll();
  EXPECT_EQ(w->pad_action_value(0, Action::ltrigger), 1.0f);
  SDL_JoystickClose(j);
}

// A port is a pad's position in gamepads, so removing the first pad moves the second from port 1
// to port 0. The button state starts over at that moment, and a button held throughout shows up as
// a new press.
TEST_F(WindowEvents, UnpluggingRenumbersAndResets) {
  const int first = attach_pad("First");
  const int second = attach_pad("Second");
  ASSERT_GE(second, 0);
  SDL_Joystick* j1 = hold(first);
  SDL_Joystick* j2 = hold(second);
  SDL_JoystickSetVirtualButton(j2, SDL_CONTROLLER_BUTTON_A, 1);  // action a on port 1
  w->poll();
  now += 16'000'000;
  // The second poll turns the new press into a held button. Without it, pressed would still be
  // true and the check after the unplugging would prove nothing.
  w->poll();
  ASSERT_EQ(w->gamepads.size(), 2u);
  EXPECT_TRUE(w->pad_action_down(1, Action::a));
  EXPECT_FALSE(w->actions.pressed(1, Action::a)) << "held since the last poll";
  EXPECT_FALSE(w->pad_action_down(0, Action::a));

  SDL_JoystickClose(j1);
  ASSERT_EQ(SDL_JoystickDetachVirtual(first), 0);
  now += 16'000'000;
  w->poll();
  ASSERT_EQ(w->gamepads.size(), 1u);
  EXPECT_EQ(w->device_names, (std::vector<std::string>{"KEYBOARD", "Second"}));
  EXPECT_TRUE(w->pad_action_down(0, Action::a)) << "the remaining pad is pad 0 now";
  EXPECT_TRUE(w->actions.pressed(0, Action::a)) << "state reset: a new press";
  // The port that has become empty must not keep the state it had.
  EXPECT_FALSE(w->pad_action_down(1, Action::a));
  SDL_JoystickClose(j2);
}

// F12, F11 and F10 count their key-down events: a tap that is down and up
// again between two polls counts once, a key held (auto-repeat) once.
TEST_F(WindowEvents, HotkeyTapsBetweenPollsCountOnce) {
  w->poll();
  const struct {
    SDL_Keycode sym;
    SDL_Scancode code;
    int ui;
  } cases[] = {{SDLK_F12, SDL_SCANCODE_F12, 11}, {SDLK_F11, SDL_SCANCODE_F11, 12}, {SDLK_F10, SDL_SCANCODE_F10, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui);
    SDL_Event up = key(c.sym, c.code);
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    push(key(c.sym, c.code));
    push(up);
    w->poll();
    // Both events fell between two polls, so the key is already up again. Only counting the
    // key-down event can show the tap.
    EXPECT_TRUE(w->ui_key_pressed(c.ui)) << "the tap";
    EXPECT_FALSE(w->ui_key_down(c.ui));
    w->poll();
    EXPECT_FALSE(w->ui_key_pressed(c.ui)) << "once";
    push(key(c.sym, c.code));
    // A key-down and its repeat in one batch make one press.
    push(key(c.sym, c.code, 0, 1));
    w->poll();
    EXPECT_TRUE(w->ui_key_pressed(c.ui));
    push(key(c.sym, c.code, 0, 1));
    w->poll();
    EXPECT_FALSE(w->ui_key_pressed(c.ui)) << "repeats are no new press";
    // Lets go of the key before the next case.
    push(up);
    w->poll();
  }
}

// Pad buttons act as UI keys: B feeds two of them, Y none, and Back feeds key 14 only while
// pad_feeds_key14 is set.
TEST_F(WindowEvents, GamepadButtonsFeedUiKeys) {
  const int index = attach_pad("Pad");
  SDL_Joystick* j = hold(index);
  w->poll();
  struct Case {
    SDL_GameControllerButton button;
    bool feeds14;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, true, {0}},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true, {3}},
      {SDL_CONTROLLER_BUTTON_A, true, {4}},
      {SDL_CONTROLLER_BUTTON_B, true, {5, 15}},
      {SDL_CONTROLLER_BUTTON_START, true, {8}},
      {SDL_CONTROLLER_BUTTON_BACK, true, {14}},
      {SDL_CONTROLLER_BUTTON_BACK, false, {}},
      {SDL_CONTROLLER_BUTTON_Y, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    w->pad_feeds_key14 = c.feeds14;
    SDL_JoystickSetVirtualButton(j, c.button, 1);
    w->poll();
    // Goes through every UI key and not just the expected ones, so a button that also feeds a
    // wrong key fails.
    for (int k = 0; k < ui_key_count; ++k) {
      const bool want = std::find(c.keys.begin(), c.keys.end(), k) != c.keys.end();
      EXPECT_EQ(w->ui_key_down(k), want) << k;
      EXPECT_EQ(w->ui_key_pressed(k), want) << k;
    }
    w->poll();
    for (int k : c.keys) EXPECT_FALSE(w->ui_key_pressed(k)) << "pressed only on the first poll";
    // The poll after the release clears the state; otherwise this button's keys would show up as
    // down in the next case.
    SDL_JoystickSetVirtualButton(j, c.button, 0);
    w->poll();
  }
  SDL_JoystickClose(j);
}

// Both motors get strength times scale as a part of 65535, with the fraction cut off: 0.25 gives
// 16383.75 and so 16383, and 0.8 x 0.5 gives 26214. A negative strength counts as 0.
TEST_F(WindowEvents, RumbleStrengths) {
  attach_pad("Pad");
  w->poll();
  ASSERT_EQ(w->gamepads.size(), 1u);
  struct Case {
    float strength, scale;
    Uint16 intensity;
  };
  const Case cases[] = {
      // SDL passes a request on only when it differs from the last one: no two equal in a row.
      {1.0f, 1.0f, 65535}, {-1.0f, 1.0f, 0},    {0.25f, 1.0f, 16383},
      {0.0f, 1.0f, 0},     {0.5f, 2.0f, 65535}, {0.8f, 0.5f, 26214},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strength);
    rumble_log = {};
    w->rumble_scale = c.scale;
    w->rumble(0, c.strength, 200);
    EXPECT_EQ(rumble_log.calls, 1);
    EXPECT_EQ(rumble_log.low, c.intensity);
    EXPECT_EQ(rumble_log.high, c.intensity);
  }
  rumble_log = {};
  // Only port 0 exists, so neither the port past the end nor a negative one may reach the device.
  w->rumble(1, 1.0f, 200);
  w->rumble(-1, 1.0f, 200);
  EXPECT_EQ(rumble_log.calls, 0) << "no such pad";
}

TEST_F(WindowEvents, CapturingZeroesEveryAction) {
  const int index = attach_pad("Pad");
  SDL_Joystick* j = hold(index);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
  w->poll();
  EXPECT_TRUE(w->pad_action_down(0, Action::a));
  w->begin_binding_capture();
  w->poll();
  // The button is still held on the pad; the zero comes from the capture alone.
  EXPECT_FALSE(w->pad_action_down(0, Action::a));
  SDL_JoystickClose(j);
}

// A binding that cannot be resolved becomes {0, 0, 1}: an unknown key name, a pad button in the
// keyboard set, or a key in the gamepad set. The valid axis binding beside them still resolves.
TEST_F(WindowEvents, NamesResolveThroughSdl) {
  input::Bindings b;
  const int x = static_cast<int>(Action::x);
  b.keyboard.primary[x] = {BindingKind::key, "No Such Key", 1};
  b.keyboard.second[x] = {BindingKind::button, "a", 1};
  b.gamepad.primary[x] = {BindingKind::key, "Z", 1};
  b.gamepad.second[x] = {BindingKind::axis, "righty", -1};
  // Clears older errors so that the last check shows whether the failed lookup of the key name
  // left one behind.
  SDL_ClearError();
  w->resolve_bindings(b);
  EXPECT_EQ(w->bindings.key_primary[x], (input::ResolvedBinding{0, 0, 1}));
  EXPECT_EQ(w->bindings.key_secondary[x], (input::ResolvedBinding{0, 0, 1}));
  EXPECT_EQ(w->bindings.pad_primary[x], (input::ResolvedBinding{0, 0, 1}));
  EXPECT_EQ(w->bindings.pad_secondary[x], (input::ResolvedBinding{3, SDL_CONTROLLER_AXIS_RIGHTY, -1}));
  EXPECT_STREQ(SDL_GetError(), "");
}

}  // namespace
}  // namespace vorda::render::vk
