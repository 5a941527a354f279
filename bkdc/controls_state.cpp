// The Controls extension object and the game side: arguments, attach and stop, match and menu
// tracking, the controller-configuration patch, the timing constant and the test stick script.
#include "bkdc/controls_state.hpp"

#include "bkdc/controls_profile.hpp"
#include "bkdc/extensions.hpp"
#include "bkdc/launcher.hpp"
#include "host/extension.hpp"
#include "mem/memory.hpp"
#include "render/vk/sdl.hpp"
#include "sh4/system.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace bkdc::controls {
namespace {

constexpr uint32_t kMapName = 0x8C271A54;
constexpr uint32_t kTimingConstant = 0x8C0D2CEC;
constexpr uint32_t kTimingNeighbour = 0x8C0D2CF0;
constexpr uint32_t kConfigPointer = 0x8C27AB88, kConfigPointerValue = 0x8C20CC78;
// The rows are 21 bytes apart, and only the first ten bytes of each are patched.
constexpr uint32_t kConfigRows = 0x8C27AC20, kConfigRowValue = 0x20030406, kConfigRowSize = 21;
// The first four bytes, read as a little-endian word, equal kConfigRowValue, so config_table_valid
// holds both before and after the patch.
constexpr uint8_t kDualStickBytes[10] = {0x06, 0x04, 0x03, 0x20, 0x00, 0x05, 0x0A, 0x0B, 0x01, 0x02};

uint32_t read32(vorda::Memory& m, uint32_t a) { return vorda::mem::read32_fast(m, a, &vorda::Memory::read32); }
float read_float(vorda::Memory& m, uint32_t a) { return std::bit_cast<float>(read32(m, a)); }
void write32(vorda::Memory& m, uint32_t a, uint32_t v) { vorda::mem::write32_fast(m, a, v, &vorda::Memory::write32); }

// The one state object, shared with the device code through game_state().
GameState state;

// Both words must match before any row byte is touched, so memory that holds something else at
// these addresses is left alone.
bool config_table_valid(vorda::Memory& m) {
  return read32(m, kConfigRows) == kConfigRowValue && read32(m, kConfigPointer) == kConfigPointerValue;
}

// Must run only on unpatched rows: a second run would back up the patch's own bytes and lose the
// game's. enter_match and leave_match keep config_patched for this.
void apply_patch(vorda::Memory& m) {
  for (uint32_t row = 0; row < 3; ++row)
    for (uint32_t i = 0; i < 10; ++i) {
      // For row 2, byte 9 the offset is 2 * 21 + 9 = 51, while the backup packs the rows tightly
      // and uses slot 29.
      const uint32_t at = kConfigRows + row * kConfigRowSize + i;
      state.config_backup[row * 10 + i] = vorda::mem::read8_fast(m, at);
      vorda::mem::write8_fast(m, at, kDualStickBytes[i]);
    }
}

// Bytes the game changed since the patch keep the game's value.
void undo_patch(vorda::Memory& m) {
  for (uint32_t row = 0; row < 3; ++row)
    for (uint32_t i = 0; i < 10; ++i) {
      const uint32_t at = kConfigRows + row * kConfigRowSize + i;
      if (vorda::mem::read8_fast(m, at) == kDualStickBytes[i])
        vorda::mem::write8_fast(m, at, state.config_backup[row * 10 + i]);
    }
}

// Compares without regard to ASCII case and requires the name to end there or go on with '?'. So
// "MENU" and "menu?x" match, and "menu2" does not.
bool is_front_end_map(vorda::Memory& m) {
  auto matches = [&](const char* name) {
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = vorda::mem::read8_fast(m, kMapName + uint32_t(i));
      if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
      if (c != uint8_t(name[i])) return false;
    }
    const uint8_t after = vorda::mem::read8_fast(m, kMapName + uint32_t(n));
    return after == 0 || after == '?';
  };
  return matches("menu") || matches("psx2entry.bkm");
}

// Undoes the patch, then opens the device choice again: once match_running is false, observe_event
// may switch devices. The menu flags and guest objects are dropped because they belong to the
// match that ended.
void leave_match(vorda::Memory& m) {
  if (state.config_patched && config_table_valid(m)) {
    undo_patch(m);
    state.config_patched = false;
  }
  state.match_running = false;
  reset_inputs();
  for (PlayerInput& p : state.players) p.menu_open = false, p.guest_object = 0;
  std::fputs("Input: frontend unlocked\n", stdout);
}

void enter_match(vorda::Memory& m) {
  if (state.test_sticks) state.gamepad_device = 1, state.device_chosen = true;
  // Without a choice made in the front end, a connected gamepad wins over the keyboard.
  if (!state.device_chosen) state.gamepad_device = vorda::sdl::gamepad_ids().empty() ? 0 : 1;
  state.match_running = true;
  // Keyboard play needs the dual-stick rows as well, so --classic-pad matters only when the pad is
  // in use.
  const bool wanted = state.dual_stick || state.gamepad_device == 0;
  // Acting only on a change keeps apply_patch from backing up its own bytes. If the table check
  // fails, the flag keeps its value.
  if (wanted != state.config_patched && config_table_valid(m)) {
    wanted ? apply_patch(m) : undo_patch(m);
    state.config_patched = wanted;
  }
  reset_inputs();
  std::printf("Input: locked to %s\n", state.gamepad_device == 1 ? "gamepad" : "keyboard and mouse");
}

void refresh_menus(vorda::Memory& m) {
  for (int port = 0; port < 4; ++port) {
    PlayerInput& p = state.players[port];
    if (p.guest_object == 0 || p.offset_show_menu == 0) continue;
    // The word at offset 36 is compared with the class remembered for the object. A difference
    // means the memory no longer holds that object, so its menu flag must not be read and the
    // player's entry is cleared.
    if (read32(m, p.guest_object + 36) != p.guest_class) {
      p.menu_open = false;
      p.guest_object = 0;
      // The mouse serves only the first player, so its look state goes with that player's object.
      if (port == 0) state.mouse_look_active = false, state.mouse_motion[0] = state.mouse_motion[1] = 0;
      continue;
    }
    p.menu_open = (read32(m, p.guest_object + p.offset_show_menu) & p.mask_show_menu) != 0;
  }
}

// One stretch of the test script: both frame numbers are inclusive, and the axes are in SDL order,
// left x, left y, right x, right y.
struct StickStep {
  uint64_t first, last;
  int16_t axes[4];
};
// Each stretch lasts 60 frames: the four axes one at a time, then all of them together.
constexpr StickStep kStickScript[] = {
    {1950, 2009, {24000, 0, 0, 0}},        {2010, 2069, {0, -21500, 0, 0}},
    {2070, 2129, {0, 0, 17500, 0}},        {2130, 2189, {0, 0, 0, -16500}},
    {2190, 2249, {-22000, -17000, -16000, 15000}},
};

void run_test_script(vorda::System& system) {
  const uint64_t frame = system.spg.frames;
  // The starting point for the device seconds that on_stop prints.
  if (frame == 1900) state.test_start_cycles = system.cpu.cycles;
  // Stays null outside the script's frames, which puts all four axes back to 0.
  const int16_t* axes = nullptr;
  for (const StickStep& s : kStickScript)
    if (frame >= s.first && frame <= s.last) axes = s.axes;
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(state.test_gamepad);
  for (int a = 0; a < 4; ++a) SDL_JoystickSetVirtualAxis(joystick, a, axes ? axes[a] : 0);
  // SDL passes the virtual axis values on to the game controller only when it updates.
  SDL_GameControllerUpdate();
}

// SDL's device indices shift as joysticks come and go while instance ids do not, so the index is
// looked up just before it is needed.
int device_index_of(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

void attach_test_gamepad() {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = kPadAxes;
  desc.nbuttons = kPadButtons;
  desc.name = "BK dual-stick test";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  // On failure test_joystick stays kNoPad, which skips the open below and the detach in on_stop.
  if (index >= 0) state.test_joystick = SDL_JoystickGetDeviceInstanceID(index);
  if (state.test_joystick != kNoPad) {
    state.test_gamepad = SDL_GameControllerOpen(index);
    if (state.test_gamepad) {
      // SDL2 maps a virtual trigger's full range onto 0..32767: rest it at the bottom.
      SDL_Joystick* joystick = SDL_GameControllerGetJoystick(state.test_gamepad);
      SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
      SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
      SDL_GameControllerUpdate();
    }
  }
  if (state.test_gamepad) std::fputs("Dual-stick: virtual SDL gamepad connected\n", stdout);
  else std::fprintf(stderr, "Dual-stick test: virtual SDL gamepad unavailable: %s\n", SDL_GetError());
}

class Controls : public vorda::host::Extension {
 public:
  const char* name() const override { return "BK keyboard, mouse and gamepads"; }

  // Takes out the flags handled here and passes the rest on in order. The first argument, the
  // program name, is always kept, and of --dual-stick and --classic-pad the later one wins.
  void rewrite_arguments(std::vector<std::string>& args) override {
    std::vector<std::string> kept;
    kept.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (i > 0 && a == "--dual-stick") state.dual_stick = true;
      else if (i > 0 && a == "--classic-pad") state.dual_stick = false;
      else if (i > 0 && a == "--invert-y") state.invert_y = true;
      else if (i > 0 && a == "--test-sticks") state.test_sticks = true;
      else kept.push_back(a);
    }
    args = std::move(kept);
  }

  void print_usage(std::FILE* stream) override {
    std::fputs(
        "  --dual-stick           left move/strafe, right aim (default)\n"
        "  --classic-pad          keep Dreamcast stick bindings\n"
        "  --invert-y             reverse vertical look\n"
        "  --test-sticks          simulate axes in quick play from frame 1900\n",
        stream);
  }

  // Expects rewrite_arguments to have run, since the stick mode and vertical direction it stored
  // are applied here.
  void attach(vorda::System& system) override {
    state.system = &system;
    apply_settings(system, state.dual_stick, state.invert_y);
    load_profile();
    if (state.test_sticks) attach_test_gamepad();
  }

  void on_frame(vorda::System& system) override {
    vorda::Memory& m = system.memory;
    // The first four characters of the map name read as one word, a cheap way to notice a change
    // of map.
    const uint32_t word = read32(m, kMapName);
    if (word != state.map_word) {
      state.mouse_look_active = false;
      state.mouse_motion[0] = state.mouse_motion[1] = 0;
      state.map_word = word;
    }
    // A match begins only when the low byte, the name's first character, is printable ASCII, so an
    // empty or not yet written name starts nothing. Once match_running is set, enter_match is not
    // called again until a front-end map has ended the match.
    if (is_front_end_map(m)) {
      if (state.match_running) leave_match(m);
    } else if (word != 0 && (word & 0xFF) >= 0x20 && (word & 0xFF) <= 0x7E && !state.match_running) {
      enter_match(m);
    }
    // Comes after the transitions, so the menus are not read on the frame that leaves a match.
    if (state.match_running) refresh_menus(m);
    if (state.test_gamepad) run_test_script(system);
  }

  void on_stop(vorda::System& system, const char*) override {
    // With the flag cleared first, update_mouse_capture can only release the mouse, never take it
    // again.
    capture_wanted = false;
    update_mouse_capture();
    // The controller is closed before its virtual joystick is detached below.
    if (state.test_gamepad) SDL_GameControllerClose(state.test_gamepad);
    state.test_gamepad = nullptr;
    state.system = nullptr;
    if (state.test_joystick != kNoPad) {
      const int index = device_index_of(state.test_joystick);
      if (index >= 0) SDL_JoystickDetachVirtual(index);
      state.test_joystick = kNoPad;
    }
    if (state.test_sticks) {
      // Cycles are divided by the SH-4's 200 MHz clock, so 400,000,000 cycles print as 2 seconds.
      // It is 0 if frame 1900 was never reached.
      const double seconds =
          state.test_start_cycles != 0 ? double(system.cpu.cycles - state.test_start_cycles) / 200000000.0 : 0.0;
      std::printf(
          "Dual-stick: %u active game updates, %u with all four axes, P1 since 1900: %u updates %.6f game "
          "seconds, %.6f device seconds\n",
          state.stat_active_updates, state.stat_four_axis_updates, state.stat_p1_updates, state.stat_p1_seconds,
          seconds);
    }
  }
};

Controls extension;

}  // namespace

GameState& game_state() { return state; }
vorda::host::Extension& controls_extension() { return extension; }
void register_controls() { register_extension(&extension, ExtensionSlot::controls); }

// May be called again while the game runs: both values it can write are also accepted as the
// current one, so it can switch either way.
void apply_settings(vorda::System& system, bool dual_stick, bool invert_y) {
  state.dual_stick = dual_stick;
  state.invert_y = invert_y;
  vorda::Memory& m = system.memory;
  const float constant = read_float(m, kTimingConstant);
  // Any other value here, or a neighbour that is not 0.4, means this is not the expected constant,
  // and nothing is written. The stick settings above are stored regardless.
  if (constant != 0.005f && constant != 0.0001f) return;
  if (read_float(m, kTimingNeighbour) != 0.4f) return;
  write32(m, kTimingConstant, std::bit_cast<uint32_t>(frame_rate_unlocked ? 0.0001f : 0.005f));
}

// Outside a match the answer is false whatever the players' flags say.
bool game_menu_open() {
  if (!state.match_running) return false;
  for (const PlayerInput& p : state.players)
    if (p.menu_open) return true;
  return false;
}

bool in_match() { return state.match_running; }
bool gamepad_active() { return state.gamepad_device == 1; }

// Run on focus loss, on a change of the input lock and on entering or leaving a match, so that
// nothing held before carries over. It sets hold_off for every player but leaves port assignments
// and the device choice alone.
void reset_inputs() {
  for (KeyState& k : state.key_state) k = {};
  state.mouse_motion[0] = state.mouse_motion[1] = 0;
  state.wheel_head = state.wheel_count = 0;
  state.wheel_delay = 0;
  state.wheel_fraction = 0;
  for (PlayerInput& p : state.players) {
    p.move[0] = p.move[1] = p.look[0] = p.look[1] = 0;
    p.pulse_direction = 0;
    p.pulse_frames = 0;
    p.stick_centred = p.dpad_released = false;
    p.hold_off = true;
  }
}

namespace {
// Registers the extension during static initialisation. It stands after state and extension
// because objects in one source file are initialised in order of definition.
const bool controls_registered = (register_controls(), true);
}  // namespace

}  // namespace bkdc::controls
