#include "host/toml_guard.hpp"

namespace vorda::host {
namespace {

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<TomlGuardError> find_overdeep_toml_key(std::string_view text) {
  size_t line = 1, line_start = 0;
  size_t dots = 0;  // dots in the current run of key parts
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      dots = 0;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      dots = 0;
    } else if (c == '"' || c == '\'') {
      // A string is one key part (when it is a key); the newlines of a
      // multi-line string still count for the line number.
      const bool triple = text.substr(i, 3) == (c == '"' ? "\"\"\"" : "'''");
      const std::string_view close = text.substr(i, triple ? 3 : 1);
      size_t j = i + close.size();
      while (j < text.size() && text.substr(j, close.size()) != close) {
        if (text[j] == '\n') {
          if (!triple) break;  // unterminated: the parser reports it
          ++line;
          line_start = j + 1;
        }
        j += c == '"' && text[j] == '\\' && j + 1 < text.size() && text[j + 1] != '\n' ? 2 : 1;
      }
      if (j >= text.size()) break;
      i = text[j] == '\n' ? j - 1 : j + close.size() - 1;
    } else if (c == '.') {
      if (++dots >= kMaxTomlKeyParts)
        return TomlGuardError{"key with more than " + std::to_string(kMaxTomlKeyParts) + " dotted parts", line,
                              i - line_start + 1};
    } else if (!bare_key_char(c) && c != ' ' && c != '\t') {
      dots = 0;
    }
  }
  return std::nullopt;
}

}  // namespace vorda::host
