/*
 * Turns a bindings file into the per-frame state of the emulated controller, and writes that file
 * back. parse_bindings starts from the defaults and overlays what the text sets. resolve_bindings
 * then turns input names into platform codes, so ActionSampler::sample works on numbers alone, and
 * controller_buttons packs the sampled state into a button word. The per-action arrays along this
 * path are indexed by the numeric value of Action, so both tables below must keep the order of
 * that enum. The sampler reads only the resolved copy, so changed bindings take effect after they
 * are resolved again.
 */
#include "maple/bindings.hpp"

#include "host/output_file.hpp"
#include "host/regular_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorda::input {

// Row i must describe the action of value i, because action_key and action_label index the table
// directly. The middle column is the name used in the file, so changing one makes existing files
// report an unknown control.
const std::array<ActionInfo, action_count> action_table = {{
    {Action::a, "a", "A"},
    {Action::b, "b", "B"},
    {Action::x, "x", "X"},
    {Action::y, "y", "Y"},
    {Action::start, "start", "START"},
    {Action::dpad_up, "dpad_up", "D-PAD UP"},
    {Action::dpad_down, "dpad_down", "D-PAD DOWN"},
    {Action::dpad_left, "dpad_left", "D-PAD LEFT"},
    {Action::dpad_right, "dpad_right", "D-PAD RIGHT"},
    {Action::ltrigger, "ltrigger", "L TRIGGER"},
    {Action::rtrigger, "rtrigger", "R TRIGGER"},
    {Action::stick_up, "stick_up", "STICK UP"},
    {Action::stick_down, "stick_down", "STICK DOWN"},
    {Action::stick_left, "stick_left", "STICK LEFT"},
    {Action::stick_right, "stick_right", "STICK RIGHT"},
}};

namespace {

// One action's default on both devices. The keyboard side is always a key, so only the pad side
// carries a kind; pad_sign matters for axes alone.
struct DefaultBinding {
  const char* key;
  BindingKind pad_kind;
  const char* pad_name;
  std::int32_t pad_sign;
};

// Each arrow key appears twice, so holding Up drives dpad_up and stick_up together, while a pad
// has separate inputs for them. SDL's vertical stick axis grows downward, hence -1 for up.
constexpr std::array<DefaultBinding, action_count> defaults = {{
    {"Z", BindingKind::button, "a", 1},
    {"X", BindingKind::button, "b", 1},
    {"A", BindingKind::button, "x", 1},
    {"S", BindingKind::button, "y", 1},
    {"Return", BindingKind::button, "start", 1},
    {"Up", BindingKind::button, "dpup", 1},
    {"Down", BindingKind::button, "dpdown", 1},
    {"Left", BindingKind::button, "dpleft", 1},
    {"Right", BindingKind::button, "dpright", 1},
    {"Q", BindingKind::axis, "lefttrigger", 1},
    {"W", BindingKind::axis, "righttrigger", 1},
    {"Up", BindingKind::axis, "lefty", -1},
    {"Down", BindingKind::axis, "lefty", 1},
    {"Left", BindingKind::axis, "leftx", -1},
    {"Right", BindingKind::axis, "leftx", 1},
}};

// Independent of the locale, and well defined for negative chars, which std::isspace is not.
// Counting '\r' as space lets trim remove it from files with CRLF line ends.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Changes ASCII letters only; the bytes of a UTF-8 key name pass through as they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An optional sign and at least one decimal digit; anything after the digits is ignored.
bool parse_deadzone(std::string_view text, std::int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps a long run of digits from overflowing value. 2^31 itself is let through
    // because -2147483648 is valid; the range check below refuses it without the minus sign.
    if (value > std::int64_t{1} << 31) return false;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

// The text follows the line number directly, so callers begin it with ": ".
void report(std::string* messages, std::size_t line, std::string_view text) {
  if (!messages) return;
  std::string message = "line " + std::to_string(line);
  message += text;
  add_message(messages, message);
}

// Primary bindings are written even when unbound, as "a = " with nothing after it. Leaving the
// line out would bring the default back on the next read, since parse_bindings starts from the
// defaults.
void write_set(std::string& out, const BindingSet& set) {
  for (const ActionInfo& info : action_table) {
    out += info.key;
    out += " = ";
    out += binding_to_text(set.primary[static_cast<int>(info.action)]);
    out += '\n';
  }
  for (const ActionInfo& info : action_table) {
    const Binding& b = set.second[static_cast<int>(info.action)];
    // Second bindings have no defaults, so a missing line already reads back as unbound.
    if (b.kind == BindingKind::none) continue;
    out += info.key;
    out += ".2 = ";
    out += binding_to_text(b);
    out += '\n';
  }
}

}  // namespace

// Sets the primaries only; every second binding stays unbound.
Bindings::Bindings() {
  for (int i = 0; i < action_count; ++i) {
    keyboard.primary[i] = {BindingKind::key, defaults[i].key, 1};
    gamepad.primary[i] = {defaults[i].pad_kind, defaults[i].pad_name, defaults[i].pad_sign};
  }
}

// There is no range check: the action must be one of the 15 in the table.
const char* action_key(Action action) { return action_table[static_cast<int>(action)].key; }

const char* action_label(Action action) { return action_table[static_cast<int>(action)].label; }

// The match is exact and case-sensitive. On failure out is left as it was.
bool find_action(std::string_view key, Action& out) {
  for (const ActionInfo& info : action_table) {
    if (key == info.key) {
      out = info.action;
      return true;
    }
  }
  return false;
}

// Reads "key:NAME", "button:NAME" or "axis:NAME" with a final + or -. The split is at the first
// colon, so a name may contain more of them. Example: "axis:lefty-" gives the name "lefty" and
// sign -1, while "axis:+" fails for want of a name.
bool parse_binding(std::string_view text, Binding& out) {
  if (text.empty()) return false;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view prefix = text.substr(0, colon);
  const std::string_view body = text.substr(colon + 1);
  if (body.empty()) return false;
  // From here on a failure leaves out unbound rather than untouched, which is why parse_bindings
  // parses into a local and moves it over only on success.
  out = Binding{};
  if (prefix == "key" || prefix == "button") {
    out.kind = prefix == "key" ? BindingKind::key : BindingKind::button;
    out.name = body;
    return true;
  }
  if (prefix != "axis") return false;
  const char last = body.back();
  if (last != '+' && last != '-') return false;
  const std::string_view name = body.substr(0, body.size() - 1);
  if (name.empty()) return false;
  out.kind = BindingKind::axis;
  out.name = name;
  out.sign = last == '-' ? -1 : 1;
  return true;
}

// The inverse of parse_binding. Unbound gives an empty string, which parse_bindings takes as an
// order to unbind.
std::string binding_to_text(const Binding& binding) {
  switch (binding.kind) {
    case BindingKind::key: return "key:" + binding.name;
    case BindingKind::button: return "button:" + binding.name;
    case BindingKind::axis: return "axis:" + binding.name + (binding.sign < 0 ? "-" : "+");
    default: return {};
  }
}

std::string binding_label(const Binding& binding) {
  switch (binding.kind) {
    case BindingKind::key:
    case BindingKind::button: return upper(binding.name);
    case BindingKind::axis: return upper(binding.name) + (binding.sign < 0 ? " -" : " +");
    default: return "--";
  }
}

// Never fails as a whole: a rejected line is reported and skipped, leaving the setting at its
// default or at what an earlier line gave it. When a setting is repeated, the last readable line
// wins.
Bindings parse_bindings(std::string_view text, std::string* messages) {
  Bindings result;
  BindingSet* section = nullptr;
  std::size_t line_number = 0;
  std::size_t start = 0;
  // The last line needs no '\n': end becomes text.size(), so start passes it and the loop stops.
  // Blank and comment lines are counted too, which keeps reported numbers equal to those in an
  // editor.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++line_number;
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;

    if (line.empty() || line[0] == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string name = trim(std::string_view(line).substr(1, line.size() - 2));
      if (name == "keyboard") {
        section = &result.keyboard;
      } else if (name == "gamepad") {
        section = &result.gamepad;
      } else {
        section = nullptr;
        report(messages, line_number, ": unknown section [" + name + "]");
      }
      continue;
    }
    // Only the first '=' separates, so "a = key:=" binds the key named "=". A '#' later in a line
    // belongs to the value and starts no comment.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      report(messages, line_number, ": not a setting");
      continue;
    }
    const std::string key = trim(std::string_view(line).substr(0, equals));
    const std::string value = trim(std::string_view(line).substr(equals + 1));

    if (section) {
      // "a.2" addresses the second binding of "a". The length test leaves a bare ".2" whole, so it
      // is reported by its full text as an unknown control.
      const bool second = key.size() > 2 && key.ends_with(".2");
      Action action;
      if (!find_action(std::string_view(key).substr(0, key.size() - (second ? 2 : 0)), action)) {
        report(messages, line_number, ": unknown control " + key);
        continue;
      }
      Binding& target = (second ? section->second : section->primary)[static_cast<int>(action)];
      if (value.empty()) {
        target = Binding{};
        continue;
      }
      Binding parsed;
      if (parse_binding(value, parsed)) {
        target = std::move(parsed);
      } else {
        report(messages, line_number, ": cannot read binding " + value);
      }
      continue;
    }

    if (key == "trigger_ramp") {
      result.trigger_ramp = value != "0";
    } else if (key == "version") {
      // Accepted whatever its value.
    } else if (key == "deadzone") {
      std::int32_t deadzone;
      if (parse_deadzone(value, deadzone)) {
        // Out-of-range numbers are pulled in rather than refused: 150 becomes 90 and -5 becomes 0.
        result.deadzone = std::clamp<std::int32_t>(deadzone, 0, 90);
      } else {
        report(messages, line_number, ": deadzone is not a number: " + value);
      }
    } else {
      report(messages, line_number, ": unknown setting " + key);
    }
  }
  return result;
}

// The general settings must come before the first section heading: below one, parse_bindings takes
// every key for a control name and would report "deadzone" as unknown.
std::string bindings_to_text(const Bindings& bindings) {
  std::string out;
  out += "# vorda-recomp input bindings. Rewritten whenever they change in the UI.\n";
  out += "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n";
  out += "version = 1\n";
  out += "deadzone = " + std::to_string(bindings.deadzone) + "\n";
  out += std::string("trigger_ramp = ") + (bindings.trigger_ramp ? "1" : "0") + "\n";
  out += "\n[keyboard]\n";
  write_set(out, bindings.keyboard);
  out += "\n[gamepad]\n";
  write_set(out, bindings.gamepad);
  return out;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

void add_message(std::string* messages, std::string_view text) {
  if (!messages) return;
  messages->append(text);
  messages->push_back('\n');
}

constexpr uint64_t kMaxBindingsFileBytes = 1u << 20;  // a bindings file is a few kilobytes

bool read_bindings_file(const std::string& path, Bindings& out, std::string* messages) {
  out = Bindings{};
  // out already holds the defaults here, so each failing return leaves a usable record.
  if (path.empty()) return false;
  // Not a regular file (a folder, a FIFO, a device), too large or unreadable: as if missing.
  std::string text;
  if (host::read_regular_file(path, kMaxBindingsFileBytes, text) != host::ReadStatus::ok) return false;
  out = parse_bindings(text, messages);
  return true;
}

bool write_bindings_file(const std::string& path, const Bindings& bindings, std::string* error) {
  const std::string text = bindings_to_text(bindings);
  std::string reason;
  if (host::write_output_file(path, text.data(), text.size(), reason, {.sync = true})) return true;
  if (error) *error = "cannot write " + path + ": " + reason;
  return false;
}

// ---- Resolution and sampling ----

void resolve_bindings(ResolvedBindings& out, const Bindings& bindings, const NameResolver& names) {
  // The sampler takes the dead zone and the trigger ramp from this copy, so it must be made along
  // with the codes.
  out.bindings = bindings;
  for (int a = 0; a < action_count; ++a) {
    auto key = [&](const Binding& b) {
      if (b.kind != BindingKind::key) return ResolvedBinding{};
      // The unknown marks differ: 0 for scancodes, but negative for buttons and axes, where 0 is a
      // real code.
      const int code = names.scancode_from_name(b.name);
      return code == 0 ? ResolvedBinding{} : ResolvedBinding{1, code, 1};
    };
    auto pad = [&](const Binding& b) {
      if (b.kind == BindingKind::button) {
        const int code = names.button_from_string(b.name);
        return code < 0 ? ResolvedBinding{} : ResolvedBinding{2, code, 1};
      }
      if (b.kind == BindingKind::axis) {
        const int code = names.axis_from_string(b.name);
        return code < 0 ? ResolvedBinding{} : ResolvedBinding{3, code, b.sign < 0 ? -1 : 1};
      }
      return ResolvedBinding{};
    };
    out.key_primary[a] = key(bindings.keyboard.primary[a]);
    out.key_secondary[a] = key(bindings.keyboard.second[a]);
    out.pad_primary[a] = pad(bindings.gamepad.primary[a]);
    out.pad_secondary[a] = pad(bindings.gamepad.second[a]);
  }
}

namespace {

// The code is checked against the size of this sample's span, which is empty when there is no
// keyboard state.
bool key_held(const ResolvedBinding& r, std::span<const std::uint8_t> keys) {
  return r.kind == 1 && r.code >= 0 && static_cast<std::size_t>(r.code) < keys.size() && keys[r.code] != 0;
}

bool button_held(const ResolvedBinding& r, const PadSample& pad) {
  return r.kind == 2 && r.code >= 0 && r.code < max_pad_buttons && pad.buttons[r.code];
}

// Gives how far the bound half of the axis is pushed, from 0 to 1; the other half gives 0. Travel
// past the dead zone is stretched to the full range: with dz 0.2, a reading of half travel gives
// (0.5 - 0.2) / 0.8 = 0.375. sample keeps dz at 0.9 or less, so the divisor cannot reach zero.
float axis_value(const ResolvedBinding& r, const PadSample& pad, float dz) {
  if (r.kind != 3 || r.code < 0 || r.code >= max_pad_axes) return 0.0f;
  float v = pad.axes[r.code] / 32767.0f;
  if (r.sign < 0) v = -v;
  // The min also covers -32768, which comes out slightly above 1 after negation.
  return v > dz ? std::min((v - dz) / (1.0f - dz), 1.0f) : 0.0f;
}

}  // namespace

void ActionSampler::clear_port(int port) {
  down_[port].fill(false);
  pressed_[port].fill(false);
  value_[port].fill(0.0f);
  ramp_[port].fill(0.0f);
}

void ActionSampler::clear_actions() {
  for (int p = 0; p < port_count; ++p) clear_port(p);
}

void ActionSampler::sample(const ResolvedBindings& resolved, const InputSample& input, std::uint64_t now_ns,
                           bool capturing) {
  double dt = 0.0;
  // The first sample, and one whose clock has not advanced, count as no time passed. The cap
  // bounds the step after a long pause.
  if (last_ticks_ != 0 && now_ns > last_ticks_) dt = std::min((now_ns - last_ticks_) * 1e-9, 0.25);
  last_ticks_ = now_ns;
  // A full ramp takes 0.15 s: at 60 samples a second each adds about 0.11, so a held key reaches
  // 1.0 on the ninth step.
  const float step = static_cast<float>(dt / 0.15);
  // A record built outside the reader may hold any dead zone; keep it where the reader would.
  const float dz = std::clamp<std::int32_t>(resolved.bindings.deadzone, 0, 90) / 100.0f;

  for (int p = 0; p < port_count; ++p) {
    const PadSample* pad = static_cast<std::size_t>(p) < input.pads.size() ? &input.pads[p] : nullptr;
    const bool keyboard = p == 0 && !input.keys.empty();
    // Clearing down_ too means that an input still held when sampling resumes counts as a new
    // press.
    if (capturing || (!pad && !keyboard)) {
      clear_port(p);
      continue;
    }
    for (int a = 0; a < action_count; ++a) {
      bool digital = false;
      float analogue = 0.0f;
      if (keyboard) {
        digital = key_held(resolved.key_primary[a], input.keys) || key_held(resolved.key_secondary[a], input.keys);
      }
      if (pad) {
        digital = digital || button_held(resolved.pad_primary[a], *pad) ||
                  button_held(resolved.pad_secondary[a], *pad);
        analogue = std::max(axis_value(resolved.pad_primary[a], *pad, dz),
                            axis_value(resolved.pad_secondary[a], *pad, dz));
      }
      float& ramp = ramp_[p][a];
      float value;
      const bool trigger = a == static_cast<int>(Action::ltrigger) || a == static_cast<int>(Action::rtrigger);
      // A key or button has no travel, so the ramp imitates a trigger being pulled; release drops
      // it to 0 at once. An analogue trigger bound beside it still counts, and the larger value
      // wins.
      if (trigger && resolved.bindings.trigger_ramp) {
        ramp = digital ? std::min(ramp + step, 1.0f) : 0.0f;
        value = std::max(ramp, analogue);
      } else {
        ramp = 0.0f;
        value = digital ? 1.0f : analogue;
      }
      // Must come before down_ is updated, since it compares with the previous sample.
      pressed_[p][a] = value > 0.0f && !down_[p][a];
      down_[p][a] = value > 0.0f;
      value_[p][a] = value;
    }
  }
}

// Starts from held bits and inverts them at the end, as the word is active low: with nothing held
// it is 0xFFFF, and A with Start clears bits 2 and 3, giving 0xFFF3. A port out of range reads as
// all released.
std::uint16_t controller_buttons(const ActionSampler& sampler, int port) {
  static constexpr std::array<std::pair<Action, int>, 9> bits = {{
      {Action::a, 2},
      {Action::b, 1},
      {Action::x, 10},
      {Action::y, 9},
      {Action::start, 3},
      {Action::dpad_up, 4},
      {Action::dpad_down, 5},
      {Action::dpad_left, 6},
      {Action::dpad_right, 7},
  }};
  std::uint16_t held = 0;
  for (const auto& [action, bit] : bits) {
    if (sampler.down(port, action)) held |= static_cast<std::uint16_t>(1u << bit);
  }
  return static_cast<std::uint16_t>(~held);
}

}  // namespace vorda::input
