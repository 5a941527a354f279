/*
 * Lets the user pick a file by running zenity as a child process and passes the result to a
 * callback. The request checks for a display and the program, then returns while a detached thread
 * starts the child, reads its output and waits for its exit. The callback runs on that thread, so
 * userdata must stay valid until then. The last error text is shared between threads and guarded
 * by a mutex.
 */
#include "bkdc/file_dialog.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "host/platform/crash_filter.hpp"

extern char** environ;

namespace bkdc {
namespace {

std::mutex error_mutex;
std::string last_error;

void set_error(std::string text) {
  std::lock_guard lock(error_mutex);
  last_error = std::move(text);
}

std::string find_on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry traditionally means the current directory; it is skipped here.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Runs the chooser with a fixed argument list (no shell) and returns its exit status; the
// chosen path arrives on its standard output.
int run_chooser(const std::string& program, const std::vector<std::string>& args, std::string& out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addclose(&actions, pipefd[1]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see the end of the
  // output.
  close(pipefd[1]);
  if (spawned != 0) {
    close(pipefd[0]);
    return -1;
  }
  char buf[4096];
  // The output is drained before waiting, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, size_t(n));
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and gives -1, as a failed start does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool display_named() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

bool file_chooser_available() { return display_named() && !find_on_path("zenity").empty(); }

std::string file_dialog_error() {
  std::lock_guard lock(error_mutex);
  return last_error;
}

// False means the callback will not be called; after true it is called once, with a path, an empty
// list on cancel, or null on failure.
bool show_open_file_dialog(FileDialogCallback callback, void* userdata, const std::string& filter_name,
                           const std::string& pattern) {
  if (!file_chooser_available()) return false;
  const std::string program = find_on_path("zenity");
  // "chd;gdi" becomes "*.chd *.gdi".
  std::string globs;
  std::stringstream parts(pattern);
  for (std::string ext; std::getline(parts, ext, ';');) globs += (globs.empty() ? "*." : " *.") + ext;
  std::vector<std::string> args = {"--file-selection", "--title=" + filter_name,
                                   "--file-filter=" + filter_name + " | " + globs};
  // Captures copies, because the caller's strings may be gone before the thread ends.
  vorda::host::start_thread([=] {
    std::string out;
    const int status = run_chooser(program, args, out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (status == 0 && !out.empty()) {
      const char* files[] = {out.c_str(), nullptr};
      callback(userdata, files, 0);
    } else if (status == 1) {  // cancelled
      const char* files[] = {nullptr};
      callback(userdata, files, -1);
    } else {
      // Stored before the callback, so the callback can already fetch the text.
      set_error(status < 0 ? "the file chooser could not be started" : "the file chooser failed");
      callback(userdata, nullptr, -1);
    }
  }).detach();
  return true;
}

}  // namespace bkdc
