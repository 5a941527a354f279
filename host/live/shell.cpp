/*
 * Wires the live window into a running console. start_live builds the shell and wraps the core's
 * render hook and the video timing's frame hook; from then on FrameHandler runs once per guest
 * frame, presents, applies pending settings, honours pauses, paces against the host clock and
 * polls input for the next frame. The pacing clock lives in FrameHandler, while the aim, the
 * statistics and the pending settings sit in Live, reached through a raw pointer. close_live
 * therefore takes the hooks out before it frees the shell. run_guest can move the guest to its own
 * thread, leaving the caller to pump window events.
 */
#include "host/live/shell.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "bkdc/settings.hpp"
#include "host/console/stop_run.hpp"
#include "host/extension.hpp"
#include "host/host_services.hpp"
#include "host/live/rules.hpp"
#include "host/platform/crash_filter.hpp"
#include "host/platform/precise_sleep.hpp"
#include "host/platform/stop_signals.hpp"
#include "maple/bus.hpp"
#include "pvr/core.hpp"
#include "pvr/spg.hpp"
#include "render/vk/sdl.hpp"
#include "sh4/system.hpp"

namespace vorda::host::live {
namespace {

constexpr uint32_t kSpgLoad = 0x0D8;

// The frame handler's state, captured by the video timing's frame hook.
struct FrameHandler {
  std::function<void()> previous;
  // Pacing clock in nanoseconds of the host's steady time; 0 makes the next paced frame start it
  // at now.
  int64_t next = 0;
  Live* live = nullptr;
  System* system = nullptr;
  pvr::Core* core = nullptr;
  PollContext poll;
  PortTable ports;
  bool unthrottled = false;

  void operator()();
  void apply_settings();
  void pause_loop();
  void guest_clock(double t);
  // Adds up how far past its deadline a sleep woke, in milliseconds. Call it straight after the
  // sleep, or other work is counted as overshoot.
  void count_sleep(int64_t deadline) {
    const double over = double(steady_now_ns() - deadline) / 1e6;
    live->sleep_overshoot_ms += over;
    live->sleep_overshoot_max_ms = std::max(live->sleep_overshoot_max_ms, over);
    ++live->sleeps;
  }
};

// One extension asking is enough, and those after it are then not asked.
bool wants_pause() {
  for (Extension* e : extensions()) {
    bool yes = false;
    call_unless_default(e, Operation::wants_pause, [&] { yes = e->wants_pause(); });
    if (yes) return true;
  }
  return false;
}

// Holds the guest inside its own frame hook until no extension wants the pause, redrawing the last
// list meanwhile. A closed window or an interrupt leaves the loop by throwing StopRun.
void FrameHandler::pause_loop() {
  std::fprintf(live->out, "paused by an extension at frame %llu\n", (unsigned long long)system->spg.frames);
  for (;;) {
    if (!wants_pause()) {
      std::fprintf(live->out, "resumed\n");
      // Paused time must not become a debt: 0 restarts the pacing clock at now, and clearing the
      // aim keeps a stale target from marking the next present as late.
      next = 0;
      live->aim = 0;
      return;
    }
    for (Extension* e : extensions()) call_unless_default(e, Operation::on_paused_frame, [&] { e->on_paused_frame(); });
    if (!live->last_list.empty()) {
      const std::vector<uint32_t> copy = live->last_list;
      live->render(copy);
    }
    if (!live->present(system->spg.frames, system->cpu.cycles, 0)) throw StopRun{"the window was closed"};
    // The guest and its watchdog wait meanwhile: Ctrl+C is seen here.
    if (interrupt_requested()) throw StopRun{"interrupted"};
    sleep_until(steady_now_ns() + 16000000);
  }
}

// Brings the pending settings into effect by comparing them with the published ones, so the
// published copy may be overwritten only after all the comparisons. Costly steps, such as a new
// swapchain or new render targets, run only for what changed.
void FrameHandler::apply_settings() {
  Live& l = *live;
  bkdc::LaunchSettings& p = l.pending_settings;
  bkdc::LaunchSettings& published = published_settings();
  const bool fps_changed = p.fps != published.fps;
  const bool vsync_changed = p.vsync != published.vsync;
  if (fps_changed) {
    // "original" raises nothing, "unlocked" passes true for both flags, and other values raise the
    // rate without unlocking it. The clock remainder, divisor and line period are then reset so
    // that nothing from the old mode carries over.
    set_frame_rate(p.fps != "original", p.fps == "unlocked");
    core->set_fast_render_timing(p.fps != "original");
    cpu_clock_remainder = 0;
    if (int* hold = game_link().unlocked_hold_frames) *hold = 0;
    pvr::line_period_override = 0;
    cpu_clock_divisor = 1;
  }
  if (vsync_changed) {
    l.window.present_mode = p.vsync ? 0 : 2;
    if (!l.window.recreate_swapchain()) {
      std::fprintf(l.err, "VSync: %s. Restoring previous mode.\n", l.window.error.c_str());
      // The pending value is rolled back as well, so that sync_display below and the settings
      // published and persisted match the mode in use. Only a second failure throws.
      p.vsync = published.vsync;
      l.window.present_mode = p.vsync ? 0 : 2;
      if (!l.window.recreate_swapchain()) throw std::runtime_error(l.window.error);
    }
  }
  if (fps_changed || vsync_changed) {
    l.sync_display = p.fps == "60" && p.vsync;
    l.aim = 0;
  }
  // Compared with the window itself, because the host services can switch fullscreen too.
  if (p.fullscreen != l.window.fullscreen) l.window.set_fullscreen(p.fullscreen);
  if (p.height != published.height || p.wide != published.wide) {
    if (int* height = game_link().render_height) *height = p.height;
    if (game_link().set_widescreen) game_link().set_widescreen(p.wide);
    l.requested_aspect = p.wide ? 16.0f / 9.0f : 4.0f / 3.0f;
    if (l.requested_scale != 0 && l.requested_scale != l.scale) l.scale = l.requested_scale;
    if (std::fabs(l.requested_aspect - l.aspect) >= 0.005f) l.aspect = l.requested_aspect;
    l.rebuild_targets();
  }
  if (game_link().apply_settings) game_link().apply_settings(*system, p.dual_stick, p.invert_y);
  published = p;
  if (game_link().persist_settings) game_link().persist_settings(published);
  l.settings_pending = false;
  std::fprintf(l.out, "BKDC: settings applied at frame %llu, %dp %s fps=%s vsync=%d\n",
               (unsigned long long)l.guest_frame, p.height, p.wide ? "16:9" : "4:3", p.fps.c_str(), p.vsync ? 1 : 0);
}

// Moves the pacing clock on by one guest frame of t seconds. At the normal rate it sleeps here; at
// a raised rate it only sets the aim, and the wait comes in the next call, just before the
// present.
void FrameHandler::guest_clock(double t) {
  Live& l = *live;
  l.aim = 0;
  // A factor above 1 shortens the frame: 16.683 ms at 1.0009 becomes 16.668 ms. A t of 0 adds
  // nothing to the clock.
  const int64_t p = int64_t(t / l.clock_factor * 1e9);
  const int64_t now = steady_now_ns();
  next = advance_pacing(next, now, p);
  if (frame_rate_raised()) {
    // The margin added here is taken off again on arrival, so the present is due at next + p.
    l.aim = next + p + l.sync_margin_ns;
  } else if (now < next) {
    sleep_until(next);
    count_sleep(next);
  }
}

// The order of steps matters. The entry time is taken before the previous hook runs, which keeps
// that hook out of the host frame time. Settings and pauses come after the present and before
// pacing, and input is read last, after any sleep, so the next guest frame starts with fresh pads.
void FrameHandler::operator()() {
  Live& l = *live;
  const int64_t U = steady_now_ns();
  if (previous) previous();
  if (l.pads_read_at != 0) append_bounded(l.host_frame_ms, float(double(U - l.pads_read_at) / 1e6));

  // Guest frame time.
  const uint64_t c = system->cpu.cycles;
  double t = 0;
  // On the first frame, or when the cycle counter has not advanced, t stays 0 and the smoothed
  // period is left alone. 3,333,333 cycles make about 16.67 ms.
  if (l.last_cycles > 0 && l.last_cycles < c) {
    t = double(c - l.last_cycles) / kGuestHz;
    l.guest_period = smooth_period(l.guest_period, t);
  }
  l.last_cycles = c;

  // Arrival at the aim.
  if (l.aim != 0) {
    const int64_t at = l.aim - l.sync_margin_ns;
    // Negative means time to spare, and is recorded before the sleep uses it up: -2 waits 2 ms,
    // while +1 presents at once and counts as late.
    const double d = double(U - at) / 1e6;
    append_bounded(l.present_vs_aim_ms, float(d));
    if (d > 0)
      ++l.late_presents;
    else
      sleep_until_precise(at);
  }
  if (l.pads_read_at != 0) append_bounded(l.input_age_ms, float(double(steady_now_ns() - l.pads_read_at) / 1e6));

  const int64_t present_started = steady_now_ns();
  if (!l.present(system->spg.frames, c, t)) throw StopRun{"the window was closed"};
  const double present_s = double(steady_now_ns() - present_started) / 1e9;

  // Unlocked line period.
  if (frame_rate_unlocked() && l.pads_read_at != 0) {
    int* hold = game_link().unlocked_hold_frames;
    // Each frame uses up one unit of the hold; at 0, or with no counter linked, the override is
    // dropped and the hardware line period applies.
    if (!hold || *hold == 0) {
      pvr::line_period_override = 0;
    } else {
      --*hold;
      // Bits 16 to 25 hold the line count less one, so 524 means 525 lines. The register array is
      // indexed by 32-bit words, hence the division by 4.
      const uint32_t lines = ((core->regs[kSpgLoad / 4] >> 16) & 0x3FF) + 1;
      double q = double(U - l.pads_read_at) / 1e9;
      // Without a known display rate, unlocked_line_period has no refresh to use as its floor, so
      // the time spent presenting is counted as work instead.
      if (l.display_hz < 1) q += present_s;
      pvr::line_period_override =
          unlocked_line_period(pvr::line_period_override, system->spg.line_period, lines, l.display_hz, q);
    }
  }

  if (l.settings_pending) apply_settings();
  if (wants_pause()) pause_loop();

  // Pacing; an unthrottled run is not paced, but its frame intervals are taken all the same.
  l.clock_factor = 1.0;
  bool paced = unthrottled;
  // The factor starts again from 1 on each frame, so a failed timing query or a display rate too
  // far off falls straight back to the guest clock.
  if (!paced && l.sync_display && !l.interpolate && l.guest_period > 0) {
    int64_t vblank = 0, period = 0;
    if (!l.window.composition_timing(vblank, period) || period <= 0) {
      ++l.frames_at_guest_rate;
    } else {
      l.display_rate_hz = 1e9 / double(period);
      double factor = 1.0;
      if (!display_sync_factor(l.display_rate_hz, l.guest_period, factor)) {
        ++l.frames_at_guest_rate;
      } else {
        l.clock_factor = factor;
        // (The phase lock needs a present queue of depth 1, which only the DXGI path has.)
        if (l.clock_factor == 1.0)
          ++l.frames_at_guest_rate;
        else
          ++l.frames_at_display_rate;
      }
    }
  }
  if (!paced) guest_clock(t);

  l.poll_input(poll);

  // Frame statistics.
  const int64_t s = steady_now_ns();
  const render::vk::TextureCache& textures = l.renderer.textures;
  if (l.last_frame_end != 0) {
    const float m = float(double(s - l.last_frame_end) / 1e6);
    append_bounded(l.frame_ms, m);
    // Keeps the first 64 frames longer than 20 ms, each with the textures, pipelines, render time
    // and decode time added since the previous frame, as hints to the cause.
    if (m > 20.0f && l.late_frames.size() <= 63)
      l.late_frames.push_back({system->spg.frames, m, textures.created - l.last_textures,
                               l.renderer.pipeline_count() - l.last_pipelines,
                               float(double(l.render_ns - l.last_render_ns) / 1e6),
                               float(double(textures.decode_ns - l.last_decode_ns) / 1e6)});
  }
  // These totals are stored on every frame, late or not; otherwise the differences above would
  // span several frames.
  l.last_frame_end = s;
  l.last_textures = textures.created;
  l.last_pipelines = l.renderer.pipeline_count();
  l.last_render_ns = l.render_ns;
  l.last_decode_ns = textures.decode_ns;
}

}  // namespace

std::string window_title(const std::string& title) { return title.empty() ? "Vorda Recomp" : title + " - Vorda Recomp"; }

bool route_event(const std::vector<Extension*>& interactive, const SDL_Event* event) {
  for (Extension* e : interactive) {
    bool consumed = false;
    call_unless_default(e, Operation::handle_event, [&] { consumed = e->handle_event(event); });
    if (consumed) return true;
  }
  return false;
}

// The callables keep the shell's raw address and the two setup pointers, so the table must be
// emptied before the shell is freed. Render aspect and scale are only noted as requests here; no
// target is rebuilt by the call.
void fill_services(Live& live, uint8_t* soft_clip, int32_t* volume) {
  HostServices& s = services();
  Live* l = &live;
  s.request_quit = [l] { l->window.running = false; };
  s.unused = nullptr;
  s.set_rumble = [l](float v) { l->window.rumble_scale = clamp_rumble(v); };
  s.set_fullscreen = [l](bool on) { l->window.set_fullscreen(on); };
  s.is_fullscreen = [l] { return l->window.fullscreen; };
  s.set_volume = [volume](float v) { *volume = int32_t(volume_percent(v)); };
  s.set_soft_clip = [soft_clip](bool on) { *soft_clip = on ? 1 : 0; };
  s.window_aspect = [l] { return aspect_of(int(l->window.extent.width), int(l->window.extent.height)); };
  s.set_render_aspect = [l](float a) { l->requested_aspect = a; };
  s.set_render_scale = [l](unsigned v) { l->requested_scale = clamp_render_scale(v); };
  s.bindings_path = [l] { return l->bindings_path; };
  s.reload_bindings = [l] { l->load_bindings(); };
}

// A failed open returns before any hook, service or rumble callable is touched, so the caller has
// nothing to undo. The hooks go in last, once the shell is set up. Texture pack and dump errors
// are printed and do not stop the start.
std::unique_ptr<Live> start_live(LiveSetup& setup, int& exit_code) {
  const Options& o = *setup.options;
  auto live = std::make_unique<Live>(&setup.system->memory, setup.core);
  Live& l = *live;
  l.out = setup.out;
  l.err = setup.err;
  l.writeback = o.framebuffer_writeback;
  l.interpolate = o.interpolate || o.interpolate_auto;
  l.interpolate_auto = o.interpolate_auto && !o.interpolate;
  l.sync_display = o.sync_display;
  l.throttled = !o.unthrottled;
  l.sync_margin_ns = env_ms_as_ns(std::getenv("VORDA_SYNC_MARGIN_MS"), l.sync_margin_ns);
  l.sync_pad_ns = env_ms_as_ns(std::getenv("VORDA_SYNC_PAD_MS"), l.sync_pad_ns);
  l.target.copy_every_frame = o.framebuffer_writeback || switch_on(std::getenv("VORDA_NO_DIRECT_PRESENT"));
  l.blend_target.copy_every_frame = false;  // read back only for a screenshot of it
  l.fps_counter = o.fps;
  l.screenshot_presented = o.screenshot_presented;
  l.window.present_mode = o.present_mode;
  l.window.present_path = o.present_path;
  l.screenshot_frames = o.screenshot_at;
  l.capture_frame = o.capture_at;

  if (!l.open(o.scale, o.validation, window_title(setup.description->title), o.render_aspect, o.fullscreen)) {
    std::fprintf(setup.err, "window: %s\n", l.error.c_str());
    exit_code = 2;
    return nullptr;
  }
  render::TexturePack& pack = l.renderer.textures.pack;
  if (!o.texture_pack.empty()) {
    std::string error;
    const int64_t started = steady_now_ns();
    if (pack.index(o.texture_pack, error))
      std::fprintf(setup.out, "texture pack: %s, %zu textures (indexed in %.1f ms)\n", o.texture_pack.c_str(),
                   pack.indexed.size(), double(steady_now_ns() - started) / 1e6);
    else
      std::fprintf(setup.err, "texture pack: %s\n", error.c_str());
  }
  if (!o.dump_textures.empty()) {
    std::string error;
    if (pack.open_dump(o.dump_textures, error))
      std::fprintf(setup.out, "texture dump: writing new textures to %s\n", o.dump_textures.c_str());
    else
      std::fprintf(setup.err, "texture dump: %s\n", error.c_str());
  }
  l.bindings_path = o.bindings_given ? o.bindings : data_path("user/bindings.txt");
  l.load_bindings();
  l.window.rumble_scale = float(o.rumble) / 100.0f;
  // With no interactive extension, the window's key settings stay as they were and the host
  // services are not filled.
  for (Extension* e : extensions())
    if (e->wants_events()) l.interactive.push_back(e);
  if (!l.interactive.empty()) {
    l.window.escape_quits = false;
    l.window.pad_feeds_key14 = false;
    Live* shell = live.get();
    l.window.event_hook = [shell](const SDL_Event* event) { return route_event(shell->interactive, event); };
    fill_services(l, setup.soft_clip, setup.volume);
  }
  if (o.rumble != 100) std::fprintf(setup.out, "rumble: %d%%\n", int(o.rumble));
  Live* shell = live.get();
  *setup.rumble = [shell](uint32_t port, float strength, uint32_t duration_ms) {
    const GameLink& link = game_link();
    const uint32_t pad = link.pad_for_port ? link.pad_for_port(port) : port;
    shell->window.rumble(int(pad), strength, duration_ms);
  };
  std::fprintf(setup.out, "Options: Video and Game, Controller, Keyboard and Mouse\n");

  // The render hook.
  pvr::Core& core = *setup.core;
  // One copy goes into the wrapper, so the earlier hook still runs first, and this one is moved
  // into unhook to be put back later.
  std::function<void(const std::vector<uint32_t>&)> previous_render = core.render_hook;
  core.render_hook = [shell, previous = previous_render](const std::vector<uint32_t>& words) {
    if (previous) previous(words);
    const int64_t started = steady_now_ns();
    shell->render(words);
    shell->render_ns += uint64_t(steady_now_ns() - started);
    ++shell->render_calls;
  };
  // The frame handler.
  auto handler = std::make_shared<FrameHandler>();
  handler->previous = setup.system->spg.frame_hook;
  handler->live = shell;
  handler->system = setup.system;
  handler->core = setup.core;
  handler->ports.controllers[0] = setup.port_a;
  handler->ports.bus = setup.bus;
  handler->ports.rumble = setup.rumble;
  handler->poll.presses = setup.presses;
  handler->poll.port_a = setup.port_a;
  handler->poll.ports = &handler->ports;
  handler->poll.system = setup.system;
  handler->unthrottled = o.unthrottled;
  setup.system->spg.frame_hook = [handler] { (*handler)(); };
  // Everything above that points at the shell goes before it does.
  l.unhook = [&core, system = setup.system, rumble = setup.rumble, render_hook = std::move(previous_render),
              frame_hook = handler->previous, services_filled = !l.interactive.empty()] {
    core.render_hook = render_hook;
    system->spg.frame_hook = frame_hook;
    *rumble = nullptr;
    if (services_filled) services() = HostServices{};
  };
  return live;
}

// The threaded flag is set before the game thread starts and cleared after the join, so it does
// not change while the body runs. The done flag, set once the body returns, ends the event loop.
void run_guest(Live* live, const std::function<void()>& body) {
  if (!live || switch_on(std::getenv("VORDA_SINGLE_THREAD"))) {
    body();
    return;
  }
  render::vk::Window& window = live->window;
  window.threaded = true;
  sdl::mark_main_thread();
  std::atomic<bool> done{false};
  std::thread game = start_thread([&] {
    body();
    done.exchange(true);
  });
  while (!done.load()) {
    window.wait_events(5);
    if (game_link().update_mouse_capture) game_link().update_mouse_capture();
  }
  game.join();
  window.threaded = false;
}

void print_window_statistics(const Live& live, std::FILE* out) { live.print_statistics(out); }

// Unhooking comes first because the render, frame and rumble callables hold the shell's raw
// address. The pointer is null afterwards, so a second call does nothing.
void close_live(std::unique_ptr<Live>& live) {
  if (!live) return;
  if (live->unhook) live->unhook();
  live.reset();
}

}  // namespace vorda::host::live
