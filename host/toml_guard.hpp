#pragma once
// A check of TOML text before it reaches the parser (toml++ 3.3), for input the
// parser mishandles: it recurses once per part of a dotted key or table header
// and so overflows the stack on a key of many thousands of parts, it reaches an
// unreachable point when it asks its table of non-ASCII whitespace about some
// characters, and it assumes of table headers, arrays and dates what some
// invalid text breaks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::host {

// The most parts one dotted key or table header may have.
constexpr size_t kMaxTomlKeyParts = 64;

struct TomlGuardError {
  std::string description;
  size_t line = 0;    // 1-based
  size_t column = 0;  // 1-based, in bytes
};

// The first of: a key or header with more than kMaxTomlKeyParts parts; a
// character the parser cannot classify where it would classify it (outside
// strings and comments, after a backslash in a multi-line basic string); a
// table header without a key; an array value that starts with '}' or a line
// separator; a date-shaped value followed by a space and a lone digit. Strings
// and comments are skipped, so their dots do not count. Valid TOML passes.
std::optional<TomlGuardError> check_toml_text(std::string_view text);

}  // namespace vorda::host
