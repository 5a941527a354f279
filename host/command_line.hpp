#pragma once
// The developer command line: a flat list of flags and options that take
// exactly one value word. Options the shell does not know go to the
// extensions.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorda::host {

struct DumpRange {
  uint32_t address = 0;
  uint32_t length = 0;
};

struct Options {
  // Strings: empty = not given.
  std::string config;
  std::string report;
  std::string dump_range;  // ADDR:LEN as given; its numbers are in `dump`
  std::string sample_file;
  std::string profile;
  std::string wav;
  std::string dump_aram;
  std::string dump_ta;
  std::string dump_vram;
  std::string bindings;
  bool bindings_given = false;
  std::string flash;
  std::string dump_flash;
  std::string vmu;
  std::string press;
  std::string suggest_config;
  std::string write_hash;
  std::string write_log;
  std::string replay_only;  // as given; its numbers are in `replay_functions`
  std::string texture_pack;
  std::string dump_textures;

  const char* disc = nullptr;  // the argument word itself
  std::vector<std::filesystem::path> mods;

  // 0 = not given.
  uint64_t max_frames = 0;
  uint64_t max_seconds = 0;
  uint64_t sample = 0;
  uint64_t dump_ta_frame = 0;
  uint64_t dump_ta_at_frame = 0;
  uint64_t capture_at = 0;
  uint64_t rtc_seed = 0;
  uint64_t write_log_start = 0;
  uint64_t write_log_count = 0;

  uint32_t profile_interval = 1000;  // microseconds
  uint32_t dump_ta_count = 1;
  uint32_t scale = 1;
  int32_t volume = 100;  // percent, 0..100
  int32_t rumble = 100;  // percent, 0..100
  float render_aspect = 0;
  int present_path = 0;  // 0 default, 1 Vulkan, 2 DXGI
  int present_mode = 0;  // 0 vsync, 1 mailbox, 2 immediate
  std::set<uint64_t> screenshot_at;

  bool stop_on_ta = false;
  bool interpret = false;
  bool no_fast_forward = false;
  bool no_create_vmu = false;
  bool screenshot_presented = false;
  bool soft_clip = false;
  bool window = false;
  bool validation = false;
  bool unthrottled = false;
  bool framebuffer_writeback = false;
  bool fps = false;
  bool mask_segment = false;
  bool audio = false;
  bool no_audio = false;
  bool replay = false;
  bool replay_self_check = false;
  bool fullscreen = false;
  bool interpolate = false;
  bool interpolate_auto = false;
  bool sync_display = false;

  // Checked when parsed, so a mistyped value ends the program at once.
  DumpRange dump;
  std::vector<uint32_t> replay_functions;
};

// The defaults; present_path_env is VORDA_PRESENT_PATH (null when unset).
Options default_options(const char* present_path_env);

// Parses argv[1..argc-1] into options. Returns the exit code when the program
// must end (help, usage errors), nothing when start-up goes on.
std::optional<int> parse_command_line(int argc, char** argv, Options& options, std::FILE* out, std::FILE* err);

// The usage text with the program name, then every extension's block.
void print_usage(const char* program, std::FILE* stream);

}  // namespace vorda::host
