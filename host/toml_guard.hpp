#pragma once
// A check of TOML text before it reaches the parser (toml++ 3.3), for input the
// parser mishandles: it recurses once per part of a dotted key or table header
// and so overflows the stack on a key of many thousands of parts, and it reaches
// an unreachable point when it asks its table of non-ASCII whitespace about some
// characters.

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

// The first key or header with more than kMaxTomlKeyParts parts, or the first
// character the parser cannot classify where it would classify it: outside
// strings and comments, or after a backslash in a multi-line basic string.
// Strings and comments are skipped, so their dots do not count.
std::optional<TomlGuardError> check_toml_text(std::string_view text);

}  // namespace vorda::host
