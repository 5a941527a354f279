#pragma once
// The game description: which executable runs, where it is loaded, and the
// translator's seeds and hooks, read from TOML (built in or a file).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::host {

// A block the game copies elsewhere in RAM and runs from there.
struct Relocation {
  uint32_t source = 0;  // link-space address in the executable image
  uint32_t size = 0;
  uint32_t dest = 0;
  std::vector<uint32_t> entries;  // `entry` first when given, then `entries`
  bool no_fold = false;
  bool overlay = false;
};

struct GameDescription {
  std::filesystem::path base_dir;
  std::string id;
  std::string title;
  std::string region;
  std::string product;
  std::string sha1_1st_read;
  std::string chd_sha1;
  std::optional<std::filesystem::path> image;
  std::filesystem::path binary_path;
  uint32_t load_address = 0;
  uint32_t link_address = 0;
  uint32_t entry = 0;
  std::vector<Relocation> relocations;
  std::vector<uint32_t> extra;
  std::vector<uint32_t> exclude;
  std::optional<std::filesystem::path> symbols;
  bool pointers = true;
  bool sweep = true;
  std::map<uint32_t, std::string> hle;
  std::map<uint32_t, std::string> hooks;
};

// The description of the supported release, used without --config.
extern const std::string_view kBuiltinGameDescription;

// Largest description file read (descriptions are a few kilobytes).
inline constexpr uint64_t kMaxGameDescriptionBytes = 16u << 20;

// Parses TOML text; relative paths resolve against base_dir. On failure error
// holds one message and the result is false.
bool parse_game_description(std::string_view text, const std::filesystem::path& base_dir, GameDescription& out,
                            std::string& error);

// Reads and parses a file; messages are prefixed with the path.
bool load_game_description(const std::filesystem::path& path, GameDescription& out, std::string& error);

}  // namespace vorda::host
