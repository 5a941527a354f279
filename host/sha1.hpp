#pragma once
// SHA-1 (FIPS 180-4) of a byte range, for the executable check.

#include <cstddef>
#include <string>

namespace vorda::host {

// The digest as 40 lower-case hexadecimal digits.
std::string sha1_hex(const void* data, std::size_t length);

}  // namespace vorda::host
