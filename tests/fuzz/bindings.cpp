// The input bindings file: read from a file as the window reads it; what is read, written again, must
// read back the same and without a message.

#include <cstdlib>
#include <string>

#include "maple/bindings.hpp"
#include "tests/fuzz/target.hpp"

using namespace vorda::input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = vorda::fuzz::fresh_scratch() / "bindings.txt";
  vorda::fuzz::write_file(file, data, size);
  Bindings bindings;
  std::string messages;
  read_bindings_file(file.string(), bindings, &messages);
  std::string again_messages;
  const Bindings again = parse_bindings(bindings_to_text(bindings), &again_messages);
  if (!(again == bindings) || !again_messages.empty()) std::abort();
  vorda::fuzz::fresh_scratch();
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path& dir) {
  Bindings bindings;
  vorda::fuzz::write_file(dir / "defaults.txt", bindings_to_text(bindings));
  bindings.keyboard.second[0] = {BindingKind::key, "Space", 1};
  bindings.gamepad.primary[11] = {BindingKind::axis, "lefty", -1};
  bindings.gamepad.second[4] = {BindingKind::button, "back", 1};
  bindings.deadzone = 35;
  bindings.trigger_ramp = false;
  vorda::fuzz::write_file(dir / "changed.txt", bindings_to_text(bindings));
}
