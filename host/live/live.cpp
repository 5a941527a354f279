/*
 * Shows the guest in a Vulkan window and feeds the pads back to it. render draws one parameter
 * list into target and remembers the framebuffer address it was meant for; present compares the
 * address being displayed with those to choose between the rendered picture and pixels decoded
 * from video memory. poll_input reads the pads and sets polled, so that the next present does not
 * poll the window again. Settings, menu and benchmark state arrive through the optional pointers
 * and callbacks of game_link. open has to succeed before anything is rendered or presented.
 */
#include "host/live/live.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "host/console/stop_run.hpp"
#include "host/extension.hpp"
#include "host/live/rules.hpp"
#include "host/output_file.hpp"
#include "host/platform/precise_sleep.hpp"
#include "maple/bindings.hpp"
#include "maple/bus.hpp"
#include "maple/controller.hpp"
#include "maple/vibration_pack.hpp"
#include "mem/dc_memory.hpp"
#include "pvr/core.hpp"
#include "render/text.hpp"
#include "sh4/system.hpp"

namespace vorda::host::live {
namespace {

using render::FramebufferInfo;
namespace vk = render::vk;

constexpr uint32_t kVramBytes = 8u << 20;
// Register offsets from 0x005F8000.
constexpr uint32_t kFpuShadScale = 0x074;
constexpr uint32_t kFpuParamCfg = 0x07C;
constexpr uint32_t kIspFeedCfg = 0x098;
constexpr uint32_t kPalRamCtrl = 0x108;
constexpr uint32_t kPtAlphaRef = 0x11C;
constexpr uint32_t kPaletteRam = 0x1000;
// UI keys of the window.
constexpr int kUiF12 = 11, kUiF11 = 12, kUiF10 = 13;
// The keys set_input_gate waits to see released after the options menu has closed.
constexpr int kMenuKeys[] = {4, 15, 8, 0, 1, 2, 3};

// Registers are stored as 32-bit words, so a byte offset is divided by four: 0x108 becomes
// regs[66].
uint32_t reg(const pvr::Core* core, uint32_t offset) { return core->regs[offset / 4]; }

double ms_between(int64_t later, int64_t earlier) { return double(later - earlier) / 1e6; }

bool overlay_active(Extension* e) {
  // The call may be skipped for an extension known to keep the default, so the answer has to start
  // as false.
  bool active = false;
  call_unless_default(e, Operation::overlay_active, [&] { active = e->overlay_active(); });
  return active;
}

}  // namespace

GameLink& game_link() {
  // Built on first use, which makes it available whatever the order of static initialisation. Its
  // members may be unset, so the helpers below test each before using it.
  static GameLink link;
  return link;
}

int render_height() { return game_link().render_height ? *game_link().render_height : 0; }

bkdc::LaunchSettings& published_settings() {
  // Stands in until real settings are linked. It is one shared object, so a change made through
  // the reference is seen by later callers.
  static bkdc::LaunchSettings defaults;
  return game_link().published ? *game_link().published : defaults;
}

bool frame_rate_raised() { return game_link().frame_rate_raised && *game_link().frame_rate_raised; }
bool frame_rate_unlocked() { return game_link().frame_rate_unlocked && *game_link().frame_rate_unlocked; }

void set_frame_rate(bool raised, bool unlocked) {
  // A flag that is not linked is skipped and the other is still set.
  if (bool* r = game_link().frame_rate_raised) *r = raised;
  if (bool* u = game_link().frame_rate_unlocked) *u = unlocked;
}

std::string data_path(const std::string& relative) {
  return game_link().data_path ? game_link().data_path(relative) : relative;
}

// Brings ports B to D in line with count; port A is never touched. A port changes only when its
// presence differs from what is wanted, so calling this on every poll with the same count does
// nothing and prints nothing.
void update_ports(PortTable& ports, uint32_t count, std::FILE* out) {
  for (uint32_t i = 1; i < 4; ++i) {
    if (i < count && !ports.controllers[i]) {
      auto controller = std::make_unique<maple::Controller>();
      ports.controllers[i] = controller.get();
      if (ports.bus) ports.bus->set_device(i, std::move(controller));
      auto pack = std::make_unique<maple::VibrationPack>();
      // The handler captures the pointer to the rumble slot, not the function in it. A function
      // put there later is therefore used, and an empty slot is skipped; the slot itself must
      // outlive the pack.
      auto* rumble = ports.rumble;
      pack->rumble = [rumble, i](float strength, uint32_t duration_ms) {
        if (rumble && *rumble) (*rumble)(i, strength, duration_ms);
      };
      if (ports.bus) ports.bus->set_subdevice(i, 1, std::move(pack));
      std::fprintf(out, "maple: controller %s on port %c\n", "connected", char('A' + i));
    } else if (i >= count && ports.controllers[i]) {
      // Forgotten before the bus lets the device go, so the table does not keep a pointer to a
      // removed controller.
      ports.controllers[i] = nullptr;
      if (ports.bus) {
        ports.bus->set_device(i, nullptr);
        ports.bus->set_subdevice(i, 1, nullptr);
      }
      std::fprintf(out, "maple: controller %s on port %c\n", "removed", char('A' + i));
    }
  }
}

void fill_from_pad(const vk::Window& window, int pad_port, maple::Controller& controller) {
  using input::Action;
  // The order of kDigital is the order in which controller_buttons expects its flags; the two have
  // to change together.
  bool down[9];
  static constexpr Action kDigital[9] = {Action::a,       Action::b,         Action::x,
                                         Action::y,       Action::start,     Action::dpad_up,
                                         Action::dpad_down, Action::dpad_left, Action::dpad_right};
  for (int i = 0; i < 9; ++i) down[i] = window.pad_action_down(pad_port, kDigital[i]);
  controller.buttons = controller_buttons(down);
  // Each axis is made from two opposite actions, left against right and up against down, so both
  // values are read together.
  controller.stick_x = uint8_t(maple::stick_axis(window.pad_action_value(pad_port, Action::stick_left),
                                                 window.pad_action_value(pad_port, Action::stick_right)));
  controller.stick_y = uint8_t(maple::stick_axis(window.pad_action_value(pad_port, Action::stick_up),
                                                 window.pad_action_value(pad_port, Action::stick_down)));
  controller.left_trigger = uint8_t(maple::trigger_axis(window.pad_action_value(pad_port, Action::ltrigger)));
  controller.right_trigger = uint8_t(maple::trigger_axis(window.pad_action_value(pad_port, Action::rtrigger)));
}

// Copying every frame is the starting state of both targets. While it is on for target, present
// takes the CPU path and shows no blended frames. The alpha reference holds until the first render
// reads the register.
Live::Live(mem::DcMemory* memory_in, pvr::Core* core_in) : memory(memory_in), core(core_in) {
  target.copy_every_frame = true;
  blend_target.copy_every_frame = true;
  params.alpha_reference = 1.0f / 255.0f;
  list.reset();
}

bool Live::options_open() const {
  const GameLink& link = game_link();
  return link.options_open && link.options_open();
}

// Creates the objects in the order of their needs: the window gives the context, the target gives
// the render pass the renderer is initialised with, and the presenters use the window's own pass.
// The first failure copies that object's message into error and returns false.
bool Live::open(uint32_t scale_in, bool validation, const std::string& title, float aspect_in, bool fullscreen) {
  scale = scale_in;
  aspect = requested_aspect = aspect_in;
  // The drawing size follows the render height, scale and aspect, while the window size follows
  // the aspect alone, so a higher scale does not enlarge the window.
  const Size size = render_size(render_height(), scale, aspect);
  const Size client = window_size(aspect_in);
  if (!window.create(title.c_str(), int(client.width), int(client.height), validation)) {
    error = window.error;
    return false;
  }
  if (fullscreen) window.set_fullscreen(true);
  if (!target.create(window.context, size.width, size.height)) {
    error = target.error;
    return false;
  }
  if (interpolate) {
    if (interpolate_auto) {
      const double rate = window.display_refresh_rate();
      // Blending needs a display faster than the game. The margin over 60 keeps a 60 Hz display
      // off, a 120 Hz one turns it on, and an unknown rate reported as 0 stays off.
      interpolate = rate > 61.0;
      std::fprintf(out, "interpolation: display %.0f Hz, %s\n", rate, interpolate ? "on" : "off (60 Hz or unknown)");
    }
    if (interpolate && !blend_target.create(window.context, size.width, size.height)) {
      error = blend_target.error;
      return false;
    }
  }
  if (!renderer.init(window.context, target.pass())) {
    error = renderer.error;
    return false;
  }
  if (!presenter.create(window.context, window.render_pass)) {
    error = presenter.error;
    return false;
  }
  // The overlay is drawn over the finished frame, so its presenter blends; the flag is set before
  // create.
  overlay_presenter.blend = true;
  if (!overlay_presenter.create(window.context, window.render_pass)) {
    error = overlay_presenter.error;
    return false;
  }
  if (!std::getenv("VORDA_NO_PIPELINE_CACHE")) {
    std::string path = data_path("cache/pipeline_cache.bin");
    // Only the folder of the path is taken over and the file name is fixed. A path without a
    // separator means no cache is loaded.
    const size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos) {
      path = path.substr(0, cut + 1) + "pipeline_cache.bin";
      const int64_t started = steady_now_ns();
      renderer.load_pipeline_cache(path);
      if (renderer.pipeline_count() > 0)
        std::fprintf(out, "pipelines: %u prepared in %.1f ms\n", unsigned(renderer.pipeline_count()),
                     ms_between(steady_now_ns(), started));
    }
  }
  // The low two bits of the palette control register select the format of the palette entries.
  // render passes the same bits again for each list, as the guest may change them.
  renderer.bind_memory(memory->video_ram.get(), kVramBytes, &core->regs[kPaletteRam / 4], reg(core, kPalRamCtrl) & 3);
  std::fprintf(out, "window: %s, drawing at %ux%u\n", window.context.device_name.c_str(), size.width, size.height);
  std::fprintf(out, "window: presenting through %s\n", window.present_path_name().c_str());
  return true;
}

void Live::load_bindings() {
  input::Bindings record;
  std::string messages;
  if (input::read_bindings_file(bindings_path, record, &messages)) {
    if (!messages.empty()) std::fprintf(err, "%s:\n%s", bindings_path.c_str(), messages.c_str());
    std::fprintf(out, "bindings: %s\n", bindings_path.c_str());
  }
  // Runs even when no file could be read; the record then holds its initial values, so the window
  // still gets a set of bindings.
  window.resolve_bindings(record);
}

// Draws one parameter list. The steps depend on each other: the list is built and altered by
// extensions, textures are brought up to date with video memory, the blend with the previous list
// is made, and then the list itself is drawn and optionally written back to guest memory.
void Live::render(const std::vector<uint32_t>& words) {
  // The list is kept for write_capture. A caller may pass last_list itself to draw it again, and
  // the address test then saves copying it onto itself.
  if (&words != &last_list) last_list = words;
  list.reset();
  list.append_ta(last_list.data(), last_list.size());
  if (list.add_background(core->regs, memory->video_ram.get(), kVramBytes)) ++backgrounds;
  // Extensions see the list after the background is added and before it is blended or drawn, so
  // their changes appear in both pictures.
  for (Extension* e : extensions()) call_unless_default(e, Operation::on_render, [&] { e->on_render(list); });

  // The register's low byte is scaled to 0..1: 0x80 gives 128 / 255, about 0.502.
  params.alpha_reference = float(reg(core, kPtAlphaRef) & 0xFF) / 255.0f;
  // This factor is divided by 256, not 255: 0x80 gives exactly 0.5 and 0xFF stays just below 1.
  params.shadow_scale = float(reg(core, kFpuShadScale) & 0xFF) / 256.0f;
  render::FogState::from_registers(core->regs, params.fog);
  // Sorting is on if bit 21 of the first register is set, whatever the second holds; otherwise it
  // is on only while bit 0 of the second is clear.
  params.autosort = ((reg(core, kFpuParamCfg) >> 21) & 1) || !(reg(core, kIspFeedCfg) & 1);

  vk::TextureCache& textures = renderer.textures;
  textures.begin_frame();
  // Read once, at the first render; changing the variable later has no effect.
  static const bool no_invalidate = std::getenv("VORDA_NO_VRAM_INVALIDATE") != nullptr;
  if (memory->vram_dirty_any) {
    // Pages the guest wrote since the last render lose their cached textures, so they are decoded
    // again. The page map is cleared after the walk that reads it; with invalidation switched off
    // it is cleared all the same, and those writes are forgotten.
    memory->vram_dirty_any = 0;
    if (!no_invalidate)
      for_each_page_run(memory->vram_dirty, mem::kVramPages, [&](uint32_t start, uint32_t end) {
        textures_dropped += textures.invalidate(start, end, false);
      });
    std::memset(memory->vram_dirty, 0, sizeof memory->vram_dirty);
  }
  // Paletted textures depend on palette memory as well as on video memory, so the palette is
  // compared separately from the dirty pages.
  if (textures.update_palette(&core->regs[kPaletteRam / 4], reg(core, kPalRamCtrl) & 3)) ++palette_changes;

  if (interpolate) {
    // Cleared first, so that a list that cannot be blended does not leave the blend of an earlier
    // one waiting for present.
    blend_ready = false;
    // The first list, and the first after the targets are rebuilt, has no partner and is only
    // stored.
    if (have_previous_list) {
      const int64_t started = steady_now_ns();
      render::InterpolationStats stats;
      const bool accepted =
          render::interpolate(previous_list, list, interpolation, interpolation_scratch, blended_list, stats);
      blend_ms += ms_between(steady_now_ns(), started);
      vertices_paired += stats.paired_vertices;
      vertices_considered += stats.current_vertices;
      strips_not_blended += stats.not_blended;
      if (accepted) {
        if (blend_target.render(renderer, blended_list, params)) {
          ++blends_drawn;
          blend_ready = true;
        }
      } else {
        // A refused pair counts as a camera cut: the two lists are too unlike for a picture
        // between them.
        ++camera_cuts;
      }
    }
    // Stored whether or not the blend was accepted, so after a cut the next blend starts from the
    // new scene.
    previous_list = list;
    have_previous_list = true;
  }

  // present shows nothing while this is set, because a rebuilt target has no picture until a list
  // is drawn into it.
  target_rebuilt = false;
  if (!target.render(renderer, list, params)) {
    // A failure is likely to repeat with each list, so the message is printed once. Returning here
    // leaves renders and the write addresses as they were.
    if (!render_error_reported) {
      render_error_reported = true;
      std::fprintf(err, "render: %s\n", target.error.c_str());
    }
    return;
  }

  FramebufferInfo display;
  // The size to assume for the write-back target: that of the displayed framebuffer when the
  // registers describe one, else 640 x 480.
  uint32_t fallback_w = 640, fallback_h = 480;
  if (render::display_framebuffer(core->regs, display)) {
    fallback_w = display.width;
    fallback_h = display.height;
  }
  FramebufferInfo wb;
  if (render::writeback_target(core->regs, fallback_w, fallback_h, wb)) {
    write_address = wb.address;
    // Games alternate between framebuffers, so several addresses are remembered and not just the
    // latest. present treats a displayed address found here as the renderer's picture. At most 8
    // distinct ones are kept.
    if (std::find(write_addresses.begin(), write_addresses.end(), wb.address) == write_addresses.end() &&
        write_addresses.size() < 8)
      write_addresses.push_back(wb.address);
    // Copies the picture into the guest's video memory, for games that read their framebuffer. It
    // needs a read back from the GPU, so it is done only when asked for.
    if (writeback) {
      const uint8_t* rgba = target.read_back();
      if (rgba &&
          render::write_back(wb, {reinterpret_cast<const uint32_t*>(rgba), size_t(target.width) * target.height},
                             target.width, target.height, memory->video_ram.get(), kVramBytes)) {
        ++written_back;
        if (!std::getenv("VORDA_NO_WRITEBACK_INVALIDATE")) {
          // The written range in bytes: a 640 x 480 target at 2 bytes a pixel without line gap
          // covers 614400. Cached textures inside it hold old contents. The end is computed in 64
          // bits and capped, so it cannot wrap.
          const uint32_t bpp = wb.format == render::kRgb888 ? 3 : wb.format == render::kArgb8888 ? 4 : 2;
          const uint64_t end = uint64_t(wb.address) + uint64_t(wb.width + wb.line_gap) * wb.height * bpp;
          textures.invalidate(wb.address, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)), true);
        }
      }
    }
  }
  ++renders;
}

// Decides whether the guest sees input. The menu blocks it while open, and after it closes the
// latch goes on blocking until every menu key is up; otherwise the press that closed the menu
// would also act in the game.
void Live::set_input_gate() {
  if (menu_key_latch) {
    bool held = false;
    for (int key : kMenuKeys) held = held || window.ui_key_down(key);
    if (held) {
      window.input_blocked = true;
      return;
    }
    menu_key_latch = false;
  }
  window.input_blocked = options_open();
}

// Polls the window, then the gamepads, then the gate, which needs the key states of this poll.
// Gamepads are left alone once the window has closed.
void Live::window_poll() {
  window.pad_feeds_key14 = false;
  window_open = window.poll();
  const GameLink& link = game_link();
  if (window_open && link.poll_gamepads) link.poll_gamepads(window);
  set_input_gate();
}

void Live::rebuild_targets() {
  const Size size = render_size(render_height(), scale, aspect);
  // Different scales or aspects can come to the same size, and then the existing target and its
  // picture are kept.
  if (size.width == target.width && size.height == target.height) return;
  // Frames still in flight may use the old images, and Vulkan forbids destroying them before the
  // GPU has finished.
  vkDeviceWaitIdle(window.context.device);
  // The copy setting is carried across the release by hand, so a rebuild does not change it.
  const bool copy = target.copy_every_frame;
  target.release();
  target.copy_every_frame = copy;
  if (!target.create(window.context, size.width, size.height))
    std::fprintf(err, "window: cannot rebuild the render target: %s\n", target.error.c_str());
  else
    renderer.set_render_pass(target.pass());
  if (interpolate) {
    blend_target.release();
    blend_target.create(window.context, size.width, size.height);
    // The stored list and any waiting blend belong to the old target; blending starts again with
    // the next list.
    have_previous_list = false;
    blend_ready = false;
  }
  // Holds present back until render has drawn a list into the new target.
  target_rebuilt = true;
  std::fprintf(out, "window: render target now %ux%u (aspect %.3f)\n", size.width, size.height, double(aspect));
}

void Live::draw_fps_counter(uint32_t* pixels, uint32_t width, uint32_t height) const {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f FPS  %.2fX", fps, speed);
  // The division is on whole numbers, so the text grows in steps: 640 pixels wide gives scale 2,
  // 1280 gives 4, 1920 gives 6. Anything narrower than 1280 stays at 2. The margin grows with it.
  const uint32_t s = std::max(2u, (width / 640) * 2);
  render::TextStyle style;
  style.color = 0xFFFFFFFF;
  style.box_color = 0xC0000000;
  style.scale = s;
  render::draw_text(pixels, width, width, height, int64_t(4 * s), int64_t(4 * s), text, style);
}

namespace {
// Process-wide benchmark state.
struct Benchmark {
  // False until the first call, which only sets the starting points and records no time.
  bool started = false;
  int64_t window_start = 0, previous = 0;
  uint64_t previous_renders = 0;
  uint32_t new_renders = 0;
  float times[300] = {};
};
Benchmark benchmark_state;

// Begins the window's render pass and leaves it open: the caller draws, then ends it. Viewport and
// scissor are set here to cover the whole window, since they follow its current extent.
void record_pass(VkCommandBuffer cb, const vk::Window& w, uint32_t index) {
  // One clear value for each attachment in the pass's order: opaque black for colour, then the far
  // value for depth.
  VkClearValue clears[2]{};
  clears[0].color = {{0, 0, 0, 1}};
  clears[1].depthStencil = {1, 0};
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = w.render_pass;
  begin.framebuffer = w.framebuffers[index];
  begin.renderArea.extent = w.extent;
  begin.clearValueCount = 2;
  begin.pClearValues = clears;
  vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport viewport{0, 0, float(w.extent.width), float(w.extent.height), 0, 1};
  const VkRect2D scissor{{0, 0}, w.extent};
  vkCmdSetViewport(cb, 0, 1, &viewport);
  vkCmdSetScissor(cb, 0, 1, &scissor);
}
}  // namespace

// Gathers 300 present intervals, prints one line and starts over. A present counts as new only if
// render has run since the previous one, so the fps figure is that of distinct pictures and the
// rest are repeats: 150 new renders in 5 s print 30.00 fps and 150 repeats.
void Live::run_benchmark_window() {
  Benchmark& b = benchmark_state;
  const int64_t now = steady_now_ns();
  if (!b.started) {
    b.started = true;
    b.window_start = b.previous = now;
    b.previous_renders = renders;
    return;
  }
  // When the first call comes at present 2000, present 2001 fills slot 0 and present 2300 fills
  // slot 299 and prints the line.
  const uint64_t i = (presents - 2001) % 300;
  b.times[i] = float(ms_between(now, b.previous));
  b.previous = now;
  if (showing_render && renders != b.previous_renders) ++b.new_renders;
  b.previous_renders = renders;
  if (i == 299) {
    // A copy is sorted, so the recorded times keep their order. Index 284 is 0.95 x 299 rounded
    // down.
    float sorted_times[300];
    std::copy(std::begin(b.times), std::end(b.times), sorted_times);
    std::sort(std::begin(sorted_times), std::end(sorted_times));
    const double seconds = ms_between(now, b.window_start) / 1000.0;
    std::fprintf(out, "Combat %llu: %u new renders in %.3f s = %.2f fps, %u repeats, p95 %.2f ms\n",
                 (unsigned long long)presents, b.new_renders, seconds, seconds > 0 ? b.new_renders / seconds : 0.0,
                 300 - b.new_renders, double(sorted_times[284]));
    std::fflush(out);
    b.window_start = now;
    b.new_renders = 0;
  }
}

// Puts the current picture on the screen. False means the window was closed; true also covers the
// cases where nothing is shown, such as a skipped present or a swapchain that had to be recreated,
// so the caller simply carries on.
bool Live::present(uint64_t frame, uint64_t cycles, double seconds) {
  guest_frame = frame;
  // 2. Window poll, unless the input poll did it since the last present.
  if (!polled) {
    polled = true;
    window_poll();
  }
  // Cleared for the next round: unless poll_input runs before then, the next present polls the
  // window itself.
  polled = false;
  if (!window_open) return false;

  // 3. Render-target requests.
  const float a = requested_aspect;
  // A request of 0 means none. Aspect changes below 0.005 are ignored, so 1.333 to 1.336 rebuilds
  // nothing. When aspect and scale change together, both are taken over before one single rebuild.
  const uint32_t s = requested_scale;
  if (a > 0 && std::fabs(a - aspect) >= 0.005f) {
    aspect = a;
    if (s != 0 && s != scale) scale = s;
    rebuild_targets();
  } else if (s != 0 && s != scale) {
    scale = s;
    rebuild_targets();
  }

  // 4. FPS sample.
  const int64_t t = steady_now_ns();
  // Guest time in seconds, to be set against host time for the speed figure.
  const double g = double(cycles) / kGuestHz;
  if (fps_sample_at == 0) {
    fps_sample_at = t;
    fps_sample_presents = presents;
    fps_sample_guest_s = g;
  } else if (t - fps_sample_at >= 500000000) {
    // Averaged over at least half a second: 30 presents in 0.5 s show as 60 FPS, and 0.5 s of
    // guest time in the same span as 1.00X.
    const double elapsed = double(t - fps_sample_at) / 1e9;
    fps = double(presents - fps_sample_presents) / elapsed;
    speed = (g - fps_sample_guest_s) / elapsed;
    fps_sample_at = t;
    fps_sample_presents = presents;
    fps_sample_guest_s = g;
  }

  // 5. The options menu's result.
  const GameLink& link = game_link();
  if (link.take_options_result) {
    const int result = link.take_options_result(pending_settings);
    if (result != 0) {
      // Any result means the menu has just closed, so its keys are latched until released. Only
      // result 1 also marks the settings it filled in as waiting to be applied.
      menu_key_latch = true;
      if (result == 1) settings_pending = true;
    }
  }

  // 6. Present-rate limiter.
  if (published_settings().vsync) {
    // The rate is asked for at the start, then at every 60th guest frame, and as long as it is
    // unknown. A window moved to another display is noticed this way without a query for each
    // frame.
    if (frame < 2 || frame % 60 == 0 || display_hz == 0) {
      const double rate = window.display_refresh_rate();
      if (rate != display_hz) std::fprintf(out, "Present: display %.3f Hz\n", rate);
      display_hz = rate;
    }
    // Tested before the credit step, so waiting for the rebuilt target does not use up credit.
    if (target_rebuilt) return true;
    // Lets through no more presents than the display can show; a refused one is a normal outcome
    // and the run goes on.
    if (!present_credit_step(present_credit, display_hz, seconds)) return true;
  } else {
    // Forgetting the rate makes the branch above ask for it at once when vsync is turned on again.
    display_hz = 0;
    if (target_rebuilt) return true;
    present_credit = 0;
  }

  // 7. The image.
  FramebufferInfo fb;
  const bool valid = render::display_framebuffer(core->regs, fb) && fb.enabled;
  bool have_image = false;
  if (valid && std::find(write_addresses.begin(), write_addresses.end(), fb.address) != write_addresses.end()) {
    // The displayed address is one the renderer drew for, so its picture is shown. The description
    // is kept, but with the target's size, which may be larger than the guest's.
    showing_render = true;
    shown_valid = true;
    shown = fb;
    shown.width = target.width;
    shown.height = target.height;
    have_image = true;
  } else if (valid) {
    // The guest shows memory the renderer did not draw, such as a picture written by the CPU, so
    // the pixels are decoded from video memory.
    showing_render = false;
    if (render::decode_framebuffer(fb, memory->video_ram.get(), kVramBytes, decoded_pixels)) {
      ++framebuffer_decodes;
      shown_valid = true;
      shown = fb;
      have_image = true;
    }
  }
  if (!have_image) {
    showing_render = false;
    // With no usable image now, the last one described in shown is kept; before the first image
    // there is nothing to present.
    if (!shown_valid) return true;
  }

  // 8. Overlays.
  bool overlay = false;
  for (Extension* e : interactive)
    if (overlay_active(e)) {
      overlay = true;
      break;
    }

  // 9. The blended frame first.
  if (interpolate && blend_ready && showing_render && !target.copy_every_frame && !overlay && !fps_counter) {
    // Used up by this attempt, so a repeated present of the same render does not show the
    // in-between picture after the real one.
    blend_ready = false;
    uint32_t index = 0;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (window.begin_frame(index, cb)) {
      record_pass(cb, window, index);
      presenter.draw_view(cb, blend_target.colour_view(), blend_target.width, blend_target.height, window.extent);
      vkCmdEndRenderPass(cb);
      // Screenshots are taken of the real frame, so this one is not kept.
      window.keep_presented = false;
      if (!window.end_frame(index)) window.recreate_swapchain();
      ++blends_presented;
      // Spaces the two pictures: the real frame waits until 8.342 ms after the last present, about
      // half of a 60 Hz frame. Without throttling there is no wait.
      if (throttled && last_present_at + 8342000 > steady_now_ns()) sleep_until(last_present_at + 8342000);
    }
  }

  // 10. Begin the frame.
  uint32_t index = 0;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (!window.begin_frame(index, cb)) {
    // The swapchain no longer fits the window. This present is given up before any counter
    // changes.
    window.recreate_swapchain();
    return true;
  }

  // 11. Overlay pixels an extension draws itself.
  const uint32_t* overlay_image = nullptr;
  if (overlay) {
    for (Extension* e : interactive) {
      if (!overlay_active(e)) continue;
      // Overlays can come in two ways: as a layer of pixels the GPU blends over the frame, or
      // drawn into a CPU copy of the frame. The first active extension that returns pixels wins
      // and overlay is cleared, so the second way is not used; if none does, overlay stays set for
      // it.
      bool changed = false;
      const uint32_t* pixels = nullptr;
      call_unless_default(e, Operation::overlay_pixels, [&] {
        pixels = e->overlay_pixels(window.extent.width, window.extent.height, &changed);
      });
      if (!pixels) continue;
      // A new window size calls for an upload even when the extension reports no change, because
      // the uploaded layer has the old dimensions.
      if (changed || overlay_width != window.extent.width || overlay_height != window.extent.height) {
        overlay_dirty = true;
        overlay_width = window.extent.width;
        overlay_height = window.extent.height;
      }
      overlay_image = pixels;
      overlay = false;
      break;
    }
  }

  // 12. The frame image.
  const bool gpu_path = showing_render && !target.copy_every_frame && !overlay && !fps_counter;
  if (!gpu_path) {
    const uint32_t* pixels = nullptr;
    // Taken from shown, whose size is the target's for a rendered picture and the framebuffer's
    // for a decoded one.
    const size_t count = size_t(shown.width) * shown.height;
    if (showing_render)
      pixels = reinterpret_cast<const uint32_t*>(target.read_back());
    else if (decoded_pixels.size() >= count)
      pixels = decoded_pixels.data();
    if (pixels && overlay) {
      // Drawn on a copy, since decoded_pixels may be presented again and must not keep an old
      // overlay or counter.
      overlay_canvas.assign(pixels, pixels + count);
      // The counter goes in before the extensions draw, so an open menu covers it.
      if (fps_counter) draw_fps_counter(overlay_canvas.data(), shown.width, shown.height);
      for (Extension* e : interactive)
        if (overlay_active(e))
          call_unless_default(e, Operation::draw_overlay, [&] {
            e->draw_overlay(overlay_canvas.data(), shown.width, shown.height, window.extent.width,
                            window.extent.height);
          });
      presenter.upload(cb, overlay_canvas.data(), shown.width, shown.height);
    } else if (pixels && fps_counter) {
      presenter.upload(cb, pixels, shown.width, shown.height,
                       [this](uint32_t* p, uint32_t w, uint32_t h) { draw_fps_counter(p, w, h); });
    } else if (pixels) {
      presenter.upload(cb, pixels, shown.width, shown.height);
    }
  }
  // 13. Changed overlay pixels.
  if (overlay_image && overlay_dirty) {
    // Uploads are recorded before the pass begins, as Vulkan does not allow copy commands inside a
    // render pass.
    overlay_presenter.upload(cb, overlay_image, overlay_width, overlay_height);
    overlay_dirty = false;
  }
  // 14. The pass.
  record_pass(cb, window, index);
  // Either the target's image is sampled directly or the uploaded copy is drawn. The overlay layer
  // follows it, so it lies on top.
  if (gpu_path)
    presenter.draw_view(cb, target.colour_view(), target.width, target.height, window.extent);
  else
    presenter.draw(cb, window.extent);
  if (overlay_image) overlay_presenter.draw(cb, window.extent);
  vkCmdEndRenderPass(cb);
  // Set before end_frame, so that write_picture can read this very image back from the window.
  window.keep_presented = screenshot_presented;
  if (!window.end_frame(index)) window.recreate_swapchain();

  // 15-16.
  last_present_at = steady_now_ns();
  // Counted before hotkeys and scripted shots are handled, so the first frame shown is number 1
  // and a shot asked for at 1 takes that frame.
  ++presents;
  if (link.benchmark && *link.benchmark && presents >= 2000) run_benchmark_window();

  // 17. Hotkeys.
  if (window.ui_key_pressed(kUiF10)) {
    fps_counter = !fps_counter;
    // Restarts the FPS sample, so a counter just switched on measures from the next present.
    fps_sample_at = 0;
  }
  if (window.ui_key_pressed(kUiF12)) write_screenshot();
  if (window.ui_key_pressed(kUiF11)) write_capture();
  // 18. Scripted shots.
  if (screenshot_frames.count(presents)) write_screenshot();
  // Capture frame 0 means none was asked for.
  if (capture_frame != 0 && capture_frame == presents) write_capture();
  return true;
}

// Called for the guest's input poll. It polls the window, updates the connected ports and writes
// the pad states into the controllers the guest is about to read.
void Live::poll_input(PollContext& context) {
  // Tells the next present that the window has already been polled.
  polled = true;
  window.pad_feeds_key14 = false;
  window_open = window.poll();
  const GameLink& link = game_link();
  if (window_open && link.poll_gamepads) link.poll_gamepads(window);
  set_input_gate();
  // The exception unwinds out of the guest code to whoever runs it, so no controller is changed
  // after the window has closed.
  if (!window_open) throw StopRun{"the window was closed"};

  maple::Controller* port_a = context.port_a;
  // Scripted presses have priority on port A. Dreamcast buttons read 0 when pressed, so 0xFFFF
  // means the script holds nothing at this moment and the real pad may be used.
  if (port_a && (!context.presses || context.presses->empty() || port_a->buttons == 0xFFFF))
    fill_from_pad(window, 0, *port_a);

  PortTable& ports = *context.ports;
  // No gamepad still gives one port, and six give four. The link may then choose another count,
  // for example from the settings.
  const uint32_t n = uint32_t(std::clamp<size_t>(window.gamepads.size(), 1, 4));
  const uint32_t count = link.port_count ? link.port_count(n) : n;
  update_ports(ports, count, out);

  const uint64_t f = context.system ? context.system->spg.frames : 0;
  if (link.benchmark && *link.benchmark && f > 1899 && port_a) {
    // From guest frame 1900 the benchmark's fixed input replaces what the pad gave. It comes after
    // the fill above, which would otherwise overwrite it.
    const BenchmarkInput in = benchmark_input(f);
    port_a->right_trigger = in.right_trigger;
    port_a->stick_y = in.stick_y;
    port_a->stick_x = in.stick_x;
  }
  for (int i = 1; i < 4; ++i)
    if (ports.controllers[i]) fill_from_pad(window, i, *ports.controllers[i]);
  // Last, so that it sees the final state of all four controllers, including the benchmark's;
  // ports without one are passed as null.
  if (link.build_pad_states) {
    maple::Controller* pads[4] = {ports.controllers[0], ports.controllers[1], ports.controllers[2],
                                  ports.controllers[3]};
    link.build_pad_states(&window, pads, f);
  }
  // Marks the moment from which the age of the input can be measured.
  pads_read_at = steady_now_ns();
}

// ---- Screenshots and captures ----

namespace {
bool path_exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and its name is not reused.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

std::string numbered(const char* format, uint32_t n) {
  char name[64];
  std::snprintf(name, sizeof name, format, n);
  return name;
}

bool write_file(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  std::string error;
  return write_output_file(path, write, error);
}

bool write_words(std::FILE* file, const uint32_t* words, size_t count) {
  // The bytes are laid out by shifts, so the file is little-endian on any host: 0x12345678 is
  // written as 78 56 34 12.
  std::vector<uint8_t> bytes(count * 4);
  for (size_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = uint8_t(words[i] >> (8 * b));
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}
}  // namespace

// Writes either the presented window image, overlays included, or the picture behind it, taken
// from the same source present chose through showing_render. The two can differ in size.
bool Live::write_picture(const std::string& path) {
  if (screenshot_presented) {
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    if (!window.read_presented_image(rgb, w, h)) {
      std::fprintf(err, "could not read the presented image back\n");
      return false;
    }
    return write_file(path, [&](std::FILE* f) {
      // A binary PPM: a text header with size and maximum value, then three bytes a pixel. A short
      // write makes the whole file count as failed.
      return std::fprintf(f, "P6\n%u %u\n255\n", w, h) > 0 && std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    });
  }
  const uint32_t* pixels = nullptr;
  if (showing_render)
    pixels = reinterpret_cast<const uint32_t*>(target.read_back());
  else if (decoded_pixels.size() >= size_t(shown.width) * shown.height)
    pixels = decoded_pixels.data();
  return write_file(path, [&](std::FILE* f) { return write_ppm(f, shown.width, shown.height, pixels); });
}

void Live::write_screenshot() {
  const std::string folder = data_path("captures/");
  // Numbers already used on disk are passed over, so an earlier run's screenshots are not
  // overwritten.
  const uint32_t n = next_free_number(
      next_screenshot, [&](uint32_t k) { return std::vector<std::string>{folder + numbered("screenshot-%03u.ppm", k)}; },
      path_exists);
  std::string name = numbered("screenshot-%03u.ppm", n);
  bool wrote = write_picture(folder + name);
  // Also saves the blended picture under the same number, for comparison with the real one. The
  // message below then names this file.
  if (interpolate && blends_drawn != 0 && std::getenv("VORDA_SHOT_INTERP")) {
    if (const auto* pixels = reinterpret_cast<const uint32_t*>(blend_target.read_back())) {
      const std::string interp = numbered("screenshot-%03u-interp.ppm", n);
      if (write_file(folder + interp,
                     [&](std::FILE* f) { return write_ppm(f, blend_target.width, blend_target.height, pixels); })) {
        name = interp;
        wrote = true;
      }
    }
  }
  if (wrote) {
    // The whole path: the data directory is not where the run was started.
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::path(folder + name), ec);
    // If the whole path cannot be found, the message falls back to the path as it was built.
    std::fprintf(out, "wrote %s: presented frame %llu, guest frame %llu\n", ec ? (folder + name).c_str() : whole.c_str(),
                 (unsigned long long)presents, (unsigned long long)guest_frame);
  }
  else
    std::fprintf(err, "screenshot: cannot write %s%s\n", folder.c_str(), name.c_str());
}

void Live::write_capture() {
  const std::string folder = data_path("captures/");
  const uint32_t n = next_free_number(
      next_capture,
      [&](uint32_t k) {
        const std::string base = folder + numbered("capture-%03u", k);
        // A number is free only if none of these names exists, so the files of one capture share
        // their number.
        return std::vector<std::string>{base + ".ppm", base + ".txt", base + ".vram", base + ".ta"};
      },
      path_exists);
  const std::string name = numbered("capture-%03u", n);
  const std::string base = folder + name;
  bool all = write_picture(base + ".ppm");
  // Each write stands before `&& all`, so it runs even if an earlier one failed; with the order
  // reversed, one failure would skip the remaining files.
  all = write_file(base + ".ta", [&](std::FILE* f) { return write_words(f, last_list.data(), last_list.size()); }) && all;
  all = write_file(base + ".vram",
                   [&](std::FILE* f) { return std::fwrite(memory->video_ram.get(), 1, kVramBytes, f) == kVramBytes; }) &&
        all;
  // 2048 words are 8 KiB from the start of the register block, which takes in the palette memory
  // at byte 0x1000, word 1024.
  all = write_file(base + ".vram.regs", [&](std::FILE* f) { return write_words(f, core->regs, 2048); }) && all;
  const vk::TextureCache& textures = renderer.textures;
  all = write_file(base + ".txt",
                   [&](std::FILE* f) {
                     std::fprintf(f, "guest frame %llu, presented frame %llu\n", (unsigned long long)guest_frame,
                                  (unsigned long long)presents);
                     std::fprintf(f, "renders %llu, backgrounds %llu, written back %llu\n", (unsigned long long)renders,
                                  (unsigned long long)backgrounds, (unsigned long long)written_back);
                     std::fprintf(f, "textures: %u decoded, %u failed, %u overwritten\n", textures.created,
                                  textures.failed, textures.invalidated);
                     std::fprintf(f, "display: %s\n", render::describe_framebuffer(shown).c_str());
                     std::fprintf(f, "source: %s\n", showing_render ? "the renderer" : "video memory");
                     return std::fprintf(f, "parameter words: %zu\n", last_list.size()) > 0;
                   }) &&
        all;
  if (all)
    std::fprintf(out, "captured %s.{ppm,ta,vram,vram.regs,txt} at guest frame %llu\n", name.c_str(),
                 (unsigned long long)guest_frame);
  else
    std::fprintf(err, "capture: cannot write every file of %s\n", base.c_str());
}

// ---- End-of-run lines ----

void Live::print_statistics(std::FILE* o) const {
  const vk::TextureCache& textures = renderer.textures;
  std::fprintf(o,
               "window: %llu frames drawn (%llu with a background plane), %llu presented (%llu decoded from video "
               "memory), %llu written back; textures %u decoded, %u failed, %u overwritten by a render, %llu palette "
               "changes\n",
               (unsigned long long)renders, (unsigned long long)backgrounds, (unsigned long long)presents,
               (unsigned long long)framebuffer_decodes, (unsigned long long)written_back, textures.created,
               textures.failed, textures.invalidated, (unsigned long long)palette_changes);
  const render::TexturePack& pack = textures.pack;
  if (pack.pack_active() || pack.dump_active())
    std::fprintf(o,
                 "textures: %llu hashed (%.1f ms), %u replaced from the pack (%u failed to load, %.1f ms loading), %u "
                 "dumped (%.1f ms writing)\n",
                 (unsigned long long)pack.hashed, pack.hash_ms, pack.replaced, pack.load_failures, pack.load_ms,
                 pack.dumped, pack.write_ms);
  if (interpolate)
    std::fprintf(o,
                 "interpolation: %llu blended frames drawn, %llu presented, %llu camera cuts; %.1f%% of vertices paired, "
                 "%llu strips not blended (implausible jump); %.2f ms per blend\n",
                 (unsigned long long)blends_drawn, (unsigned long long)blends_presented, (unsigned long long)camera_cuts,
                 vertices_considered ? double(vertices_paired) * 100.0 / double(vertices_considered) : 0.0,
                 (unsigned long long)strips_not_blended,
                 blends_drawn && renders ? blend_ms / double(renders) : 0.0);
  if (frame_ms.size() >= 10) {
    // Percentiles of fewer than 10 frames would say little, so short runs print none; the groups
    // below follow the same limit.
    const std::vector<float> s = sorted(frame_ms);
    const size_t n = s.size();
    double sum = 0;
    size_t over20 = 0, over33 = 0;
    for (float v : s) {
      sum += v;
      // A comparison adds 0 or 1. At 60 Hz a frame of 16.7 ms counts in neither, and one of 33.3
      // ms, a single missed refresh, counts over 20 but not over 33.4.
      over20 += v > 20.0f;
      over33 += v > 33.4f;
    }
    // The position is rounded down: with 10 samples, p 0.95 gives 0.95 x 9 = 8.55 and picks index
    // 8. Multiplying by n - 1 keeps the index inside the array.
    auto q = [&](double p) { return double(s[size_t(p * double(n - 1))]); };
    std::fprintf(o,
                 "pacing: %zu frames, mean %.2f ms, p50 %.2f p95 %.2f p99 %.2f max %.1f ms, %zu over 20 ms, %zu over 33 "
                 "ms; sleep overshoot mean %.2f max %.2f ms (%llu sleeps)\n",
                 n, sum / double(n), q(0.5), q(0.95), q(0.99), double(s.back()), over20, over33,
                 sleeps ? sleep_overshoot_ms / double(sleeps) : 0.0, sleep_overshoot_max_ms,
                 (unsigned long long)sleeps);
    if (input_age_ms.size() >= 10) {
      const std::vector<float> a = sorted(input_age_ms);
      double total = 0;
      for (float v : a) total += v;
      std::fprintf(o,
                   "pacing: input age at present (pads read -> frame presented): mean %.2f ms, p50 %.2f p95 %.2f max "
                   "%.1f ms\n",
                   total / double(a.size()), double(a[a.size() / 2]), double(a[size_t(0.95 * double(a.size() - 1))]),
                   double(a.back()));
    }
    if (!late_frames.empty()) {
      std::fprintf(o,
                   "pacing: late frames (guest frame: ms, textures decoded, pipelines made, render ms, of which "
                   "texture decode ms):");
      for (const LateFrame& l : late_frames)
        std::fprintf(o, " %llu:%.0f/%llut/%llup/%.0fr/%.0fd", (unsigned long long)l.frame, double(l.ms),
                     (unsigned long long)l.textures, (unsigned long long)l.pipelines, double(l.render_ms),
                     double(l.decode_ms));
      std::fprintf(o, "\n");
    }
  }
  if (sync_display)
    std::fprintf(o,
                 "display sync: %llu frames at the display's rate (%.3f Hz display, guest %.3f Hz, clock x%.5f), %llu "
                 "at the guest's\n",
                 (unsigned long long)frames_at_display_rate, display_rate_hz, guest_period > 0 ? 1.0 / guest_period : 0.0,
                 clock_factor, (unsigned long long)frames_at_guest_rate);
  // Printed in pieces: the aim percentiles join the same line if there are enough samples, and the
  // line end follows in either case.
  if (phase_locked_frames != 0) {
    std::fprintf(o,
                 "display sync: %llu frames phase-locked (margin %.1f ms), %llu presented after their aim by more than "
                 "the margin, %llu re-aimed",
                 (unsigned long long)phase_locked_frames, double(sync_margin_ns) * 1e-6, (unsigned long long)late_presents,
                 (unsigned long long)re_aims);
    if (present_vs_aim_ms.size() >= 10) {
      const std::vector<float> p = sorted(present_vs_aim_ms);
      // Whole-number positions: 10 samples give indices 0, 5 and 9, so even the smallest group
      // stays in range.
      const size_t n = p.size();
      std::fprintf(o, "; present vs aim p5 %.2f p50 %.2f p95 %.2f max %.1f ms", double(p[n / 20]), double(p[n / 2]),
                   double(p[n * 19 / 20]), double(p.back()));
    }
    std::fprintf(o, "\n");
  }
  if (host_frame_ms.size() >= 10) {
    const std::vector<float> h = sorted(host_frame_ms);
    const size_t n = h.size();
    std::fprintf(o, "pacing: host time per guest frame (pads read -> vblank) p50 %.2f p90 %.2f p99 %.2f max %.1f ms\n",
                 double(h[n / 2]), double(h[n * 9 / 10]), double(h[n * 99 / 100]), double(h.back()));
  }
  std::fprintf(o, "textures: %u decoded in %.1f ms, uploads recorded in %.1f ms, %llu dropped because the guest rewrote them\n",
               textures.created, double(textures.decode_ns) * 1e-6, double(textures.upload_ns) * 1e-6,
               (unsigned long long)textures_dropped);
  if (shown_valid) std::fprintf(o, "window: last shown %s\n", render::describe_framebuffer(shown).c_str());
}

}  // namespace vorda::host::live
