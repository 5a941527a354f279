#pragma once
// The player's launch settings, the settings file bkdc.toml and the data directory.

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace bkdc {

struct LaunchSettings {
  int height = 1080;          // render height: 720, 1080, 1440 or 2160 (0 in developer mode)
  bool wide = true;           // 16:9; false = 4:3
  std::string fps = "60";     // "original", "60" or "unlocked"
  bool fullscreen = true;
  bool dual_stick = true;     // false = classic pad
  bool invert_y = false;
  bool quick = false;         // scripted start into a Practice match
  int bots = -1;              // Practice bot count 0-7; -1 = the game's own choice
  bool unlock = false;        // every map and ladder open
  bool vsync = true;
};

// The one published record, the data directory (empty: paths are relative to the current folder).
extern LaunchSettings launch_settings;
extern std::filesystem::path data_directory;

// "720"/"720p", "1080"/"1080p", "1440"/"1440p", "2160"/"2160p"/"4k"; anything else throws.
int parse_resolution(std::string_view text);
// "original", "60" or "unlocked"; anything else throws.
std::string parse_frame_rate(std::string_view text);

// Folds the file into the record and leaves the parsed document in `table`. A missing file
// changes nothing; a bad file or value throws std::runtime_error.
void load_settings(const std::filesystem::path& path, LaunchSettings& settings, toml::table& table);
// Writes the record into `table` (other keys stay) and the table to `path` through "<path>.tmp".
void save_settings(const std::filesystem::path& path, const LaunchSettings& settings, toml::table& table);
// Re-saves bkdc.toml in the data directory with the record; a failure is a warning, never a throw.
void persist_settings(const LaunchSettings& settings);

// The data directory joined with a UTF-8 relative path, in UTF-8.
std::string data_path(const std::string& relative);

}  // namespace bkdc
