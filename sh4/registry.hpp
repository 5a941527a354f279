#pragma once
// The registry of translated functions: exact lookups by start through a
// direct-mapped cache, containing lookups by range, and the interpreter-only
// ranges that keep addresses out of translated code. Translated code itself
// includes sh4/function_table.hpp only.

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "sh4/function_table.hpp"

namespace vorda::sh4 {

void set_interpret_ranges(const std::vector<std::pair<uint32_t, uint32_t>>& ranges);

// The digests registered (register_image_digest).
const std::vector<std::string>& image_digests();
// Empty when every registered digest is `sha1`, else the message to print.
std::string image_mismatch(const std::string& sha1, const std::string& image_name);

}  // namespace vorda::sh4
