// Draws one picture onto the window's presentable image inside its render pass: an image view
// rendered elsewhere, or a CPU picture uploaded into an image of its own. Fitted by the picture's
// aspect with black bars (or stretched, for the blending overlay) and box-filtered when reduced.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "render/vk/context.hpp"

namespace vorda::render::vk {

// The 40 bytes of push constants both presentation shaders read.
struct PresentPush {
  float scale[2];   // fraction of the target covered
  float offset[2];  // always centred
  float texel[2];   // 1 / source size
  float ratio[2];   // source pixels per drawn pixel
  float keep_alpha;
  float unused;
};
static_assert(sizeof(PresentPush) == 40);

// Fits a w x h source into a tw x th target: by the source's aspect, or stretched with blend.
// False when the target has no area.
bool fit_presentation(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, bool blend,
                      PresentPush& out);

class Presenter {
 public:
  using Edit = std::function<void(std::uint32_t* pixels, std::uint32_t width, std::uint32_t height)>;

  Presenter() = default;
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;
  ~Presenter();

  bool create(Context& context, VkRenderPass render_pass);
  bool ensure_image(std::uint32_t width, std::uint32_t height);
  // Records the copy of a tightly packed RGBA picture into the own image; edit may change the
  // staged pixels first. Outside a render pass.
  bool upload(VkCommandBuffer cb, const void* rgba, std::uint32_t width, std::uint32_t height,
              const Edit& edit = {});
  bool draw(VkCommandBuffer cb, VkExtent2D target);
  // The view's image must be in SHADER_READ_ONLY_OPTIMAL layout when the draw runs.
  bool draw_view(VkCommandBuffer cb, VkImageView view, std::uint32_t width, std::uint32_t height, VkExtent2D target);

  bool linear = false;
  bool blend = false;
  Context* context = nullptr;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkShaderModule vertex_shader = VK_NULL_HANDLE;
  VkShaderModule fragment_shader = VK_NULL_HANDLE;        // the box filter of a reduced picture
  VkShaderModule plain_fragment_shader = VK_NULL_HANDLE;  // one sample
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkDescriptorSet image_set = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipeline plain_pipeline = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool uploaded = false;
  std::string error;

 private:
  // What a frame still in flight may be reading: its staging buffer and the set of its view. One
  // per command buffer of the window's two frame slots; a slot's command buffer is only
  // re-recorded after its fence, so its staging and set are free to change then.
  struct Slot {
    VkCommandBuffer cb = VK_NULL_HANDLE;
    Buffer staging;
    VkDescriptorSet view_set = VK_NULL_HANDLE;
    VkImageView bound_view = VK_NULL_HANDLE;
    std::uint64_t last_use = 0;
  };
  Slot& slot_for(VkCommandBuffer cb);
  void destroy_image();
  void record_draw(VkCommandBuffer cb, VkDescriptorSet set, const PresentPush& push);

  std::array<Slot, 2> slots_;
  std::uint64_t uses_ = 0;
};

}  // namespace vorda::render::vk
