#pragma once
// Unsigned numbers written as C's strtoul reads them with base 0: "0x"/"0X"
// hexadecimal, a leading "0" octal, else decimal. Signs and blanks are not
// accepted; the value saturates instead of wrapping.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorda::host {

struct CNumber {
  uint64_t value = 0;     // UINT64_MAX when it overflowed
  std::size_t used = 0;   // characters consumed; 0 when text does not start with a number
  bool overflow = false;  // beyond 64 bits
};

CNumber read_c_number(std::string_view text);

// The whole text as one number of at most max; false when it is empty, has
// anything after the number, or the number is larger than max.
bool parse_whole_number(std::string_view text, uint64_t max, uint64_t& value);

}  // namespace vorda::host
