/*
 * Turns the TOML text of a game description into a GameDescription, with the built-in text for the
 * supported release kept alongside. load_game_description reads a file of limited size and hands
 * its text to parse_game_description, which guards and parses it, then copies the keys out through
 * small typed readers. Each reader returns false with one message in error, and the first failure
 * ends the parse. File paths in the text are resolved against the base directory given by the
 * caller, which for a file is the folder that holds it.
 */
#include "host/game_description.hpp"

#include <toml++/toml.h>

#include "host/number_text.hpp"
#include "host/regular_file.hpp"
#include "host/toml_guard.hpp"
#include "host/toml_number.hpp"

namespace vorda::host {

// There is no [disc] table here, so sha1_1st_read stays empty after parsing and
// executable_mismatch judges by addresses and code instead of a digest.
const std::string_view kBuiltinGameDescription = R"(# Tarne selects this executable on the NTSC-U disc.
[game]
id = "bkdc_us"
title = "Brakmor DC Recomp"
region = "USA"
product = "T80462N"

[binary]
path = "../.local/disc-files/BKDC.BIN"
load_address = 0x8C010000
link_address = 0x8C010000
entry = 0x8C010000

[hooks]
0x8C17BD00 = "practice_bots@entry"
0x8C13F080 = "unlock_progress@entry"
0x8C0CA960 = "dual_stick@entry"
0x8C13FDE0 = "projection_tangent@exit"
0x8C1ACAE4 = "wait_for_buffer@entry"

# Frequent indirect targets from a Orveth trace with three bots.
[functions]
extra = [
  0x8C05CDC0, 0x8C05FE9C, 0x8C063638, 0x8C0B671C, 0x8C0BAFC0,
  0x8C0FDA20, 0x8C0FDB0A, 0x8C10181C, 0x8C121574, 0x8C1215D0,
  0x8C12C500, 0x8C13A0A0, 0x8C13AA52, 0x8C193B20, 0x8C1F08BA,
]

[[relocations]]
source = 0x8C0160B4
size = 0x34
dest = 0x8C000000

[[relocations]]
source = 0x8C016058
size = 0x60
dest = 0x8C000600
)";

namespace {

// Returns false so that a reader can set the message and give up in one return statement.
bool fail(std::string& error, std::string_view key, std::string_view text) {
  error.assign(key);
  error.append(text);
  return false;
}

// A missing optional key succeeds and leaves out as it was, which is how the defaults of
// GameDescription survive. A key of the wrong type fails even when it is optional.
bool read_string_key(const toml::node* node, std::string_view key, std::string& out, std::string& error,
                     bool required) {
  if (!node) return required ? fail(error, key, " is required") : true;
  const auto* s = node->as_string();
  if (!s) return fail(error, key, " must be a string");
  out = s->get();
  return true;
}

// Follows the rule of read_string_key: absent and optional leaves out alone, so a caller that must
// tell absent from 0 has to look for the node itself.
bool read_u32_key(const toml::node* node, std::string_view key, uint32_t& out, std::string& error, bool required) {
  if (!node) return required ? fail(error, key, " is required") : true;
  const auto value = toml_integer<uint32_t>(node);
  if (!value) return fail(error, key, " must be an unsigned 32-bit integer");
  out = *value;
  return true;
}

// Appends to out and does not clear it. read_relocations depends on this to keep the single
// `entry` ahead of the `entries` list.
bool read_address_array(const toml::node* node, std::string_view key, std::vector<uint32_t>& out,
                        std::string& error) {
  if (!node) return true;
  const auto* array = node->as_array();
  if (!array) return fail(error, key, " must be an array of addresses");
  for (const auto& element : *array) {
    const auto value = toml_integer<uint32_t>(&element);
    if (!value) return fail(error, key, " entries must be unsigned 32-bit integers");
    out.push_back(*value);
  }
  return true;
}

bool read_address_name_table(const toml::node* node, std::string_view key, std::map<uint32_t, std::string>& out,
                             std::string& error) {
  if (!node) return true;
  const auto* table = node->as_table();
  if (!table) return fail(error, key, " must be a table of \"0xADDRESS\" = \"name\"");
  for (const auto& [name, value] : *table) {
    std::string_view text = name.str();
    CNumber n = read_c_number(text);
    const auto* s = value.as_string();
    // The number must use up the whole key, so trailing characters after an address are an error
    // and not silently dropped.
    if (text.empty() || n.used != text.size() || !s) {
      error.assign(key);
      error.append(": key ").append(text).append(" must be an address and the value a name");
      return false;
    }
    // Beyond 32 bits reads as the largest 32-bit value, as a 32-bit strtoul gives.
    uint32_t address = n.overflow || n.value > UINT32_MAX ? UINT32_MAX : uint32_t(n.value);
    // Keys are compared as numbers here: "0x10" and "16" are different TOML keys but the same
    // address, and the one visited later replaces the other.
    out[address] = s->get();
  }
  return true;
}

// The ranges are spelled out in ASCII, so the result does not depend on the locale as isalnum
// would.
bool valid_id(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path resolve(const std::filesystem::path& base_dir, const std::string& text) {
  // The text is UTF-8, and going through u8string keeps it so on platforms whose narrow paths use
  // another encoding. An absolute path replaces base_dir, as the path operator / defines.
  return base_dir / std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool read_relocations(const toml::table& root, std::vector<Relocation>& out, std::string& error) {
  const auto* array = root.get_as<toml::array>("relocations");
  // No array under this key means no relocations, which is not an error.
  if (!array) return true;
  for (const auto& element : *array) {
    const auto* t = element.as_table();
    if (!t) {
      error = "relocations entries must be tables";
      return false;
    }
    Relocation r;
    if (!read_u32_key(t->get("source"), "relocations.source", r.source, error, true)) return false;
    if (!read_u32_key(t->get("size"), "relocations.size", r.size, error, true)) return false;
    if (!read_u32_key(t->get("dest"), "relocations.dest", r.dest, error, true)) return false;
    if (const auto* entry = t->get("entry")) {
      // The node is known to exist, so the required flag has no effect here; only a wrong type or
      // range can fail.
      uint32_t value = 0;
      if (!read_u32_key(entry, "relocations.entry", value, error, true)) return false;
      r.entries.push_back(value);
    }
    if (!read_address_array(t->get("entries"), "relocations.entries", r.entries, error)) return false;
    // Both flags are optional and read as false when absent.
    r.no_fold = (*t)["no_fold"].value_or(false);
    r.overlay = (*t)["overlay"].value_or(false);
    out.push_back(std::move(r));
  }
  return true;
}

}  // namespace

bool parse_game_description(std::string_view text, const std::filesystem::path& base_dir, GameDescription& out,
                            std::string& error) {
  std::string parser_text;
  // The guard sees the text before the parser does and fills parser_text; that copy, not the
  // caller's text, is what gets parsed.
  if (const auto guard = guard_toml_text(text, parser_text)) {
    error = "TOML parse error: " + guard->description + " at line " + std::to_string(guard->line);
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(parser_text);
  } catch (const toml::parse_error& e) {
    error = "TOML parse error: ";
    error.append(e.description()).append(" at line ").append(std::to_string(e.source().begin.line));
    return false;
  }

  // Syntax errors leave out untouched, but from here on it is reset and filled key by key. After a
  // later failure it holds a partial description, so it is usable only when the result is true.
  out = GameDescription{};
  out.base_dir = base_dir;
  auto key = [&root](std::string_view table, std::string_view name) -> const toml::node* {
    // Indexing a missing table yields an empty view whose node is null, so a missing table and a
    // missing key look the same to the readers.
    return root[table][name].node();
  };

  if (!read_string_key(key("game", "id"), "game.id", out.id, error, true)) return false;
  if (!read_string_key(key("game", "title"), "game.title", out.title, error, true)) return false;
  if (!read_string_key(key("game", "region"), "game.region", out.region, error, false)) return false;
  if (!read_string_key(key("game", "product"), "game.product", out.product, error, false)) return false;
  if (!read_string_key(key("disc", "sha1_1st_read"), "disc.sha1_1st_read", out.sha1_1st_read, error, false))
    return false;
  if (!read_string_key(key("disc", "chd_sha1"), "disc.chd_sha1", out.chd_sha1, error, false)) return false;
  std::string image;
  if (!read_string_key(key("disc", "image"), "disc.image", image, error, false)) return false;
  if (!image.empty()) out.image = resolve(out.base_dir, image);
  // The id is checked after it is read, so a missing id reports "is required" and not the
  // character rule.
  if (!valid_id(out.id)) {
    error = "game.id must be [A-Za-z0-9_-]+";
    return false;
  }

  std::string binary_path;
  if (!read_string_key(key("binary", "path"), "binary.path", binary_path, error, true)) return false;
  if (!read_u32_key(key("binary", "load_address"), "binary.load_address", out.load_address, error, true))
    return false;
  // Presence is noted separately because a missing link_address reads as 0, just like one written
  // as 0. When it is absent, the load address is used for both.
  bool has_link = key("binary", "link_address") != nullptr;
  if (!read_u32_key(key("binary", "link_address"), "binary.link_address", out.link_address, error, false))
    return false;
  if (!read_u32_key(key("binary", "entry"), "binary.entry", out.entry, error, true)) return false;
  out.binary_path = resolve(out.base_dir, binary_path);
  if (!has_link) {
    out.link_address = out.load_address;
  } else if (((out.load_address ^ out.link_address) & 0x1FFFFFFFu) != 0) {
    // The mask drops the top three bits, which choose the SH-4 memory segment. 0x8C010000 and
    // 0x0C010000 differ only there and are accepted; 0x8C010000 and 0x8C020000 differ by
    // 0x00030000 and are refused.
    error = "binary.load_address and binary.link_address must alias the same RAM";
    return false;
  }
  // The link address needs no test of its own: the alias check above made its low bit equal to
  // that of the load address.
  if ((out.load_address & 1) || (out.entry & 1)) {
    error = "binary addresses must be even";
    return false;
  }

  if (!read_relocations(root, out.relocations, error)) return false;
  if (!read_address_array(key("functions", "extra"), "functions.extra", out.extra, error)) return false;
  if (!read_address_array(key("functions", "exclude"), "functions.exclude", out.exclude, error)) return false;
  std::string symbols;
  if (!read_string_key(key("functions", "symbols"), "functions.symbols", symbols, error, false)) return false;
  if (!symbols.empty()) out.symbols = resolve(out.base_dir, symbols);
  // Both switches are on unless the description turns them off.
  out.pointers = root["functions"]["pointers"].value_or(true);
  out.sweep = root["functions"]["sweep"].value_or(true);
  if (!read_address_name_table(root.get("hle"), "hle", out.hle, error)) return false;
  if (!read_address_name_table(root.get("hooks"), "hooks", out.hooks, error)) return false;
  return true;
}

bool load_game_description(const std::filesystem::path& path, GameDescription& out, std::string& error) {
  // UTF-8 text of the path for the messages.
  auto path_text = [&path] {
    std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
  };
  std::string text;
  switch (read_regular_file(path, kMaxGameDescriptionBytes, text)) {
    case ReadStatus::ok:
      break;
    case ReadStatus::cannot_open:
      error = "cannot open " + path_text();
      return false;
    case ReadStatus::not_regular:
      error = "cannot open " + path_text() + ": not a regular file";
      return false;
    case ReadStatus::too_large:
      error = "cannot open " + path_text() + ": larger than " + std::to_string(kMaxGameDescriptionBytes) +
              " bytes";
      return false;
  }
  std::string message;
  // Parsed into a separate message so that the path can be put in front of it. The parent path as
  // base makes a description's relative paths independent of the working directory.
  if (!parse_game_description(text, path.parent_path(), out, message)) {
    error = path_text() + ": " + message;
    return false;
  }
  return true;
}

}  // namespace vorda::host
