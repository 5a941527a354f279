// What the game's extensions give the live window shell: their settings, the Options menu's
// state and result, the Controls' gamepads and layout, the widescreen choice.
#include "bkdc/controls_state.hpp"
#include "bkdc/launcher.hpp"
#include "bkdc/options.hpp"
#include "bkdc/settings.hpp"
#include "bkdc/widescreen.hpp"
#include "host/live/live.hpp"

namespace bkdc {
namespace {

// The initialiser is run for its side effect, filling the link during static initialisation; the
// bool itself carries nothing.
const bool linked = [] {
  vorda::host::live::GameLink& link = vorda::host::live::game_link();
  link.options_open = [] { return options_open(); };
  // The result is turned into a plain int here, so the link's signature does not need the menu's
  // own result type.
  link.take_options_result = [](LaunchSettings& record) { return int(take_options_result(record)); };
  link.poll_gamepads = [](vorda::render::vk::Window& window) { controls::poll_gamepads(window); };
  link.port_count = [](uint32_t gamepads) { return controls::port_count(gamepads); };
  link.build_pad_states = [](vorda::render::vk::Window* window, vorda::maple::Controller* const pads[4],
                             uint64_t frame) { controls::build_pad_states(window, pads, frame); };
  link.pad_for_port = [](uint32_t port) { return controls::pad_for_port(port); };
  link.set_widescreen = [](bool wide) { set_widescreen(wide); };
  link.apply_settings = [](vorda::System& system, bool dual_stick, bool invert_y) {
    controls::apply_settings(system, dual_stick, invert_y);
  };
  link.update_mouse_capture = [] { controls::update_mouse_capture(); };
  link.filter_pad_buttons = [](uint16_t buttons) { return controls::filter_pad_buttons(buttons); };
  // From here several entries are addresses of variables, not copies. run_launcher assigns
  // render_height, launch_settings and the frame rate flags later, and a reader going through the
  // pointers sees those values. A copy taken here would hold only the initial ones.
  link.benchmark = &benchmark_mode;
  link.unlocked_hold_frames = &unlocked_hold_frames;
  link.render_height = &render_height;
  link.published = &launch_settings;
  link.frame_rate_raised = &frame_rate_raised;
  link.frame_rate_unlocked = &frame_rate_unlocked;
  // The lambdas wrap the functions, so each call reaches data_path or persist_settings at the time
  // it is made.
  link.data_path = [](const std::string& relative) { return data_path(relative); };
  link.persist_settings = [](const LaunchSettings& settings) { persist_settings(settings); };
  return true;
}();

}  // namespace
}  // namespace bkdc
