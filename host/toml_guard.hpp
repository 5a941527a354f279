#pragma once
// A check of TOML text before it reaches the parser (toml++ 3.3), for input the
// parser mishandles: it recurses once per part of a dotted key or table header
// and so overflows the stack on a key of many thousands of parts, it reaches an
// unreachable point when it asks its table of non-ASCII whitespace about some
// characters, and it assumes of table headers, arrays, dates and times what
// some invalid text breaks.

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
// strings and comments, after a backslash and blanks in a multi-line basic
// string, after a line-ending backslash and the whitespace the parser trims in
// a multi-line key); a table header without a key; an array value that starts
// with '}' or a line separator; a date-shaped value followed by a space and a
// lone digit; a date and 'T' without a digit after it. Strings and comments
// are skipped, so their dots do not count. Valid TOML passes.
std::optional<TomlGuardError> check_toml_text(std::string_view text);

// A character a bare key may hold: A-Z, a-z, 0-9, '_' and '-'.
bool bare_key_char(char c);

// check_toml_text, and the text to give the parser where it passes: `text`,
// but in a multi-line basic string value whose line-ending backslash is
// followed, after the whitespace the parser trims, by a character it cannot
// classify, the first character after the blanks and line breaks is written
// as a \u escape. That is the same string, read without asking the table;
// columns the parser reports later on that line are up to 4 bytes off.
std::optional<TomlGuardError> guard_toml_text(std::string_view text, std::string& parser_text);

}  // namespace vorda::host
