#pragma once
// A check of TOML text before it reaches the parser, which recurses once per
// part of a dotted key or table header and so overflows the stack on a key of
// many thousands of parts.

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

// The first key or header with more than kMaxTomlKeyParts parts, if any.
// Strings and comments are skipped, so their dots do not count.
std::optional<TomlGuardError> find_overdeep_toml_key(std::string_view text);

}  // namespace vorda::host
