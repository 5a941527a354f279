// The shell's side of the extensions (skipped defaults, the event hook, the host services), the
// bindings file, and gamepads coming and going on ports B-D.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/extension.hpp"
#include "host/host_services.hpp"
#include "host/live/live.hpp"
#include "host/console/stop_run.hpp"
#include "host/live/shell.hpp"
#include "maple/bus.hpp"
#include "maple/controller.hpp"
#include "pvr/core.hpp"
#include "render/vk/sdl.hpp"
#include "sh4/system.hpp"

namespace vorda::host::live {
namespace {

// Replaces only what each test needs; counts its own calls.
struct Consumer final : Extension {
  const char* name() const override { return "consumer"; }
  // Counts each event it is offered, but consumes key presses only, so one type can play both the
  // consumer and the extension that lets an event pass.
  bool handle_event(const SDL_Event* event) override {
    ++events;
    return event->type == SDL_KEYDOWN;
  }
  void on_render(render::DisplayList&) override { ++renders; }
  int events = 0, renders = 0;
};
// Overrides nothing but the name, so its hooks stay the base class defaults, which is the case the
// skipping has to detect.
struct Plain final : Extension {
  const char* name() const override { return "plain"; }
};

TEST(LiveExtensions, DefaultsRunOnceAndAreThenSkipped) {
  Consumer consumer;
  Plain plain;
  render::DisplayList list;
  // The counter is shared by the whole process, so the test compares a difference rather than an
  // absolute value.
  const uint64_t before = detail::default_runs;
  int called = 0;
  for (int i = 0; i < 50; ++i)
    for (Extension* e : {static_cast<Extension*>(&plain), static_cast<Extension*>(&consumer)})
      called += call_unless_default(e, Operation::on_render, [&] { e->on_render(list); });
  EXPECT_EQ(consumer.renders, 50);
  // 50 passes over two extensions make 100 calls, and only the consumer's 50 count as called. The
  // plain one adds nothing, not even on the pass where its default really ran.
  EXPECT_EQ(called, 50);
  EXPECT_EQ(detail::default_runs - before, 1u);  // the plain one's default ran once, then never
  EXPECT_TRUE(known_default(&plain, Operation::on_render));
  // What is known is kept per extension and per operation: on_render being a default says nothing
  // about wants_pause.
  EXPECT_FALSE(known_default(&plain, Operation::wants_pause));
  EXPECT_FALSE(known_default(&consumer, Operation::on_render));
}

TEST(LiveExtensions, EventHookFirstConsumerWins) {
  Plain plain;
  Consumer first, second;
  // The order of this list is the order in which the extensions are offered an event.
  const std::vector<Extension*> interactive = {&plain, &first, &second};
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  EXPECT_TRUE(route_event(interactive, &key));
  EXPECT_EQ(first.events, 1);
  EXPECT_EQ(second.events, 0);  // consumed before it
  EXPECT_FALSE(route_event(interactive, &motion));  // nobody consumes: the window handles it
  EXPECT_EQ(first.events, 2);
  EXPECT_EQ(second.events, 1);
  EXPECT_FALSE(route_event({}, &key));
}

class LiveShell : public ::testing::Test {
 protected:
  // SDL must be up before gamepads are scanned. The core takes parts of the system and Live takes
  // pointers to both, so they are built in that order.
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    sdl::mark_main_thread();
    system = std::make_unique<System>();
    core = std::make_unique<pvr::Core>(system->scheduler, system->holly_intc, system->spg, system->memory);
    live = std::make_unique<Live>(&system->memory, core.get());
    out = std::tmpfile();
    err = std::tmpfile();
    live->out = out;
    live->err = err;
    live->window.rescan_gamepads();
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = std::filesystem::path(::testing::TempDir()) / ("live_shell_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The shell goes first, while the files it was given are still open and SDL is still running.
    live.reset();
    std::fclose(out);
    std::fclose(err);
    // Counts down because detaching a joystick shifts the indices of those after it.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) SDL_JoystickDetachVirtual(i);
    SDL_Quit();
    std::filesystem::remove_all(dir);
  }
  // Returns everything written since the file was opened, not just the latest output, so later
  // expectations in a test must include the earlier lines.
  static std::string text_of(std::FILE* f) {
    std::string text;
    std::fflush(f);
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // Back to the end, so that the shell's next line is appended. C also requires a reposition
    // between reading a stream and writing to it.
    std::fseek(f, 0, SEEK_END);
    return text;
  }

  std::unique_ptr<System> system;
  std::unique_ptr<pvr::Core> core;
  std::unique_ptr<Live> live;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  std::filesystem::path dir;
};

TEST_F(LiveShell, ServicesStartEmptyAndClampWhatTheyStore) {
  // The services are one global record. It is emptied again at the end because the filled
  // callables work on this test's locals and its Live.
  HostServices& s = services();
  s = HostServices{};
  EXPECT_FALSE(s.request_quit || s.set_volume || s.set_render_scale || s.reload_bindings);
  uint8_t soft_clip = 0;
  int32_t volume = 100;
  // Set beforehand to show that filling the record also empties a service the shell does not
  // provide.
  s.unused = [] {};
  fill_services(*live, &soft_clip, &volume);
  EXPECT_FALSE(s.unused);
  struct Volume {
    float in;
    int32_t stored;
  } volumes[] = {{0.996f, 100}, {1.5f, 100}, {-0.2f, 0}, {0.42f, 42}};
  // The value is rounded as well as clamped: 0.996 is 99.6 percent and is stored as 100.
  for (const Volume& v : volumes) {
    s.set_volume(v.in);
    EXPECT_EQ(volume, v.stored) << v.in;
  }
  s.set_render_scale(0);
  EXPECT_EQ(live->requested_scale, 1u);
  s.set_render_scale(12);
  EXPECT_EQ(live->requested_scale, 8u);
  s.set_render_aspect(16.0f / 9.0f);
  EXPECT_FLOAT_EQ(live->requested_aspect, 16.0f / 9.0f);
  s.set_rumble(2.0f);
  EXPECT_EQ(live->window.rumble_scale, 1.0f);
  s.set_soft_clip(true);
  EXPECT_EQ(soft_clip, 1);
  live->window.extent = {1280, 720};
  EXPECT_FLOAT_EQ(s.window_aspect(), 1.7777778f);
  // A height of zero must give 0 instead of a division by zero.
  live->window.extent = {1280, 0};
  EXPECT_EQ(s.window_aspect(), 0.0f);
  // Assigned after the services were filled, so the service has to read the path at each call.
  live->bindings_path = "some/where.txt";
  EXPECT_EQ(s.bindings_path(), "some/where.txt");
  EXPECT_TRUE(live->window.running);
  s.request_quit();
  EXPECT_FALSE(live->window.running);
  s = HostServices{};
}

TEST_F(LiveShell, BindingsFileWithOneBadLine) {
  const std::string path = (dir / "bindings.txt").string();
  {
    std::ofstream f(path);
    f << "[keyboard]\na = key:K\nthis line is wrong\n";
  }
  live->bindings_path = path;
  live->load_bindings();
  const std::string messages = text_of(err);
  // A search limited to position 0 makes this a prefix check: the path heads the messages.
  EXPECT_EQ(messages.rfind(path + ":\n", 0), 0u) << messages;
  EXPECT_NE(messages.find("3"), std::string::npos) << messages;  // the bad line's number
  EXPECT_EQ(text_of(out), "bindings: " + path + "\n");
  const auto& keyboard = live->window.bindings.bindings.keyboard.primary;
  EXPECT_EQ(keyboard[0].name, "K");  // the good line applies
  EXPECT_EQ(keyboard[1].name, "X");  // the rest keep their defaults

  // Deleted, then reloaded through the service: the defaults again, and nothing printed.
  std::filesystem::remove(path);
  uint8_t soft_clip = 0;
  int32_t volume = 100;
  fill_services(*live, &soft_clip, &volume);
  // The output accumulates, so an unchanged text proves that the reload printed nothing.
  const std::string printed = text_of(out);
  services().reload_bindings();
  EXPECT_EQ(text_of(out), printed);
  // Z replaces the K loaded earlier: loading starts again from the defaults instead of keeping old
  // bindings.
  EXPECT_EQ(live->window.bindings.bindings.keyboard.primary[0].name, "Z");
  services() = HostServices{};

  // A missing file given on the command line is no error either.
  live->bindings_path = (dir / "missing.txt").string();
  live->load_bindings();
  EXPECT_EQ(text_of(out), printed);
}

// Returns the new device index, which detaching needs later, or a negative number on failure.
int attach_pad(const char* name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.name = name;
  return SDL_JoystickAttachVirtualEx(&d);
}

TEST_F(LiveShell, GamepadsComeAndGoOnPortB) {
  maple::Bus bus(system->scheduler, system->holly_intc, system->memory);
  auto a = std::make_unique<maple::Controller>();
  // The raw pointer is taken before the move, since the bus owns the controller from then on.
  maple::Controller* port_a = a.get();
  bus.set_device(0, std::move(a));
  std::function<void(uint32_t, float, uint32_t)> rumble;
  PortTable ports;
  ports.controllers[0] = port_a;
  ports.bus = &bus;
  ports.rumble = &rumble;
  PollContext context;
  context.port_a = port_a;
  context.ports = &ports;
  context.system = system.get();

  ASSERT_GE(attach_pad("One"), 0) << SDL_GetError();
  live->poll_input(context);
  EXPECT_EQ(text_of(out), "");  // one gamepad: port A only
  EXPECT_EQ(ports.controllers[1], nullptr);

  const int second = attach_pad("Two");
  ASSERT_GE(second, 0);
  // Polled twice to show that a gamepad already connected is not announced or attached again.
  live->poll_input(context);
  live->poll_input(context);
  EXPECT_EQ(text_of(out), "maple: controller connected on port B\n");
  ASSERT_NE(ports.controllers[1], nullptr);
  // Buttons are active low, so 0xFFFF means none pressed; 0x80 is the centred stick.
  EXPECT_EQ(ports.controllers[1]->buttons, 0xFFFF);
  EXPECT_EQ(ports.controllers[1]->stick_x, 0x80);
  EXPECT_EQ(ports.controllers[2], nullptr);

  ASSERT_EQ(SDL_JoystickDetachVirtual(second), 0);
  live->poll_input(context);
  EXPECT_EQ(text_of(out), "maple: controller connected on port B\nmaple: controller removed on port B\n");
  EXPECT_EQ(ports.controllers[1], nullptr);
  EXPECT_NE(live->pads_read_at, 0);

  // A window that is gone ends the run.
  live->window.running = false;
  try {
    live->poll_input(context);
    ADD_FAILURE() << "no stop";
  } catch (const StopRun& stop) {
    EXPECT_STREQ(stop.reason, "the window was closed");
  }
}

TEST_F(LiveShell, OptionsMenuBlocksInputAndPressScriptKeepsPortA) {
  maple::Controller port_a;
  PortTable ports;
  ports.controllers[0] = &port_a;
  PollContext context;
  context.port_a = &port_a;
  context.ports = &ports;
  std::vector<PressEntry> presses = parse_press("a@0");
  context.presses = &presses;
  // A scripted button held this frame: the poll leaves port A alone.
  port_a.buttons = 0xFFFB;
  // Any value other than the centre 0x80 would do: a poll that wrote to port A would replace it.
  port_a.stick_x = 7;
  live->poll_input(context);
  EXPECT_EQ(port_a.buttons, 0xFFFB);
  EXPECT_EQ(port_a.stick_x, 7);
  // Nothing scripted this frame: port A comes from the host pad.
  port_a.buttons = 0xFFFF;
  live->poll_input(context);
  EXPECT_EQ(port_a.stick_x, 0x80);

  bool open = true;
  // The hook refers to a local variable, so it must be cleared before the test returns.
  game_link().options_open = [&open] { return open; };
  live->poll_input(context);
  EXPECT_TRUE(live->window.input_blocked);
  open = false;
  // The latch outlasts the menu until a poll finds no menu key held; that same poll also unblocks
  // input.
  live->menu_key_latch = true;  // the menu just closed; no menu key is held
  live->poll_input(context);
  EXPECT_FALSE(live->menu_key_latch);
  EXPECT_FALSE(live->window.input_blocked);
  game_link().options_open = nullptr;
}

}  // namespace
}  // namespace vorda::host::live
