// The game description: TOML text parsed as --config gives it. A failure must say what is wrong.

#include <cstdlib>
#include <string>
#include <string_view>

#include "host/game_description.hpp"
#include "tests/fuzz/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorda::host::GameDescription description;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vorda::host::parse_game_description(text, "/nonexistent", description, error) && error.empty()) std::abort();
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path& dir) {
  vorda::fuzz::write_file(dir / "builtin.toml", vorda::host::kBuiltinGameDescription);
}
