#pragma once
// The live shell wired into the console: its start-up from the command line, the render and
// frame hooks, the host services and the window event hook, and the threaded run.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/command_line.hpp"
#include "host/console/press.hpp"
#include "host/game_description.hpp"
#include "host/live/live.hpp"

namespace vorda::host::live {

// What the frame handler decides from the clock alone (the pacing step of one frame).
struct PacingState {
  int64_t next = 0;
};

struct LiveSetup {
  const Options* options = nullptr;
  const GameDescription* description = nullptr;
  System* system = nullptr;
  pvr::Core* core = nullptr;
  maple::Bus* bus = nullptr;
  maple::Controller* port_a = nullptr;
  std::function<void(uint32_t port, float strength, uint32_t duration_ms)>* rumble = nullptr;
  const std::vector<PressEntry>* presses = nullptr;
  uint8_t* soft_clip = nullptr;
  int32_t* volume = nullptr;  // percent
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The window title of a game description.
std::string window_title(const std::string& title);

// Builds, configures and opens the shell and installs its hooks around the ones already there.
// Null with the exit code (2) when the window cannot be opened.
std::unique_ptr<Live> start_live(LiveSetup& setup, int& exit_code);

// Fills the host-services table with the shell's implementations (slot 1 cleared).
void fill_services(Live& live, uint8_t* soft_clip, int32_t* volume);
// The window event hook: the first interactive extension that consumes the event wins.
bool route_event(const std::vector<Extension*>& interactive, const SDL_Event* event);

// Runs the guest: on a game thread while this thread pumps the window's events, or here when
// there is no window or VORDA_SINGLE_THREAD is on.
void run_guest(Live* live, const std::function<void()>& body);

// The end-of-run window lines, then the texture pack's line.
void print_window_statistics(const Live& live, std::FILE* out);

// Puts back the hooks start_live wrapped, empties the rumble callable and the host services,
// then frees the shell: nothing the run or its reports still call reaches it.
void close_live(std::unique_ptr<Live>& live);

}  // namespace vorda::host::live
