#pragma once
// The interface of the game extensions, and the registry the shell walks at
// every extension call. Extension objects are static objects of their own;
// each appends its address to the registry before main runs.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

union SDL_Event;

namespace vorda {
class System;
namespace render {
struct DisplayList;
}
}  // namespace vorda

namespace vorda::host {

namespace detail {
// Counts runs of the base defaults below on this thread; the shell learns from it which
// extensions leave an operation at its default.
inline thread_local uint64_t default_runs = 0;
}  // namespace detail

class Extension {
 public:
  virtual ~Extension() = default;
  virtual const char* name() const = 0;
  // May change the argument words in place (program name first).
  virtual void rewrite_arguments(std::vector<std::string>& args) {
    (void)args;
    ++detail::default_runs;
  }
  // Words consumed at argv[index] (the option word counts as one); 0 = not this extension's.
  virtual int parse_option(int index, int argc, char** argv) {
    (void)index, (void)argc, (void)argv;
    return 0;
  }
  // Prints the extension's block of the usage text.
  virtual void print_usage(std::FILE* stream) {
    (void)stream;
    ++detail::default_runs;
  }
  virtual void attach(System& system) { (void)system; }
  virtual void on_frame(System& system) {
    (void)system;
    ++detail::default_runs;
  }
  virtual void on_render(render::DisplayList& list) {
    (void)list;
    ++detail::default_runs;
  }
  virtual void on_stop(System& system, const char* reason) { (void)system, (void)reason; }
  virtual bool wants_events() { return false; }
  virtual bool handle_event(const SDL_Event* event) {
    (void)event;
    ++detail::default_runs;
    return false;
  }
  virtual bool overlay_active() {
    ++detail::default_runs;
    return false;
  }
  virtual bool wants_pause() {
    ++detail::default_runs;
    return false;
  }
  virtual void on_paused_frame() { ++detail::default_runs; }
  // width x height RGBA pixels, or null; *changed tells whether they differ from the last call.
  virtual const uint32_t* overlay_pixels(uint32_t width, uint32_t height, bool* changed) {
    (void)width, (void)height;
    *changed = false;
    ++detail::default_runs;
    return nullptr;
  }
  // Draws into a CPU copy of the frame.
  virtual void draw_overlay(uint32_t* pixels, uint32_t width, uint32_t height, uint32_t out_width,
                            uint32_t out_height) {
    (void)pixels, (void)width, (void)height, (void)out_width, (void)out_height;
    ++detail::default_runs;
  }
};

// The registry, in registration order (not owning).
std::vector<Extension*>& extensions();

// The operations the shell skips for an extension that keeps the base default.
enum class Operation : unsigned {
  rewrite_arguments,
  print_usage,
  on_frame,
  on_render,
  handle_event,
  overlay_active,
  overlay_pixels,
  draw_overlay,
  wants_pause,
  on_paused_frame,
};

// Whether an earlier call showed the extension's operation to be the base default.
bool known_default(const Extension* extension, Operation operation);
void note_default(const Extension* extension, Operation operation);

// Runs `call` (which calls the operation on the extension) unless the operation is known to be
// the base default; the first call that runs the default marks it, so later walks skip it.
// False when skipped or when the call ran the default.
template <typename Call>
bool call_unless_default(Extension* extension, Operation operation, Call&& call) {
  if (known_default(extension, operation)) return false;
  const uint64_t before = detail::default_runs;
  call();
  if (detail::default_runs == before) return true;
  note_default(extension, operation);
  return false;
}

}  // namespace vorda::host
