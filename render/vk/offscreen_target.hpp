#pragma once
// One render destination of a fixed size: colour and depth/stencil images with their render pass
// and framebuffer, a command buffer with its fence (one frame in flight), and a host buffer the
// pixels are read back through. Every wait is bounded at one second.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "render/display_list.hpp"
#include "render/vk/context.hpp"
#include "render/vk/render_params.hpp"

namespace vorda::render::vk {

class Renderer;

class OffscreenTarget {
 public:
  static constexpr uint64_t kWaitNs = 1'000'000'000;

  OffscreenTarget() = default;
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;
  ~OffscreenTarget();

  bool create(Context& context, uint32_t width, uint32_t height);
  bool render(Renderer& renderer, const DisplayList& list, const RenderParams& params);
  // Width x height RGBA bytes (R first) of the last render, or null.
  const uint8_t* read_back();
  bool copy_to_readback();
  // Waits for the pending submission; false on time-out (or a lost device).
  bool wait();
  void release();

  VkImageView colour_view() const { return colour.view; }
  VkRenderPass pass() const { return render_pass; }

  bool copy_every_frame = false;
  uint64_t frames = 0;
  Context* context = nullptr;
  uint32_t width = 0, height = 0;
  Image colour;
  Image depth;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  Buffer readback;
  bool readback_valid = false;
  bool pending = false;
  bool copied = false;
  // Where the colour image is between frames (shader-read-only once rendered).
  VkImageLayout colour_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  std::string error;

 private:
  void record_copy(VkCommandBuffer cmd);
  bool begin_commands();
  bool submit_commands();
};

}  // namespace vorda::render::vk
