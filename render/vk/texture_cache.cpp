/*
 * Turns pairs of texture words into Vulkan descriptor sets, decoding texels from bound memory on a
 * miss and reusing the image on a hit. A lookup builds a key, decodes or takes a replacement from
 * a texture pack, records the upload into the caller's command buffer and stores the entry.
 * Palette colours are part of the key, so a palette change leads to other entries. Entries dropped
 * by invalidation or eviction go through a retired list, because frames in flight may still sample
 * them. create_descriptor_pool and bind_memory come before the first lookup, and begin_frame opens
 * each frame.
 */
#include "render/vk/texture_cache.hpp"

#include "render/png.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vorda::render::vk {

namespace {

using Clock = std::chrono::steady_clock;

uint64_t elapsed_ns(Clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

// VORDA_TEX_SLOW: a threshold in milliseconds for reporting slow decodes; negative when off.
double slow_decode_ms() {
  // Read once, on first use. Text that does not start with a number counts as off, while 0 reports
  // each decode that takes measurable time.
  static const double threshold = [] {
    const char* v = std::getenv("VORDA_TEX_SLOW");
    if (!v || !*v) return -1.0;
    char* end = nullptr;
    const double ms = std::strtod(v, &end);
    return end == v ? -1.0 : ms;
  }();
  return threshold;
}

// Compares the whole word, since texture_key leaves out tsp bits 6, 7 and 19 to 31. Textures with
// these two words thus get entries of their own.
bool glyph_tsp(uint32_t tsp) { return tsp == 0x949024ED || tsp == 0x949024F6; }

// Clamp wins over flip, and a texture whose coordinates need no wrapping is clamped whatever its
// bits say.
VkSamplerAddressMode address_mode(bool clamp, bool flip, bool needs_wrap) {
  if (clamp || !needs_wrap) return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  return flip ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT : VK_SAMPLER_ADDRESS_MODE_REPEAT;
}

// Rounds up to a multiple of 16: 17 becomes 32, and 32 stays 32.
VkDeviceSize round16(VkDeviceSize v) { return (v + 15) & ~VkDeviceSize{15}; }

}  // namespace

// From the top: tcw in bits 32 to 63, the glyph mark in bit 18, tsp bits 8 to 18 in bits 7 to 17,
// needs_wrap in bit 6 and tsp bits 0 to 5 at the bottom. The sampler's tsp bits are included
// because an entry's descriptor set holds its sampler too.
uint64_t texture_key(uint32_t tcw, uint32_t tsp, bool needs_wrap) {
  return uint64_t{tcw} << 32 | uint64_t{glyph_tsp(tsp)} << 18 | uint64_t{(tsp >> 8) & 0x7FF} << 7 |
         uint64_t{needs_wrap} << 6 | (tsp & 0x3F);
}

// Packs just the tsp bits that sampler() reads, plus needs_wrap, into 11 bits, so there are at
// most 2048 different samplers.
uint32_t sampler_key(uint32_t tsp, bool needs_wrap) {
  return ((tsp >> 13) & 0x3F) | uint32_t{needs_wrap} << 6 | ((tsp >> 8) & 0xF) << 7;
}

// An FNV-1a style hash that takes a whole 32-bit colour per step instead of a byte; it reads
// exactly 16 colours.
uint64_t bank_hash(const uint32_t* colours) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < 16; ++i) h = (h ^ colours[i]) * 0x100000001B3ull;
  return h;
}

// Folds in the hashes of the 16-colour banks the texture uses: offset 32 with size 16 takes bank 2
// alone, offset 768 with size 256 takes banks 48 to 63. Banks past 63 are skipped. The mask keeps
// the low 7 bits of the raw key as they are, so keys that differ in needs_wrap or in tsp bits 0 to
// 5 cannot meet through mixing.
uint64_t palette_mix(uint64_t raw_key, uint32_t palette_offset, uint32_t palette_size,
                     const std::array<uint64_t, 64>& bank_hashes) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  const uint64_t end = (uint64_t{palette_offset} + palette_size) / 16;
  for (uint64_t b = palette_offset / 16; b < end && b <= 63; ++b) h = (h ^ bank_hashes[b]) * 0x100000001B3ull;
  return raw_key ^ (h & ~uint64_t{0x7F});
}

// release() clears context, so an explicit release beforehand makes this do nothing.
TextureCache::~TextureCache() {
  if (context && context->device) release();
}

bool TextureCache::create_descriptor_pool(Context& ctx, VkDescriptorSetLayout layout) {
  context = &ctx;
  set_layout = layout;
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kPoolSets};
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // destroy() gives sets back one at a time, which Vulkan permits only for a pool created with
  // this flag.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = kPoolSets;
  info.poolSizeCount = 1;
  info.pPoolSizes = &size;
  if (vkCreateDescriptorPool(ctx.device, &info, nullptr, &pool) != VK_SUCCESS) {
    pool = VK_NULL_HANDLE;
    error = "vkCreateDescriptorPool failed";
    return false;
  }
  return true;
}

void TextureCache::recompute_bank_hashes() {
  for (size_t b = 0; b < 64; ++b) bank_hashes[b] = bank_hash(&palette[b * 16]);
}

// Drops all cached textures, as they were decoded from the earlier memory. Null words keep the
// current palette. The memory is not copied, so it must outlive the lookups.
void TextureCache::bind_memory(const uint8_t* memory, size_t length, const uint32_t* words, uint32_t format) {
  vram = memory;
  vram_length = length;
  if (words) convert_palette(words, format, palette);
  recompute_bank_hashes();
  if (context && context->device) {
    // Entries are destroyed at once here instead of being retired, which needs an idle device. The
    // wait covers submitted work only, so no command buffer still being recorded may refer to
    // these textures.
    vkDeviceWaitIdle(context->device);
    for (auto& [key, entry] : textures) destroy(entry);
    for (Retired& r : retired) destroy(r.entry);
    textures.clear();
    retired.clear();
  }
}

// Returns true only when the converted colours differ. No entry is removed: the new bank hashes
// change the keys of palettised textures, and going back to earlier colours finds the old entries
// again if they are still cached.
bool TextureCache::update_palette(const uint32_t* words, uint32_t format) {
  if (!words) return false;
  Palette scratch;
  convert_palette(words, format, scratch);
  if (scratch == palette) return false;
  palette = scratch;
  recompute_bank_hashes();
  return true;
}

// Leaves null handles behind, so a second call on the same entry does no harm. The sampler is not
// destroyed, because entries share it through the samplers map.
void TextureCache::destroy(Entry& entry) {
  if (context && context->device) {
    VkDevice device = context->device;
    if (entry.set && pool) vkFreeDescriptorSets(device, pool, 1, &entry.set);
    if (entry.view) vkDestroyImageView(device, entry.view, nullptr);
    if (entry.image) vkDestroyImage(device, entry.image, nullptr);
    if (entry.memory) vkFreeMemory(device, entry.memory, nullptr);
  }
  entry.set = VK_NULL_HANDLE;
  entry.view = VK_NULL_HANDLE;
  entry.image = VK_NULL_HANDLE;
  entry.memory = VK_NULL_HANDLE;
  entry.staging.release();
}

void TextureCache::begin_frame() {
  ++frame;
  // Four staging buffers take turns, and the chosen one is overwritten from its start. The frame
  // that used it four frames ago must therefore have finished on the GPU.
  staging_slot = (staging_slot + 1) & 3;
  staging_used = 0;

  size_t kept = 0;
  for (size_t i = 0; i < retired.size(); ++i) {
    // An entry retired in frame 10 is destroyed when frame 15 begins. The others move to the front
    // of the list in their old order.
    if (retired[i].retire_frame + 4 < frame) destroy(retired[i].entry);
    else retired[kept++] = std::move(retired[i]);
  }
  retired.resize(kept);

  // Eviction starts above one limit and goes down to a lower one, so it does not run again for
  // each new texture.
  if (textures.size() > kEvictAbove && context && context->device) {
    std::vector<std::pair<uint64_t, uint64_t>> order;
    order.reserve(textures.size());
    for (const auto& [key, entry] : textures) order.emplace_back(entry.last_used, key);
    std::sort(order.begin(), order.end());
    for (const auto& [last_used, key] : order) {
      // The order is oldest use first, so the first recent entry ends the loop. In frame 20,
      // entries last used in frame 19 or later stay, even if the cache remains above its target.
      if (textures.size() <= kEvictTo || last_used + 1 >= frame) break;
      auto it = textures.find(key);
      // A frame still in flight may sample it: destroyed with the retired textures, not at once.
      retired.push_back({frame, std::move(it->second)});
      textures.erase(it);
      ++evicted;
    }
  }
}

// Retires the textures whose bytes overlap the half-open range from start to end, and returns how
// many. Failed entries with a known size go too, so a texture that could not be decoded gets
// another try after its memory changes.
uint64_t TextureCache::invalidate(uint32_t start, uint32_t end, bool from_render) {
  if (!context || !context->device || start >= end) return 0;
  // lookup reads these ranges only while a pack or a dump is active, so they are recorded only
  // then. Duplicates are left out and the list stops at 64.
  if (from_render && (pack.pack_active() || pack.dump_active())) {
    const Range r{start, end};
    if (render_ranges.size() < 64 && std::find(render_ranges.begin(), render_ranges.end(), r) == render_ranges.end())
      render_ranges.push_back(r);
  }
  uint64_t count = 0;
  for (auto it = textures.begin(); it != textures.end();) {
    const uint32_t size = it->second.info.vram_size();
    // Held in 64 bits so that address + size cannot wrap. A texture at 0x1000 of size 0x800 is hit
    // by a range starting at 0x17FF but not by one starting at 0x1800.
    const uint64_t address = it->second.info.address;
    if (size != 0 && address < end && start < address + size) {
      retired.push_back({frame, std::move(it->second)});
      it = textures.erase(it);
      ++count;
    } else {
      ++it;
    }
  }
  invalidated += static_cast<uint32_t>(count);
  return count;
}

// The first entry under a key stays. A second one is destroyed here, since dropping it would leak
// its Vulkan handles.
void TextureCache::insert(uint64_t key, Entry&& entry) {
  if (textures.find(key) != textures.end()) {
    destroy(entry);
    return;
  }
  textures.emplace(key, std::move(entry));
}

// The parsed facts about a word pair are remembered under the raw key. They depend on the words
// alone, so changes of memory or palette leave them valid; only the bank hashes are mixed in
// afresh at each call. Words that do not parse keep their raw key.
uint64_t TextureCache::key_of(uint32_t tcw, uint32_t tsp, bool needs_wrap) {
  const uint64_t raw = texture_key(tcw, tsp, needs_wrap);
  auto it = key_infos.find(raw);
  if (it == key_infos.end()) {
    TextureInfo info;
    KeyInfo k;
    k.valid = TextureInfo::from_words(tcw, tsp, 0, info);
    k.palettised = k.valid && (info.format == kFormatPal4 || info.format == kFormatPal8);
    k.palette_offset = info.palette_offset;
    k.palette_size = info.format == kFormatPal4 ? 16 : 256;
    it = key_infos.emplace(raw, k).first;
  }
  if (!it->second.palettised) return raw;
  return palette_mix(raw, it->second.palette_offset, it->second.palette_size, bank_hashes);
}

// Does not load anything or update last_used, so looking at an entry here does not protect it from
// eviction.
const TextureCache::Entry* TextureCache::find(uint64_t key) const {
  auto it = textures.find(key);
  return it == textures.end() ? nullptr : &it->second;
}

VkSampler TextureCache::sampler(uint32_t tsp, bool needs_wrap) {
  const uint32_t key = sampler_key(tsp, needs_wrap);
  if (auto it = samplers.find(key); it != samplers.end()) return it->second;
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // Bits 13 and 14 together choose filtering, and bit 14 alone also blends mip levels: the value 1
  // filters within a level, while 2 and 3 filter between levels as well.
  const bool filtered = ((tsp >> 13) & 3) != 0;
  info.magFilter = info.minFilter = filtered ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = (tsp >> 14) & 1 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address_mode((tsp >> 16) & 1, (tsp >> 18) & 1, needs_wrap);
  info.addressModeV = address_mode((tsp >> 15) & 1, (tsp >> 17) & 1, needs_wrap);
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  switch ((tsp >> 8) & 0xF) {
    case 1: info.mipLodBias = -4.0f; break;
    case 2: info.mipLodBias = -2.0f; break;
    case 3: info.mipLodBias = -1.0f; break;
    default: info.mipLodBias = 0.0f; break;
  }
  info.minLod = 0.0f;
  // High enough not to cut off any level; the image view sets the real limit.
  info.maxLod = 1000.0f;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkSampler s = VK_NULL_HANDLE;
  if (vkCreateSampler(context->device, &info, nullptr, &s) != VK_SUCCESS) s = VK_NULL_HANDLE;
  // A failed creation is stored as null too, so it is not tried again until release() empties the
  // map.
  samplers.emplace(key, s);
  return s;
}

// The entry's sampler and view must be set before the call, as both are written into the set. The
// layout named here has to match the one upload() leaves the image in.
bool TextureCache::allocate_set(Entry& entry) {
  VkDescriptorSetAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set_layout;
  if (!pool || vkAllocateDescriptorSets(context->device, &alloc, &entry.set) != VK_SUCCESS) {
    entry.set = VK_NULL_HANDLE;
    error = "the descriptor pool is exhausted";
    return false;
  }
  VkDescriptorImageInfo image{entry.sampler, entry.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = entry.set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(context->device, 1, &write, 0, nullptr);
  return true;
}

// Records the copy of one image and its mip levels; cmd must be outside a render pass, where
// Vulkan allows no such copies. levels[i] must be half the size of the level before it, because
// sizes come from shifting width and height. On false the entry may hold some handles already, and
// the caller must still pass it to insert() or destroy().
bool TextureCache::upload(VkCommandBuffer cmd, Entry& entry, const uint32_t* pixels, uint32_t width, uint32_t height,
                          const std::vector<std::vector<uint32_t>>& levels) {
  const uint32_t level_count = 1 + static_cast<uint32_t>(levels.size());
  std::vector<VkDeviceSize> offsets(level_count);
  VkDeviceSize total = 0;
  for (uint32_t i = 0; i < level_count; ++i) {
    offsets[i] = total;
    // For 16x16 with one 8x8 level, level 0 takes 1024 bytes at offset 0 and level 1 takes 256 at
    // offset 1024, 1280 in total.
    total += round16(VkDeviceSize{std::max(width >> i, 1u)} * std::max(height >> i, 1u) * 4);
  }
  const uint32_t* level_pixels = pixels;
  auto level_data = [&](uint32_t i) { return i == 0 ? level_pixels : levels[i - 1].data(); };
  auto level_bytes = [&](uint32_t i) {
    return VkDeviceSize{std::max(width >> i, 1u)} * std::max(height >> i, 1u) * 4;
  };

  VkBuffer source = VK_NULL_HANDLE;
  // Uploads in a frame share the slot's buffer one after another. What does not fit gets a buffer
  // owned by the entry, which lives until the entry is destroyed and so outlasts the recorded
  // copy.
  VkDeviceSize base = round16(staging_used);
  Buffer& ring = staging[staging_slot];
  if (base + total <= kStagingBytes && ring.create(*context, kStagingBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) &&
      ring.mapped) {
    staging_used = base + total;
    source = ring.buffer;
    for (uint32_t i = 0; i < level_count; ++i) ring.write(level_data(i), level_bytes(i), base + offsets[i]);
  } else {
    // Offsets in the entry's own buffer start at zero, and the copy regions below add base in
    // either case.
    base = 0;
    if (!entry.staging.create(*context, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) || !entry.staging.mapped) return false;
    ++own_staging;
    source = entry.staging.buffer;
    for (uint32_t i = 0; i < level_count; ++i) entry.staging.write(level_data(i), level_bytes(i), offsets[i]);
  }

  VkDevice device = context->device;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = level_count;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Transfer source too, so a cached image can be copied back (captures, checks).
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(device, &info, nullptr, &entry.image) != VK_SUCCESS) {
    entry.image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device, entry.image, &req);
  if (!allocate_memory(*context, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, entry.memory) ||
      vkBindImageMemory(device, entry.image, entry.memory, 0) != VK_SUCCESS)
    return false;

  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = entry.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, level_count, 0, 1};
  barrier.srcAccessMask = 0;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // An undefined old layout lets the driver discard the contents, which is fine as the copy fills
  // each level completely.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
  std::vector<VkBufferImageCopy> regions(level_count);
  for (uint32_t i = 0; i < level_count; ++i) {
    VkBufferImageCopy& r = regions[i];
    // A zero row length and image height tell Vulkan that the texels are tightly packed.
    r = {};
    r.bufferOffset = base + offsets[i];
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
    r.imageExtent = {std::max(width >> i, 1u), std::max(height >> i, 1u), 1};
  }
  vkCmdCopyBufferToImage(cmd, source, entry.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, level_count, regions.data());
  // Makes the copied texels visible to fragment shaders before any draw samples them.
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);

  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = entry.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, level_count, 0, 1};
  if (vkCreateImageView(device, &view, nullptr, &entry.view) != VK_SUCCESS) {
    entry.view = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Writes the levels of up to 64 textures per run as PNG files, named by address, level and size: a
// 256-wide texture at 0x012340 gives 012340_l0_256.png and then 012340_l1_128.png. Levels after
// the first are taken to be square, which the caller ensures.
void TextureCache::dump_mips(const TextureInfo& info, const std::vector<uint32_t>& full,
                             const std::vector<std::vector<uint32_t>>& levels) {
  static const char* const dir = [] {
    const char* v = std::getenv("VORDA_DUMP_MIPS");
    return v && *v ? v : nullptr;
  }();
  static unsigned dumped = 0;
  if (!dir || dumped >= 64) return;
  ++dumped;
  char name[64];
  std::snprintf(name, sizeof name, "%06x_l0_%u.png", info.address, info.width);
  png::write_file(std::filesystem::path(dir) / name, reinterpret_cast<const uint8_t*>(full.data()), info.width,
                  info.height);
  uint32_t size = info.width;
  for (size_t i = 0; i < levels.size(); ++i) {
    size /= 2;
    std::snprintf(name, sizeof name, "%06x_l%zu_%u.png", info.address, i + 1, size);
    png::write_file(std::filesystem::path(dir) / name, reinterpret_cast<const uint8_t*>(levels[i].data()), size, size);
  }
}

// Returns null when there is nothing to sample. Failures past the first check are stored as
// entries as well, so the next lookup is a cheap hit that returns null instead of a repeated
// decode.
VkDescriptorSet TextureCache::lookup(VkCommandBuffer cmd, uint32_t tcw, uint32_t tsp, bool needs_wrap) {
  if (!vram || !context || !context->device) return VK_NULL_HANDLE;
  const uint64_t key = key_of(tcw, tsp, needs_wrap);

  if (auto it = textures.find(key); it != textures.end()) {
    ++hits;
    Entry& entry = it->second;
    entry.last_used = frame;
    // A set that could not be allocated earlier is tried again.
    if (entry.wants_set && allocate_set(entry)) {
      entry.wants_set = false;
      ++created;
    }
    return entry.set;
  }

  Entry entry;
  entry.last_used = frame;
  if (!TextureInfo::from_words(tcw, tsp, 0, entry.info)) {
    ++failed;
    insert(key, std::move(entry));
    return VK_NULL_HANDLE;
  }
  const TextureInfo& info = entry.info;

  // Texture packs and dumps, for textures no render wrote over.
  uint64_t hash = 0;
  bool hashed = false;
  const TexturePack::Image* replacement = nullptr;
  if (pack.pack_active() || pack.dump_active()) {
    const uint64_t span_start = info.address;
    const uint64_t span_end = span_start + info.vram_size();
    // Both ranges are half-open, so a render that ends exactly where the texture begins does not
    // count.
    const bool rendered = std::any_of(render_ranges.begin(), render_ranges.end(), [&](const Range& r) {
      return r.start < span_end && span_start < r.end;
    });
    if (!rendered) {
      const auto start = Clock::now();
      hashed = texture_hash(info, vram, vram_length, palette, hash);
      pack.hash_ms += elapsed_ns(start) / 1e6;
    }
    if (hashed) {
      ++pack.hashed;
      if (pack.pack_active()) replacement = pack.load(info, hash);
      const uint32_t limit = context->max_image_dimension_2d;
      // A limit of 0 turns this check off. A replacement refused here or below falls back to the
      // decoded texture.
      if (replacement && limit != 0 && (replacement->width > limit || replacement->height > limit)) {
        std::fprintf(stderr, "texture pack: %ux%u is larger than this GPU allows (%u)\n", replacement->width,
                     replacement->height, limit);
        replacement = nullptr;
      }
      // upload() copies width * height texels from the pointer without knowing the vector's size,
      // so the count must match exactly.
      if (replacement && (replacement->failed || !replacement->width || !replacement->height ||
                          replacement->pixels.size() != size_t{replacement->width} * replacement->height))
        replacement = nullptr;
    }
  }
  const bool replaced = replacement != nullptr;

  bool uploaded = false;
  // With a replacement at hand, decoding is needed only for the dump.
  if (!replaced || pack.dump_active()) {
    std::vector<uint32_t> pixels;
    const auto start = Clock::now();
    const bool decoded = decode_texture(info, vram, vram_length, palette, pixels);
    const uint64_t ns = elapsed_ns(start);
    decode_ns += ns;
    if (const double slow = slow_decode_ms(); slow >= 0 && ns / 1e6 > slow)
      std::fprintf(stderr, "texture decode %.2f ms: %s\n", ns / 1e6, info.describe().c_str());
    if (!decoded) {
      ++failed;
      insert(key, std::move(entry));
      return VK_NULL_HANDLE;
    }
    // Comes before the enhancer, so the dump holds the texels as decoded.
    if (hashed) pack.write_dump(info, hash, pixels.data(), pixels.size());
    if (!replaced) {
      std::vector<std::vector<uint32_t>> levels;
      static const bool no_mipmaps = std::getenv("VORDA_NO_MIPMAPS") != nullptr;
      // Levels are decoded down to 8x8: a 64x64 texture gets 32, 16 and 8 besides its own. A level
      // that fails ends the chain, and those before it are still used.
      if (info.mipmapped && !no_mipmaps && info.width >= 16 && info.width == info.height) {
        for (uint32_t size = info.width / 2; size >= 8; size /= 2) {
          TextureInfo level = info;
          level.width = level.height = size;
          std::vector<uint32_t> texels;
          if (!decode_texture(level, vram, vram_length, palette, texels)) break;
          levels.push_back(std::move(texels));
        }
        dump_mips(info, pixels, levels);
      }
      const auto up = Clock::now();
      uint32_t scale = 1;
      // Only textures without extra levels are enhanced, as the smaller levels would no longer be
      // halves of the enlarged one. A result other than 4 counts as 1; with 4, a 64x32 texture
      // must come back as 256x128, or 32768 texels.
      if (levels.empty() && context->max_image_dimension_2d > 2047 && enhancer)
        scale = enhancer(pixels, tsp) == 4 ? 4 : 1;
      // An enhancer that returned a wrong-sized image gets no upload past its pixels.
      uploaded = pixels.size() == size_t{info.width} * scale * info.height * scale &&
                 upload(cmd, entry, pixels.data(), info.width * scale, info.height * scale, levels);
      upload_ns += elapsed_ns(up);
    }
  }
  if (replaced) {
    const auto up = Clock::now();
    uploaded = upload(cmd, entry, replacement->pixels.data(), replacement->width, replacement->height, {});
    if (uploaded) ++pack.replaced;
    upload_ns += elapsed_ns(up);
  }
  if (!uploaded) {
    ++failed;
    // Handles that upload() had already created travel with the entry and are freed when it is
    // destroyed.
    insert(key, std::move(entry));
    return VK_NULL_HANDLE;
  }

  entry.sampler = sampler(tsp, needs_wrap);
  if (!entry.sampler) {
    ++failed;
    insert(key, std::move(entry));
    return VK_NULL_HANDLE;
  }
  if (!allocate_set(entry)) {
    ++failed;
    // The image is kept, so a later hit needs to retry only the set, which can succeed once
    // retired entries have given theirs back.
    entry.wants_set = true;
    insert(key, std::move(entry));
    return VK_NULL_HANDLE;
  }
  ++created;
  // Copied first, because the entry has been moved from after insert().
  const VkDescriptorSet set = entry.set;
  insert(key, std::move(entry));
  return set;
}

// Gives a 1x1 opaque white texture, made on first need. It lives outside the textures map, so
// invalidation, eviction and bind_memory leave it alone. A failure is not remembered, and the next
// call tries again.
VkDescriptorSet TextureCache::fallback_descriptor(VkCommandBuffer cmd) {
  if (fallback.set) return fallback.set;
  if (!context || !context->device) return VK_NULL_HANDLE;
  destroy(fallback);
  fallback.info = TextureInfo{};
  fallback.info.width = fallback.info.height = 1;
  const uint32_t white = 0xFFFFFFFF;
  if (!upload(cmd, fallback, &white, 1, 1, {})) {
    destroy(fallback);
    return VK_NULL_HANDLE;
  }
  fallback.sampler = sampler(0, false);
  if (!fallback.sampler || !allocate_set(fallback)) {
    destroy(fallback);
    return VK_NULL_HANDLE;
  }
  return fallback.set;
}

// Entries go before the pool, since destroy() returns their sets to it. Clearing context at the
// end makes lookup return null until create_descriptor_pool is called again.
void TextureCache::release() {
  if (context && context->device) {
    vkDeviceWaitIdle(context->device);
    for (auto& [key, entry] : textures) destroy(entry);
    for (Retired& r : retired) destroy(r.entry);
    destroy(fallback);
    for (auto& [key, s] : samplers)
      if (s) vkDestroySampler(context->device, s, nullptr);
    if (pool) vkDestroyDescriptorPool(context->device, pool, nullptr);
  }
  textures.clear();
  retired.clear();
  for (Buffer& b : staging) b.release();
  samplers.clear();
  pool = VK_NULL_HANDLE;
  context = nullptr;
}

}  // namespace vorda::render::vk
