// The controls profile: what reads as a profile, written again, must read back the same.

#include <cstdlib>
#include <sstream>
#include <string>

#include "bkdc/controls_profile.hpp"
#include "tests/fuzz/target.hpp"

using namespace bkdc::controls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ControlsProfile profile;
  default_profile(profile);
  if (!read_profile(in, profile)) return 0;
  std::stringstream text;
  write_profile(text, profile);
  ControlsProfile again;
  // Both profiles start from the defaults, so a field the reader leaves alone cannot make them
  // differ.
  default_profile(again);
  if (!read_profile(text, again) || !(again == profile)) std::abort();
  // The names are dropped; the calls only check that every action's binding, as read from the
  // input, can be named without a crash.
  for (int action = 0; action < kKeyActions; ++action) binding_name(profile, keyboard_mouse, action);
  for (int action = 0; action < kPadActions; ++action) binding_name(profile, gamepad, action);
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path& dir) {
  ControlsProfile profile;
  default_profile(profile);
  std::ostringstream text;
  write_profile(text, profile);
  vorda::fuzz::write_file(dir / "defaults.txt", text.str());
  profile.move_stick_right = true;
  profile.mouse_y_sign = -1;
  profile.dead_zone = 50;
  profile.mouse_sensitivity = 300;
  profile.stick_sensitivity = 10;
  // A swap keeps both bindings, so it binds no key twice.
  std::swap(profile.keys[0], profile.keys[1]);
  profile.keys[2] = kWheelUp;
  profile.pad[0] = kRightTrigger;
  std::ostringstream changed;
  write_profile(changed, profile);
  vorda::fuzz::write_file(dir / "changed.txt", changed.str());
  // Version 1 has no mouse sign and dead zone.
  const std::string v2 = changed.str();
  // The tail keeps its leading newline, so only the first line is replaced: 300 and 10 repeat the
  // two sensitivities set above, and everything after that line stays as written.
  const size_t line = v2.find('\n');
  vorda::fuzz::write_file(dir / "version1.txt", "1 1 300 10" + v2.substr(line));
}
