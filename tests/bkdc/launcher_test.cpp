// The player launcher: the player command line into the developer command line, the data
// directory, first run, log rotation, the environment and the disc chooser.
#include "bkdc/launcher.hpp"
#include "bkdc/settings.hpp"
#include "host/platform/crash_filter.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string, so a
// comparison with known text also fails when the file is missing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces the file's content but creates no folders, which is why the tests make the logs folder
// first. The temporary stream closes at the end of the statement, so the text is on disk before
// the launcher runs.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives each test its own temporary folder and a known starting state. The launcher takes input
// from the environment and leaves results in bkdc globals, both of which outlive a test within one
// process, so SetUp resets the ones that would carry over.
struct Launcher : testing::Test {
  test_support::TempDir folder{"launcher"};
  // Refers into folder, so folder has to stay declared above it.
  const fs::path& dir = folder.path;
  fs::path data;
  void SetUp() override {
    // With an empty dir, data would become the relative path "data" and the test would write into
    // the working directory. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(dir.empty());
    // Only names the folder. It must not be created here, because the verify and help tests check
    // that the launcher leaves it absent.
    data = dir / "data";
    setenv("MERIDLAUNCHER_DATA", data.c_str(), 1);
    // TearDown leaves this variable and the mode variable alone, and some tests set them, so they
    // are cleared before each test.
    unsetenv("MERIDLAUNCHER");
    unsetenv("MERIDLAUNCHER_MODE");
    setenv("DISPLAY", ":99", 1);  // the player's window needs a display named
    unsetenv("WAYLAND_DISPLAY");
    bkdc::data_directory.clear();
    bkdc::launch_settings = {};
  }
  void TearDown() override {
    unsetenv("MERIDLAUNCHER_DATA");
    bkdc::data_directory.clear();
    bkdc::launch_settings = {};
  }
  // Runs the launcher; returns its result and puts stdout in `printed`.
  int run(Args& args, std::string* printed = nullptr) {
    // Only one stdout capture may be active at a time, so both the normal and the throwing path
    // below must end it before leaving, or the next run would abort.
    testing::internal::CaptureStdout();
    int result = 99;
    try {
      // The launcher rewrites args in place, which is what the tests compare afterwards. In these
      // tests it returns -1 after a start or a help request and 0 when the chooser yields no disc.
      result = bkdc::run_launcher(args);
    } catch (...) {
      const std::string out = testing::internal::GetCapturedStdout();
      if (printed) *printed = out;
      throw;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return result;
  }
  // Takes the words by value, so the rewriting done by the launcher does not reach the caller's
  // case table. An exception not derived from std::exception passes through to the test.
  std::string fails(Args args) {
    try {
      run(args);
    } catch (const std::exception& e) {
      return e.what();
    }
    // Differs from every message the tests expect, and also serves as the expected value for runs
    // that should succeed.
    return "(no failure)";
  }
  std::string card() const { return (data / "user" / "player1.vmu").string(); }
  std::string log() const { return (data / "logs" / "latest.log").string(); }
};

TEST_F(Launcher, CrashDumpsGoIntoTheDataDirectorysLogsFolder) {
  Args args = {"bkdc", "--game", "disc.chd"};
  run(args);
  EXPECT_EQ(vorda::host::crash_dump_folder(), (data / "logs").string() + "/");
}

TEST_F(Launcher, PlainPlayerStart) {
  Args args = {"bkdc", "--game", "disc.chd"};
  std::string printed;
  EXPECT_EQ(run(args, &printed), -1);
  // The comparison covers order as well as content: disc, window, card and report come first, then
  // the controls and picture options.
  EXPECT_EQ(args, (Args{"bkdc", "--disc", "disc.chd", "--window", "--vmu", card(), "--report", log(), "--dual-stick",
                        "--fullscreen", "--wide", "--present-mode", "vsync", "--sync-display"}));
  EXPECT_EQ(printed, "BKDC: 1080p 16:9 fps=60 dual normal-y fullscreen bots=-1 unlock=0 vsync=1\n");
  for (const char* folder : {"user", "logs", "cache", "captures"}) EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
  EXPECT_EQ(bkdc::data_directory, data);
  EXPECT_EQ(bkdc::render_height, 1080);
  EXPECT_TRUE(bkdc::frame_rate_raised);
  EXPECT_FALSE(bkdc::frame_rate_unlocked);
  EXPECT_FALSE(bkdc::verify_only);
  EXPECT_NE(read(data / "bkdc.toml").find("height = 1080\n"), std::string::npos);
}

// All rows share one data directory. The first row writes the settings file and later rows read
// it, so they also show that options do not stick: row one runs at 720p, row two is back at 1080p.
// In this table --sync-display appears exactly where the summary has both fps=60 and vsync=1.
TEST_F(Launcher, PlayerOptions) {
  struct Case {
    // The words after the program name.
    Args in;
    Args tail;  // the words after "--report" and the log path
    std::string summary;
  } cases[] = {
      {{"--game=x.gdi", "--resolution", "720p", "--4-3", "--classic-pad", "--invert-y", "--windowed"},
       {"--classic-pad", "--invert-y", "--4-3", "--present-mode", "vsync", "--sync-display"},
       "720p 4:3 fps=60 classic invert-y windowed bots=-1 unlock=0 vsync=1"},
      {{"--game", "x.gdi", "--present-mode", "immediate"},
       {"--dual-stick", "--fullscreen", "--wide", "--present-mode", "immediate"},
       "1080p 16:9 fps=60 dual normal-y fullscreen bots=-1 unlock=0 vsync=0"},
      {{"--game", "x.gdi", "--present-mode", "immediate", "--vsync"},
       {"--dual-stick", "--fullscreen", "--wide", "--present-mode", "vsync", "--sync-display"},
       "1080p 16:9 fps=60 dual normal-y fullscreen bots=-1 unlock=0 vsync=1"},
      {{"--game", "x.gdi", "--present-mode", "mailbox"},
       {"--dual-stick", "--fullscreen", "--wide", "--present-mode", "mailbox", "--sync-display"},
       "1080p 16:9 fps=60 dual normal-y fullscreen bots=-1 unlock=0 vsync=1"},
      {{"--game", "x.gdi", "--unlocked", "--uhd", "--bots", "7", "--unlock-all", "--settings", "--no-vsync"},
       {"--dual-stick", "--fullscreen", "--wide", "--present-mode", "immediate"},
       "2160p 16:9 fps=unlocked dual normal-y fullscreen bots=7 unlock=1 vsync=0"},
      {{"--game", "x.gdi", "--frame-rate", "original", "--bots", "default", "--benchmark", "--test-sticks"},
       {"--dual-stick", "--fullscreen", "--wide", "--present-mode", "vsync", "--benchmark", "--test-sticks"},
       "1080p 16:9 fps=original dual normal-y fullscreen bots=-1 unlock=0 vsync=1"},
      {{"--game", "x.gdi", "--quick"},
       {"--rtc-seed", "1", "--press", "start@270,a@335,a@400,a@465,a@530,a@595,a@660,up@725,a@790", "--dual-stick",
        "--fullscreen", "--wide", "--present-mode", "vsync", "--sync-display"},
       "1080p 16:9 fps=60 dual normal-y fullscreen bots=-1 unlock=0 vsync=1"},
      {{"--game", "x.gdi", "--quick", "--press", "a@5", "--menu", "--unlocked"},
       {"--dual-stick", "--fullscreen", "--wide", "--present-mode", "vsync", "--press", "a@5"},
       "1080p 16:9 fps=unlocked dual normal-y fullscreen bots=-1 unlock=0 vsync=1"},
  };
  for (Case& c : cases) {
    Args args = {"bkdc"};
    args.insert(args.end(), c.in.begin(), c.in.end());
    std::string printed;
    // A wrong result or an exception ends the whole table, while the comparisons below let the
    // remaining rows run.
    ASSERT_EQ(run(args, &printed), -1);
    Args expect = {"bkdc", "--disc", "x.gdi", "--window", "--vmu", card(), "--report", log()};
    expect.insert(expect.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(args, expect) << c.summary;
    EXPECT_EQ(printed, "BKDC: " + c.summary + "\n");
  }
}

// A card and report given by the user replace the default ones and stay at the end of the line. As
// the default log is not in use, latest.log must not be rotated.
TEST_F(Launcher, OwnCardAndReportPassThroughAndKeepTheLogs) {
  fs::create_directories(data / "logs");
  write(data / "logs" / "latest.log", "run 1");
  Args args = {"bkdc", "--disc", "x.chd", "--vmu", "my.vmu", "--report", "r.txt"};
  run(args);
  EXPECT_EQ(args, (Args{"bkdc", "--disc", "x.chd", "--window", "--dual-stick", "--fullscreen", "--wide",
                        "--present-mode", "vsync", "--sync-display", "--vmu", "my.vmu", "--report", "r.txt"}));
  EXPECT_EQ(read(data / "logs" / "latest.log"), "run 1");
}

// The digits give the age, 4 being the newest. With previous-2 absent, 4 moves to previous-1 and 3
// to previous-2, and nothing pushes out the 1 in previous-3.
TEST_F(Launcher, RotatesTheLogsKeepingThree) {
  fs::create_directories(data / "logs");
  write(data / "logs" / "latest.log", "4");
  write(data / "logs" / "previous-1.log", "3");
  write(data / "logs" / "previous-3.log", "1");  // previous-2 is missing
  Args args = {"bkdc", "--game", "x.chd"};
  run(args);
  // The launcher only names latest.log in the --report option, so after the rotation no file of
  // that name is left.
  EXPECT_FALSE(fs::exists(data / "logs" / "latest.log"));
  EXPECT_EQ(read(data / "logs" / "previous-1.log"), "4");
  EXPECT_EQ(read(data / "logs" / "previous-2.log"), "3");
  EXPECT_EQ(read(data / "logs" / "previous-3.log"), "1");
}

// With --config the launcher prints no summary, adds no window, card or report, and writes no
// settings file, though it still creates the user folder.
TEST_F(Launcher, DeveloperMode) {
  Args args = {"bkdc", "--config", "game.toml", "--quick", "--wide"};
  std::string printed;
  run(args, &printed);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(args, (Args{"bkdc", "--rtc-seed", "1", "--press",
                        "start@300,start@550,a@650,a@730,a@810,a@890,a@970,a@1050,up@1130,a@1210", "--dual-stick",
                        "--wide", "--present-mode", "vsync", "--config", "game.toml"}));
  EXPECT_TRUE(fs::is_directory(data / "user"));
  EXPECT_FALSE(fs::exists(data / "bkdc.toml"));
  // SetUp does not reset this value or frame_rate_raised, so when a player test ran earlier in the
  // process, this run itself has to put them back.
  EXPECT_EQ(bkdc::render_height, 0);
  EXPECT_FALSE(bkdc::frame_rate_raised);

  // With a card the quick start uses the same button script as the player's, not the one expected
  // above. Without --wide the developer line gets --4-3.
  Args with_card = {"bkdc", "--config", "g.toml", "--quick", "--vmu", "c.vmu", "--disc", "d.gdi"};
  run(with_card);
  EXPECT_EQ(with_card, (Args{"bkdc", "--disc", "d.gdi", "--rtc-seed", "1", "--press",
                             "start@270,a@335,a@400,a@465,a@530,a@595,a@660,up@725,a@790", "--dual-stick", "--4-3",
                             "--present-mode", "vsync", "--config", "g.toml", "--vmu", "c.vmu"}));
}

// A verify run gets the disc and picture options but no window, card or report, as those would
// need the data directory.
TEST_F(Launcher, VerifyRunTouchesNothing) {
  Args args = {"bkdc", "--verify", "--game", "x.gdi"};
  std::string printed;
  run(args, &printed);
  EXPECT_EQ(args, (Args{"bkdc", "--disc", "x.gdi", "--dual-stick", "--fullscreen", "--wide", "--present-mode", "vsync",
                        "--sync-display"}));
  EXPECT_EQ(printed, "BKDC: 1080p 16:9 fps=60 dual normal-y fullscreen bots=-1 unlock=0 vsync=1\n");
  EXPECT_TRUE(bkdc::verify_only);
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(bkdc::data_directory.empty());
  // A display is set here, yet a verify run without a disc reports the error and does not open the
  // chooser.
  EXPECT_EQ(fails({"bkdc", "--verify"}), "Specify your NTSC-U CHD or GDI with --game.");
}

TEST_F(Launcher, HelpTouchesNothing) {
  for (const char* help : {"-h", "--help"}) {
    // The bad resolution stands before the help word, so help has to be recognised before option
    // values are checked.
    Args args = {"bkdc", "--resolution", "bad", help};
    const Args before = args;
    EXPECT_EQ(run(args), -1);
    EXPECT_EQ(args, before);
    EXPECT_FALSE(fs::exists(data));
  }
}

TEST_F(Launcher, Errors) {
  // Makes a missing disc an error. Without this variable a bare command line would open the disc
  // chooser, since SetUp names a display.
  setenv("MERIDLAUNCHER", "1", 1);
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"bkdc", "--game"}, "Missing value for --game"},
      {{"bkdc", "--game", ""}, "Missing value for --game"},
      {{"bkdc", "--game", "x", "--resolution"}, "Missing value for --resolution"},
      {{"bkdc", "--game", "x", "--resolution", "4K"}, "Invalid resolution. Use 720, 1080, 1440 or 2160."},
      {{"bkdc", "--game", "x", "--frame-rate", "30"}, "Invalid frame rate. Use original, 60 or unlocked."},
      {{"bkdc", "--game", "x", "--bots", "8"}, "Use --bots default or a number from 0 to 7."},
      {{"bkdc", "--game", "x", "--bots", "10"}, "Use --bots default or a number from 0 to 7."},
      {{"bkdc", "--game", "x", "--bots", "-1"}, "Use --bots default or a number from 0 to 7."},
      {{"bkdc", "--game=", "--wide"}, "Specify your NTSC-U CHD or GDI with --game."},
      {{"bkdc"}, "Specify your NTSC-U CHD or GDI with --game."},
      {{"bkdc", "--game", "x", "--unlocked", "--interpolate"}, "Unlocked mode requires real-time pacing and no interpolation."},
      {{"bkdc", "--game", "x", "--frame-rate", "unlocked", "--unthrottled"},
       "Unlocked mode requires real-time pacing and no interpolation."},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(c.args), c.message) << c.args.back();

  // A regular file where the data directory should be makes creating its folders fail. The wording
  // of that error is not fixed here, only that one reaches the caller.
  write(dir / "blocker", "");
  setenv("MERIDLAUNCHER_DATA", (dir / "blocker").c_str(), 1);
  EXPECT_NE(fails({"bkdc", "--game", "x"}), "(no failure)");
}

// Without a display the player's window cannot open: one line says so before the first-run
// file or the log rotation, while developer and verify runs, which open no window, go on.
TEST_F(Launcher, PlayerNeedsADisplay) {
  const std::string no_display =
      "The player needs a display and none was found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
      "To run headless, give the game's description: --config GAME.toml.";
  fs::create_directories(data / "logs");
  write(data / "logs" / "latest.log", "run 1");
  struct Case {
    const char* display;  // null: unset
    const char* wayland;
    const char* launched;
    Args args;
    std::string failure;
  } cases[] = {
      {nullptr, nullptr, nullptr, {"bkdc", "--game", "x.gdi"}, no_display},
      {"", "", nullptr, {"bkdc", "--disc", "x.gdi", "--windowed"}, no_display},
      {nullptr, nullptr, "1", {"bkdc", "--game", "x.gdi"}, no_display},
      {nullptr, nullptr, nullptr, {"bkdc", "--disc", "x.gdi", "--config", "game.toml"}, "(no failure)"},
      {nullptr, nullptr, nullptr, {"bkdc", "--verify", "--game", "x.gdi"}, "(no failure)"},
      {nullptr, "wayland-0", nullptr, {"bkdc", "--game", "x.gdi"}, "(no failure)"},
  };
  // The rows share one data directory, so the refused ones must come first: the Wayland row starts
  // normally, which writes the settings file and rotates the log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Sets or clears all three variables for every row, so no row inherits a value from the one
    // before.
    for (const auto& [name, value] : {std::pair{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland},
                                      {"MERIDLAUNCHER", c.launched}})
      value ? setenv(name, value, 1) : unsetenv(name);
    EXPECT_EQ(fails(c.args), c.failure);
    if (c.failure == no_display) {
      EXPECT_FALSE(fs::exists(data / "bkdc.toml"));
      EXPECT_EQ(read(data / "logs" / "latest.log"), "run 1");
    }
  }
}

TEST_F(Launcher, SettingsFileFirstRunAndBigPicture) {
  // First start: the defaults are written, this run still uses 720.
  Args args = {"bkdc", "--game", "x", "--resolution", "720"};
  run(args);
  EXPECT_EQ(bkdc::launch_settings.height, 720);
  EXPECT_NE(read(data / "bkdc.toml").find("height = 1080\n"), std::string::npos);
  // The file's values are used, the command line wins for this run only.
  write(data / "bkdc.toml", "height = 1440\nfullscreen = false\nbots = 3\n");
  // The file gives 1440 and windowed, and the command line turns its bots = 3 into 2.
  Args again = {"bkdc", "--game", "x", "--bots", "2"};
  std::string printed;
  run(again, &printed);
  EXPECT_EQ(printed, "BKDC: 1440p 16:9 fps=60 dual normal-y windowed bots=2 unlock=0 vsync=1\n");
  EXPECT_EQ(read(data / "bkdc.toml"), "height = 1440\nfullscreen = false\nbots = 3\n");

  setenv("MERIDLAUNCHER_MODE", "bigpicture", 1);
  Args big = {"bkdc", "--game", "x"};
  run(big, &printed);
  EXPECT_NE(printed.find(" windowed "), std::string::npos) << "the file's fullscreen = false stands";
  write(data / "bkdc.toml", "height = 1440\n");
  // Drops the values read by the earlier runs, so the old fullscreen = false cannot influence the
  // next one.
  bkdc::launch_settings = {};
  Args big2 = {"bkdc", "--game", "x"};
  run(big2, &printed);
  EXPECT_NE(printed.find(" fullscreen "), std::string::npos);
  Args big3 = {"bkdc", "--game", "x", "--windowed"};
  run(big3, &printed);
  EXPECT_NE(printed.find(" windowed "), std::string::npos);

  // The file accepts -1 to 7, while the --bots option refuses -1 and takes the word default.
  write(data / "bkdc.toml", "bots = 9\n");
  EXPECT_EQ(fails({"bkdc", "--game", "x"}), "The bots setting must be between -1 and 7.");
}

TEST_F(Launcher, DiscChooser) {
  // A stand-in chooser on PATH answers as the desktop's would.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path chooser = bin / "zenity";
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Replaces PATH entirely, so no real chooser on the machine can be found. The scripts still run,
  // as they name /bin/sh in full and use only shell builtins.
  setenv("PATH", bin.c_str(), 1);
  setenv("DISPLAY", ":99", 1);

  // Records its arguments and answers with a path containing a space, which must arrive as one
  // argument without the newline added by echo.
  write(chooser, "#!/bin/sh\necho \"$@\" > " + (dir / "chooser-args").string() + "\necho /discs/my game.gdi\n");
  // The later rewrites truncate the same file and keep its mode, so this is needed only once.
  fs::permissions(chooser, fs::perms::owner_all);
  Args args = {"bkdc"};
  EXPECT_EQ(run(args), -1);
  EXPECT_EQ(args[1], "--disc");
  EXPECT_EQ(args[2], "/discs/my game.gdi");
  EXPECT_EQ(read(dir / "chooser-args"),
            "--file-selection --title=Brakmor NTSC-U --file-filter=Brakmor NTSC-U | *.chd *.gdi\n");

  write(chooser, "#!/bin/sh\nexit 1\n");  // cancelled
  // An empty --game= counts as no disc, so it reaches the chooser too.
  Args cancelled = {"bkdc", "--game="};
  EXPECT_EQ(run(cancelled), 0);

  write(chooser, "#!/bin/sh\nexit 5\n");  // the chooser itself failed
  Args failed = {"bkdc"};
  // The return value is 0 here as well, so only the line on stderr tells a failed chooser from a
  // cancelled one. The run helper captures stdout only.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(failed), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SDL: the file chooser failed\n");

  unsetenv("DISPLAY");  // nowhere to show a chooser
  EXPECT_EQ(fails({"bkdc"}), "Specify your NTSC-U CHD or GDI with --game.");
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
