/*
 * Turns a list such as "start@60,a@90" into entries of first frame and button mask, then works out
 * from them the button word for a given frame.
 */
#include "host/console/press.hpp"

#include <cstdlib>
#include <string>

namespace vorda::host {
namespace {

struct PressButton {
  const char* name;
  uint16_t mask;
};

constexpr PressButton press_buttons[] = {
    {"c", 0x0001},  {"b", 0x0002},    {"a", 0x0004},     {"start", 0x0008}, {"up", 0x0010}, {"down", 0x0020},
    {"left", 0x0040}, {"right", 0x0080}, {"z", 0x0100}, {"y", 0x0200},      {"x", 0x0400},
};

constexpr uint64_t kHeldFrames = 8;

}  // namespace

std::vector<PressEntry> parse_press(std::string_view text) {
  std::vector<PressEntry> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view token = text.substr(0, comma);
    // Without a comma the token was the last one, and the emptied text ends the loop.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const size_t at = token.find('@');
    if (token.empty() || at == std::string_view::npos) continue;
    const std::string_view name = token.substr(0, at);
    const std::string frame_text(token.substr(at + 1));
    // Text that isn't a number reads as 0, so "a@" presses from frame 0.
    const uint64_t frame = std::strtoull(frame_text.c_str(), nullptr, 0);
    for (const PressButton& button : press_buttons)
      if (name == button.name) out.push_back({frame, button.mask});
  }
  return out;
}

uint16_t press_word(const std::vector<PressEntry>& presses, uint64_t frame) {
  uint16_t held = 0;
  // Overlapping entries combine. "start@60" holds frames 60 to 67 and gives 0xFFF7. Subtracting
  // avoids the wrap that first_frame + 8 could have.
  for (const PressEntry& p : presses)
    if (p.first_frame <= frame && frame - p.first_frame < kHeldFrames) held |= p.mask;
  return uint16_t(~held);
}

}  // namespace vorda::host
