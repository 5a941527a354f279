#pragma once
// Whether an executable is the one a game description is for, before it is
// translated: the description's SHA-1 ([disc] sha1_1st_read) where it names
// one, else every address it has the translator start from, and every block
// it relocates, inside the image laid at its link address, and the entry and
// each [functions] extra start code the translator's walk finds plausible.

#include <cstdint>
#include <string>
#include <vector>

#include "host/game_description.hpp"

namespace vorda::host {

// Empty when the executable fits the description; otherwise what does not,
// in a few words (no trailing newline).
std::string executable_mismatch(const GameDescription& description, const std::vector<uint8_t>& executable);

}  // namespace vorda::host
