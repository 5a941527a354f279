#pragma once
// Scripted button presses (--press B@F[,B@F...]) and the port-A button word
// they give each frame.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorda::host {

struct PressEntry {
  uint64_t first_frame = 0;
  uint16_t mask = 0;
};

// Names are exact (case-sensitive); tokens without "@" and unknown names are skipped.
std::vector<PressEntry> parse_press(std::string_view text);

// The controller's button word on `frame` (set bits are released): every entry
// holds its buttons for the 8 frames from its first one.
uint16_t press_word(const std::vector<PressEntry>& presses, uint64_t frame);

}  // namespace vorda::host
