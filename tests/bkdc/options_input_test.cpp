// The Options menu's input and frame flow on a synthetic front end: the focused item, its entry
// objects and the patch, pages opened on request and closed by focus, keyboard, wheel, pointer,
// gamepad and scripted input, and the result with the files it writes.
#include "bkdc/controls_profile.hpp"
#include "bkdc/controls_state.hpp"
#include "bkdc/options.hpp"
#include "bkdc/practice_unlock.hpp"
#include "bkdc/settings.hpp"
#include "host/extension.hpp"
#include "host/host_services.hpp"
#include "mem/bare_memory.hpp"
#include "render/vk/sdl.hpp"
#include "render/vk/window.hpp"
#include "bkdc/launcher.hpp"
#include "sdl_events.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace bkdc;

constexpr uint32_t kState = 0x8C300000, kItem = 0x8C300400, kOtherItem = 0x8C300500;
constexpr uint32_t kNodes = 0x8C301000, kChildren = 0x8C302000, kLinks = 0x8C303000;
constexpr uint32_t kEntryClass = 0x8C20D324, kPatched = 0x8C210318;
constexpr uint32_t kScreen13 = 0x8C211D20;  // the screen of pages 1 and 3

using test::pad_axis;
using test::pad_button;
using test::wheel;
SDL_Event key(SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
  if (sym == SDLK_RETURN) code = SDL_SCANCODE_RETURN;
  if (sym == SDLK_SPACE) code = SDL_SCANCODE_SPACE;
  if (sym == SDLK_q) code = SDL_SCANCODE_Q;
  return test::key(sym, code, mod, repeat);
}
SDL_Event click(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
  return test::mouse_button(SDL_MOUSEBUTTONDOWN, button, x, y);
}
SDL_Event move(int x, int y) { return test::motion(0, 0, x, y); }
SDL_Event resized(int w, int h) { return test::window_event(SDL_WINDOWEVENT_RESIZED, w, h); }

struct Flow : testing::Test {
  vorda::mem::BareMemory m;
  OptionsState& o = options_state();
  std::filesystem::path dir;

  void SetUp() override {
    o = OptionsState{};
    controls::game_state() = {};
    controls::default_profile(controls::active_profile);
    launch_settings = {};
    options_page_request = 0;
    dir = std::filesystem::path(testing::TempDir()) / ("options-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "user");
    data_directory = dir;
    m.write32(0x8C27A408, kState);
    m.write32(kState + 16, kItem);
    item(kItem, kScreen13);
    // Entries of pages 3 and 1 on the item's child list, with a third entry of the game's own.
    entry(0, kItem, 2013, 0x8C211D98);
    entry(1, kItem, 2016, 0x8C211DBC);
    entry(2, kItem, 2050, 0x8C211DBC);
    focus(1);
  }
  void TearDown() override {
    o = OptionsState{};
    controls::game_state() = {};
    launch_settings = {};
    data_directory.clear();
    vorda::host::services().is_fullscreen = nullptr;
    std::filesystem::remove_all(dir);
  }
  void item(uint32_t at, uint32_t word) {
    m.write32(at + 40, 0x8C212828);
    m.write32(at + 44, word);
    m.write32(at + 72, kNodes);
  }
  uint32_t child(int i) { return kChildren + 0x40 * uint32_t(i); }
  uint32_t link(int i, int k) { return kLinks + 0x40 * uint32_t(2 * i + k); }
  void entry(int i, uint32_t owner, uint16_t id, uint32_t text) {
    const uint32_t node = kNodes + 8 * uint32_t(i);
    m.write32(node, child(i));
    m.write32(node + 4, 0);
    if (i > 0) m.write32(node - 8 + 4, node);
    const uint32_t c = child(i);
    m.write16(c + 32, id);
    m.write16(c + 34, 0x1111);
    m.write32(c + 36, owner);
    m.write32(c + 40, kEntryClass);
    m.write32(c + 52, text);
    for (int k = 0; k < 2; ++k) {
      m.write32(c + 44 + 4 * uint32_t(k), link(i, k));
      m.write16(link(i, k) + 34, 0x2222);
      m.write32(link(i, k) + 36, owner);
    }
  }
  void focus(int i) { m.write32(kItem + 68, child(i)); }
  std::string frame() {
    testing::internal::CaptureStdout();
    options_frame(o, m);
    return testing::internal::GetCapturedStdout();
  }
  void open(int page, int entry_index) {
    focus(entry_index);
    frame();
    options_page_request = page;
    ASSERT_EQ(frame(), std::string("Options: ") + options_page_log_name(page) + "\n");
  }
  bool event(const SDL_Event& e) { return options_handle_event(o, e); }
};

TEST_F(Flow, PatchOpenAndRequestRules) {
  EXPECT_EQ(frame(), "");
  for (int i : {0, 1}) {
    EXPECT_EQ(m.read32(child(i) + 52), kPatched) << i;
    EXPECT_EQ(m.read16(child(i) + 34), 0) << i;
    EXPECT_EQ(m.read16(link(i, 0) + 34), 0) << i;
    EXPECT_EQ(m.read16(link(i, 1) + 34), 0) << i;
  }
  EXPECT_EQ(m.read32(child(2) + 52), 0x8C211DBCu);  // not one of the Options entries
  EXPECT_EQ(m.read16(child(2) + 34), 0x1111);
  EXPECT_EQ(o.remembered.item, kItem);
  EXPECT_EQ(o.remembered.id, 2016);

  // The focused entry is page 1's: a request for page 3 opens nothing and is cleared.
  options_page_request = 3;
  EXPECT_EQ(frame(), "");
  EXPECT_EQ(options_page_request, 0);
  EXPECT_FALSE(options_open());
  launch_settings.height = 0;
  launch_settings.vsync = false;
  vorda::host::services().is_fullscreen = [] { return false; };
  controls::active_profile.dead_zone = 33;
  o.selected = 5, o.scroll = 2, o.capturing = true, o.wheel_accumulator = 0.5f, o.pad_buttons_before = 0xFFFF;
  options_page_request = 1;
  EXPECT_EQ(frame(), "Options: Video and Game\n");
  EXPECT_EQ(o.page, 1);
  EXPECT_TRUE(options_open());
  EXPECT_EQ(o.settings.height, 1080);
  EXPECT_FALSE(o.settings.vsync);
  EXPECT_FALSE(o.settings.fullscreen);
  EXPECT_EQ(o.profile.dead_zone, 33);
  EXPECT_EQ(o.selected, 0);
  EXPECT_EQ(o.scroll, 0);
  EXPECT_FALSE(o.capturing);
  EXPECT_EQ(o.wheel_accumulator, 0.0f);
  EXPECT_EQ(o.pad_buttons_before, 0);
  EXPECT_TRUE(o.stick_armed);
  EXPECT_TRUE(controls::game_state().menu_lock);
  // A request while a page is open is dropped.
  options_page_request = 1;
  EXPECT_EQ(frame(), "");
  EXPECT_EQ(options_page_request, 0);
  EXPECT_EQ(o.page, 1);
}

TEST_F(Flow, FocusMovesCloseThePageAndSameAddressKeepsIt) {
  open(1, 1);
  o.result = kResultSave;  // not yet taken by the shell
  // A new id under the same item address: the page stays, the patch runs again.
  entry(2, kItem, 2013, 0x8C211D98);
  focus(2);
  frame();
  EXPECT_EQ(o.page, 1);
  EXPECT_EQ(m.read32(child(2) + 52), kPatched);
  // Focus on another item: the page closes and the result is dropped.
  item(kOtherItem, 0x8C2102D4);
  m.write32(kState + 16, kOtherItem);
  frame();
  EXPECT_EQ(o.page, 0);
  EXPECT_EQ(o.result, kResultNone);
  EXPECT_FALSE(controls::game_state().menu_lock);
  // No focused item at all, with one remembered: handled as an item of zeros.
  m.write32(kState + 16, 0x8C300402);
  options_page_request = 2;
  frame();
  EXPECT_EQ(o.remembered.item, 0u);
  EXPECT_EQ(options_page_request, 0);
  options_page_request = 2;
  frame();
  EXPECT_EQ(options_page_request, 0);
  // An item of another screen is remembered and never patched.
  item(kOtherItem, 0x8C211000);
  m.write32(kState + 16, kOtherItem);
  entry(0, kOtherItem, 2013, 0x8C211D98);
  frame();
  EXPECT_EQ(o.remembered.item, kOtherItem);
  EXPECT_EQ(m.read32(child(0) + 52), 0x8C211D98u);
}

TEST_F(Flow, PatchGuards) {
  struct Case {
    const char* what;
    uint32_t address, value;
    bool patched;
  } cases[] = {
      {"fine", 0, 0, true},
      {"owned by another item", child(1) + 36, kOtherItem, false},
      {"another class", child(1) + 40, kEntryClass + 4, false},
      {"page 3's text on page 1's entry", child(1) + 52, 0x8C211D98, false},
      {"already patched", child(1) + 52, kPatched, false},
      {"child pointer unaligned", kNodes + 8, child(1) + 2, false},
      {"list ends early", kNodes + 4, 0x8CFFFF04, false},
      {"id of no page", child(1) + 32, 2014, false},
  };
  for (const Case& c : cases) {
    o = OptionsState{};
    entry(0, kItem, 2013, 0x8C211D98);
    entry(1, kItem, 2016, 0x8C211DBC);
    if (c.address == child(1) + 32) m.write16(c.address, uint16_t(c.value));
    else if (c.address) m.write32(c.address, c.value);
    const uint32_t text = m.read32(child(1) + 52);
    frame();
    EXPECT_EQ(m.read32(child(1) + 52), c.patched ? kPatched : text) << c.what;
    EXPECT_EQ(m.read16(child(1) + 34), c.patched ? 0 : 0x1111) << c.what;
  }
  // A linked object owned by another item keeps its field.
  o = OptionsState{};
  entry(1, kItem, 2016, 0x8C211DBC);
  m.write32(link(1, 1) + 36, kOtherItem);
  m.write32(child(1) + 44, 0x8C200000);  // below the menu range
  frame();
  EXPECT_EQ(m.read32(child(1) + 52), kPatched);
  EXPECT_EQ(m.read16(link(1, 0) + 34), 0x2222);
  EXPECT_EQ(m.read16(link(1, 1) + 34), 0x2222);
  // The walk stops after 48 nodes.
  o = OptionsState{};
  for (int i = 0; i < 49; ++i) {
    m.write32(kNodes + 8 * uint32_t(i), i == 48 ? child(1) : 0x8C200000);
    m.write32(kNodes + 8 * uint32_t(i) + 4, kNodes + 8 * uint32_t(i + 1));
  }
  m.write32(child(1) + 52, 0x8C211DBC);
  frame();
  EXPECT_EQ(m.read32(child(1) + 52), 0x8C211DBCu);
}

TEST_F(Flow, KeysAndTheirReturns) {
  open(1, 1);
  struct Case {
    const char* what;
    SDL_Event event;
    bool consumed;
    int selected;
  } cases[] = {
      {"Alt+Return", key(SDLK_RETURN, KMOD_LALT), false, 0},
      {"F12", key(SDLK_F12), false, 0},
      {"F10", key(SDLK_F10), true, 0},
      {"F11", key(SDLK_F11), true, 0},
      {"Down", key(SDLK_DOWN), true, 1},
      {"s", key(SDLK_s), true, 2},
      {"repeat", key(SDLK_DOWN, 0, 1), true, 2},
      {"w", key(SDLK_w), true, 1},
      {"Up", key(SDLK_UP), true, 0},
      {"Up wraps", key(SDLK_UP), true, 9},
      {"Right on Discard", key(SDLK_RIGHT), true, 8},
      {"q", key(SDLK_q), true, 8},
      {"key up", [] { SDL_Event e = key(SDLK_q); e.type = SDL_KEYUP; return e; }(), false, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event(c.event), c.consumed) << c.what;
    EXPECT_EQ(o.selected, c.selected) << c.what;
  }
  EXPECT_EQ(o.result, kResultNone);
  EXPECT_TRUE(event(key(SDLK_RETURN)));  // Save is selected
  EXPECT_EQ(o.result, kResultSave);
  EXPECT_TRUE(event(key(SDLK_ESCAPE)));
  EXPECT_EQ(o.result, kResultSave);  // a pending result stays
  o.result = 0;
  EXPECT_TRUE(event(key(SDLK_BACKSPACE)));
  EXPECT_EQ(o.result, kResultDiscard);
  // Without an open page nothing is consumed.
  o = OptionsState{};
  EXPECT_FALSE(event(key(SDLK_DOWN)));
}

TEST_F(Flow, CaptureAcrossDevices) {
  open(3, 0);
  o.selected = 4;  // Jump
  EXPECT_TRUE(event(key(SDLK_RETURN)));
  EXPECT_TRUE(o.capturing);
  EXPECT_TRUE(event(key(SDLK_RETURN)));  // Return is offered as a key
  EXPECT_FALSE(o.capturing);
  EXPECT_EQ(o.profile.keys[4], SDL_SCANCODE_RETURN);
  o.selected = 5;
  event(key(SDLK_SPACE));
  EXPECT_TRUE(o.capturing);
  EXPECT_TRUE(event(key(SDLK_ESCAPE)));
  EXPECT_FALSE(o.capturing);
  EXPECT_EQ(o.profile.keys[5], 6);
  event(key(SDLK_SPACE));
  EXPECT_TRUE(event(wheel(-1)));
  EXPECT_EQ(o.profile.keys[5], controls::kWheelDown);
  EXPECT_EQ(o.profile.keys[3], 6);  // Next Weapon took Crouch's old key
  event(key(SDLK_SPACE));
  EXPECT_FALSE(event(move(5, 5)));  // motion binds nothing and is not consumed while capturing
  options_pad_input(0xFFFF);
  options_pad_input(0xFFFD);  // a scripted B cancels the capture
  EXPECT_FALSE(o.capturing);
  EXPECT_EQ(o.result, kResultNone);
  // Page 2: the back button cancels; a trigger pulled far binds.
  o.page = 2;
  o.selected = 0;
  event(key(SDLK_SPACE));
  EXPECT_TRUE(event(pad_button(SDL_CONTROLLER_BUTTON_BACK)));
  EXPECT_FALSE(o.capturing);
  event(key(SDLK_SPACE));
  EXPECT_TRUE(event(pad_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 18001)));
  EXPECT_FALSE(o.capturing);
  EXPECT_EQ(o.profile.pad[0], controls::kLeftTrigger);
  EXPECT_EQ(o.profile.pad[1], controls::kRightTrigger);
}

TEST_F(Flow, WheelSteps) {
  open(3, 0);
  o.selected = 5;
  struct Case {
    float amount;
    Uint32 direction;
    int selected;
    float rest;
  } cases[] = {
      {3.5f, SDL_MOUSEWHEEL_NORMAL, 2, 0.5f},
      {0.5f, SDL_MOUSEWHEEL_NORMAL, 1, 0.0f},
      {-1.25f, SDL_MOUSEWHEEL_NORMAL, 2, -0.25f},
      {1.0f, SDL_MOUSEWHEEL_FLIPPED, 3, -0.25f},
      {20.0f, SDL_MOUSEWHEEL_NORMAL, 13, 0.0f},  // clamped to 8 (with the -0.25 carried: 7.75)
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(event(wheel(c.amount, c.direction)));
    EXPECT_EQ(o.selected, c.selected) << c.amount;
    EXPECT_FLOAT_EQ(o.wheel_accumulator, c.rest) << c.amount;
  }
  EXPECT_TRUE(event(wheel(NAN)));
  EXPECT_FLOAT_EQ(o.wheel_accumulator, 0.0f);
}

TEST_F(Flow, PointerMapsIntoMenuSpace) {
  launch_settings.wide = false;
  event(resized(1280, 960));  // 4:3 at twice the menu's size
  EXPECT_EQ(o.window_width, 1280);
  open(3, 0);
  o.page = 2;
  const int st = 84 + 28 * 9 + 5;  // Stick Sensitivity
  struct Case {
    const char* what;
    SDL_Event event;
    int selected, stick, result;
    bool capturing;
  } cases[] = {
      {"hover row 9", move(2 * 300, 2 * st), 9, 100, 0, false},
      {"left part lowers", click(2 * 300, 2 * st), 9, 95, 0, false},
      {"right part raises", click(2 * 400, 2 * st), 9, 100, 0, false},
      {"between rows and buttons", click(2 * 300, 2 * 370), 9, 100, 0, false},
      {"beyond the left edge", click(2 * 50, 2 * 90), 9, 100, 0, false},
      {"row 0 starts a capture", click(2 * 100, 2 * 90), 0, 100, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(event(c.event)) << c.what;
    EXPECT_EQ(o.selected, c.selected) << c.what;
    EXPECT_EQ(o.profile.stick_sensitivity, c.stick) << c.what;
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.capturing, c.capturing) << c.what;
  }
  o.capturing = false;
  // The buttons row: Accept on the left, Cancel on the right.
  event(move(2 * 300, 2 * 400));
  EXPECT_EQ(o.selected, 15);
  event(click(2 * 330, 2 * 400));
  EXPECT_EQ(o.result, kResultDiscard);
  // 16:9 with bars: a 1920 x 720 window maps through a 1280 x 720 picture.
  o.result = 0;
  o.page = 1;
  launch_settings.wide = true;
  event(resized(1920, 720));
  event(move(960 + int((200 - 320) * 1.5f), 360 + int((98 + 33 * 3 + 4 - 240) * 1.5f)));
  EXPECT_EQ(o.selected, 3);
  // Mouse motion while the gamepad is the device is swallowed.
  controls::game_state().gamepad_device = 1;
  event(move(960, 360 + int((98 - 240) * 1.5f) + 2));
  EXPECT_EQ(o.selected, 3);
  // A right click discards.
  controls::game_state().gamepad_device = 0;
  EXPECT_TRUE(event(click(10, 10, SDL_BUTTON_RIGHT)));
  EXPECT_EQ(o.result, kResultDiscard);
}

TEST_F(Flow, QuitPagePointerAndButtons) {
  launch_settings.wide = false;
  event(resized(640, 480));
  item(kOtherItem, 0x8C2102D4);
  m.write32(kState + 16, kOtherItem);
  entry(0, kOtherItem, 3019, 0x8C2103D8);
  m.write32(kOtherItem + 68, child(0));
  frame();
  options_page_request = 4;
  EXPECT_EQ(frame(), "Options: Quit game\n");
  event(move(330, 250));
  EXPECT_EQ(o.selected, 1);
  event(move(300, 279));
  EXPECT_EQ(o.selected, 0);
  event(move(330, 280));  // below the buttons
  EXPECT_EQ(o.selected, 0);
  EXPECT_TRUE(event(pad_button(SDL_CONTROLLER_BUTTON_START)));
  EXPECT_EQ(o.result, kResultNone);  // Start does not save the quit question
  int quits = 0;
  vorda::host::services().request_quit = [&] { ++quits; };
  event(click(330, 250));
  EXPECT_EQ(o.result, kResultDiscard);
  EXPECT_EQ(quits, 1);
  vorda::host::services().request_quit = nullptr;
}

TEST_F(Flow, GamepadEventsAndTheStick) {
  open(1, 1);
  struct Case {
    const char* what;
    SDL_Event event;
    int selected, result;
  } cases[] = {
      {"d-pad down", pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), 1, 0},
      {"stick held at open", pad_axis(0, 32767), 1, 0},
      {"stick back near centre", pad_axis(0, 9499), 1, 0},
      {"stick at 20000 is not a step", pad_axis(1, 20000), 1, 0},
      {"stick down", pad_axis(1, 20001), 2, 0},
      {"held: no repeat", pad_axis(1, 32767), 2, 0},
      {"right stick ignored", pad_axis(3, 9000), 2, 0},
      {"still held", pad_axis(1, 32767), 2, 0},
      {"centre", pad_axis(1, 0), 2, 0},
      {"stick up", pad_axis(1, -32768), 1, 0},
      {"guide does nothing", pad_button(SDL_CONTROLLER_BUTTON_GUIDE), 1, 0},
      {"start saves", pad_button(SDL_CONTROLLER_BUTTON_START), 1, 1},
  };
  o.stick_armed = false;  // as when a stick is held while the page opens
  for (const Case& c : cases) {
    EXPECT_TRUE(event(c.event)) << c.what;
    EXPECT_EQ(o.selected, c.selected) << c.what;
    EXPECT_EQ(o.result, c.result) << c.what;
  }
  o.result = 0;
  event(pad_button(SDL_CONTROLLER_BUTTON_B));
  EXPECT_EQ(o.result, kResultDiscard);
  // In a keyboard match, pad events are swallowed before they reach the page.
  o.result = 0;
  controls::game_state().match_running = true;
  controls::game_state().gamepad_device = 0;
  EXPECT_TRUE(event(pad_button(SDL_CONTROLLER_BUTTON_START)));
  EXPECT_EQ(o.result, kResultNone);
}

TEST_F(Flow, ScriptedPadEdges) {
  open(1, 1);
  struct Step {
    uint16_t word;
    int selected, result;
  } steps[] = {
      {0xFFFB, 0, 0},           // A already held at opening: no press
      {0xFFFB, 0, 0},           // still held
      {0xFFFF, 0, 0},           // released
      {0xFFDF, 1, 0},           // Down
      {0xFFDF, 1, 0},           // held: no repeat
      {0xFF9F, 1, 0},           // Left joins Down: only the new press counts
      {0xFFFF, 1, 0},
      {0xFF5B, 1, 0},           // A, Down and Right at once: only A (confirm toggles the row back)
  };
  o.pad_buttons_before = 0;
  for (const Step& s : steps) {
    options_pad_input(s.word);
    EXPECT_EQ(o.selected, s.selected) << std::hex << s.word;
    EXPECT_EQ(o.result, s.result) << std::hex << s.word;
  }
  EXPECT_TRUE(o.settings.wide);  // toggled by Left, then back by A
  options_pad_input(0xFFFF);
  options_pad_input(0xFFF5);  // Start and B together: B wins
  EXPECT_EQ(o.result, kResultDiscard);
}

// Pushed SDL events through the window's event path, as the shell hands them to the menu.
TEST_F(Flow, EndToEndWithPushedEventsAndFiles) {
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  vorda::sdl::mark_main_thread();
  auto owned = std::make_unique<vorda::render::vk::Window>();
  vorda::render::vk::Window& window = *owned;
  window.escape_quits = false;
  window.event_hook = [](const SDL_Event* e) { return options_extension().handle_event(e); };
  open(1, 1);
  LaunchSettings record;
  EXPECT_EQ(take_options_result(record), kResultNone);
  // Frame Rate: down twice, right once ("60" to "unlocked"); then save with Return on Accept.
  for (SDL_Keycode k : {SDLK_DOWN, SDLK_DOWN, SDLK_RIGHT, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_UP, SDLK_RETURN}) {
    SDL_Event e = key(k);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  window.poll();
  EXPECT_EQ(o.settings.fps, "unlocked");
  EXPECT_EQ(o.selected, 8);
  EXPECT_EQ(o.result, kResultSave);
  EXPECT_TRUE(window.running);
  EXPECT_EQ(take_options_result(record), kResultSave);
  EXPECT_EQ(take_options_result(record), kResultNone);
  EXPECT_EQ(record.fps, "unlocked");
  EXPECT_FALSE(options_open());
  EXPECT_FALSE(controls::game_state().menu_lock);
  EXPECT_FALSE(std::filesystem::exists(dir / "user/controls-v2.txt"));  // page 1 saves no profile
  // The shell publishes and persists the record.
  launch_settings = record;
  persist_settings(record);
  std::ifstream toml(dir / "bkdc.toml");
  std::stringstream text;
  text << toml.rdbuf();
  EXPECT_NE(text.str().find("\"unlocked\""), std::string::npos) << text.str();

  // Page 3: a save writes the profile file, even without a profile change; discard does not.
  open(3, 0);
  o.selected = 13;
  SDL_Event right = key(SDLK_RIGHT);
  SDL_PushEvent(&right);
  window.poll();
  EXPECT_EQ(o.profile.mouse_sensitivity, 105);
  o.result = kResultDiscard;
  EXPECT_EQ(take_options_result(record), kResultDiscard);
  EXPECT_EQ(controls::active_profile.mouse_sensitivity, 100);
  EXPECT_FALSE(std::filesystem::exists(dir / "user/controls-v2.txt"));
  open(3, 0);
  options_pad_input(0xFFFF);
  options_pad_input(0xFFF7);  // scripted Start saves
  EXPECT_EQ(take_options_result(record), kResultSave);
  std::ifstream profile(dir / "user/controls-v2.txt");
  controls::ControlsProfile read;
  ASSERT_TRUE(controls::read_profile(profile, read));
  EXPECT_EQ(read, controls::active_profile);
  owned.reset();
  SDL_Quit();
}

}  // namespace
