/*
 * Builds a VkGraphicsPipelineCreateInfo together with the storage it points at, so a caller
 * changes only what differs between its pipelines. The constructor wires info to the struct's own
 * members and leaves the rest zeroed, which means no depth or stencil test, no blending and an
 * empty colour write mask. The caller then edits attributes, depth and attachment, calls finish
 * once attributes is complete, and hands info to vkCreateGraphicsPipelines while the object is
 * still alive.
 */
#pragma once
// The create-info of a graphics pipeline with the state the renderer's and the presenter's
// pipelines share: two stages, fill, one sample, one colour attachment, dynamic viewport and
// scissor, subpass 0.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace vorda::render::vk {

// Only the low two bits count: 0 and 1 cull nothing, 2 culls front faces and 3 back faces, so 7
// acts like 3. Which face is the front follows from the counter-clockwise rule the constructor
// sets.
inline VkCullModeFlags cull_mode(uint32_t culling) {
  switch (culling & 3) {
    case 2: return VK_CULL_MODE_FRONT_BIT;
    case 3: return VK_CULL_MODE_BACK_BIT;
    default: return VK_CULL_MODE_NONE;
  }
}

// The fixed-function state every pipeline here shares (a stride of 0: no vertex buffer); the caller
// fills in the rest and calls finish.
struct PipelineState {
  VkPipelineShaderStageCreateInfo stages[2]{};
  VkVertexInputBindingDescription binding{};
  // Growing the vector can move its storage, so its address goes into vertex_input only in finish.
  std::vector<VkVertexInputAttributeDescription> attributes;
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  VkPipelineViewportStateCreateInfo viewport{};
  VkPipelineRasterizationStateCreateInfo raster{};
  VkPipelineMultisampleStateCreateInfo multisample{};
  VkPipelineDepthStencilStateCreateInfo depth{};
  VkPipelineColorBlendAttachmentState attachment{};
  VkPipelineColorBlendStateCreateInfo blend{};
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  VkGraphicsPipelineCreateInfo info{};

  PipelineState(const PipelineState&) = delete;  // the create-info points into it
  PipelineState& operator=(const PipelineState&) = delete;
  PipelineState(VkShaderModule vertex, VkShaderModule fragment, uint32_t stride, VkPrimitiveTopology topology,
                uint32_t culling, VkPipelineLayout layout, VkRenderPass pass) {
    for (int i = 0; i < 2; ++i) {
      stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      stages[i].pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment;
    binding = {0, stride, VK_VERTEX_INPUT_RATE_VERTEX};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // With a stride of 0 the count is 0 and Vulkan ignores the binding pointer set below, so a
    // vertex shader can make its corners from the vertex index alone.
    vertex_input.vertexBindingDescriptionCount = stride != 0 ? 1 : 0;
    vertex_input.pVertexBindingDescriptions = &binding;
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = topology;
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts are still required although the rectangles are dynamic; the pointers stay null,
    // and each command buffer must set one viewport and one scissor before it draws.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = cull_mode(culling);
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = layout;
    info.renderPass = pass;
    info.subpass = 0;
  }

  // Must run after the last change to attributes: an entry added later would be missing from the
  // count and could leave the pointer dangling. The other states are reached through pointers
  // fixed in the constructor, so they may still change after this call.
  void finish() {
    vertex_input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertex_input.pVertexAttributeDescriptions = attributes.data();
  }
};

}  // namespace vorda::render::vk
