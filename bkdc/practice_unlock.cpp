/*
 * Steers the running game through guest registers and RAM at fixed addresses. While unlock is on,
 * frame() moves the player's non-zero progress bytes into a host copy and unlock_progress answers
 * matching queries with constants. The bytes return when unlock goes off, or when unlock_progress
 * sees one particular call. Separately, practice_bots turns chosen front-end entries into Options
 * page requests and caps the Practice bots.
 */
#include "bkdc/practice_unlock.hpp"

#include "bkdc/extensions.hpp"
#include "bkdc/settings.hpp"
#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/system.hpp"

#include <cstdio>
#include <cstring>

namespace bkdc {

int options_page_request = 0;

namespace {

constexpr uint32_t kFrontEndState = 0x8C27A408;
constexpr uint32_t kMenuItemClass = 0x8C212828;
constexpr uint32_t kPatchedText = 0x8C210318;
// The offsets are running sums of the sizes: 46, then 46 + 9 = 55, and 55 + 14 fills the 69-byte
// buffers. A changed size must be carried into both.
constexpr uint32_t kArraySizes[3] = {46, 9, 14};
constexpr uint32_t kArrayOffsets[3] = {0, 46, 55};
constexpr uint32_t kAnswers[4] = {13, 9, 12, 4};

bool plausible(uint32_t p, uint32_t last) { return p % 4 == 0 && p >= 0x8C280000 && p <= last; }
bool plausible_menu(uint32_t p) { return plausible(p, 0x8CFFFF00); }
bool plausible_progress(uint32_t p) { return plausible(p, 0x8CFFEFFF); }

uint32_t read32(vorda::Memory& m, uint32_t a) { return vorda::mem::read32_fast(m, a, &vorda::Memory::read32); }
uint16_t read16(vorda::Memory& m, uint32_t a) { return vorda::mem::read16_fast(m, a, &vorda::Memory::read16); }
uint8_t read8(vorda::Memory& m, uint32_t a) { return vorda::mem::read8_fast(m, a); }
void write32(vorda::Memory& m, uint32_t a, uint32_t v) { vorda::mem::write32_fast(m, a, v, &vorda::Memory::write32); }
void write8(vorda::Memory& m, uint32_t a, uint8_t v) { vorda::mem::write8_fast(m, a, v); }

SavedProgress saved;

// Zeroed addresses mark the copy as empty, since have_saved() tests the first one. The bytes stay
// until frame() adopts new arrays.
void drop_saved() { std::memset(saved.addresses, 0, sizeof saved.addresses); }
bool have_saved() { return saved.addresses[0] != 0; }

// The three progress arrays as the game holds them now; false when any part is implausible.
bool read_arrays(vorda::Memory& m, uint32_t addresses[3], uint8_t values[69]) {
  const uint32_t state = read32(m, kFrontEndState);
  if (!plausible_progress(state)) return false;
  for (int j = 0; j < 3; ++j) {
    addresses[j] = read32(m, state + 196 + 4 * j);
    if (!plausible_progress(addresses[j])) return false;
    for (uint32_t i = 0; i < kArraySizes[j]; ++i) {
      const uint8_t v = read8(m, addresses[j] + i);
      // Progress bytes are 0, 1 or 2. A larger one refuses the whole read, with the outputs partly
      // filled.
      if (v > 2) return false;
      values[kArrayOffsets[j] + i] = v;
    }
  }
  return true;
}

void restore(vorda::Memory& m, const uint32_t addresses[3], const uint8_t values[69]) {
  for (int j = 0; j < 3; ++j)
    for (uint32_t i = 0; i < kArraySizes[j]; ++i) {
      const uint8_t s = saved.bytes[kArrayOffsets[j] + i];
      // Fills only places where the game holds 0, so a value it has written since the last frame()
      // wins.
      if (s != 0 && values[kArrayOffsets[j] + i] == 0) write8(m, addresses[j] + i, s);
    }
}

bool same_addresses(const uint32_t a[3]) {
  return a[0] == saved.addresses[0] && a[1] == saved.addresses[1] && a[2] == saved.addresses[2];
}

class PracticeUnlock : public vorda::host::Extension {
 public:
  const char* name() const override { return "BKDC practice maps"; }
  void on_frame(vorda::System& system) override { frame(system.memory); }

  static void frame(vorda::Memory& m) {
    const bool unlock = launch_settings.unlock;
    if (!unlock && !have_saved()) return;
    uint32_t addresses[3];
    uint8_t values[69];
    if (!read_arrays(m, addresses, values)) return drop_saved();
    if (same_addresses(addresses)) {
      if (!unlock) {
        restore(m, addresses, values);
        return drop_saved();
      }
    } else {
      // Either there is no copy yet or the arrays have moved; bytes saved from other addresses
      // must not reach these.
      drop_saved();
      if (!unlock) return;
      std::memset(saved.bytes, 0, sizeof saved.bytes);
      std::memcpy(saved.addresses, addresses, sizeof saved.addresses);
    }
    for (int j = 0; j < 3; ++j)
      for (uint32_t i = 0; i < kArraySizes[j]; ++i) {
        const uint8_t v = values[kArrayOffsets[j] + i];
        if (v == 0) continue;
        // Later calls land here too: a byte the game has set again replaces the saved one.
        // Skipping zeros above keeps the second pass from wiping what the first one saved.
        saved.bytes[kArrayOffsets[j] + i] = v;
        write8(m, addresses[j] + i, 0);
      }
  }
};

PracticeUnlock extension;

}  // namespace

SavedProgress& saved_progress() { return saved; }
void register_practice_unlock() { register_extension(&extension, ExtensionSlot::practice_unlock); }
vorda::host::Extension& practice_unlock_extension() { return extension; }

// Returns an empty reference unless the item carries the expected class word. The id is read only
// from a child that points back to the item; otherwise it is 0 and the item is still reported.
MenuItemRef focused_menu_item(vorda::Memory& m) {
  const uint32_t state = read32(m, kFrontEndState);
  if (!plausible_menu(state)) return {};
  const uint32_t item = read32(m, state + 16);
  if (!plausible_menu(item) || read32(m, item + 40) != kMenuItemClass) return {};
  const uint32_t child = read32(m, item + 68);
  const uint16_t id = plausible_menu(child) && read32(m, child + 36) == item ? read16(m, child + 32) : 0;
  return MenuItemRef{item, read32(m, item + 44), id};
}

namespace hooks {

bool practice_bots(vorda::sh4::Context& ctx, vorda::Memory& m) {
  // A front-end entry that opens an Options page.
  if (ctx.pr == 0x8C1A0D28 && plausible_menu(ctx.r[5]) && plausible_menu(ctx.r[6]) &&
      read32(m, ctx.r[6]) == 0x00303931u /* "190\0" */ && read32(m, ctx.r[5]) == 0x6C6F6F74u /* "tool" */ &&
      read32(m, ctx.r[5] + 4) == 0x00706954u /* "Tip\0" */ && ctx.r[4] == read32(m, kFrontEndState)) {
    const MenuItemRef focused = focused_menu_item(m);
    struct Row {
      uint32_t word;
      uint16_t id;
      int page;
    } rows[] = {{0x8C2102D4, 3019, 4}, {0x8C211D20, 2013, 3}, {0x8C211D20, 2016, 1}, {0x8C211F14, 2009, 2}};
    for (const Row& row : rows) {
      if (focused.item == 0 || focused.item_word != row.word || focused.id != row.id) continue;
      // The matched id is non-zero, so focused_menu_item has already checked the child pointer at
      // item + 68 and it can be followed here.
      if (read32(m, read32(m, focused.item + 68) + 52) != kPatchedText) break;
      options_page_request = row.page;
      ctx.r[0] = 1;
      return true;
    }
  }
  // Practice setup: the bot limit follows the local players, the count the launch settings.
  if (ctx.pr == 0x8C18BC3C && ctx.r[5] == 0x8C20EFA4 && ctx.r[6] == ctx.r[14]) {
    const uint32_t record = ctx.r[14];
    const uint32_t players = read32(m, record + 32);
    if (players < 1 || players > 4) return false;
    const uint8_t digit = read8(m, record);
    if (digit < '0' || digit > '7' || read8(m, record + 1) != 0) return false;
    // Players and bots share eight places: with 3 players the limit is 5, so a bots setting of 7
    // is written as '5'. A setting of -1 keeps the game's digit.
    const uint32_t limit = 8 - players;
    write32(m, record + 28, limit);
    if (launch_settings.bots >= 0)
      write8(m, record, uint8_t('0' + std::min<uint32_t>(uint32_t(launch_settings.bots), limit)));
    std::printf("Practice: %u local, %c bots, limit %u bots\n", players, char(read8(m, record)), limit);
  }
  return false;
}

bool unlock_progress(vorda::sh4::Context& ctx, vorda::Memory& m) {
  if (!launch_settings.unlock) return false;
  // The position of r9 among four consecutive words picks the answer: 0x8C20F5A4 is index 2, so 12
  // is stored at the address in r7.
  if (ctx.pr == 0x8C18B60A && ctx.r[5] == 0x8C20EC94) {
    for (uint32_t index = 0; index < 4; ++index)
      if (ctx.r[9] == 0x8C20F59C + 4 * index) {
        write32(m, ctx.r[7], kAnswers[index]);
        ctx.r[0] = 1;
        return true;
      }
    return false;
  }
  if (ctx.r[5] != 0x8C20E278) return false;
  const uint32_t caller = read32(m, ctx.r[14] + 96);
  for (uint32_t k = 0; k < 4; ++k)
    if (ctx.pr == 0x8C189B64 + 0x20 * k && caller == 0x8C18AF5C) {
      write32(m, ctx.r[7], kAnswers[k]);
      ctx.r[0] = 1;
      return true;
    }
  // From this caller the same call gets no made-up answer: the player's own progress goes back
  // into guest RAM first. With unlock still on, the next frame() takes a new copy.
  if (ctx.pr == 0x8C189B64 && caller == 0x8C18A076) {
    if (ctx.r[13] != 0 || !have_saved()) return false;
    uint32_t addresses[3];
    uint8_t values[69];
    if (!read_arrays(m, addresses, values) || !same_addresses(addresses)) {
      drop_saved();
      return false;
    }
    restore(m, addresses, values);
    drop_saved();
  }
  return false;
}

}  // namespace hooks

namespace {
const bool practice_registered = (register_practice_unlock(), true);
}  // namespace

}  // namespace bkdc
