// The desktop window of the live game: an SDL window with its Vulkan surface, context and swapchain
// (or the DXGI present path), one render pass with colour and depth, two frames in flight, and the
// host input state: the event queue between the main and the game thread, gamepads, resolved
// bindings, per-port actions and the UI keys.
#pragma once

#include <SDL.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "maple/bindings.hpp"
#include "render/vk/context.hpp"
#include "render/vk/dxgi.hpp"

namespace vorda::render::vk {

inline constexpr int ui_key_count = 16;

// The render pass every presentable image is drawn in: colour 0 (cleared, stored, ending in
// final_layout) and depth 1 (cleared, not stored).
VkRenderPass create_window_render_pass(VkDevice device, VkFormat color_format, VkFormat depth_format,
                                       VkImageLayout final_layout);

class Window {
 public:
  // SDL events carried from the main thread to the game thread.
  struct EventQueue {
    std::mutex mutex;
    std::vector<SDL_Event> events;
  };
  struct FullscreenRequest {
    SDL_Window* window;
    bool on;
  };

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // ---- Opening, swapchain, frames ----
  bool create(const char* title, int width, int height, bool validation);
  void release();
  bool create_swapchain();
  bool create_vulkan_swapchain(std::uint32_t& image_count);
  VkPresentModeKHR choose_present_mode();
  bool create_depth_buffer(std::uint32_t image_count);
  bool create_framebuffers(std::uint32_t image_count);
  void destroy_swapchain();
  bool recreate_swapchain();
  bool begin_frame(std::uint32_t& image_index, VkCommandBuffer& command_buffer);
  bool end_frame(std::uint32_t image_index);
  // The image of the last end_frame that ran with keep_presented set, as 8-bit RGB rows. The copy
  // is taken inside that frame's submission, before the image goes to presentation.
  bool read_presented_image(std::vector<std::uint8_t>& rgb, std::uint32_t& width, std::uint32_t& height);
  std::string present_path_name() const;

  // ---- Events and input ----
  void wait_events(int timeout_ms);
  bool poll();
  void resolve_bindings(const input::Bindings& record);
  void rescan_gamepads();
  void set_fullscreen(bool on);
  static void fullscreen_on_main_thread(void* request);
  float display_refresh_rate() const;
  bool composition_timing(std::int64_t& vblank_ns, std::int64_t& period_ns) const;
  void rumble(int pad, float strength, std::uint32_t duration_ms);
  bool pad_action_down(int port, input::Action action) const;
  float pad_action_value(int port, input::Action action) const;
  bool ui_key_down(int key) const { return key >= 0 && key < ui_key_count && ui_down[key]; }
  bool ui_key_pressed(int key) const { return key >= 0 && key < ui_key_count && ui_pressed[key]; }
  void begin_binding_capture();
  void cancel_binding_capture();
  bool take_captured_binding(input::Binding& binding, bool& cancelled);

  std::function<bool(const SDL_Event*)> event_hook;
  float rumble_scale = 1.0f;
  SDL_Window* window = nullptr;
  Context context;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{0, 0};
  std::vector<VkImage> images;
  std::vector<VkImageView> views;
  std::vector<VkFramebuffer> framebuffers;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  Image depth;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  std::array<VkCommandBuffer, 2> command_buffers{};
  std::array<VkFence, 2> fences{};
  std::array<VkSemaphore, 2> image_available{};
  std::array<VkSemaphore, 8> render_finished{};
  std::uint32_t frame_slot = 0;
  std::uint32_t presented_index = 0;
  std::array<bool, ui_key_count> ui_down{};
  std::array<bool, ui_key_count> ui_pressed{};
  std::array<bool, ui_key_count> ui_tapped{};  // key-down events since the last sample
  bool running = true;
  bool threaded = false;
  std::shared_ptr<EventQueue> events;
  bool fullscreen = false;
  std::string error;
  input::ResolvedBindings bindings;  // the record last resolved and its tables
  input::ActionSampler actions;      // per-port action state and the last poll's ticks
  std::vector<SDL_GameController*> gamepads;
  std::vector<std::string> device_names;
  bool capturing = false;
  bool captured = false;
  bool capture_cancelled = false;
  bool escape_quits = true;
  bool pad_feeds_key14 = true;
  bool input_blocked = false;
  std::int32_t present_mode = 0;  // 0 vsync, 1 mailbox, 2 immediate
  std::int32_t present_path = 0;  // 2 asks for DXGI
  std::unique_ptr<DxgiPresenter> dxgi;
  input::Binding captured_binding;

  // Swapchains (or DXGI image pairs) made since opening.
  std::uint64_t swapchains_made = 0;
  // Set before end_frame to keep a copy of the frame for read_presented_image.
  bool keep_presented = false;
  // The clock of poll's time step; SDL's nanosecond ticks unless a test sets another.
  std::function<std::uint64_t()> ticks;

 private:
  void destroy_framebuffers();
  void record_presented_copy(VkCommandBuffer cb, std::uint32_t index);
  void handle_event(const SDL_Event& event, bool& took_capture);
  void end_capture(const input::Binding& binding, bool cancelled);
  void sample_input();
  int pixel_width() const;
  int pixel_height() const;

  std::pair<int, int> made_for_{};  // the window's pixel size the swapchain was last made from
  Buffer presented_copy_;         // the kept frame, B, G, R, A
  VkExtent2D presented_extent_{};  // its size; 0 when no frame was kept
  bool presented_pending_ = false; // a kept copy exists for the last presented frame
  bool sdl_started_ = false;       // create initialised SDL's video and gamepad subsystems
};

}  // namespace vorda::render::vk
