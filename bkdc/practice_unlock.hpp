#pragma once
// Practice maps and unlocked progress: front-end entries that open Options pages, the Practice
// bot limit and count, and fixed answers to the game's progress queries while the player's own
// progress waits in a host copy.

#include <cstdint>

namespace vorda {
class Memory;
class System;
namespace host {
class Extension;
}
namespace sh4 {
struct Context;
}
}  // namespace vorda

namespace bkdc {

struct MenuItemRef {
  uint32_t item = 0;
  uint32_t item_word = 0;
  uint16_t id = 0;
};

extern int options_page_request;

MenuItemRef focused_menu_item(vorda::Memory& mem);
void register_practice_unlock();
vorda::host::Extension& practice_unlock_extension();

// The saved copy of the progress arrays, for tests.
struct SavedProgress {
  uint32_t addresses[3] = {};
  uint8_t bytes[69] = {};
};
SavedProgress& saved_progress();

namespace hooks {
bool practice_bots(vorda::sh4::Context& ctx, vorda::Memory& mem);
bool unlock_progress(vorda::sh4::Context& ctx, vorda::Memory& mem);
}  // namespace hooks

}  // namespace bkdc
