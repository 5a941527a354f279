#pragma once
// Program start-up: arguments, the developer command line, the game
// description, the disc with its mods, obtaining the executable and the
// release check.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdrom/disc.hpp"
#include "host/command_line.hpp"
#include "host/game_description.hpp"

namespace vorda::host {

struct GameMedia;

// What the program supplies beyond the shell.
struct StartupEnvironment {
  // SHA-1 of the one supported release, 40 lower-case hexadecimal digits;
  // empty when the build has none configured (every executable then fails).
  std::string_view release_sha1;
  // The player launcher: may rewrite the words; a result of 0 or more ends
  // the program with that code. Null when the game side is not linked.
  std::function<int(std::vector<std::string>&)> launcher;
  // Set by the launcher when only the executable is to be checked.
  const bool* verify_only = nullptr;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Builds and runs the console once the executable passed its check (steps
  // 10 and on); returns the exit code. Null: start-up ends after the check.
  std::function<int(const Options&, const GameDescription&, GameMedia&)> run_console;
};

// What steps 6-9 obtain for the console: the checked executable and the disc
// it came from. run_main owns it until exit; the HLE BIOS and the CDDA state
// keep plain pointers to the disc.
struct GameMedia {
  // The opened image, replaced by the mod overlay when a --mod folder serves a
  // file; null when the executable came from the description's [binary] path.
  std::unique_ptr<gdrom::Disc> disc;
  // The whole executable as read (from the disc before any mod), checked.
  std::vector<uint8_t> executable;
  // The program's own path as invoked (the first command-line word).
  std::string program;
};

// Steps 6-9: reads the executable off the disc image (or, for a --config
// description without one, from its [binary] path), checks its digest,
// answers verify-only and lays the --mod folders over the disc. Returns the
// exit code when start-up ends here, nothing when the console is to be built.
std::optional<int> obtain_game(const Options& options, const GameDescription& description,
                               const StartupEnvironment& environment, GameMedia& media);

// Runs the program; returns the exit code.
int run_main(int argc, char** argv, const StartupEnvironment& environment);

}  // namespace vorda::host
