/*
 * Builds the command line the rest of the program runs on. Settings are layered in run_launcher:
 * built-in defaults first, then bkdc.toml, then the words given by the user, so the later source
 * wins. When no game is named, a chooser on another thread fills a DialogResult that the caller
 * polls. The outcome goes two ways: into the rewritten `args`, and into globals that are written
 * before run_launcher returns.
 */
#include "bkdc/launcher.hpp"

#include "bkdc/file_dialog.hpp"
#include "bkdc/settings.hpp"
#include "host/platform/crash_filter.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace bkdc {

bool verify_only = false;
int render_height = 0;
bool frame_rate_raised = false;
bool frame_rate_unlocked = false;

namespace {

constexpr const char* kNoDisc = "Specify your NTSC-U CHD or GDI with --game.";
constexpr const char* kNoDisplay =
    "The player needs a display and none was found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
    "To run headless, give the game's description: --config GAME.toml.";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Going through std::u8string makes the path read the bytes as UTF-8; a plain std::string would be
// read in the platform's narrow encoding, which need not be UTF-8.
std::filesystem::path from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

// Leaves `i` on the value, so the caller's own ++i steps to the next option. An empty word counts
// as missing, and `i` does not move when this throws.
std::string next_argument_value(size_t& i, const std::vector<std::string>& args, const std::string& option) {
  if (i + 1 >= args.size() || args[i + 1].empty()) throw std::runtime_error("Missing value for " + option);
  return args[++i];
}

void rotate_logs() {
  const std::filesystem::path logs = data_directory / "logs";
  // Runs from the oldest name down, so previous-2 has moved to previous-3 before previous-1 takes
  // its place. Counting up would carry latest.log through all three names and lose the others.
  for (int n = 3; n >= 1; --n) {
    const std::string source = n == 1 ? "latest.log" : "previous-" + std::to_string(n - 1) + ".log";
    // The error is dropped on purpose of the chain: on early runs some of these logs do not exist
    // yet, and the remaining renames must still happen.
    std::error_code ec;
    std::filesystem::rename(logs / source, logs / ("previous-" + std::to_string(n) + ".log"), ec);
  }
}

// Runs on the chooser's thread. The null test has to come before files[0] is read; a failed
// chooser and a cancelled one both leave `path` empty.
void on_game_file_chosen(void* userdata, const char* const* files, int) {
  auto* result = static_cast<DialogResult*>(userdata);
  if (!files)
    std::fprintf(stderr, "SDL: %s\n", file_dialog_error().c_str());
  else if (files[0])
    result->path = files[0];
  // Must stay last: the waiting thread reads `path` as soon as it sees `done`, and the atomic
  // exchange makes the earlier write visible to it.
  result->done.exchange(true);
}

int run_launcher(std::vector<std::string>& args) {
  // Searches the original words, because `args` is replaced only at the very end. It skips the
  // program name, so it may be called only after the empty check below.
  auto holds = [&](const char* word) { return std::find(args.begin() + 1, args.end(), word) != args.end(); };
  if (args.empty()) return -1;
  if (holds("--help") || holds("-h")) return -1;

  const bool developer = holds("--config");
  const bool launched = env("MERIDLAUNCHER") == "1";
  const bool verify = holds("--verify");

  LaunchSettings settings;
  settings.fullscreen = !developer;
  // A developer run reads no bkdc.toml, so these neutral values hold unless an option changes
  // them.
  if (developer) settings.height = 0, settings.wide = false, settings.fps = "original";
  toml::table table;

  // A verify run leaves the data directory alone: no folders, no crash dump path, and further down
  // no settings file or log rotation.
  if (!verify) {
    const std::string data = env("MERIDLAUNCHER_DATA");
    if (!data.empty()) {
      data_directory = std::filesystem::absolute(from_utf8(data));
    } else {
      char* pref = SDL_GetPrefPath(nullptr, "BrakmorDC");
      if (!pref) throw std::runtime_error(SDL_GetError());
      data_directory = from_utf8(pref);
      SDL_free(pref);
    }
    for (const char* folder : {"user", "logs", "cache", "captures"}) std::filesystem::create_directories(data_directory / folder);
    vorda::host::set_crash_dump_path(data_path("logs/crash.dmp"));
  }
  if (!developer && !verify) load_settings(data_directory / "bkdc.toml", settings, table);
  // Big picture mode only supplies a default; a `fullscreen` key in bkdc.toml overrides it, and so
  // do --fullscreen and --windowed below.
  if (!developer && env("MERIDLAUNCHER_MODE") == "bigpicture" && !table.contains("fullscreen")) settings.fullscreen = true;

  std::string game, present_mode;
  std::vector<std::string> kept;
  // Words are applied in order, so of two conflicting options the last one counts. Words not known
  // here are kept and passed on unchanged.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--game" || word == "--disc") game = next_argument_value(i, args, word);
    else if (word.rfind("--game=", 0) == 0) game = word.substr(7);
    else if (word == "--resolution") settings.height = parse_resolution(next_argument_value(i, args, word));
    else if (word == "--frame-rate") settings.fps = parse_frame_rate(next_argument_value(i, args, word));
    else if (word == "--uhd") settings.height = 2160, settings.wide = true;
    else if (word == "--wide") settings.wide = true;
    else if (word == "--4-3") settings.wide = false;
    else if (word == "--original-fps") settings.fps = "original";
    else if (word == "--60fps") settings.fps = "60";
    else if (word == "--unlocked") settings.fps = "unlocked";
    else if (word == "--dual-stick") settings.dual_stick = true;
    else if (word == "--classic-pad") settings.dual_stick = false;
    else if (word == "--invert-y") settings.invert_y = true;
    else if (word == "--normal-y") settings.invert_y = false;
    else if (word == "--fullscreen") settings.fullscreen = true;
    else if (word == "--windowed") settings.fullscreen = false;
    else if (word == "--vsync") settings.vsync = true, present_mode.clear();
    else if (word == "--no-vsync") settings.vsync = false, present_mode.clear();
    else if (word == "--present-mode") {
      present_mode = next_argument_value(i, args, word);
      // Every named mode except "immediate" counts as vsync. In turn --vsync and --no-vsync clear
      // a mode named earlier, so the two values cannot disagree.
      settings.vsync = present_mode != "immediate";
    } else if (word == "--quick") settings.quick = true;
    else if (word == "--menu") settings.quick = false;
    else if (word == "--bots") {
      const std::string n = next_argument_value(i, args, word);
      // -1 stands for the default count. Only a single digit passes, so "7" gives 7 while "8" and
      // "07" throw.
      if (n == "default") settings.bots = -1;
      else if (n.size() == 1 && n[0] >= '0' && n[0] <= '7') settings.bots = n[0] - '0';
      else throw std::runtime_error("Use --bots default or a number from 0 to 7.");
    } else if (word == "--unlock-all") settings.unlock = true;
    else if (word == "--normal-progress") settings.unlock = false;
    else if (word == "--settings" || word == "--verify") continue;
    else kept.push_back(word);
  }

  if (game.empty() && !developer) {
    if (launched || verify || !file_chooser_available()) throw std::runtime_error(kNoDisc);
    // Lives on this stack frame while the other thread writes to it, so the loop below must not be
    // left before `done` is set.
    DialogResult result;
    if (!show_open_file_dialog(on_game_file_chosen, &result, "Brakmor NTSC-U", "chd;gdi"))
      throw std::runtime_error(kNoDisc);
    while (!result.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (result.path.empty()) return 0;
    game = result.path;
  }
  // The player plays in a window: without a display it would fail inside SDL, after the logs
  // were rotated.
  if (!developer && !verify && !display_named()) throw std::runtime_error(kNoDisplay);

  if (!developer && !verify) {
    std::error_code ec;
    // symlink_status does not follow links, so a bkdc.toml that is a dangling link still counts as
    // present. The file is created from default settings, which keeps this run's options out of
    // it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(data_directory / "bkdc.toml", ec)))
      save_settings(data_directory / "bkdc.toml", LaunchSettings{}, table);
  }
  launch_settings = settings;

  std::vector<std::string> out = {args[0]};
  if (!game.empty()) out.insert(out.end(), {"--disc", game});
  if (!developer && !verify) {
    out.push_back("--window");
    // A default path is added only when the user gave none; the user's own --vmu or --report
    // arrives with the kept words. Logs rotate only when latest.log is about to be used.
    if (!holds("--vmu")) out.insert(out.end(), {"--vmu", data_path("user/player1.vmu")});
    if (!holds("--report")) {
      rotate_logs();
      out.insert(out.end(), {"--report", data_path("logs/latest.log")});
    }
  }
  if (settings.quick && !holds("--press")) {
    const char* script = developer && !holds("--vmu")
                             ? "start@300,start@550,a@650,a@730,a@810,a@890,a@970,a@1050,up@1130,a@1210"
                             : "start@270,a@335,a@400,a@465,a@530,a@595,a@660,up@725,a@790";
    out.insert(out.end(), {"--rtc-seed", "1", "--press", script});
  }
  out.push_back(settings.dual_stick ? "--dual-stick" : "--classic-pad");
  if (settings.invert_y) out.push_back("--invert-y");
  if (settings.fullscreen) out.push_back("--fullscreen");
  out.push_back(settings.wide ? "--wide" : "--4-3");

  // These repeat `settings` for readers of the globals: "60" sets only frame_rate_raised,
  // "unlocked" sets both flags, and "original" sets neither.
  render_height = settings.height;
  frame_rate_raised = settings.fps != "original";
  frame_rate_unlocked = settings.fps == "unlocked";

  // A mode named by the user wins over the one derived from vsync.
  out.insert(out.end(), {"--present-mode", !present_mode.empty() ? present_mode : settings.vsync ? "vsync" : "immediate"});
  if (settings.vsync && settings.fps == "60" && !holds("--sync-display")) out.push_back("--sync-display");
  if (settings.fps == "unlocked" && (holds("--unthrottled") || holds("--interpolate") || holds("--interpolate-auto")))
    throw std::runtime_error("Unlocked mode requires real-time pacing and no interpolation.");
  verify_only = verify;

  if (!developer)
    std::printf("BKDC: %dp %s fps=%s %s %s %s bots=%d unlock=%d vsync=%d\n", settings.height,
                settings.wide ? "16:9" : "4:3", settings.fps.c_str(), settings.dual_stick ? "dual" : "classic",
                settings.invert_y ? "invert-y" : "normal-y", settings.fullscreen ? "fullscreen" : "windowed",
                settings.bots, settings.unlock ? 1 : 0, settings.vsync ? 1 : 0);

  // Unrecognised words go last and keep their order, so an option stays next to its value.
  out.insert(out.end(), kept.begin(), kept.end());
  args = std::move(out);
  return -1;
}

}  // namespace bkdc
