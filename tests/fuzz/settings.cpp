// bkdc.toml: read as the launcher reads it; a file it accepts is saved and must read back, or its save
// is refused and the file left as it was.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bkdc/settings.hpp"
#include "tests/fuzz/target.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = vorda::fuzz::fresh_scratch() / "bkdc.toml";
  vorda::fuzz::write_file(file, data, size);
  bkdc::LaunchSettings settings;
  toml::table table;
  bool loaded = true;
  try {
    bkdc::load_settings(file, settings, table);
  } catch (const std::runtime_error&) {
    loaded = false;
  }
  if (loaded) {
    try {
      bkdc::save_settings(file, settings, table);
    } catch (const std::runtime_error&) {
      // Refused (a key toml++ would write bare): the file is left as it was.
      std::ifstream in(file, std::ios::binary);
      const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (kept != std::string_view(reinterpret_cast<const char*>(data), size)) std::abort();
      vorda::fuzz::fresh_scratch();
      return 0;
    }
    bkdc::LaunchSettings again;
    toml::table reread;
    try {
      bkdc::load_settings(file, again, reread);
    } catch (const std::runtime_error&) {
      std::abort();  // the settings file the program wrote is one it cannot read
    }
  }
  vorda::fuzz::fresh_scratch();
  return 0;
}

void vorda::fuzz::write_seeds(const fs::path& dir) {
  bkdc::LaunchSettings settings;
  toml::table table;
  bkdc::save_settings(dir / "defaults.toml", settings, table);
  settings.height = 2160;
  settings.wide = false;
  settings.fps = "unlocked";
  settings.bots = 7;
  settings.quick = settings.unlock = settings.invert_y = true;
  table.insert_or_assign("player_name", "Ana");
  bkdc::save_settings(dir / "changed.toml", settings, table);
}
