#include "host/toml_guard.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vorda::host {

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

namespace {

// A bare value the parser may take for a date with a time after a space: a
// digit first and, underscores aside, ten characters with '-' fifth and eighth.
bool date_shaped(std::string_view token) {
  if (token.empty() || token[0] < '0' || token[0] > '9') return false;
  std::string chars;
  for (char c : token)
    if (c != '_') chars += c;
  return chars.size() == 10 && chars[4] == '-' && chars[7] == '-';
}

// The code points toml++ 3.3's table of non-ASCII whitespace has no answer for.
bool unclassified(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

// The code point of a two- or three-byte UTF-8 sequence at `at`, else 0.
char32_t utf8_at(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  auto continuation = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const unsigned lead = byte(at);
  if (lead >= 0xC0 && lead < 0xE0 && continuation(at + 1)) return char32_t((lead & 0x1F) << 6 | (byte(at + 1) & 0x3F));
  if (lead >= 0xE0 && lead < 0xF0 && continuation(at + 1) && continuation(at + 2))
    return char32_t((lead & 0x0F) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F));
  return 0;
}

// The bytes of the two- or three-byte sequence whose lead byte is at `at`.
size_t utf8_size(std::string_view text, size_t at) { return static_cast<unsigned char>(text[at]) < 0xE0 ? 2 : 3; }

std::optional<TomlGuardError> unclassified_at(std::string_view text, size_t at, const char* where, size_t line,
                                              size_t line_start) {
  const char32_t c = utf8_at(text, at);
  if (!unclassified(c)) return std::nullopt;
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", unsigned(c));
  return TomlGuardError{std::string("character ") + name + where, line, at - line_start + 1};
}

// A table header at `bracket` ('[') whose key the parser would start reading at a
// character no key starts with, which it assumes cannot happen. The cases the
// parser reports itself (end of text, "[ [", "[]") pass.
std::optional<TomlGuardError> keyless_header_at(std::string_view text, size_t bracket, size_t line,
                                                size_t line_start) {
  auto blanks = [&](size_t& j) {
    const size_t from = j;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    return j > from;
  };
  size_t j = bracket + 1;
  const bool spaced = blanks(j);
  if (j < text.size() && text[j] == '[') {
    if (spaced) return std::nullopt;
    ++j;
    blanks(j);
  }
  if (j >= text.size()) return std::nullopt;
  const char c = text[j];
  if (bare_key_char(c) || c == '"' || c == '\'' || c == ']') return std::nullopt;
  return TomlGuardError{"table header without a key", line, j - line_start + 1};
}

// The non-ASCII characters toml++ 3.3 counts as horizontal whitespace.
bool parser_space(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
         c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// After a line-ending backslash in a multi-line basic string the parser trims
// blanks, line breaks and its own non-ASCII whitespace, and asks its table
// about the first character after them.
struct LineEndRun {
  size_t unanswered;       // that character, one the table has no answer for
  size_t first_non_ascii;  // the run's first character beyond blanks and line breaks
  size_t line, line_start;
};

std::optional<LineEndRun> unanswered_after_line_end(std::string_view text, size_t backslash, size_t line,
                                                    size_t line_start) {
  size_t k = backslash + 1;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r')) ++k;
  if (k >= text.size() || text[k] != '\n') return std::nullopt;
  size_t first_non_ascii = std::string_view::npos;
  while (k < text.size()) {
    if (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n') {
      if (text[k] == '\n') ++line, line_start = k + 1;
      ++k;
    } else if (parser_space(utf8_at(text, k))) {
      first_non_ascii = std::min(first_non_ascii, k);
      k += utf8_size(text, k);
    } else {
      break;
    }
  }
  if (!unclassified(utf8_at(text, k))) return std::nullopt;
  return LineEndRun{k, std::min(first_non_ascii, k), line, line_start};
}

// A bare value the parser reads as a date and a time, four digits, '-', two
// digits, '-', two digits and 'T', that has no digit after the 'T': the parser
// assumes one.
std::optional<TomlGuardError> hourless_time_at(std::string_view text, size_t start, size_t line, size_t line_start) {
  constexpr std::string_view shape = "0000-00-00T";
  if (text.size() - start < shape.size()) return std::nullopt;
  for (size_t k = 0; k < shape.size(); ++k) {
    const char c = text[start + k];
    const bool fits = shape[k] == '0' ? c >= '0' && c <= '9' : shape[k] == 'T' ? c == 'T' || c == 't' : c == '-';
    if (!fits) return std::nullopt;
  }
  const size_t at = start + shape.size();
  if (at < text.size() && text[at] >= '0' && text[at] <= '9') return std::nullopt;
  return TomlGuardError{"date-time without an hour after 'T'", line, at - line_start + 1};
}

// check_toml_text, which also gathers where `parser_text` writes a character as a \u escape.
std::optional<TomlGuardError> check(std::string_view text, std::vector<size_t>* escapes) {
  size_t dots = 0;         // dots in the current run of key parts
  bool statement = true;   // only blanks so far where a key or a table header may start
  bool value = false;      // after a key's '=', until a line ends outside brackets
  std::string open;        // '[' per array open in the value, '{' per inline table ('=' after its key)
  bool element = false;    // only blanks so far where an array's next value starts
  bool bare = false;       // the last character was part of a bare value
  size_t token_start = 0;  // where that bare value starts
  const size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // the parser skips a byte-order mark
  size_t line = 1, line_start = start;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    const bool header = c == '[' && statement;
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
    const bool first_in_element = element && !blank;
    // Within a bare value (a number, a date) the parser reads quotes, brackets
    // and braces as part of it, up to a blank, a comma or a closing bracket.
    const bool in_value = open.empty() ? value : open.back() != '{';
    const bool terminator = blank || c == ',' || c == ']' || c == '}' || c == '\v' || c == '\f';
    const bool after_bare = bare, bare_value = bare && !terminator;
    bare = in_value && !terminator && (bare_value || (c != '"' && c != '\'' && c != '[' && c != '{'));
    if (bare && !after_bare) {
      token_start = i;
      if (auto error = hourless_time_at(text, i, line, line_start)) return error;
    }
    if (!blank) statement = element = false;
    // After such a date, a space and a digit, the parser reads on as into a
    // time, and assumes more of it follows the digit.
    if (c == ' ' && after_bare && date_shaped(text.substr(token_start, i - token_start)) && i + 2 < text.size() &&
        text[i + 1] >= '0' && text[i + 1] <= '9' &&
        (std::string_view(" \t\n\v\f\r]},#").find(text[i + 2]) != std::string_view::npos || text[i + 2] & 0x80))
      return TomlGuardError{"lone digit after a date", line, i + 1 - line_start + 1};
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      dots = 0;
      if (open.empty()) statement = true, value = false;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      dots = 0;
    } else if ((c == '"' || c == '\'') && !bare_value) {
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
        const bool escape = c == '"' && text[j] == '\\' && j + 1 < text.size() && text[j + 1] != '\n';
        // A backslash, blanks and a character: the parser asks the table about the character.
        if (escape && triple) {
          size_t k = j + 1;
          while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
          if (auto error = unclassified_at(text, k, " after a backslash", line, line_start)) return error;
        }
        // Valid TOML in a value, where the character is given to the parser as an escape.
        if (c == '"' && triple && text[j] == '\\')
          if (const auto run = unanswered_after_line_end(text, j, line, line_start)) {
            if (!in_value)
              return unclassified_at(text, run->unanswered, " after a line-ending backslash", run->line,
                                     run->line_start);
            if (escapes) escapes->push_back(run->first_non_ascii);
          }
        j += escape ? 2 : 1;
      }
      if (j >= text.size()) break;
      // The parser takes up to two more quotes after the closing three as the string's own.
      size_t end = j + close.size();
      for (int extra = 0; triple && extra < 2 && end < text.size() && text[end] == c; ++extra) ++end;
      i = text[j] == '\n' ? j - 1 : end - 1;
    } else if (c == '.') {
      if (++dots >= kMaxTomlKeyParts)
        return TomlGuardError{"key with more than " + std::to_string(kMaxTomlKeyParts) + " dotted parts", line,
                              i - line_start + 1};
    } else if (!bare_key_char(c) && c != ' ' && c != '\t') {
      if (auto error = unclassified_at(text, i, " outside a string or comment", line, line_start)) return error;
      dots = 0;
      // The parser reads a value there without looking: the brace and the line
      // separators it counts as whitespace but does not skip start none.
      const char32_t u = utf8_at(text, i);
      if (first_in_element && (c == '}' || u == 0x85 || u == 0x2028 || u == 0x2029))
        return TomlGuardError{"expected a value in the array", line, i - line_start + 1};
      if (header) {
        if (auto error = keyless_header_at(text, i, line, line_start)) return error;
      } else if (c == '=') {
        if (open.empty()) value = true;
        else if (open.back() == '{') open.back() = '=';
      } else if ((c == '[' || c == '{') && value && !bare_value) {
        open += c;
        element = c == '[';
      } else if ((c == ']' || c == '}') && !open.empty()) {
        open.pop_back();
      } else if (c == ',' && !open.empty()) {
        if (open.back() == '=') open.back() = '{';
        element = open.back() == '[';
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<TomlGuardError> check_toml_text(std::string_view text) { return check(text, nullptr); }

std::optional<TomlGuardError> guard_toml_text(std::string_view text, std::string& parser_text) {
  std::vector<size_t> escapes;
  if (auto error = check(text, &escapes)) return error;
  parser_text.clear();
  size_t from = 0;
  for (const size_t at : escapes) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(utf8_at(text, at)));
    parser_text.append(text.substr(from, at - from)).append(escape);
    from = at + utf8_size(text, at);
  }
  parser_text.append(text.substr(from));
  return std::nullopt;
}

}  // namespace vorda::host
