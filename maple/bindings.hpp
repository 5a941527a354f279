// Input bindings: which keyboard keys, gamepad buttons and gamepad axes drive the 15 actions of the
// emulated controller; the bindings file's reader and writer; resolution of the input names to the
// platform's codes and the per-frame sampling of actions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorda::input {

enum class Action : std::int32_t {
  a = 0,
  b = 1,
  x = 2,
  y = 3,
  start = 4,
  dpad_up = 5,
  dpad_down = 6,
  dpad_left = 7,
  dpad_right = 8,
  ltrigger = 9,
  rtrigger = 10,
  stick_up = 11,
  stick_down = 12,
  stick_left = 13,
  stick_right = 14,
};

inline constexpr int action_count = 15;

struct ActionInfo {
  Action action;
  const char* key;    // setting name in the file
  const char* label;  // display label
};

extern const std::array<ActionInfo, action_count> action_table;

enum class BindingKind : std::int32_t { none = 0, key = 1, button = 2, axis = 3 };

struct Binding {
  BindingKind kind = BindingKind::none;
  std::string name;        // SDL scancode, gamepad button or gamepad axis name; empty when unbound
  std::int32_t sign = 1;   // -1: negative half of an axis

  bool operator==(const Binding&) const = default;
};

struct BindingSet {
  std::array<Binding, action_count> primary;
  std::array<Binding, action_count> second;

  bool operator==(const BindingSet&) const = default;
};

struct Bindings {
  BindingSet keyboard;  // only key bindings take effect here
  BindingSet gamepad;   // only button and axis bindings take effect here
  std::int32_t deadzone = 20;  // percent of axis travel
  bool trigger_ramp = true;

  Bindings();
  bool operator==(const Bindings&) const = default;
};

const char* action_key(Action action);
const char* action_label(Action action);
bool find_action(std::string_view key, Action& out);

bool parse_binding(std::string_view text, Binding& out);
std::string binding_to_text(const Binding& binding);
std::string binding_label(const Binding& binding);

// Reads a whole bindings file; one "line N: ..." message per rejected line goes to messages (may be null).
Bindings parse_bindings(std::string_view text, std::string* messages);
std::string bindings_to_text(const Bindings& bindings);

std::string trim(std::string_view text);
void add_message(std::string* messages, std::string_view text);

// The bindings file on disk. read_bindings_file gives the defaults and returns false when the path is
// empty or names no regular file of at most 1 MiB that can be read; otherwise it parses the whole file.
// write_bindings_file writes the file as every owned file is written (host/output_file.hpp); on
// failure it returns false with "cannot write PATH: reason" in error and leaves the old file as it was.
bool read_bindings_file(const std::string& path, Bindings& out, std::string* messages);
bool write_bindings_file(const std::string& path, const Bindings& bindings, std::string* error);

// ---- Platform layer: resolution and sampling ----
// The platform adapter turns input names into its own codes and fills an InputSample each frame;
// nothing below calls the platform itself.

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  virtual int scancode_from_name(const std::string& name) const = 0;  // 0: unknown
  virtual int button_from_string(const std::string& name) const = 0;  // -1: unknown
  virtual int axis_from_string(const std::string& name) const = 0;    // -1: unknown
};

struct ResolvedBinding {
  std::int32_t kind = 0;  // 0 unbound, 1 key, 2 gamepad button, 3 gamepad axis
  std::int32_t code = 0;
  std::int32_t sign = 1;

  bool operator==(const ResolvedBinding&) const = default;
};

struct ResolvedBindings {
  Bindings bindings;  // the record last resolved
  std::array<ResolvedBinding, action_count> key_primary, key_secondary, pad_primary, pad_secondary;
};

// Copies the record and resolves every name; unknown names and bindings of the wrong kind for their
// set stay unbound.
void resolve_bindings(ResolvedBindings& out, const Bindings& bindings, const NameResolver& names);

inline constexpr int max_pad_buttons = 32;
inline constexpr int max_pad_axes = 8;

struct PadSample {
  std::array<bool, max_pad_buttons> buttons{};    // held, by button code
  std::array<std::int16_t, max_pad_axes> axes{};  // raw readings, -32768 to 32767, by axis code
};

struct InputSample {
  std::span<const std::uint8_t> keys;  // held, by scancode; empty without a keyboard state
  std::span<const PadSample> pads;     // open gamepads in pad order
};

inline constexpr int port_count = 4;

// Per-port action state, sampled once per frame. Port 0 is the keyboard with pad 0, ports 1 to 3
// are pads 1 to 3.
class ActionSampler {
 public:
  // now_ns: the platform's nanosecond ticks at this poll.
  void sample(const ResolvedBindings& resolved, const InputSample& input, std::uint64_t now_ns,
              bool capturing);
  // Every entry of every port to 0 (gamepads arrived or left).
  void clear_actions();

  // Ports outside 0 to 3 and actions outside 0 to 14 read as released.
  bool down(int port, Action a) const { return valid(port, a) && down_[port][index(a)]; }
  bool pressed(int port, Action a) const { return valid(port, a) && pressed_[port][index(a)]; }
  float value(int port, Action a) const { return valid(port, a) ? value_[port][index(a)] : 0.0f; }
  float ramp(int port, Action a) const { return valid(port, a) ? ramp_[port][index(a)] : 0.0f; }

 private:
  static int index(Action a) { return static_cast<int>(a); }
  static bool valid(int port, Action a) {
    return port >= 0 && port < port_count && index(a) >= 0 && index(a) < action_count;
  }
  void clear_port(int port);

  std::array<std::array<bool, action_count>, port_count> down_{};
  std::array<std::array<bool, action_count>, port_count> pressed_{};
  std::array<std::array<float, action_count>, port_count> value_{};
  std::array<std::array<float, action_count>, port_count> ramp_{};
  std::uint64_t last_ticks_ = 0;
};

// The controller's button word (set = released) from the digital state of actions 0 to 8.
std::uint16_t controller_buttons(const ActionSampler& sampler, int port);

}  // namespace vorda::input
