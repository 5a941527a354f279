#pragma once
// Draws a display list with Vulkan into a render pass of an offscreen target: shader programs,
// layouts, pipelines built on first use from a 14-bit state key, and the pipeline cache file.

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/display_list.hpp"
#include "render/vk/context.hpp"
#include "render/vk/render_params.hpp"
#include "render/vk/texture_cache.hpp"

namespace vorda::render::vk {

// 14-bit polygon pipeline key.
struct PipelineKey {
  uint32_t compare = 7;  // ISP depth compare numbering
  bool depth_write = false;
  uint32_t culling = 0;  // 2 front, 3 back, 0 and 1 none
  uint32_t source = 1;
  uint32_t destination = 0;
  bool blend = false;
  bool shadow = false;

  uint16_t bits() const {
    return static_cast<uint16_t>((compare & 7) | uint32_t{depth_write} << 3 | (culling & 3) << 4 | (source & 7) << 6 |
                                 (destination & 7) << 9 | uint32_t{blend} << 12 | uint32_t{shadow} << 13);
  }
};

VkBlendFactor source_blend_factor(uint32_t instruction);
VkBlendFactor destination_blend_factor(uint32_t instruction);

// The device fields a driver's pipeline-cache header must match.
struct CacheDevice {
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint8_t uuid[VK_UUID_SIZE] = {};
};

// A pipeline cache file as read: the keys and the driver blob that were accepted, and why the rest
// was not (empty when nothing was refused).
struct PipelineCacheFile {
  std::vector<uint16_t> keys;
  std::span<const uint8_t> blob;  // within the parsed bytes
  std::string problem;
};
PipelineCacheFile parse_pipeline_cache(std::span<const uint8_t> file, const CacheDevice& device);
std::vector<uint8_t> build_pipeline_cache(std::span<const uint16_t> keys, std::span<const uint8_t> blob);

struct RendererStats {
  uint32_t prepared = 0;  // pipelines prepared from the cache file
  uint32_t draws = 0;
  uint32_t vertices = 0;
  uint32_t pipelines = 0;
  uint32_t textured = 0;
  uint32_t translucent = 0;
  uint32_t punch_through = 0;
  uint32_t modvol_triangles = 0;
  uint32_t non_finite = 0;  // strips left out for a position that is not a finite number
};

// Push-constant block shared by all pipelines (80 bytes).
struct PushConstants {
  float scale[2] = {};
  float offset[2] = {};
  uint32_t flags = 0;
  float alpha_ref = 0;
  uint32_t unused[2] = {};
  float fog_vertex[4] = {};
  float fog_table[4] = {};
  float clip[4] = {};
};
static_assert(sizeof(PushConstants) == 80);

// Polygon vertex as the vertex program takes it (56 bytes).
struct GpuVertex {
  float x, y, z;
  float u, v;
  float base[4];
  float offset[4];
  float fog;
};
static_assert(sizeof(GpuVertex) == 56);

class Renderer {
 public:
  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer() { release(); }

  bool init(Context& context, VkRenderPass render_pass);
  // The same for a render pass whose depth attachment has `depth_format`; modifier volumes need
  // one with stencil.
  bool init(Context& context, VkRenderPass render_pass, VkFormat depth_format);
  // Pipelines built from now on are for this pass, one compatible with the first (a rebuilt target's).
  void set_render_pass(VkRenderPass render_pass) { render_pass_ = render_pass; }
  VkRenderPass render_pass() const { return render_pass_; }
  void bind_memory(const uint8_t* vram, size_t size, const uint32_t* palette, uint32_t palette_format);
  VkPipeline pipeline(uint16_t key);
  VkPipeline modvol_pipeline(uint32_t pass, uint32_t culling);
  void load_pipeline_cache(const std::string& path);
  void save_pipeline_cache();
  void release();

  void prepare_textures(VkCommandBuffer cmd, const DisplayList& list);
  void draw(VkCommandBuffer cmd, const DisplayList& list, const RenderParams& params, uint32_t width,
            uint32_t height);
  void draw_modifier_volumes(VkCommandBuffer cmd, const DisplayList& list, const RenderParams& params,
                             VkBuffer polygon_vertices);

  bool modifier_volumes_possible() const { return modvol_possible_; }
  size_t pipeline_count() const { return pipelines_.size(); }
  const std::string& pipeline_cache_path() const { return cache_path_; }

  RendererStats stats;
  std::string error;
  std::string cache_problem;  // why the last loaded cache file was partly or wholly ignored
  TextureCache textures;

 private:
  VkShaderModule make_module(std::span<const uint32_t> code);
  VkPipeline build_pipeline(uint16_t key);
  void bind_pipeline(VkCommandBuffer cmd, VkPipeline pipeline);
  void set_scissor(VkCommandBuffer cmd, const VkRect2D& rect);

  Context* context_ = nullptr;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  bool modvol_possible_ = false;
  VkShaderModule modvol_vertex_ = VK_NULL_HANDLE;
  VkShaderModule modvol_fragment_ = VK_NULL_HANDLE;
  std::array<Buffer, 4> modvol_buffers_;
  uint32_t modvol_index_ = 0;
  std::vector<float> modvol_staging_;
  VkPipelineCache cache_ = VK_NULL_HANDLE;
  std::string cache_path_;
  VkShaderModule vertex_ = VK_NULL_HANDLE;
  VkShaderModule fragment_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::unordered_map<uint16_t, VkPipeline> pipelines_;
  std::vector<uint16_t> pipeline_order_;  // keys in the order they were built (saved in this order)
  std::unordered_map<uint32_t, VkPipeline> modvol_pipelines_;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  std::unordered_map<uint64_t, VkDescriptorSet> frame_sets_;
  VkDescriptorSet fallback_set_ = VK_NULL_HANDLE;
  std::array<Buffer, 4> vertex_buffers_;
  uint32_t vertex_index_ = 0;
  std::vector<GpuVertex> staging_;
  // Per-draw recording state.
  VkPipeline bound_ = VK_NULL_HANDLE;
  VkRect2D scissor_{};
  bool scissor_set_ = false;
};

}  // namespace vorda::render::vk
