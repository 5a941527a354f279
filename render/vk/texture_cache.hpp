#pragma once
// Textures a display list refers to, as Vulkan images with samplers and descriptor sets, kept across
// frames. Keyed by TCW, the texture bits of the TSP, the needs-wrap flag and, for palette textures,
// the content of the palette banks they read.

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/texture.hpp"
#include "render/texture_pack.hpp"
#include "render/vk/context.hpp"

namespace vorda::render::vk {

// Raw cache key of a texture (before the palette mix).
uint64_t texture_key(uint32_t tcw, uint32_t tsp, bool needs_wrap);
// The 11-bit sampler key.
uint32_t sampler_key(uint32_t tsp, bool needs_wrap);
// FNV-1a over the 16 colours of one palette bank.
uint64_t bank_hash(const uint32_t* colours);
// The key of a palettised texture: the raw key mixed with the hashes of the banks it reads.
uint64_t palette_mix(uint64_t raw_key, uint32_t palette_offset, uint32_t palette_size,
                     const std::array<uint64_t, 64>& bank_hashes);

class TextureCache {
 public:
  struct KeyInfo {
    bool valid = false;
    bool palettised = false;
    uint32_t palette_offset = 0;
    uint32_t palette_size = 256;
  };
  struct Entry {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;  // shared through the sampler map
    VkDescriptorSet set = VK_NULL_HANDLE;
    Buffer staging;  // only when the upload did not fit the staging ring
    TextureInfo info;
    uint64_t last_used = 0;
    // A set could not be allocated: later lookups try again.
    bool wants_set = false;
  };
  struct Retired {
    uint64_t retire_frame = 0;
    Entry entry;
  };
  struct Range {
    uint32_t start = 0, end = 0;
    bool operator==(const Range&) const = default;
  };

  static constexpr VkDeviceSize kStagingBytes = 8u << 20;
  static constexpr size_t kEvictAbove = 1535;
  static constexpr size_t kEvictTo = 1024;
  static constexpr uint32_t kPoolSets = 2048;

  TextureCache() = default;
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  ~TextureCache();

  bool create_descriptor_pool(Context& context, VkDescriptorSetLayout layout);
  void bind_memory(const uint8_t* vram, size_t length, const uint32_t* palette_words, uint32_t palette_format);
  void begin_frame();
  uint64_t invalidate(uint32_t start, uint32_t end, bool from_render);
  bool update_palette(const uint32_t* palette_words, uint32_t palette_format);
  VkDescriptorSet lookup(VkCommandBuffer cmd, uint32_t tcw, uint32_t tsp, bool needs_wrap);
  VkDescriptorSet fallback_descriptor(VkCommandBuffer cmd);
  void release();

  // The cache key a lookup of these words uses now (palette mix included).
  uint64_t key_of(uint32_t tcw, uint32_t tsp, bool needs_wrap);
  const Entry* find(uint64_t key) const;
  VkSampler sampler(uint32_t tsp, bool needs_wrap);

  uint32_t evicted = 0;
  uint32_t created = 0;
  uint32_t failed = 0;
  uint32_t hits = 0;
  uint64_t decode_ns = 0;
  uint64_t upload_ns = 0;
  uint32_t invalidated = 0;
  uint32_t own_staging = 0;  // uploads that overflowed the staging ring

  std::unordered_map<uint64_t, KeyInfo> key_infos;
  std::array<uint64_t, 64> bank_hashes{};
  uint64_t frame = 0;
  std::array<Buffer, 4> staging;
  std::vector<Retired> retired;
  uint32_t staging_slot = 0;
  VkDeviceSize staging_used = 0;
  Context* context = nullptr;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::unordered_map<uint64_t, Entry> textures;
  std::unordered_map<uint32_t, VkSampler> samplers;
  Entry fallback;
  const uint8_t* vram = nullptr;
  size_t vram_length = 0;
  Palette palette{};
  std::string error;
  TexturePack pack;
  // The known-texture enhancer (bkdc::enhance_known_texture, set by the shell): may replace a
  // decoded image by one four times larger and returns the scale, 4, or 1 when it left it.
  std::function<uint32_t(std::vector<uint32_t>& image, uint32_t tsp)> enhancer;
  std::vector<Range> render_ranges;

 private:
  bool upload(VkCommandBuffer cmd, Entry& entry, const uint32_t* pixels, uint32_t width, uint32_t height,
              const std::vector<std::vector<uint32_t>>& levels);
  bool allocate_set(Entry& entry);
  void destroy(Entry& entry);
  void insert(uint64_t key, Entry&& entry);
  void recompute_bank_hashes();
  void dump_mips(const TextureInfo& info, const std::vector<uint32_t>& full,
                 const std::vector<std::vector<uint32_t>>& levels);
};

}  // namespace vorda::render::vk
