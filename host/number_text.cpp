/*
 * Reads an unsigned number the way C's base-0 parsing does, without signs or blanks. read_c_number
 * picks the base, consumes digits and reports how far it came; parse_whole_number accepts that
 * result only if it covers the whole text and fits the limit.
 */
#include "host/number_text.hpp"

#include <cctype>

namespace vorda::host {

CNumber read_c_number(std::string_view text) {
  CNumber n;
  unsigned base = 10;
  std::size_t i = 0;
  if (text.size() >= 1 && text[0] == '0') {
    // "0x" only counts as a prefix when a hexadecimal digit follows.
    if (text.size() >= 3 && (text[1] == 'x' || text[1] == 'X') && std::isxdigit(uint8_t(text[2]))) {
      base = 16;
      i = 2;
    } else {
      base = 8;
    }
  }
  std::size_t start = i;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    if (!n.overflow) {
      // Tested before multiplying, so the product cannot wrap. Later digits are still consumed,
      // which keeps used at the number's true end.
      if (n.value > (UINT64_MAX - digit) / base) {
        n.overflow = true;
        n.value = UINT64_MAX;
      } else {
        n.value = n.value * base + digit;
      }
    }
  }
  // "08" stops at the 8 with used 1, so parse_whole_number refuses it.
  n.used = i > start || base == 8 ? i : 0;
  return n;
}

bool parse_whole_number(std::string_view text, uint64_t max, uint64_t& value) {
  CNumber n = read_c_number(text);
  if (n.used == 0 || n.used != text.size() || n.overflow || n.value > max) return false;
  value = n.value;
  return true;
}

}  // namespace vorda::host
