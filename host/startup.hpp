#pragma once
// Program start-up: arguments, the developer command line, the game
// description, obtaining the executable and the release check.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::host {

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
};

// Runs the program; returns the exit code.
int run_main(int argc, char** argv, const StartupEnvironment& environment);

}  // namespace vorda::host
