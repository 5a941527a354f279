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

class Extension {
 public:
  virtual ~Extension() = default;
  virtual const char* name() const = 0;
  // May change the argument words in place (program name first).
  virtual void rewrite_arguments(std::vector<std::string>& args) { (void)args; }
  // Words consumed at argv[index] (the option word counts as one); 0 = not this extension's.
  virtual int parse_option(int index, int argc, char** argv) {
    (void)index, (void)argc, (void)argv;
    return 0;
  }
  // Prints the extension's block of the usage text.
  virtual void print_usage(std::FILE* stream) { (void)stream; }
  virtual void attach(System& system) { (void)system; }
  virtual void on_frame(System& system) { (void)system; }
  virtual void on_render(render::DisplayList& list) { (void)list; }
  virtual void on_stop(System& system, const char* reason) { (void)system, (void)reason; }
  virtual bool wants_events() { return false; }
  virtual bool handle_event(const SDL_Event* event) {
    (void)event;
    return false;
  }
  virtual bool overlay_active() { return false; }
  virtual bool wants_pause() { return false; }
  virtual void on_paused_frame() {}
  // width x height RGBA pixels, or null; *changed tells whether they differ from the last call.
  virtual const uint32_t* overlay_pixels(uint32_t width, uint32_t height, bool* changed) {
    (void)width, (void)height;
    *changed = false;
    return nullptr;
  }
  // Draws into a CPU copy of the frame.
  virtual void draw_overlay(uint32_t* pixels, uint32_t width, uint32_t height, uint32_t out_width,
                            uint32_t out_height) {
    (void)pixels, (void)width, (void)height, (void)out_width, (void)out_height;
  }
};

// The registry, in registration order (not owning).
std::vector<Extension*>& extensions();

}  // namespace vorda::host
