#pragma once
// Text helpers of the disc readers.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorda::gdrom {

// Names from disc sheets and mod folders made safe to print: control bytes,
// C1 controls and bytes that are not UTF-8 become \xNN.
std::string printable(std::string_view text);

std::string utf8(const std::filesystem::path& p);
std::filesystem::path from_utf8(const std::string& s);
// Upper-cases ASCII letters byte by byte.
std::string upper_ascii(std::string s);

}  // namespace vorda::gdrom
