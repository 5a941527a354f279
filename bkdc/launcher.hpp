#pragma once
// The player launcher: turns the player command line, bkdc.toml and the launcher program's
// environment into the developer command line, and publishes the launch settings.

#include <atomic>
#include <string>
#include <vector>

namespace bkdc {

extern bool verify_only;
extern int render_height;
extern bool frame_rate_raised;
extern bool frame_rate_unlocked;

struct DialogResult {
  std::string path;
  std::atomic<bool> done{false};
};

// -1: go on with `args` (now the developer command line, or untouched after a help request);
// 0: the player cancelled the disc dialog. Failures throw std::runtime_error.
int run_launcher(std::vector<std::string>& args);
// The word after args[i] (i advances); throws "Missing value for <option>" when absent or empty.
std::string next_argument_value(size_t& i, const std::vector<std::string>& args, const std::string& option);
// latest.log -> previous-1.log -> previous-2.log -> previous-3.log in the logs folder.
void rotate_logs();
void on_game_file_chosen(void* userdata, const char* const* files, int filter);

}  // namespace bkdc
