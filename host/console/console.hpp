#pragma once
// The console assembled from its devices around the checked executable, run
// once, and the end-of-run sequence.

#include <cstdio>

#include "host/command_line.hpp"
#include "host/game_description.hpp"
#include "host/startup.hpp"

namespace vorda::host {

// Builds the console, runs the guest and prints the end-of-run reports.
// Returns the exit code.
int run_console(const Options& options, const GameDescription& description, GameMedia& media, std::FILE* out,
                std::FILE* err);

}  // namespace vorda::host
