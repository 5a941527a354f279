// The check made before toml++ parses: a character the parser would ask its
// whitespace table about, and that table cannot answer, is refused; the same
// characters in strings and comments pass. toml++'s own table, evaluated by
// the compiler, says which characters it cannot answer.

#include "host/toml_guard.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

using vorda::host::check_toml_text;
using vorda::host::guard_toml_text;

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

// Whether toml++'s table of non-ASCII whitespace answers for C: the compiler
// evaluates it, and a call that reaches its unreachable point is no constant.
template <char32_t C>
constexpr bool answered =
    requires { typename std::bool_constant<toml::impl::is_non_ascii_horizontal_whitespace(C)>; };

// toml++ given the text as the program gives it: in the sanitized build the
// parser is instrumented, and the text unguarded would reach its faults.
bool parses(const std::string& text) {
  std::string parser_text;
  if (guard_toml_text(text, parser_text)) return false;
  try {
    const toml::table table = toml::parse(parser_text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

template <char32_t... C>
void expect_refused_where_unanswered() {
  const std::pair<char32_t, bool> cases[] = {{C, answered<C>}...};
  for (const auto& [c, ok] : cases) {
    const std::string ch = utf8(c);
    // Where the parser classifies the character, and after a backslash in a multi-line string.
    for (const std::string& text : {ch, "a = 1 " + ch, "a = \"\"\"\\" + ch + "\"\"\""})
      EXPECT_EQ(check_toml_text(text).has_value(), !ok) << std::hex << "U+" << unsigned(c) << " in " << text;
  }
}

// The ends of every stretch the table leaves unanswered, and their neighbours.
TEST(TomlGuard, RefusesWhatTheWhitespaceTableCannotAnswer) {
  expect_refused_where_unanswered<0x80, 0x9F, 0xA0, 0xA1, 0xE9, 0x499, 0x49A, 0x1680, 0x180E, 0x2000, 0x2C5D, 0x2C5E,
                                  0x2FFF, 0x3000, 0x3001, 0x3057, 0x3058, 0xFB25, 0xFB26, 0xFEFE, 0xFEFF, 0xFF00,
                                  0xFFFD>();
}

TEST(TomlGuard, CharactersInStringsAndCommentsAreNeverRefused) {
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string ch = utf8(c);
    // Text, where valid TOML still parses.
    for (const std::string& text : {"a = \"" + ch + "\"", "a = '" + ch + "'", "a = \"\"\"\n" + ch + "\n\"\"\"",
                                    "a = '''\\" + ch + "'''", "# " + ch + "\na = 1"}) {
      EXPECT_FALSE(check_toml_text(text)) << text;
      EXPECT_TRUE(parses(text)) << text;
    }
  }
}

// Brackets that open no table header, and headers the parser reports itself.
TEST(TomlGuard, PassesWhatTheParserReadsOrReportsItself) {
  const char* const valid[] = {
      "a = [\n  [1, 2],\n  [[3], {b = [4]}],\n]\n[t]\nc = 1\n",
      "[ t . 'u' . \"v\" ]\n[[a]]\n[[ a ]]\n[\tw]\n",
      "a = [ # [\n  [0]]\n[x]\r\ny = \"[\"\n",
      "s = \"\"\"\n[\n\"\"\"\n[z]\n",
      "\xEF\xBB\xBF[a]\nb = [{c = 1}, {}, [ ], ]\n[d]\n",
      "a = [\r\n  1,\r\n  2 # \xE2\x80\xA8 }\r\n]\r\n",
      "d = 1979-05-27 07:32:00\ne = [1979-05-27 ]\nf = 1979-05-27 # 1 2\n",
      "s = \"\"\"a\\\n  \xC2\xAA" "b\"\"\"\n",  // the parser's table is asked, but this is valid TOML
      "t = {a.\"\xC2\xAA\" = 1, b = [\"\xC2\xAA\",'\xC2\xAA'], c = {d='\xC2\xAA'}}\n",
      "s = \"\"\"a\"\"\"\"\nt = '''b'''''\nu = \"\"\"\"\"\"  # \xC2\xAA\n",
  };
  for (const char* text : valid) {
    EXPECT_FALSE(check_toml_text(text)) << text;
    EXPECT_TRUE(parses(text)) << text;
  }
  for (const char* text : {"[", "[ ", "[]", "[[ ]]", "[ [a]]", "a = [,]", "a = { }}", "a = [1 }", "d = 1979-05-27 7",
                           "t = = 1\n", "d = 1979-05-2 7\n", "d = 1979-05-27 7x"}) {
    EXPECT_FALSE(check_toml_text(text)) << text;
    EXPECT_FALSE(parses(text)) << text;
  }
}

TEST(TomlGuard, ARefusalNamesTheCharacterAndWhereItIs) {
  struct Case {
    const char* text;
    const char* description;
    size_t line, column;
  };
  const Case cases[] = {
      {"\xC2\xAA", "character U+00AA outside a string or comment", 1, 1},
      {"a = 1\nb = 2 \xE3\x80\x81\n", "character U+3001 outside a string or comment", 2, 7},
      {"a = \"\"\"x\ny\\\xEF\xBB\xBE\"\"\"", "character U+FEFE after a backslash", 2, 3},
      {"a = 'x' \xD2\x99", "character U+0499 outside a string or comment", 1, 9},
      {"[\n", "table header without a key", 1, 2},
      {"a = 1\n  [[ =", "table header without a key", 2, 6},
      {"[[[g", "table header without a key", 1, 3},
      {"a = [[1]]\n[\r\n", "table header without a key", 2, 2},
      {"\xEF\xBB\xBF[,", "table header without a key", 1, 2},
      {"i=[}", "expected a value in the array", 1, 4},
      {"a = [1,\n  # c\n  }]", "expected a value in the array", 3, 3},
      {"a = [{b = [[\xE2\x80\xA8]]}]", "expected a value in the array", 1, 13},
      {"a = [\xC2\x85]", "expected a value in the array", 1, 6},
      {"i=1\"\xC2\xB9", "character U+00B9 outside a string or comment", 1, 5},
      {"i=3332------ 6\xEF\xBB\xBF", "lone digit after a date", 1, 14},
      {"d = [1979-05-27 7]", "lone digit after a date", 1, 17},
      {"3=1553-----% 6\n", "lone digit after a date", 1, 14},
      {"r=0{\"\xCB\xA0", "character U+02E0 outside a string or comment", 1, 6},
      {"\"\"\"\\\n\xEF\xBB\xA5", "character U+FEE5 after a line-ending backslash", 2, 1},
      {"[t]\n\"\"\"a\\ \r\n \n  \xC2\xAA\"\"\" = 1", "character U+00AA after a line-ending backslash", 4, 3},
      {"t = {a = [1.'\xC2\xAA']}", "character U+00AA outside a string or comment", 1, 14},
      // Blanks after the backslash, and the parser's own non-ASCII whitespace after a line-ending one.
      {"a = \"\"\"\\   \xC9\x9E\"\"\"", "character U+025E after a backslash", 1, 12},
      {"a = \"\"\"x\\\t\xD0\x96\"\"\"", "character U+0416 after a backslash", 1, 11},
      {"\"\"\"\\\n \xEF\xBB\xBF\xC9\x9E\"\"\" = 1", "character U+025E after a line-ending backslash", 2, 5},
      {"[t]\n\"\"\"\\\n\xC2\xA0\xE3\x80\x80\n \xD0\x96\"\"\" = 1", "character U+0416 after a line-ending backslash", 4, 2},
      {"a=1979-05-27T_1:00", "date-time without an hour after 'T'", 1, 14},
      {"d = [1979-05-27tx]", "date-time without an hour after 'T'", 1, 17},
      {"d = 1979-05-27T", "date-time without an hour after 'T'", 1, 16},
      // Up to two quotes after the closing three belong to the string.
      {"a = \"\"\"\"\"\"\"\xCF\x8B", "character U+03CB outside a string or comment", 1, 12},
      {"a = '''x'''''\xCF\x8B", "character U+03CB outside a string or comment", 1, 14},
  };
  for (const Case& c : cases) {
    const auto error = check_toml_text(c.text);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->description, c.description);
    EXPECT_EQ(error->line, c.line) << c.text;
    EXPECT_EQ(error->column, c.column) << c.text;
  }
}

// Valid TOML the parser would misread: after a line-ending backslash in a
// value, and the whitespace it trims, a character its table cannot answer for.
// The values are those Python's tomllib reads (the parser's non-ASCII
// whitespace is no TOML whitespace, so it stays in the string).
TEST(TomlGuard, AValueWithAnUnansweredCharacterAfterALineEndingBackslashReadsAsWritten) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"s = \"\"\"a\\\n  \xC2\xAA" "b\"\"\"\n", "a\xC2\xAA" "b"},
      {"s = \"\"\"\\ \r\n \xEF\xBB\xBF\xC9\x9E\"\"\"", "\xEF\xBB\xBF\xC9\x9E"},
      {"s = \"\"\"\\\n\t\xC2\xA0\xE3\x80\x80\n \xD0\x96\"\"\"", "\xC2\xA0\xE3\x80\x80\n \xD0\x96"},
      {"s = [\"\"\"x\\\n\n\xE3\x80\x81\"\"\", 1]", "x\xE3\x80\x81"},
      {"s = {a = \"\"\"\\\n\xEF\xBB\xBE\\\n \xD2\x99\"\"\"}", "\xEF\xBB\xBE\xD2\x99"},
  };
  for (const Case& c : cases) {
    std::string parser_text;
    ASSERT_FALSE(guard_toml_text(c.text, parser_text)) << c.text;
    EXPECT_NE(parser_text, c.text);
    const toml::table table = toml::parse(parser_text);
    const toml::node* node = table.get("s");
    if (node->is_array()) node = node->as_array()->get(0);
    if (node->is_table()) node = node->as_table()->get("a");
    EXPECT_EQ(node->value<std::string>(), c.value) << c.text;
  }
  // Where the parser asks its table nothing it cannot answer, it reads the text itself.
  for (const char* text : {"s = \"\"\"\\\n  \xC2\xA0x\"\"\"", "s = \"\"\"\n\xC9\x9E\"\"\"", "s = \"\\u025E\""}) {
    std::string parser_text;
    ASSERT_FALSE(guard_toml_text(text, parser_text)) << text;
    EXPECT_EQ(parser_text, text);
  }
}

}  // namespace
