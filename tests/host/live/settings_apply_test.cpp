// The Options menu's saved record, taken by the window shell's present and applied in the same
// frame, with the game's extensions linked as in the program: the frame-rate mode with the render
// timing and the guest clock, vsync with the display sync, the render height and aspect, the
// Controls layout, the published record, bkdc.toml in the data directory and the line.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>

#include "bkdc/controls_state.hpp"
#include "bkdc/launcher.hpp"
#include "bkdc/options.hpp"
#include "bkdc/settings.hpp"
#include "bkdc/widescreen.hpp"
#include "pvr/spg.hpp"
#include "tests/host/live/shell_window.hpp"
#include "tests/support/temp_dir.hpp"

namespace vorda::host::live {
namespace {

class SettingsApply : public ShellWindow {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir / "user");
    bkdc::data_directory = dir;
    bkdc::launch_settings = {};
    bkdc::options_state() = {};
    ShellWindow::SetUp();
  }
  void TearDown() override {
    ShellWindow::TearDown();
    bkdc::options_state() = {};
    bkdc::launch_settings = {};
    bkdc::controls::game_state() = {};
    bkdc::data_directory.clear();
    bkdc::frame_rate_raised = bkdc::frame_rate_unlocked = false;
    bkdc::render_height = 0;
    cpu_clock_divisor = 1;
  }
  // Saves `record` from an open page 1 and runs one frame; what that frame printed.
  std::string save(const bkdc::LaunchSettings& record) {
    bkdc::OptionsState& o = bkdc::options_state();
    o.page = 1;
    o.settings = record;
    o.result = bkdc::kResultSave;
    const size_t before = printed().size();
    frame();
    return printed().substr(before);
  }

  test_support::TempDir folder{"settings-apply"};
  const std::filesystem::path& dir = folder.path;
};

bkdc::LaunchSettings record(const char* fps, bool vsync, int height, bool wide, bool dual_stick, bool invert_y) {
  bkdc::LaunchSettings r;
  r.fps = fps;
  r.vsync = vsync;
  r.height = height;
  r.wide = wide;
  r.fullscreen = false;
  r.dual_stick = dual_stick;
  r.invert_y = invert_y;
  return r;
}

TEST_F(SettingsApply, ASavedRecordReachesTheShellTheGameAndTheFile) {
  // Each record is applied over the one before it; the program starts from the defaults
  // (1080p 16:9, fps "60", vsync on).
  const struct Case {
    bkdc::LaunchSettings record;
    bool raised, unlocked;
    uint32_t base_cycles, cycles_per_word;
    bool sync_display;
    int present_mode;
    const char* line;
  } cases[] = {
      {record("unlocked", false, 1440, false, false, true), true, true, 20000, 0, false, 2, "1440p 4:3 fps=unlocked vsync=0"},
      {record("60", true, 720, true, true, false), true, false, 20000, 0, true, 0, "720p 16:9 fps=60 vsync=1"},
      {record("original", true, 1080, false, true, true), false, false, 200000, 4, false, 0, "1080p 4:3 fps=original vsync=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    pvr::line_period_override = 1234;
    cpu_clock_divisor = 3;
    cpu_clock_remainder = 5;
    bkdc::unlocked_hold_frames = 7;
    const std::string out = save(c.record);
    EXPECT_EQ(out.substr(out.find("BKDC:")),
              "BKDC: settings applied at frame " + std::to_string(live->guest_frame) + ", " + c.line + "\n");
    EXPECT_FALSE(live->settings_pending);
    EXPECT_FALSE(bkdc::options_open());

    // The frame rate: the flags, the render timing, the guest clock and the unlocked countdown.
    EXPECT_EQ(bkdc::frame_rate_raised, c.raised);
    EXPECT_EQ(bkdc::frame_rate_unlocked, c.unlocked);
    EXPECT_EQ(core->render_base_cycles, c.base_cycles);
    EXPECT_EQ(core->render_cycles_per_word, c.cycles_per_word);
    EXPECT_EQ(pvr::line_period_override, 0u);
    EXPECT_EQ(cpu_clock_divisor, 1u);
    EXPECT_EQ(cpu_clock_remainder, 0u);
    EXPECT_EQ(bkdc::unlocked_hold_frames, 0);
    // Vsync and display sync.
    EXPECT_EQ(live->window.present_mode, c.present_mode);
    EXPECT_EQ(live->sync_display, c.sync_display);
    // Height and aspect, in the game's extensions and the shell.
    EXPECT_EQ(bkdc::render_height, c.record.height);
    EXPECT_EQ(bkdc::widescreen::state().wide, c.record.wide);
    EXPECT_FLOAT_EQ(live->requested_aspect, c.record.wide ? 16.0f / 9.0f : 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(live->aspect, live->requested_aspect);
    // The Controls layout.
    EXPECT_EQ(bkdc::controls::game_state().dual_stick, c.record.dual_stick);
    EXPECT_EQ(bkdc::controls::game_state().invert_y, c.record.invert_y);
    // Published and saved.
    EXPECT_EQ(bkdc::launch_settings.fps, c.record.fps);
    EXPECT_EQ(bkdc::launch_settings.height, c.record.height);
    EXPECT_EQ(bkdc::launch_settings.vsync, c.record.vsync);
    bkdc::LaunchSettings reread;
    toml::table table;
    bkdc::load_settings(dir / "bkdc.toml", reread, table);
    EXPECT_EQ(reread.fps, c.record.fps);
    EXPECT_EQ(reread.height, c.record.height);
    EXPECT_EQ(reread.wide, c.record.wide);
    EXPECT_EQ(reread.vsync, c.record.vsync);
    EXPECT_EQ(reread.dual_stick, c.record.dual_stick);
    EXPECT_EQ(reread.invert_y, c.record.invert_y);
  }

  // The same record again changes nothing but the layout, the publication and the file.
  pvr::line_period_override = 1234;
  core->render_base_cycles = 1;
  live->sync_display = true;
  bkdc::render_height = 480;
  const std::string out = save(cases[2].record);
  EXPECT_NE(out.find("BKDC: settings applied at frame "), std::string::npos) << out;
  EXPECT_EQ(pvr::line_period_override, 1234u);
  EXPECT_EQ(core->render_base_cycles, 1u);
  EXPECT_TRUE(live->sync_display);
  EXPECT_EQ(bkdc::render_height, 480);
  pvr::line_period_override = 0;
}

TEST_F(SettingsApply, ADiscardedRecordAppliesNothing) {
  bkdc::OptionsState& o = bkdc::options_state();
  o.page = 1;
  o.settings = record("unlocked", false, 1440, false, false, true);
  o.result = bkdc::kResultDiscard;
  frame();
  EXPECT_EQ(printed().find("BKDC: settings applied"), std::string::npos);
  EXPECT_FALSE(bkdc::options_open());
  EXPECT_EQ(bkdc::launch_settings.fps, "60");
  EXPECT_FALSE(std::filesystem::exists(dir / "bkdc.toml"));
}

}  // namespace
}  // namespace vorda::host::live
