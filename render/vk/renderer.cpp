/*
 * Creates and caches the Vulkan pipelines that draw guest polygons and modifier volumes. init
 * builds the shader modules, descriptor set layout and pipeline layout; pipelines themselves are
 * built on first request, from a packed key in pipeline or from a pass and culling mode in
 * modvol_pipeline. The two families cooperate through the stencil buffer: opaque polygons write
 * bit 7, and the volume passes work in bits 0 and 1 and read bit 7 at the end. release undoes
 * everything and also runs at the start of init.
 */
#include "render/vk/renderer.hpp"

#include "render/vk/pipeline_state.hpp"
#include "render/vk/shaders.hpp"

namespace vorda::render::vk {

namespace {

// The two tables differ only at 2 and 3, where each side refers to the other's colour: the source
// factor uses the destination colour, the destination factor the source colour.
constexpr VkBlendFactor kSourceFactors[8] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
};
constexpr VkBlendFactor kDestinationFactors[8] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
};

}  // namespace

// Only the low three bits are read, so callers shift the wanted field down and need not mask it:
// build_pipeline passes key >> 6 here and key >> 9 below.
VkBlendFactor source_blend_factor(uint32_t instruction) { return kSourceFactors[instruction & 7]; }
VkBlendFactor destination_blend_factor(uint32_t instruction) { return kDestinationFactors[instruction & 7]; }

VkShaderModule Renderer::make_module(std::span<const uint32_t> code) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = code.size_bytes();
  info.pCode = code.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (vkCreateShaderModule(context_->device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
  return module;
}

// Takes the first supported depth format, which must then be the one the render pass was made
// with. The lookup is skipped when there is no physical device.
bool Renderer::init(Context& context, VkRenderPass render_pass) {
  return init(context, render_pass,
              context.physical_device ? Context::first_supported_format(context.physical_device) : VK_FORMAT_UNDEFINED);
}

// Here depth_format only decides whether volumes can use stencil. On failure the objects already
// made stay in their members, and context_ stays set so that release can destroy them.
bool Renderer::init(Context& context, VkRenderPass render_pass, VkFormat depth_format) {
  // Must come before context_ is replaced, since the old objects belong to the old device.
  release();
  error.clear();
  if (!context.device) {
    error = "the renderer needs a Vulkan device";
    return false;
  }
  context_ = &context;
  render_pass_ = render_pass;

  vertex_ = make_module(shaders::polygon_vertex());
  fragment_ = make_module(shaders::polygon_fragment());
  if (!vertex_ || !fragment_) {
    error = "failed to create the geometry shader modules";
    return false;
  }
  modvol_vertex_ = make_module(shaders::modifier_volume_vertex());
  modvol_fragment_ = make_module(shaders::modifier_volume_fragment());
  // Volumes are optional: if their shaders fail to load or the format has no stencil, init still
  // succeeds and modvol_pipeline returns null.
  modvol_possible_ = modvol_vertex_ && modvol_fragment_ && format_has_stencil(depth_format);

  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  if (vkCreateDescriptorSetLayout(context.device, &set_info, nullptr, &set_layout_) != VK_SUCCESS) {
    set_layout_ = VK_NULL_HANDLE;
    error = "vkCreateDescriptorSetLayout failed";
    return false;
  }
  if (!textures.create_descriptor_pool(context, set_layout_)) {
    error = textures.error;
    return false;
  }

  VkPushConstantRange range{};
  range.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  range.size = sizeof(PushConstants);
  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout_;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &range;
  if (vkCreatePipelineLayout(context.device, &layout_info, nullptr, &layout_) != VK_SUCCESS) {
    layout_ = VK_NULL_HANDLE;
    error = "vkCreatePipelineLayout failed";
    return false;
  }
  return true;
}

// Also forgets the descriptor sets remembered so far, so that none chosen before the rebind is
// used after it.
void Renderer::bind_memory(const uint8_t* vram, size_t size, const uint32_t* palette, uint32_t palette_format) {
  textures.bind_memory(vram, size, palette, palette_format);
  frame_sets_.clear();
  fallback_set_ = VK_NULL_HANDLE;
}

// Key bits: 0-2 depth compare, 3 depth write, 4-5 culling, 6-8 source factor, 9-11 destination
// factor, 12 blend, 13 stencil mark. For example 0x1B3E is GREATER_OR_EQUAL with depth write, back
// faces culled, and SRC_ALPHA with ONE_MINUS_SRC_ALPHA blending. The top two bits are dropped, so
// they cannot create duplicates. A failed build is not cached and is tried again on the next
// request.
VkPipeline Renderer::pipeline(uint16_t key) {
  key &= 0x3FFF;
  if (auto it = pipelines_.find(key); it != pipelines_.end()) return it->second;
  VkPipeline p = build_pipeline(key);
  if (!p) return VK_NULL_HANDLE;
  pipelines_.emplace(key, p);
  pipeline_order_.push_back(key);
  stats.pipelines = static_cast<uint32_t>(pipelines_.size());
  return p;
}

VkPipeline Renderer::build_pipeline(uint16_t key) {
  if (!context_ || !layout_) return VK_NULL_HANDLE;
  const bool blend = (key >> 12) & 1;
  PipelineState s(vertex_, fragment_, sizeof(GpuVertex), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, (key >> 4) & 3, layout_,
                  render_pass_);
  // The offsets must follow GpuVertex: 3, 2, 4, 4 and 1 floats start at bytes 0, 12, 20, 36 and
  // 52.
  s.attributes = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},     {1, 0, VK_FORMAT_R32G32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 20}, {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 36},
      {4, 0, VK_FORMAT_R32_SFLOAT, 52},
  };
  s.finish();
  s.depth.depthTestEnable = VK_TRUE;
  s.depth.depthCompareOp = static_cast<VkCompareOp>(key & 7);
  s.depth.depthWriteEnable = (key >> 3) & 1;
  // Where the depth test passes, an opaque polygon sets bit 7 or clears it, by key bit 13, so the
  // bit describes the surface now visible. The write mask of 128 spares the volume bits. Blended
  // polygons leave the stencil alone and keep the mark of what lies behind them.
  if (modvol_possible_ && !blend) {
    VkStencilOpState op{};
    op.failOp = VK_STENCIL_OP_KEEP;
    op.passOp = VK_STENCIL_OP_REPLACE;
    op.depthFailOp = VK_STENCIL_OP_KEEP;
    op.compareOp = VK_COMPARE_OP_ALWAYS;
    op.writeMask = 128;
    op.reference = ((key >> 13) & 1) ? 128 : 0;
    s.depth.stencilTestEnable = VK_TRUE;
    s.depth.front = op;
    s.depth.back = op;
  }
  s.attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                VK_COLOR_COMPONENT_A_BIT;
  if (blend) {
    s.attachment.blendEnable = VK_TRUE;
    s.attachment.srcColorBlendFactor = s.attachment.srcAlphaBlendFactor = source_blend_factor(key >> 6);
    s.attachment.dstColorBlendFactor = s.attachment.dstAlphaBlendFactor = destination_blend_factor(key >> 9);
    s.attachment.colorBlendOp = s.attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(context_->device, cache_, 1, &s.info, nullptr, &p) != VK_SUCCESS) {
    error = "vkCreateGraphicsPipelines failed";
    return VK_NULL_HANDLE;
  }
  return p;
}

// The cache key puts the pass above two culling bits, so pass 2 with culling 3 is 11. Vertices are
// bare positions of 12 bytes.
VkPipeline Renderer::modvol_pipeline(uint32_t pass, uint32_t culling) {
  if (!context_ || !layout_ || !modvol_possible_ || pass > 4) return VK_NULL_HANDLE;
  const uint32_t key = pass << 2 | (culling & 3);
  if (auto it = modvol_pipelines_.find(key); it != modvol_pipelines_.end()) return it->second;

  PipelineState s(modvol_vertex_, modvol_fragment_, 12, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, culling, layout_,
                  render_pass_);
  s.attributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
  s.finish();
  // Only passes 0 and 1 compare the volume's faces with the scene's depth; the later ones work on
  // the stencil result alone. None writes depth, so the scene's values survive.
  s.depth.depthTestEnable = pass <= 1;
  s.depth.depthCompareOp = VK_COMPARE_OP_GREATER;
  s.depth.depthWriteEnable = VK_FALSE;
  struct Stencil {
    VkStencilOp fail, pass, depth_fail;
    VkCompareOp compare;
    uint32_t compare_mask, write_mask, reference;
  };
  // Pass 0 flips bit 1 per face and pass 1 sets it. Pass 2 turns low bits of 1, 2 or 3 into 1,
  // adding the volume to the result in bit 0; pass 3 keeps only a value of 1, cutting the volume
  // out. Pass 4 draws where bits 7 and 0 are both set. A marked pixel at 128 becomes 130 after one
  // face, 129 after pass 2, is shaded, and returns to 128.
  static constexpr Stencil kPasses[5] = {
      {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0, 2, 2},
      {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 2, 2, 2},
      {VK_STENCIL_OP_ZERO, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_ZERO, VK_COMPARE_OP_LESS_OR_EQUAL, 3, 3, 1},
      {VK_STENCIL_OP_ZERO, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_ZERO, VK_COMPARE_OP_EQUAL, 3, 3, 1},
      {VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO, VK_COMPARE_OP_EQUAL, 129, 3, 129},
  };
  const Stencil& st = kPasses[pass];
  VkStencilOpState op{st.fail, st.pass, st.depth_fail, st.compare, st.compare_mask, st.write_mask, st.reference};
  s.depth.stencilTestEnable = VK_TRUE;
  s.depth.front = op;
  s.depth.back = op;
  // The other passes keep a zero write mask and touch only the stencil. Pass 4 clears the low bits
  // as it draws, so overlapping triangles cannot shade a pixel twice.
  if (pass == 4) {
    s.attachment.blendEnable = VK_TRUE;
    s.attachment.srcColorBlendFactor = s.attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    s.attachment.dstColorBlendFactor = s.attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    s.attachment.colorBlendOp = s.attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    s.attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                  VK_COLOR_COMPONENT_A_BIT;
  }
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(context_->device, cache_, 1, &s.info, nullptr, &p) != VK_SUCCESS) {
    error = "vkCreateGraphicsPipelines failed (modifier volume)";
    return VK_NULL_HANDLE;
  }
  modvol_pipelines_.emplace(key, p);
  return p;
}

// May be called repeatedly: without a context it does nothing, and handles are nulled as they go.
// The wait comes first because submitted frames may still use these objects.
void Renderer::release() {
  if (!context_ || !context_->device) {
    context_ = nullptr;
    return;
  }
  VkDevice device = context_->device;
  vkDeviceWaitIdle(device);
  // Needs cache_ alive, so it precedes the destroy.
  save_pipeline_cache();
  if (cache_) vkDestroyPipelineCache(device, cache_, nullptr);
  cache_ = VK_NULL_HANDLE;
  for (auto& [key, p] : pipelines_) vkDestroyPipeline(device, p, nullptr);
  for (auto& [key, p] : modvol_pipelines_) vkDestroyPipeline(device, p, nullptr);
  pipelines_.clear();
  pipeline_order_.clear();
  modvol_pipelines_.clear();
  for (VkShaderModule* m : {&vertex_, &fragment_, &modvol_vertex_, &modvol_fragment_}) {
    if (*m) vkDestroyShaderModule(device, *m, nullptr);
    *m = VK_NULL_HANDLE;
  }
  textures.release();
  frame_sets_.clear();
  fallback_set_ = VK_NULL_HANDLE;
  if (layout_) vkDestroyPipelineLayout(device, layout_, nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(device, set_layout_, nullptr);
  layout_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
  for (Buffer& b : vertex_buffers_) b.release();
  for (Buffer& b : modvol_buffers_) b.release();
  modvol_possible_ = false;
  stats.pipelines = 0;
  context_ = nullptr;
}

}  // namespace vorda::render::vk
