/*
 * Reads, checks and writes the player's settings as TOML. Loading takes the text through a size
 * limit, a guard and the toml++ parser before single values are folded into the record. Saving
 * puts the record back into the parsed table, so keys this program does not know survive a load
 * followed by a save. persist_settings runs that round trip for bkdc.toml and turns failures into
 * a warning.
 */
#include "bkdc/settings.hpp"

#include "host/output_file.hpp"
#include "host/regular_file.hpp"
#include "host/toml_guard.hpp"
#include "host/toml_number.hpp"

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace bkdc {

LaunchSettings launch_settings;
std::filesystem::path data_directory;

namespace {

constexpr uint64_t kMaxSettingsBytes = 1u << 20;

constexpr const char* kHeader =
    "# Choose a render height of 720, 1080, 1440 or 2160. Set wide to true for 16:9.\n"
    "# Set fps to \"original\", \"60\" or \"unlocked\". Set fullscreen to false for a window.\n"
    "# dual_stick separates movement and aim. invert_y reverses vertical stick look.\n"
    "# vsync synchronizes presentation to the display in all three frame rate modes.\n"
    "# Set bots to -1 for the game default or 0 through 7 for Practice.\n"
    "# unlock opens maps and tournaments without awarding victories.\n"
    "# quick starts a Practice match in Orveth.\n";

std::string utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

// A missing key, or a value that toml++ cannot give as a bool, leaves the field as it was.
void read_bool(const toml::table& table, const char* key, bool& field) {
  if (const auto value = table[key].value<bool>()) field = *value;
}

// toml++ 3.3 writes a key bare when its only characters that a bare key may
// not hold are single quotes, tabs or line breaks, and no reader takes that
// back. The first such key in the tree, shown with its tabs and line breaks
// escaped.
std::optional<std::string> key_written_bare(const toml::node& node) {
  if (const toml::table* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      // bare stays true while the remaining characters could stand in an unquoted key; missed
      // records one of the three special ones. The key a'b sets both and is reported. In a b' the
      // space clears bare, so that key is passed over.
      bool bare = !key.str().empty(), missed = false;
      for (const char c : key.str()) {
        if (c == '\'' || c == '\t' || c == '\n')
          missed = true;
        else if (!vorda::host::bare_key_char(c))
          bare = false;
      }
      if (bare && missed) {
        std::string shown;
        for (const char c : key.str()) shown += c == '\t' ? "\\t" : c == '\n' ? "\\n" : std::string(1, c);
        return shown;
      }
      // Goes into the value before the next key, so the first hit in document order ends the
      // search.
      if (auto inner = key_written_bare(value)) return inner;
    }
  } else if (const toml::array* array = node.as_array()) {
    for (const toml::node& element : *array)
      if (auto inner = key_written_bare(element)) return inner;
  }
  return std::nullopt;
}

}  // namespace

int parse_resolution(std::string_view text) {
  if (text == "720" || text == "720p") return 720;
  if (text == "1080" || text == "1080p") return 1080;
  if (text == "1440" || text == "1440p") return 1440;
  if (text == "2160" || text == "2160p" || text == "4k") return 2160;
  throw std::runtime_error("Invalid resolution. Use 720, 1080, 1440 or 2160.");
}

std::string parse_frame_rate(std::string_view text) {
  if (text == "original" || text == "60" || text == "unlocked") return std::string(text);
  throw std::runtime_error("Invalid frame rate. Use original, 60 or unlocked.");
}

void load_settings(const std::filesystem::path& path, LaunchSettings& settings, toml::table& table) {
  std::error_code ec;
  // The error_code form does not throw. Only a file that is not there counts as missing; other
  // trouble goes on to the read below and is reported there.
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) return;
  const std::string name = utf8(path);
  std::string text;
  const vorda::host::ReadStatus status = vorda::host::read_regular_file(path, kMaxSettingsBytes, text);
  if (status != vorda::host::ReadStatus::ok) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), vorda::host::describe(status, kMaxSettingsBytes).c_str());
    throw std::runtime_error("Could not read " + name);
  }
  // The form toml++ gives its own parse errors.
  std::string parser_text;
  // The parser gets parser_text, the guard's output, and not the raw text.
  if (const auto guard = vorda::host::guard_toml_text(text, parser_text)) {
    std::fprintf(stderr, "%s\n\t(error occurred at line %zu, column %zu of '%s')\n", guard->description.c_str(),
                 guard->line, guard->column, name.c_str());
    throw std::runtime_error("Could not read " + name);
  }
  toml::table parsed;
  try {
    parsed = toml::parse(parser_text, name);
  } catch (const toml::parse_error& error) {
    std::cerr << error << "\n";
    throw std::runtime_error("Could not read " + name);
  }
  // From here the caller's table holds the new document, even if a value below is refused. Fields
  // are set one at a time, so a bad fps throws after height has already changed.
  table = std::move(parsed);

  using vorda::host::toml_integer;
  // Going through text applies the same list as parse_resolution: 1440 becomes "1440" and passes,
  // 900 throws.
  settings.height = parse_resolution(std::to_string(toml_integer<int>(table.get("height")).value_or(settings.height)));
  settings.fps = parse_frame_rate(table["fps"].value<std::string>().value_or(settings.fps));
  read_bool(table, "wide", settings.wide);
  read_bool(table, "dual_stick", settings.dual_stick);
  read_bool(table, "invert_y", settings.invert_y);
  const int bots = toml_integer<int>(table.get("bots")).value_or(settings.bots);
  if (bots < -1 || bots > 7) throw std::runtime_error("The bots setting must be between -1 and 7.");
  settings.bots = bots;
  read_bool(table, "unlock", settings.unlock);
  read_bool(table, "quick", settings.quick);
  read_bool(table, "vsync", settings.vsync);
  read_bool(table, "fullscreen", settings.fullscreen);
}

void save_settings(const std::filesystem::path& path, const LaunchSettings& settings, toml::table& table) {
  table.insert_or_assign("height", settings.height);
  table.insert_or_assign("fps", settings.fps);
  table.insert_or_assign("wide", settings.wide);
  table.insert_or_assign("dual_stick", settings.dual_stick);
  table.insert_or_assign("invert_y", settings.invert_y);
  table.insert_or_assign("bots", settings.bots);
  table.insert_or_assign("unlock", settings.unlock);
  table.insert_or_assign("quick", settings.quick);
  table.insert_or_assign("vsync", settings.vsync);
  table.insert_or_assign("fullscreen", settings.fullscreen);
  // Checked before the file is opened for writing, so a refused key leaves the settings on disk as
  // they were.
  if (const auto key = key_written_bare(table))
    throw std::runtime_error("Could not save " + utf8(path) + ": the key \"" + *key +
                             "\" would be written without its quotes, and would not read back");

  std::string error;
  const bool saved = vorda::host::write_output_file(
      utf8(path),
      [&table](std::FILE* f) {
        // Strings in double quotes, as the header's own examples are written.
        std::ostringstream text;
        // toml++ does not keep comments from a parsed file, so the header is written afresh with
        // each save.
        text << kHeader
             << toml::toml_formatter(table,
                                     toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings)
             << "\n";
        const std::string bytes = text.str();
        // A short write returns false, which ends in the exception below.
        return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      },
      error, {.sync = true});
  if (!saved) throw std::runtime_error("Could not save " + utf8(path));
}

void persist_settings(const LaunchSettings& settings) {
  const std::filesystem::path path = data_directory / "bkdc.toml";
  try {
    // The file's own values land in scratch and are discarded; the load is there for the table,
    // which carries the other keys into the save. A missing file gives an empty table and so a new
    // file. An unreadable or invalid one throws before save_settings runs and is not overwritten.
    LaunchSettings scratch;
    toml::table table;
    load_settings(path, scratch, table);
    save_settings(path, settings, table);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "BKDC: settings apply to this session only. %s\n", e.what());
  }
}

std::string data_path(const std::string& relative) {
  // Building the path from char8_t makes the library read the bytes as UTF-8 and not in the
  // platform's narrow encoding. An absolute argument would replace the data directory, as
  // operator/ does.
  const std::u8string text(relative.begin(), relative.end());
  return utf8(data_directory / std::filesystem::path(text));
}

}  // namespace bkdc
