// The Options menu model: row texts, selection and scrolling, value cycles, captures, defaults
// and the pending result.
#include "bkdc/controls_state.hpp"
#include "bkdc/options.hpp"
#include "host/extension.hpp"
#include "host/host_services.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace bkdc;

// Drives the menu model without a window, guest memory or events. Googletest builds a new fixture
// for each test, so `o` starts fresh, but the game state and launch settings are process-wide and
// must be put back in SetUp.
struct Model : testing::Test {
  OptionsState o;
  void SetUp() override {
    controls::game_state() = {};
    launch_settings = {};
  }
  void TearDown() override {
    controls::game_state() = {};
    // The quit test installs a callback that refers to a local counter. Dropping it here keeps a
    // callback from outliving that counter.
    vorda::host::services().request_quit = nullptr;
  }
  // Sets the page directly instead of going through a request and options_frame. `o.settings` and
  // `o.profile` are not reloaded, so edits made before a second open() in the same test carry
  // over.
  void open(int page) {
    o.page = page, o.selected = 0, o.scroll = 0, o.capturing = false, o.result = 0;
  }
  // Covers the setting rows alone. Save sits at the index options_setting_rows() returns and
  // Discard one after it: 8 and 9 on page 1, 15 and 16 on page 2, 16 and 17 on page 3.
  std::vector<std::string> values() {
    std::vector<std::string> v;
    for (int row = 0; row < options_setting_rows(o.page); ++row) v.push_back(options_row_text(o, row).value);
    return v;
  }
  void act(MenuAction a, int times = 1) {
    for (int i = 0; i < times; ++i) options_menu_action(o, a);
  }
};

TEST_F(Model, FreshPagesShowTheDefaults) {
  open(1);
  EXPECT_EQ(values(), (std::vector<std::string>{"1920 x 1080", "16:9", "60 FPS", "Fullscreen", "On", "Game Default",
                                                "Off", "Main Menu"}));
  EXPECT_EQ(options_row_text(o, 0).label, "Resolution");
  EXPECT_EQ(options_row_text(o, 7).label, "Start Game");
  open(2);
  EXPECT_EQ(values(), (std::vector<std::string>{"RT", "LT", "LB", "RB", "A", "B", "X", "Y", "START", "100%", "Left",
                                                "Off", "20%", "Dual Stick", ""}));
  EXPECT_EQ(options_row_text(o, 8).label, "Pause");
  EXPECT_EQ(options_row_text(o, 14).label, "Reset Defaults");
  open(3);
  EXPECT_EQ(values(), (std::vector<std::string>{"MOUSE 1", "MOUSE 2", "WHEEL UP", "WHEEL DOWN", "SPACE", "C", "E", "TAB",
                                                "ESC", "W", "S", "A", "D", "100%", "Off", ""}));
  EXPECT_EQ(options_row_text(o, 12).label, "Strafe Right");
  EXPECT_STREQ(options_page_log_name(2), "Controller bindings");
}

TEST_F(Model, CyclesWrapBothWays) {
  open(1);
  o.settings.wide = false;
  // The height is the stored value and the width follows from the aspect: 720 * 4 / 3 = 960. Four
  // steps right come back to 720.
  const char* four_three[] = {"960 x 720", "1440 x 1080", "1920 x 1440", "2880 x 2160"};
  o.settings.height = 720;
  for (const char* text : four_three) {
    EXPECT_EQ(options_row_text(o, 0).value, text);
    act(menu::right);
  }
  EXPECT_EQ(o.settings.height, 720);
  o.settings.height = 1000;  // outside the cycle: counts as 720
  act(menu::right);
  EXPECT_EQ(o.settings.height, 1080);
  o.settings.height = 1000;
  act(menu::left);
  EXPECT_EQ(o.settings.height, 2160);

  o.selected = 2;
  o.settings.fps = "60fps";  // counts as "original"
  act(menu::right);
  EXPECT_EQ(o.settings.fps, "60");
  act(menu::right);
  EXPECT_EQ(options_row_text(o, 2).value, "Unlocked");
  act(menu::right);
  EXPECT_EQ(o.settings.fps, "original");

  // Zero bots reads as "Game Default", so a step left from it wraps to 7 and a step right returns
  // to 0.
  o.selected = 5;
  act(menu::left);
  EXPECT_EQ(options_row_text(o, 5).value, "7");
  act(menu::right);
  EXPECT_EQ(options_row_text(o, 5).value, "Game Default");
  o.settings.bots = 12;
  act(menu::right);
  EXPECT_EQ(o.settings.bots, 0);
  act(menu::confirm);  // confirm steps forwards
  EXPECT_EQ(o.settings.bots, 1);

  open(2);
  o.selected = 9;
  // A plain step of 5 down from 12 would give 7; the result has to be 10.
  o.profile.stick_sensitivity = 12;
  act(menu::left);
  EXPECT_EQ(o.profile.stick_sensitivity, 10);
  o.selected = 12;
  // Unlike the cycles above, the dead zone does not wrap: sixty steps up from the default 20 end
  // at 50.
  act(menu::right, 60);
  EXPECT_EQ(o.profile.dead_zone, 50);
  open(3);
  o.selected = 14;
  act(menu::left);
  EXPECT_EQ(options_row_text(o, 14).value, "On");
  // Mouse inversion is kept as a sign in the profile, apart from the gamepad's
  // `settings.invert_y`.
  EXPECT_EQ(o.profile.mouse_y_sign, -1);
}

TEST_F(Model, SelectionWrapsAndTheWindowFollows) {
  open(2);
  act(menu::up);
  EXPECT_EQ(o.selected, 16);
  EXPECT_EQ(o.scroll, 0);
  // Down from Discard (16) wraps to row 0, and the window must return to the top with it.
  o.scroll = 6;
  act(menu::down);
  EXPECT_EQ(o.selected, 0);
  EXPECT_EQ(o.scroll, 0);
  open(3);
  // Page 3 shows ten rows, so row 9 is the last one visible at scroll 0. Row 10 needs scroll 1,
  // and row 15 needs scroll 6.
  o.selected = 9;
  act(menu::down);
  EXPECT_EQ(o.selected, 10);
  EXPECT_EQ(o.scroll, 1);
  act(menu::down, 6);  // onto Save: the window stays
  EXPECT_EQ(o.selected, 16);
  EXPECT_EQ(o.scroll, 6);
  act(menu::left);
  EXPECT_EQ(o.selected, 17);
  act(menu::right);
  EXPECT_EQ(o.selected, 16);
  // The last valid index here is 17, yet the confirm leaves the selection on 16, so the index is
  // not simply clamped to the end.
  o.selected = 25;  // beyond Discard
  act(menu::confirm);
  EXPECT_EQ(o.selected, 16);
}

TEST_F(Model, SaveDiscardAndThePendingResult) {
  open(1);
  o.selected = 9;  // Discard
  // The save action does not depend on the selected row: it saves even with Discard selected.
  act(menu::save);
  EXPECT_EQ(o.result, kResultSave);
  open(1);
  o.selected = 9;
  act(menu::confirm);
  EXPECT_EQ(o.result, kResultDiscard);
  open(1);
  o.selected = 8;
  // The first confirm sets the result. While it is pending, the second confirm and the back must
  // not replace it.
  act(menu::confirm);
  act(menu::confirm);
  act(menu::back);
  EXPECT_EQ(o.result, kResultSave) << "two quick confirms yield one save";
  o.page = 0, o.result = 0;
  act(menu::save);
  EXPECT_EQ(o.result, 0) << "no page open";
}

TEST_F(Model, CapturesAndTheMatchLock) {
  open(3);
  o.selected = 4;
  act(menu::confirm);
  EXPECT_TRUE(o.capturing);
  EXPECT_EQ(options_row_text(o, 4).value, "...");
  EXPECT_EQ(options_row_text(o, 5).value, "C");
  act(menu::down);
  EXPECT_EQ(o.selected, 4) << "ignored while capturing";
  // The first back ends just the capture and leaves the page without a result; it takes a second
  // one to discard.
  act(menu::back);
  EXPECT_FALSE(o.capturing);
  EXPECT_EQ(o.result, 0);
  act(menu::back);
  EXPECT_EQ(o.result, kResultDiscard);

  // In a match locked to a gamepad, keyboard rows cannot be captured; pad rows can with dual stick.
  controls::game_state().match_running = true;
  controls::game_state().gamepad_device = 1;
  open(3);
  o.selected = 0;
  act(menu::confirm);
  EXPECT_FALSE(o.capturing);
  open(2);
  act(menu::confirm);
  EXPECT_TRUE(o.capturing);
  // The capture lock follows the published launch settings, not the page's own copy:
  // `o.settings.dual_stick` is still true here, as the layout check below shows.
  launch_settings.dual_stick = false;
  open(2);
  act(menu::confirm);
  EXPECT_FALSE(o.capturing);
  // Layout only changes outside a match.
  open(2);
  o.selected = 13;
  act(menu::right);
  EXPECT_TRUE(o.settings.dual_stick);
  controls::game_state().match_running = false;
  act(menu::right);
  EXPECT_FALSE(o.settings.dual_stick);
}

TEST_F(Model, ResetDefaultsOfOneSide) {
  open(2);
  // Changes both sides at once, so the reset on page 2 must restore the pad, inversion and layout
  // while the changed key stays.
  o.profile.pad[0] = 14, o.profile.keys[0] = 20, o.settings.invert_y = true, o.settings.dual_stick = false;
  o.selected = 14;
  act(menu::confirm);
  EXPECT_EQ(o.profile.pad[0], controls::kRightTrigger);
  EXPECT_EQ(o.profile.keys[0], 20);
  EXPECT_FALSE(o.settings.invert_y);
  EXPECT_TRUE(o.settings.dual_stick);
  open(3);
  // The reverse case: page 3 resets the keys and must leave the pad binding and the gamepad's
  // inversion as they are.
  o.profile.keys[0] = 20, o.profile.pad[0] = 14, o.settings.invert_y = true;
  o.selected = 15;
  act(menu::confirm);
  EXPECT_EQ(o.profile.keys[0], 513);
  EXPECT_EQ(o.profile.pad[0], 14);
  EXPECT_TRUE(o.settings.invert_y);
  // In a match the gamepad reset keeps the layout.
  controls::game_state().match_running = true;
  open(2);
  o.settings.dual_stick = false;
  o.selected = 14;
  act(menu::confirm);
  EXPECT_FALSE(o.settings.dual_stick);
}

TEST_F(Model, QuitPage) {
  int quits = 0;
  vorda::host::services().request_quit = [&] { ++quits; };
  open(4);
  act(menu::right);
  EXPECT_EQ(o.selected, 1);
  // The quit question has nothing to save, so the save action must leave the result empty even
  // with Yes selected.
  act(menu::save);
  EXPECT_EQ(o.result, 0);
  act(menu::confirm);
  // Both answers end in a discard, which closes the page; Yes differs by calling request_quit
  // once.
  EXPECT_EQ(o.result, kResultDiscard);
  EXPECT_EQ(quits, 1);
  open(4);
  act(menu::confirm);  // "No"
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(o.result, kResultDiscard);
  vorda::host::services().request_quit = nullptr;
  open(4);
  o.selected = 1;
  act(menu::confirm);  // no service: Yes acts like No
  EXPECT_EQ(o.result, kResultDiscard);
}

TEST(OptionsExtension, NameAndEvents) {
  EXPECT_STREQ(options_extension().name(), "BK Options");
  EXPECT_TRUE(options_extension().wants_events());
}

}  // namespace
