#pragma once
// The live window shell: the window, its renderer and targets, and everything rendering,
// presentation, pacing and host input share. Runs on the thread that runs the guest.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bkdc/settings.hpp"
#include "host/console/press.hpp"
#include "render/display_list.hpp"
#include "render/framebuffer.hpp"
#include "render/interpolate.hpp"
#include "render/vk/offscreen_target.hpp"
#include "render/vk/presenter.hpp"
#include "render/vk/render_params.hpp"
#include "render/vk/renderer.hpp"
#include "render/vk/window.hpp"

namespace vorda {
class System;
namespace mem {
class DcMemory;
}
namespace pvr {
class Core;
}
namespace maple {
class Bus;
struct Controller;
}  // namespace maple
}  // namespace vorda

namespace vorda::host {
class Extension;
}

namespace vorda::host::live {

// What the game's extensions give the shell beyond the extension interface; an empty entry is
// an extension that is not linked (the shell then behaves as without it).
struct GameLink {
  std::function<bool()> options_open;
  // 0 nothing, 1 saved (the record is filled), 2 discarded.
  std::function<int(bkdc::LaunchSettings& record)> take_options_result;
  std::function<void(render::vk::Window&)> poll_gamepads;
  std::function<uint32_t(uint32_t gamepads)> port_count;  // empty: one port per gamepad
  std::function<void(render::vk::Window*, maple::Controller* const pads[4], uint64_t frame)> build_pad_states;
  std::function<uint32_t(uint32_t port)> pad_for_port;     // empty: the port's own number
  std::function<void(bool wide)> set_widescreen;
  std::function<void(System&, bool dual_stick, bool invert_y)> apply_settings;
  std::function<void()> update_mouse_capture;
  std::function<uint16_t(uint16_t buttons)> filter_pad_buttons;  // the scripted port-A word passes it
  const bool* benchmark = nullptr;        // --benchmark
  int* unlocked_hold_frames = nullptr;    // the unlocked-pacing countdown
  // The launch settings: the render height (0 = developer mode), the published record, the
  // frame-rate flags, the data directory and saving. Empty: developer defaults, paths as given.
  int* render_height = nullptr;
  bkdc::LaunchSettings* published = nullptr;
  bool* frame_rate_raised = nullptr;
  bool* frame_rate_unlocked = nullptr;
  std::function<std::string(const std::string& relative)> data_path;
  std::function<void(const bkdc::LaunchSettings&)> persist_settings;
};
GameLink& game_link();
// The entries above with their defaults.
int render_height();
bkdc::LaunchSettings& published_settings();
bool frame_rate_raised();
bool frame_rate_unlocked();
void set_frame_rate(bool raised, bool unlocked);
std::string data_path(const std::string& relative);

struct LateFrame {
  uint64_t frame;
  float ms;
  uint64_t textures;
  uint64_t pipelines;
  float render_ms;
  float decode_ms;
};

// Ports A-D as the shell and the controls see them.
struct PortTable {
  std::array<maple::Controller*, 4> controllers{};
  maple::Bus* bus = nullptr;
  std::function<void(uint32_t port, float strength, uint32_t duration_ms)>* rumble = nullptr;
};

struct PollContext {
  const std::vector<PressEntry>* presses = nullptr;
  maple::Controller* port_a = nullptr;
  PortTable* ports = nullptr;
  System* system = nullptr;
};

// Connects and removes the controllers of ports B-D so that `count` ports are in use, printing
// "maple: controller connected/removed on port X".
void update_ports(PortTable& ports, uint32_t count, std::FILE* out);
// Fills a controller from the window's pad actions of `pad_port`.
void fill_from_pad(const render::vk::Window& window, int pad_port, maple::Controller& controller);

class Live {
 public:
  Live(mem::DcMemory* memory, pvr::Core* core);
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  bool open(uint32_t scale, bool validation, const std::string& title, float aspect, bool fullscreen);
  void load_bindings();
  void render(const std::vector<uint32_t>& words);
  bool present(uint64_t frame, uint64_t cycles, double seconds);
  void poll_input(PollContext& context);
  void write_screenshot();
  void write_capture();
  // Rebuilds the render targets when the size for `aspect` and `scale` changed.
  void rebuild_targets();
  // The window lines of the end of the run.
  void print_statistics(std::FILE* out) const;
  bool options_open() const;

  std::vector<float> frame_ms;
  double sleep_overshoot_ms = 0;
  double sleep_overshoot_max_ms = 0;
  uint64_t sleeps = 0;
  int64_t last_frame_end = 0;
  std::vector<LateFrame> late_frames;
  std::vector<float> input_age_ms;
  int64_t pads_read_at = 0;
  uint64_t last_textures = 0, last_pipelines = 0;
  uint64_t last_render_ns = 0, last_decode_ns = 0;
  bool menu_key_latch = false;
  bool settings_pending = false;
  bkdc::LaunchSettings pending_settings;
  render::vk::Window window;
  render::vk::Renderer renderer;
  render::vk::OffscreenTarget target;
  bool interpolate = false;
  bool throttled = true;
  bool have_previous_list = false;
  bool blend_ready = false;
  uint32_t scale = 1;
  float aspect = 0;
  float requested_aspect = 0;
  uint32_t requested_scale = 0;
  double display_hz = 0;
  double present_credit = 0;
  bool target_rebuilt = false;
  bool interpolate_auto = false;
  render::vk::OffscreenTarget blend_target;
  render::DisplayList previous_list;
  render::DisplayList blended_list;
  std::vector<render::StripPair> interpolation_scratch;
  render::InterpolationParams interpolation;
  uint64_t blends_drawn = 0, blends_presented = 0, camera_cuts = 0, strips_not_blended = 0;
  uint64_t vertices_considered = 0, vertices_paired = 0;
  double blend_ms = 0;
  uint64_t textures_dropped = 0;
  int64_t last_present_at = 0;
  render::vk::Presenter presenter;
  render::vk::Presenter overlay_presenter;
  uint32_t overlay_width = 0, overlay_height = 0;
  bool overlay_dirty = true;
  render::DisplayList list;
  render::RenderParams params;
  render::FramebufferInfo shown;
  std::vector<uint32_t> decoded_pixels;
  std::string error;
  uint64_t renders = 0, written_back = 0, presents = 0, palette_changes = 0, framebuffer_decodes = 0,
           backgrounds = 0;
  uint32_t write_address = 0;
  uint64_t guest_frame = 0;
  std::vector<uint32_t> last_list;
  uint32_t next_screenshot = 0, next_capture = 0;
  bool fps_counter = false;
  bool polled = false;
  bool window_open = true;
  bool sync_display = false;
  double guest_period = 0;
  uint64_t last_cycles = 0;
  double display_rate_hz = 0;
  double clock_factor = 1.0;
  uint64_t frames_at_display_rate = 0, frames_at_guest_rate = 0;
  std::vector<float> host_frame_ms;
  int64_t sync_margin_ns = 3000000;
  int64_t sync_pad_ns = 1000000;
  int64_t aim = 0;
  uint64_t phase_locked_frames = 0, late_presents = 0, re_aims = 0;
  std::vector<float> present_vs_aim_ms;
  std::vector<Extension*> interactive;
  std::vector<uint32_t> overlay_canvas;
  std::string bindings_path;
  std::set<uint64_t> screenshot_frames;
  uint64_t capture_frame = 0;
  int64_t fps_sample_at = 0;
  uint64_t fps_sample_presents = 0;
  double fps_sample_guest_s = 0;
  double fps = 0, speed = 0;
  bool writeback = false;
  bool screenshot_presented = false;
  bool shown_valid = false;
  bool showing_render = false;
  bool render_error_reported = false;
  mem::DcMemory* memory;
  pvr::Core* core;
  std::vector<uint32_t> write_addresses;
  uint64_t render_ns = 0;     // summed time of the render hand-off
  uint64_t render_calls = 0;  // its calls
  std::function<void()> unhook;  // start_live's: removes what points at the shell

  std::FILE* out = stdout;
  std::FILE* err = stderr;

 private:
  void set_input_gate();
  void window_poll();
  bool write_picture(const std::string& path);
  void draw_fps_counter(uint32_t* pixels, uint32_t width, uint32_t height) const;
  void run_benchmark_window();
};

}  // namespace vorda::host::live
