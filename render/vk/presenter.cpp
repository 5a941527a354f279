/*
 * Records the copy of a CPU picture into a sampled image and draws either that image or a foreign
 * view as one four-vertex strip. create builds the descriptor sets, the sampler and two pipelines,
 * and must succeed before anything is drawn. For a CPU picture, upload sizes the image, fills a
 * staging buffer and records the copy, after which draw may run; draw_view skips the upload and
 * points a descriptor set at the caller's view. Both draws get their push constants from
 * fit_presentation and end in record_draw. Staging buffers and view sets live in two slots keyed
 * by command buffer.
 */
#include "render/vk/presenter.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "render/vk/pipeline_state.hpp"

namespace vorda::render::vk {

namespace {

const std::uint32_t presenter_vertex_code[] = {
#include "presenter.vert.inc"
};
const std::uint32_t presenter_fragment_code[] = {
#include "presenter.frag.inc"
};
const std::uint32_t presenter_plain_code[] = {
#include "presenter_plain.frag.inc"
};

// The size is in bytes, not words, so callers pass sizeof of the whole array. Failure comes back
// as a null handle, which create checks for all three modules at once.
VkShaderModule make_module(VkDevice device, const std::uint32_t* code, std::size_t bytes) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = bytes;
  info.pCode = code;
  VkShaderModule module = VK_NULL_HANDLE;
  if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
  return module;
}

// Vulkan forbids changing a set that a pending command buffer uses, so callers must know the set
// is idle: ensure_image waits for the device before replacing an image, and draw_view writes only
// the set of its command buffer's slot.
void write_set(VkDevice device, VkDescriptorSet set, VkSampler sampler, VkImageView view) {
  VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

}  // namespace

// Compares the two aspects and shrinks the axis on which the target is too long. A 640x480 source
// in a 1920x1080 target has aspects 1.333 and 1.778, so scale is 0.75 by 1: 1440 pixels are drawn
// across, and both ratios come to 0.444. A ratio above 1 means the picture is reduced on that
// axis. An empty source is refused as well as an empty target, and out is then left untouched.
bool fit_presentation(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, bool blend,
                      PresentPush& out) {
  if (tw == 0 || th == 0 || w == 0 || h == 0) return false;
  out = {};
  out.texel[0] = 1.0f / w;
  out.texel[1] = 1.0f / h;
  out.keep_alpha = blend ? 1.0f : 0.0f;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float ftw = static_cast<float>(tw), fth = static_cast<float>(th);
  // Blending stretches over the whole target, so each ratio is taken against the full target size
  // and the two may differ.
  if (blend) {
    out.scale[0] = out.scale[1] = 1.0f;
    out.ratio[0] = fw / ftw;
    out.ratio[1] = fh / fth;
    return true;
  }
  // When t is greater than a the target is the wider one and the bars go left and right; otherwise
  // they go above and below, and equal aspects give a scale of 1 on both axes.
  const float a = fw / fh, t = ftw / fth;
  if (t > a) {
    out.scale[0] = a / t;
    out.scale[1] = 1.0f;
    const float drawn = ftw * a / t;
    out.ratio[0] = drawn > 0.0f ? fw / drawn : 1.0f;
    out.ratio[1] = fh / fth;
  } else {
    out.scale[0] = 1.0f;
    out.scale[1] = t / a;
    out.ratio[0] = fw / ftw;
    const float drawn = fth * t / a;
    out.ratio[1] = drawn > 0.0f ? fh / drawn : 1.0f;
  }
  return true;
}

// Nothing may be destroyed while a submitted frame still uses it, hence the wait before the first
// call. The descriptor sets go with their pool and are not freed one by one. The context and its
// device must outlive the presenter; without them there is nothing to destroy.
Presenter::~Presenter() {
  if (!context || !context->device) return;
  VkDevice device = context->device;
  vkDeviceWaitIdle(device);
  destroy_image();
  if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
  if (plain_pipeline) vkDestroyPipeline(device, plain_pipeline, nullptr);
  if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
  if (vertex_shader) vkDestroyShaderModule(device, vertex_shader, nullptr);
  if (fragment_shader) vkDestroyShaderModule(device, fragment_shader, nullptr);
  if (plain_fragment_shader) vkDestroyShaderModule(device, plain_fragment_shader, nullptr);
  if (sampler) vkDestroySampler(device, sampler, nullptr);
  if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
  if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
  for (Slot& s : slots_) s.staging.release();
}

// Reads linear and blend once, into the sampler and the pipelines, so both must be set before this
// call. On failure it returns false with error set, and the objects already made stay in their
// members for the destructor.
bool Presenter::create(Context& ctx, VkRenderPass pass) {
  context = &ctx;
  render_pass = pass;
  VkDevice device = ctx.device;

  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layout_info.bindingCount = 1;
  layout_info.pBindings = &binding;
  if (vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &set_layout) != VK_SUCCESS) {
    error = "vkCreateDescriptorSetLayout failed for the presenter";
    return false;
  }

  // The own image's set, then one view set per frame slot.
  constexpr std::uint32_t set_count = 1 + 2;
  // Each set holds a single combined image sampler, so the pool needs as many descriptors as sets.
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, set_count};
  VkDescriptorPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool_info.maxSets = set_count;
  pool_info.poolSizeCount = 1;
  pool_info.pPoolSizes = &size;
  if (vkCreateDescriptorPool(device, &pool_info, nullptr, &descriptor_pool) != VK_SUCCESS) {
    error = "vkCreateDescriptorPool failed for the presenter";
    return false;
  }
  const VkDescriptorSetLayout layouts[set_count] = {set_layout, set_layout, set_layout};
  VkDescriptorSet sets[set_count]{};
  VkDescriptorSetAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = descriptor_pool;
  alloc.descriptorSetCount = set_count;
  alloc.pSetLayouts = layouts;
  if (vkAllocateDescriptorSets(device, &alloc, sets) != VK_SUCCESS) {
    error = "vkAllocateDescriptorSets failed for the presenter";
    return false;
  }
  image_set = sets[0];
  slots_[0].view_set = sets[1];
  slots_[1].view_set = sets[2];

  VkSamplerCreateInfo sampler_info{};
  sampler_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler_info.magFilter = sampler_info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler_info.addressModeU = sampler_info.addressModeV = sampler_info.addressModeW =
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.minLod = 0.0f;
  sampler_info.maxLod = 1000.0f;
  if (vkCreateSampler(device, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
    error = "vkCreateSampler failed for the presenter";
    return false;
  }

  // Covers both stages in one range, so the single vkCmdPushConstants in record_draw must name the
  // same two stages.
  VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(PresentPush)};
  VkPipelineLayoutCreateInfo pl{};
  pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &set_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &range;
  if (vkCreatePipelineLayout(device, &pl, nullptr, &pipeline_layout) != VK_SUCCESS) {
    error = "vkCreatePipelineLayout failed for the presenter";
    return false;
  }

  vertex_shader = make_module(device, presenter_vertex_code, sizeof presenter_vertex_code);
  fragment_shader = make_module(device, presenter_fragment_code, sizeof presenter_fragment_code);
  plain_fragment_shader = make_module(device, presenter_plain_code, sizeof presenter_plain_code);
  if (!vertex_shader || !fragment_shader || !plain_fragment_shader) {
    error = "the presentation shaders would not load";
    return false;
  }
  // The two pipelines differ only in their fragment shader. They share the layout, so record_draw
  // can pick either one without changing how it binds the set or pushes constants.
  for (auto [fragment, out] : {std::pair{fragment_shader, &pipeline}, std::pair{plain_fragment_shader, &plain_pipeline}}) {
    PipelineState s(vertex_shader, fragment, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0, pipeline_layout, render_pass);
    s.finish();
    // The write mask starts at zero, and without this line the draw would leave the target
    // unchanged.
    s.attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                  VK_COLOR_COMPONENT_A_BIT;
    if (blend) {
      s.attachment.blendEnable = VK_TRUE;
      // The source colour is added unscaled, so it has to be premultiplied by its alpha: the
      // result is src + dst * (1 - src alpha). Half-transparent white must arrive as 0.5, 0.5,
      // 0.5, 0.5.
      s.attachment.srcColorBlendFactor = s.attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      s.attachment.dstColorBlendFactor = s.attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
      s.attachment.colorBlendOp = s.attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &s.info, nullptr, out) != VK_SUCCESS) {
      *out = VK_NULL_HANDLE;
      error = "vkCreateGraphicsPipelines failed for the presenter";
      return false;
    }
  }
  return true;
}

// Also cleans up a half-built image: each handle is checked and then nulled, so a second call does
// nothing. The view goes before the image and the image before its memory. It reads context
// unchecked, so callers test that first.
void Presenter::destroy_image() {
  VkDevice device = context->device;
  if (view) vkDestroyImageView(device, view, nullptr);
  if (image) vkDestroyImage(device, image, nullptr);
  if (memory) vkFreeMemory(device, memory, nullptr);
  view = VK_NULL_HANDLE;
  image = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
}

// Keeps the image while the size matches and otherwise replaces it. The size is recorded only
// after every step has worked, so a failure leaves 0x0 with no image and the next call tries
// again.
bool Presenter::ensure_image(std::uint32_t w, std::uint32_t h) {
  if (!context) return false;
  if (image && w == width && h == height) return true;
  VkDevice device = context->device;
  // A frame in flight may still sample the old image.
  if (image) vkDeviceWaitIdle(device);
  destroy_image();
  width = height = 0;
  // The new image has no contents and an undefined layout, so draw must refuse it until upload has
  // recorded a copy, and upload must start from the undefined layout.
  uploaded = false;

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {w, h, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
    image = VK_NULL_HANDLE;
    error = "vkCreateImage failed for the presenter";
    return false;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device, image, &req);
  const std::int32_t type =
      Context::find_memory_type(context->physical_device, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) {
    destroy_image();
    error = "no device-local memory for the presenter's image";
    return false;
  }
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = static_cast<std::uint32_t>(type);
  if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
    memory = VK_NULL_HANDLE;
    destroy_image();
    error = "vkAllocateMemory failed for the presenter's image";
    return false;
  }
  vkBindImageMemory(device, image, memory, 0);
  VkImageViewCreateInfo view_info{};
  view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view_info.image = image;
  view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view_info.format = VK_FORMAT_R8G8B8A8_UNORM;
  view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(device, &view_info, nullptr, &view) != VK_SUCCESS) {
    view = VK_NULL_HANDLE;
    destroy_image();
    error = "vkCreateImageView failed for the presenter";
    return false;
  }
  // image_set still names the destroyed view until this write. It can be shared by all frames
  // because it changes only here, along with the image.
  write_set(device, image_set, sampler, view);
  width = w;
  height = h;
  return true;
}

// Returns the slot already tied to cb, or takes over the least recently used one; a tie goes to
// slot 0. With two alternating command buffers each keeps its own slot. A third would take over a
// slot whose staging buffer or set the GPU may still be reading.
Presenter::Slot& Presenter::slot_for(VkCommandBuffer cb) {
  ++uses_;
  for (Slot& s : slots_) {
    if (s.cb == cb) {
      s.last_use = uses_;
      return s;
    }
  }
  Slot& oldest = slots_[0].last_use <= slots_[1].last_use ? slots_[0] : slots_[1];
  oldest.cb = cb;
  oldest.last_use = uses_;
  return oldest;
}

// Records the copy only; the pixels move when cb executes. cb must therefore be submitted, since
// uploaded and the layout assumed by the next upload already count on it. Upload once per
// recording, because a second call would reuse the staging memory that the first copy has yet to
// read.
bool Presenter::upload(VkCommandBuffer cb, const void* rgba, std::uint32_t w, std::uint32_t h, const Edit& edit) {
  if (!context || !rgba || w == 0 || h == 0) return false;
  if (!ensure_image(w, h)) return false;
  Slot& slot = slot_for(cb);
  // Widened before multiplying: 32768 x 32768 x 4 is 2^32 and would wrap to 0 in 32 bits.
  const VkDeviceSize bytes = VkDeviceSize{w} * h * 4;
  if (!slot.staging.create(*context, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
    error = "could not allocate the presenter's staging buffer";
    return false;
  }
  slot.staging.write(rgba, bytes, 0);
  // Runs on the staged copy, so the caller's picture stays as it was.
  if (edit) edit(static_cast<std::uint32_t*>(slot.staging.mapped), w, h);

  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  // A first upload has no earlier reads to wait for and no contents to keep. Later ones must wait
  // until fragment shaders of earlier frames have finished sampling, or the copy would overwrite a
  // picture still being drawn.
  barrier.srcAccessMask = uploaded ? VK_ACCESS_SHADER_READ_BIT : 0;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.oldLayout = uploaded ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, uploaded ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  // Row length and image height stay 0, which tells Vulkan the rows are tightly packed.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyBufferToImage(cb, slot.staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Makes the copied pixels visible to the fragment shader and returns the image to the layout
  // that write_set declared.
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
  uploaded = true;
  return true;
}

// A 640x480 source drawn at 320x240 has ratios of 2 and takes the box filter; drawn at 1440x1080
// it has 0.444 and takes the single sample. The 1.05 leaves room for rounding and very slight
// reductions. The viewport and scissor are dynamic and not set here, so the caller sets them in cb
// first.
void Presenter::record_draw(VkCommandBuffer cb, VkDescriptorSet set, const PresentPush& push) {
  // Not reduced on either axis: the one-sample shader (the box filter's single tap).
  const bool plain = push.ratio[0] <= 1.05f && push.ratio[1] <= 1.05f;
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, plain ? plain_pipeline : pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cb, pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                     &push);
  vkCmdDraw(cb, 4, 1, 0, 0);
}

// Draws the last uploaded picture and needs no slot, so it can be repeated in later frames without
// another upload.
bool Presenter::draw(VkCommandBuffer cb, VkExtent2D target) {
  if (!uploaded || !pipeline) return false;
  PresentPush push;
  if (!fit_presentation(width, height, target.width, target.height, blend, push)) return false;
  record_draw(cb, image_set, push);
  return true;
}

// w and h are the source's size and serve only the fit. Use one view per recording of cb: a
// different second view would rewrite a set that cb has already bound.
bool Presenter::draw_view(VkCommandBuffer cb, VkImageView source, std::uint32_t w, std::uint32_t h,
                          VkExtent2D target) {
  if (!source || !pipeline || !slots_[0].view_set) return false;
  PresentPush push;
  if (!fit_presentation(w, h, target.width, target.height, blend, push)) return false;
  Slot& slot = slot_for(cb);
  // Skips the descriptor write while the slot's set already points at this view, which is the
  // usual case when the same target is shown again.
  if (slot.bound_view != source) {
    write_set(context->device, slot.view_set, sampler, source);
    slot.bound_view = source;
  }
  record_draw(cb, slot.view_set, push);
  return true;
}

}  // namespace vorda::render::vk
