#pragma once
// The calls an interactive extension (the options menu) makes into the
// shell. main fills the slots only when a window exists and an extension
// wants window events; an extension calls a slot only when it is set.

#include <functional>
#include <string>

namespace vorda::host {

struct HostServices {
  std::function<void()> request_quit;
  std::function<void()> unused;  // no service; kept empty
  std::function<void(float)> set_rumble;
  std::function<void(bool)> set_fullscreen;
  std::function<bool()> is_fullscreen;
  std::function<void(float)> set_volume;
  std::function<void(bool)> set_soft_clip;
  std::function<float()> window_aspect;
  std::function<void(float)> set_render_aspect;
  std::function<void(unsigned)> set_render_scale;
  std::function<std::string()> bindings_path;
  std::function<void()> reload_bindings;
};

// The process-wide table; every slot is empty until main fills it. The slots
// are destroyed at exit from the last to the first.
HostServices& services();

}  // namespace vorda::host
