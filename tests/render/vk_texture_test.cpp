// Textures through the cache onto the GPU: texels read back 1:1, the cached images copied back with
// their mip levels, wrap modes, the shading instructions, and the cache's keys, palettes,
// retirement, eviction, staging and frames in flight.

#include <cstring>
#include <filesystem>
#include <random>

#include "render/png.hpp"
#include "render/texture.hpp"
#include "render/texture_pack.hpp"
#include "vk_draw_support.hpp"

namespace vk_test {
namespace {

using namespace vorda::render;
using vorda::render::vk::TextureCache;

// Marks texels stored row by row. Words without this bit describe twiddled textures here.
constexpr uint32_t kScanOrder = 1u << 26;

// Packs a texture word: the format from bit 27 and the address in units of 8 bytes, so address
// 0x10000 is stored as 0x2000. The address must be a multiple of 8 and below 16 MiB, or it would
// lose its low bits or spill into bit 21 and up, where extra puts the palette bank.
uint32_t tcw_of(uint32_t format, uint32_t address, uint32_t extra = 0) {
  return format << 27 | address / 8 | extra;
}
// TSP size fields for a square texture of 8 << n texels.
constexpr uint32_t tsp_size(uint32_t n) { return n << 3 | n; }

// A one-time command buffer on the context's queue, submitted and waited for.
class Commands {
 public:
  // Leaves the buffer recording, so a test can hand cmd to a cache lookup at once.
  explicit Commands(vorda::render::vk::Context& ctx) : ctx_(ctx) {
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // flush() resets the buffer by itself, which Vulkan allows only for pools created with this
    // flag.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = ctx.graphics_family;
    vkCreateCommandPool(ctx.device, &pool, nullptr, &pool_);
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vkAllocateCommandBuffers(ctx.device, &alloc, &cmd);
    begin();
  }
  // Destroying the pool frees its command buffer too. Nothing is still running by then, because
  // flush() waits for what it submits; commands recorded after the last flush are dropped.
  ~Commands() { vkDestroyCommandPool(ctx_.device, pool_, nullptr); }
  void begin() {
    VkCommandBufferBeginInfo b{};
    b.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    b.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &b);
  }
  // Submits what was recorded, waits, and begins again.
  void flush() {
    vkEndCommandBuffer(cmd);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    vkQueueSubmit(ctx_.graphics_queue, 1, &submit, VK_NULL_HANDLE);
    // The wait has to come before the reset, since a pending command buffer may not be reset. It
    // also lets a test read mapped results or retire textures as soon as flush() returns.
    vkQueueWaitIdle(ctx_.graphics_queue);
    vkResetCommandBuffer(cmd, 0);
    begin();
  }
  VkCommandBuffer cmd = VK_NULL_HANDLE;

 private:
  // Held by reference, so the context must outlive this object.
  vorda::render::vk::Context& ctx_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
};

// Adds texture helpers to the draw fixture. A test writes raw texels into vram, points a quad at
// them through its texture words, and compares the drawn pixels with what the CPU decoder makes of
// the same words.
class VkTexture : public DrawTest {
 protected:
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. The range is not
  // checked against the size of vram.
  void fill_random(uint32_t address, uint32_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < bytes; ++i) vram[address + i] = static_cast<uint8_t>(rng());
  }
  // Copies in host byte order, which puts the low byte first on the x86-64 driver setup these
  // tests look for.
  void put16(uint32_t address, uint16_t value) { std::memcpy(&vram[address], &value, 2); }
  // The expected texels, from the CPU decoder. A nonzero width replaces both sides, which selects
  // a smaller level of a mipmapped texture. The palette is all zero, so this suits only formats
  // that carry their own colours. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::vector<uint32_t> decoded(uint32_t tcw, uint32_t tsp, uint32_t width = 0) {
    TextureInfo info;
    EXPECT_TRUE(TextureInfo::from_words(tcw, tsp, 0, info));
    if (width) info.width = info.height = width;
    std::vector<uint32_t> out;
    Palette palette{};
    EXPECT_TRUE(decode_texture(info, vram.data(), vram.size(), palette, out));
    return out;
  }
  Strip& textured_quad(float x0, float y0, float x1, float y1, uint32_t tcw, uint32_t tsp, uint32_t base = 0xFFFFFFFF) {
    Strip& s = quad(kOpaque, x0, y0, x1, y1, 1.0f, base);
    // Bit 3 of the PCW turns texturing on; without it the two texture words set below would not
    // matter.
    s.pcw |= 1u << 3;
    s.tcw = tcw;
    s.tsp = tsp;
    return s;
  }
};

TEST_F(VkTexture, PointSampledQuadReadsBackTheDecodedTexels) {
  // 64 x 64 twiddled ARGB4444 and scan-order RGB565 textures of random texels.
  struct Case {
    uint32_t tcw;
  };
  const Case cases[] = {{tcw_of(kFormat4444, 0x10000)}, {tcw_of(kFormat565, 0x20000, kScanOrder)},
                        {tcw_of(kFormat1555, 0x30000)}};
  // tsp_size(3) is 3 << 3 | 3, and 8 << 3 gives 64 texels a side. The quad is also 64 pixels wide
  // with u and v from 0 to 1, so each pixel centre falls on the centre of one texel and the
  // comparison can be exact.
  const uint32_t tsp = 1u << 29 | 2u << 22 | tsp_size(3);  // decal, no fog, point sampling
  uint32_t seed = 1;
  for (const Case& c : cases) {
    list = DisplayList();
    // Undoes tcw_of to get the byte address back: 0x2000 * 8 is 0x10000. One texture takes 64 * 64
    // * 2 = 0x2000 bytes, well inside the 0x10000 between the cases.
    fill_random((c.tcw & 0x1FFFFF) * 8, 64 * 64 * 2, seed++);
    textured_quad(0, 0, 64, 64, c.tcw, tsp);
    uv(0, 0, 1, 1);
    ASSERT_NE(render(), nullptr);
    EXPECT_EQ(renderer.stats.textured, 1u);
    const std::vector<uint32_t> texels = decoded(c.tcw, tsp);
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(pixel(x, y), texels[y * 64 + x]) << std::hex << c.tcw << " " << x << "," << y;
  }
}

TEST_F(VkTexture, CachedImagesCopyBackWithTheirMipLevels) {
  const uint32_t address = 0x40000;
  // The whole mip chain fits in 0x4000 bytes: 1,365 texels of smaller levels, 3 of padding and
  // 4,096 of the full size make 5,464 texels, or 0x2AB0 bytes.
  fill_random(address, 0x4000, 7);
  const uint32_t tcw = tcw_of(kFormat565, address, 1u << 31);  // mipmapped, twiddled
  const uint32_t tsp = tsp_size(3);
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  cache.begin_frame();
  ASSERT_NE(cache.lookup(commands.cmd, tcw, tsp, false), VK_NULL_HANDLE);
  const TextureCache::Entry* entry = cache.find(cache.key_of(tcw, tsp, false));
  ASSERT_NE(entry, nullptr);

  // The image's levels stop at 8 x 8, although the texture in memory goes down to 1 x 1.
  const uint32_t sizes[] = {64, 32, 16, 8};
  vorda::render::vk::Buffer out;
  // The four levels need (4,096 + 1,024 + 256 + 64) * 4 = 21,760 bytes; twice the largest level is
  // 32,768 and leaves room.
  ASSERT_TRUE(out.create(ctx(), 64 * 64 * 4 * 2, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  // The lookup leaves the image ready for sampling, so that is the old layout here. The barrier is
  // recorded in the same command buffer after the upload, and so takes effect after it.
  b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = entry->image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 4, 0, 1};
  vkCmdPipelineBarrier(commands.cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &b);
  VkDeviceSize offset = 0;
  std::vector<VkBufferImageCopy> regions;
  for (uint32_t level = 0; level < 4; ++level) {
    VkBufferImageCopy r{};
    // Levels are packed one after another at byte offsets 0, 16,384, 20,480 and 21,504. The row
    // length left at zero means rows are tightly packed, which the memcmp below relies on.
    r.bufferOffset = offset;
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    r.imageExtent = {sizes[level], sizes[level], 1};
    regions.push_back(r);
    offset += sizes[level] * sizes[level] * 4;
  }
  vkCmdCopyImageToBuffer(commands.cmd, entry->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, 4,
                         regions.data());
  // Swapping layouts and access masks turns the same barrier round and puts the image back in the
  // layout the cache left it in, so it can still be sampled later.
  std::swap(b.oldLayout, b.newLayout);
  std::swap(b.srcAccessMask, b.dstAccessMask);
  vkCmdPipelineBarrier(commands.cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &b);
  commands.flush();

  const uint32_t* copied = static_cast<const uint32_t*>(out.mapped);
  for (uint32_t level = 0; level < 4; ++level) {
    // Decodes the same words at this level's size, so the GPU copy is checked against the matching
    // level in vram and not against a scaled-down image.
    const std::vector<uint32_t> expected = decoded(tcw, tsp, sizes[level]);
    ASSERT_EQ(expected.size(), size_t{sizes[level]} * sizes[level]);
    EXPECT_EQ(std::memcmp(copied + regions[level].bufferOffset / 4, expected.data(), expected.size() * 4), 0)
        << "level " << level;
  }
  // A mipmapped 8 x 8 texture has no extra levels.
  const uint32_t small = tcw_of(kFormat565, 0x50000, 1u << 31);
  ASSERT_NE(cache.lookup(commands.cmd, small, tsp_size(0), false), VK_NULL_HANDLE);
  commands.flush();
  EXPECT_NE(cache.find(cache.key_of(small, tsp_size(0), false)), nullptr);
}

TEST_F(VkTexture, WrapMirrorAndClamp) {
  // An 8 x 8 texture whose columns differ, stretched over u 0..2 on 64 pixels: 4 pixels a texel.
  const uint32_t address = 0x60000;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) put16(address + 2 * (y * 8 + x), static_cast<uint16_t>(0x0841 * (x * 3 + 1)));
  // The columns hold 0x0841 times 1, 4, 7 up to 22. 0x0841 is red 1, green 2, blue 1 in RGB565, so
  // the largest is red 22, green 44, blue 22: no field carries into the next and all eight columns
  // differ.
  const uint32_t tcw = tcw_of(kFormat565, address, kScanOrder);
  const std::vector<uint32_t> texels = decoded(tcw, tsp_size(0));
  struct Case {
    const char* what;
    uint32_t tsp_bits;
    int (*column)(int s);
  };
  // The lambdas map the unwrapped column s, 0 to 15, to the texel column that should show. For s =
  // 9 repeat gives 1, mirror gives 6 and clamp gives 7.
  const Case cases[] = {
      {"repeat", 0, [](int s) { return s % 8; }},
      {"mirror", 1u << 18, [](int s) { return s < 8 ? s : 15 - s; }},
      {"clamp", 1u << 16, [](int s) { return s < 8 ? s : 7; }},
      {"clamp wins over mirror", 1u << 16 | 1u << 18, [](int s) { return s < 8 ? s : 7; }},
  };
  for (const Case& c : cases) {
    list = DisplayList();
    textured_quad(0, 0, 64, 64, tcw, 1u << 29 | 2u << 22 | c.tsp_bits);
    uv(0, 0, 2, 1);
    ASSERT_NE(render(), nullptr);
    // Row 20 lies in texel row 2, because v runs 0 to 1 over 64 pixels and makes each texel 8
    // pixels high. Pixel x = 36 is s = 9.
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(pixel(x, 20), texels[2 * 8 + c.column(x / 4)]) << c.what << " x " << x;
  }
}

TEST_F(VkTexture, ShadingInstructionsOnAKnownTexel) {
  const uint32_t address = 0x70000;
  // Every texel is the same, so the quads below need no uv() call and the sampled position cannot
  // affect the result.
  for (uint32_t i = 0; i < 64; ++i) put16(address + 2 * i, 0x8C48);  // ARGB4444: A 0x88 R 0xCC G 0x44 B 0x88
  const uint32_t tcw = tcw_of(kFormat4444, address, kScanOrder);
  const float t[4] = {0xCC / 255.0f, 0x44 / 255.0f, 0x88 / 255.0f, 0x88 / 255.0f};
  const uint32_t base_argb = 0x804080C0;
  const float b[4] = {0x40 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f, 0x80 / 255.0f};
  // Packs RGBA floats into the read-back layout with red in the low byte. base_argb has red in
  // bits 16 to 23 instead, which is why b lists its channels as 0x40, 0x80, 0xC0, then alpha 0x80.
  auto word = [](const float c[4]) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255)) << (8 * i);
    return w;
  };
  struct Case {
    uint32_t tsp_bits;
    float expected[4];
  };
  // Bits 6 and 7 choose how texel t and base colour b combine. For red, modulate gives 204 * 64 /
  // 255, about 51, and decal alpha gives 64 + (204 - 64) * 136 / 255, about 139. Bit 19 makes the
  // texel count as opaque, so the last case ends with alpha 1 and the one before it with the base
  // alpha alone.
  const Case cases[] = {
      {0u << 6, {t[0], t[1], t[2], t[3]}},                                          // decal
      {1u << 6, {t[0] * b[0], t[1] * b[1], t[2] * b[2], t[3]}},                     // modulate
      {2u << 6,
       {b[0] + (t[0] - b[0]) * t[3], b[1] + (t[1] - b[1]) * t[3], b[2] + (t[2] - b[2]) * t[3], b[3]}},  // decal alpha
      {3u << 6, {t[0] * b[0], t[1] * b[1], t[2] * b[2], t[3] * b[3]}},              // modulate alpha
      {3u << 6 | 1u << 19, {t[0] * b[0], t[1] * b[1], t[2] * b[2], b[3]}},          // ignoring texture alpha
      {0u << 6 | 1u << 19, {t[0], t[1], t[2], 1.0f}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    list = DisplayList();
    textured_quad(0, 0, 64, 64, tcw, 1u << 29 | 2u << 22 | 1u << 20 | cases[i].tsp_bits, base_argb);
    ASSERT_NE(render(), nullptr);
    EXPECT_TRUE(near_rgba(pixel(32, 32), word(cases[i].expected))) << "case " << i;
  }
  // The offset colour adds to RGB when the PCW has the offset bit.
  list = DisplayList();
  Strip& s = textured_quad(0, 0, 64, 64, tcw, 1u << 29 | 2u << 22 | 1u << 20 | 1u << 6, base_argb);
  s.pcw |= 1u << 2;
  // The offset's alpha is zero and the expected alpha stays the texel's: only RGB is added to. Red
  // goes from about 51 to 83.
  for (Vertex& v : list.vertices) v.offset = 0x00202020;
  ASSERT_NE(render(), nullptr);
  const float plus = 0x20 / 255.0f;
  const float with_offset[4] = {t[0] * b[0] + plus, t[1] * b[1] + plus, t[2] * b[2] + plus, t[3]};
  EXPECT_TRUE(near_rgba(pixel(32, 32), word(with_offset)));
  // A texture that cannot be decoded (reserved format) draws the base colour.
  list = DisplayList();
  textured_quad(0, 0, 64, 64, tcw_of(kFormatReserved, address), 1u << 29 | 2u << 22 | 1u << 20, base_argb);
  ASSERT_NE(render(), nullptr);
  EXPECT_TRUE(near_rgba(pixel(32, 32), word(b)));
  // The strip still asks for a texture, but it counts as textured only when the cache has one to
  // give.
  EXPECT_EQ(renderer.stats.textured, 0u);
}

using VkTextureCache = VkTexture;

TEST_F(VkTextureCache, KeysShareAndSplitAsTheWordsSay) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  cache.begin_frame();
  const uint32_t tcw = tcw_of(kFormat565, 0x1000, kScanOrder);
  const uint32_t tsp = tsp_size(0);
  ASSERT_NE(cache.lookup(commands.cmd, tcw, tsp, false), VK_NULL_HANDLE);
  // The same words with the wrap flag set differ in sampling, which gives a second entry and a
  // second sampler.
  ASSERT_NE(cache.lookup(commands.cmd, tcw, tsp, true), VK_NULL_HANDLE);
  EXPECT_EQ(cache.created, 2u) << "needs-wrap makes its own entry";
  EXPECT_EQ(cache.samplers.size(), 2u);
  // Blend, fog, shading and alpha bits do not take part.
  ASSERT_NE(cache.lookup(commands.cmd, tcw, tsp | 0xFCF000C0u, false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.created, 2u);
  EXPECT_EQ(cache.hits, 1u);
  // Samplers are shared by their key: another texture with the same sampling state finds it.
  const size_t samplers = cache.samplers.size();
  ASSERT_NE(cache.lookup(commands.cmd, tcw_of(kFormat565, 0x1800, kScanOrder), tsp, true), VK_NULL_HANDLE);
  EXPECT_EQ(cache.samplers.size(), samplers);
  // A reserved format counts one failure; later lookups hit and return null.
  const uint32_t reserved = tcw_of(kFormatReserved, 0x2000);
  // The counters are running totals, so they are saved first and compared by difference.
  const uint32_t failed = cache.failed;
  EXPECT_EQ(cache.lookup(commands.cmd, reserved, tsp, false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.failed, failed + 1);
  const uint32_t hits = cache.hits;
  // The failure itself is cached, so an undecodable texture is not decoded again on each draw:
  // failed stays as it was and hits goes up.
  EXPECT_EQ(cache.lookup(commands.cmd, reserved, tsp, false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.failed, failed + 1);
  EXPECT_EQ(cache.hits, hits + 1);
  // The glyph words of the enhanced font get their own key.
  EXPECT_NE(cache.key_of(tcw, 0x949024ED, false), cache.key_of(tcw, 0x949024ED ^ 0x80000000u, false));
  EXPECT_EQ(cache.key_of(tcw, 0x949024ED, false) >> 18 & 1, 1u);
  commands.flush();
}

TEST_F(VkTextureCache, PaletteBankChangeMakesOnlyItsTexturesAnew) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  // From i = 255 on the product no longer fits in 24 bits, but the alpha byte is already full, so
  // the extra bits change nothing there.
  for (uint32_t i = 0; i < 1024; ++i) palette_words[i] = 0xFF000000 | i * 0x010203;
  ASSERT_TRUE(cache.update_palette(palette_words.data(), 3));
  EXPECT_FALSE(cache.update_palette(palette_words.data(), 3)) << "the same colours";
  cache.begin_frame();
  // Both words name the same texels and differ in the bank from bit 21 up. A 4-bit texture reads
  // 16 colours, so bank 5 is words 80 to 95 and bank 6 is words 96 to 111.
  const uint32_t bank5 = tcw_of(kFormatPal4, 0x3000, 5u << 21);
  const uint32_t bank6 = tcw_of(kFormatPal4, 0x3000, 6u << 21);
  const uint32_t tsp = tsp_size(0);
  ASSERT_NE(cache.lookup(commands.cmd, bank5, tsp, false), VK_NULL_HANDLE);
  ASSERT_NE(cache.lookup(commands.cmd, bank6, tsp, false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.created, 2u);
  const uint64_t old_key = cache.key_of(bank5, tsp, false);
  // Word 83 is inside bank 5 and outside bank 6, so one key must change and the other must not.
  palette_words[5 * 16 + 3] ^= 0x00FF0000;
  ASSERT_TRUE(cache.update_palette(palette_words.data(), 3));
  // The key depends on the bank's colours as well as on the words, so it has to be computed after
  // update_palette; a key kept from before names the old entry.
  EXPECT_NE(cache.key_of(bank5, tsp, false), old_key);
  EXPECT_NE(cache.lookup(commands.cmd, bank5, tsp, false), VK_NULL_HANDLE);
  EXPECT_NE(cache.lookup(commands.cmd, bank6, tsp, false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.created, 3u) << "bank 5 anew";
  EXPECT_EQ(cache.hits, 1u) << "bank 6 still hits";
  EXPECT_NE(cache.find(old_key), nullptr) << "the old entry stays for a return to the old palette";
  // A word that converts to the same colour is no change (RGB565 reads the low 16 bits).
  std::vector<uint32_t> rgb565(1024, 0x1234);
  // Going from format 3 to format 1 converts to other colours, which counts as a change.
  ASSERT_TRUE(cache.update_palette(rgb565.data(), 1));
  rgb565[77] |= 0xABCD0000;
  EXPECT_FALSE(cache.update_palette(rgb565.data(), 1));
  commands.flush();
}

TEST_F(VkTextureCache, RetiredTexturesLiveFourMoreFrames) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  while (cache.frame < 10) cache.begin_frame();
  const uint32_t tcw = tcw_of(kFormat565, 0x8000, kScanOrder);
  ASSERT_NE(cache.lookup(commands.cmd, tcw, tsp_size(0), false), VK_NULL_HANDLE);
  commands.flush();
  EXPECT_EQ(cache.invalidate(0x8000, 0x8000, false), 0u) << "empty range";
  // Ranges include their start and exclude their end, so this one overlaps the texture by the
  // single byte at 0x8000.
  EXPECT_EQ(cache.invalidate(0x7000, 0x8001, false), 1u);
  EXPECT_EQ(cache.invalidated, 1u);
  ASSERT_EQ(cache.retired.size(), 1u);
  EXPECT_EQ(cache.retired[0].retire_frame, 10u);
  // A retired texture stays while at most four frames have passed, since submitted work may still
  // read it. Retired in frame 10, it is kept through 14 and freed when frame 15 begins.
  while (cache.frame < 14) {
    cache.begin_frame();
    EXPECT_EQ(cache.retired.size(), 1u) << "frame " << cache.frame;
  }
  cache.begin_frame();
  EXPECT_EQ(cache.frame, 15u);
  EXPECT_TRUE(cache.retired.empty());
  // The next lookup makes it anew.
  EXPECT_NE(cache.lookup(commands.cmd, tcw, tsp_size(0), false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.created, 2u);
  commands.flush();
}

// A write to any byte the texture reads retires it: for a mipmapped texture the last texels of its
// own level come after the smaller levels and their padding.
TEST_F(VkTextureCache, AWriteToTheLastTexelRetiresAMipmappedTexture) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  const uint32_t tcw = tcw_of(kFormat565, 0x8000, 1u << 31);  // 8 x 8: levels 1, 2, 4 then 8 at +2 x (21 + 3)
  ASSERT_NE(cache.lookup(commands.cmd, tcw, tsp_size(0), false), VK_NULL_HANDLE);
  commands.flush();
  // The end is 0x8000 + 48 + 128 = 0x80B0. Counting just the 128 bytes of the 8 x 8 level from the
  // start would give 0x8080 and miss writes to the last texels.
  const uint32_t end = 0x8000 + 2 * (21 + 3) + 2 * 64;
  EXPECT_EQ(cache.invalidate(end, end + 8, false), 0u) << "past the texture";
  EXPECT_EQ(cache.invalidate(end - 2, end, false), 1u) << "its last texel";
}

TEST_F(VkTextureCache, EvictionRemovesTheOldestDownTo1024) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  const uint32_t tsp = tsp_size(0);  // 8 x 8 RGB565: 128 bytes each
  // The textures sit 128 bytes apart, exactly their size, so none overlap and each address makes
  // its own key.
  auto tcw = [](uint32_t i) { return tcw_of(kFormat565, 0x100000 + 128 * i, kScanOrder); };
  cache.begin_frame();  // frame 1: the 600 old ones
  for (uint32_t i = 0; i < 600; ++i) ASSERT_NE(cache.lookup(commands.cmd, tcw(i), tsp, false), VK_NULL_HANDLE);
  commands.flush();
  // Two frames begin with no lookups in between, which separates the two groups by age. With 600
  // entries the cache is below its limit, so nothing is evicted yet.
  cache.begin_frame();
  cache.begin_frame();  // frame 3: the 1,000 recent ones
  for (uint32_t i = 600; i < 1600; ++i) ASSERT_NE(cache.lookup(commands.cmd, tcw(i), tsp, false), VK_NULL_HANDLE);
  commands.flush();
  ASSERT_EQ(cache.textures.size(), 1600u);
  cache.begin_frame();  // frame 4: the old ones were last used three frames ago
  // 1,600 entries are 576 over the limit of 1,024, and all of those come from the 600 used in
  // frame 1.
  EXPECT_EQ(cache.evicted, 576u);
  EXPECT_EQ(cache.textures.size(), 1024u);
  // Oldest first, then by key: the 24 highest keys of the old ones stay.
  for (uint32_t i = 0; i < 600; ++i)
    EXPECT_EQ(cache.find(cache.key_of(tcw(i), tsp, false)) != nullptr, i >= 576) << i;
  // Entries used in the frame just finished are never evicted.
  for (uint32_t i = 0; i < 600; ++i) cache.lookup(commands.cmd, tcw(i), tsp, false);
  // The 600 lookups hit the 24 survivors and make the other 576 again, so the cache is back at
  // 1,600 entries and the next frame has to evict 576 more.
  commands.flush();
  cache.begin_frame();
  EXPECT_EQ(cache.evicted, 576u + 576u - 0u) << "now the 1,000 of frame 3 are the oldest";
  commands.flush();
}

TEST_F(VkTextureCache, StagingOverflowGetsItsOwnBuffer) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  cache.begin_frame();
  const uint32_t tsp = tsp_size(7);  // 1,024 x 1,024: 4 MiB of RGBA each
  for (uint32_t i = 0; i < 3; ++i) {
    // One RGB565 texture of this size takes 0x200000 bytes of video memory, so the three lie end
    // to end. They are looked up within one frame, so ring space used by one is not free for the
    // next.
    const uint32_t tcw = tcw_of(kFormat565, 0x200000 * i, kScanOrder);
    ASSERT_NE(cache.lookup(commands.cmd, tcw, tsp, false), VK_NULL_HANDLE) << i;
    const TextureCache::Entry* e = cache.find(cache.key_of(tcw, tsp, false));
    ASSERT_NE(e, nullptr);
    // A capacity of zero means that the upload went through the shared ring; the third entry holds
    // a 4 MiB buffer of its own.
    EXPECT_EQ(e->staging.capacity, i < 2 ? 0u : 4u << 20) << "two fit the 8 MiB ring, the third overflows";
  }
  EXPECT_EQ(cache.own_staging, 1u);
  commands.flush();
}

TEST_F(VkTextureCache, TheEnhancerRunsOnlyWhereLargeImagesFit) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  int calls = 0;
  // Stands in for an upscaler. The returned factor applies to each side, so 4 promises 16 times
  // the texels: 8 x 8 becomes 32 x 32.
  cache.enhancer = [&](std::vector<uint32_t>& image, uint32_t) {
    ++calls;
    image.assign(image.size() * 16, 0xFFFFFFFF);
    return 4u;
  };
  // The context is shared by the tests in this process, so its real limit is saved here and put
  // back after the loop.
  const uint32_t kept = ctx().max_image_dimension_2d;
  struct Case {
    uint32_t limit;
    bool runs;
  };
  uint32_t address = 0xA000;
  // The limit must be at least 2,048 for the enhancer to run; 2,047 checks the edge. The texture's
  // own size plays no part, as 32 x 32 would fit in all three cases.
  for (const Case c : {Case{2048, true}, Case{1024, false}, Case{2047, false}}) {
    ctx().max_image_dimension_2d = c.limit;
    cache.begin_frame();
    const int before = calls;
    ASSERT_NE(cache.lookup(commands.cmd, tcw_of(kFormat565, address, kScanOrder), tsp_size(0), false), VK_NULL_HANDLE);
    // A new address for each case, or the lookup would hit the earlier entry and the enhancer
    // would not be asked.
    address += 0x100;
    EXPECT_EQ(calls - before, c.runs ? 1 : 0) << c.limit;
    // Beginning a frame starts staging from zero, so this is one upload: 4,096 bytes when enhanced
    // and 256 when not.
    EXPECT_EQ(cache.staging_used, c.runs ? 32u * 32 * 4 : 8u * 8 * 4) << "uploaded at four times the size";
    commands.flush();
  }
  // A mipmapped texture with extra levels is never enhanced.
  ctx().max_image_dimension_2d = kept;
  cache.begin_frame();
  const int before = calls;
  // A 16 x 16 mipmapped texture has a second level of 8 x 8.
  ASSERT_NE(cache.lookup(commands.cmd, tcw_of(kFormat565, 0xC000, 1u << 31), tsp_size(1), false), VK_NULL_HANDLE);
  EXPECT_EQ(calls, before);
  // An enhancer that breaks its promise fails the texture instead of reading past its image.
  cache.enhancer = [](std::vector<uint32_t>& image, uint32_t) {
    // A factor of 4 on an 8 x 8 texture promises 1,024 texels, and this leaves 3.
    image.resize(3);
    return 4u;
  };
  const uint32_t failed = cache.failed;
  EXPECT_EQ(cache.lookup(commands.cmd, tcw_of(kFormat565, 0xE000, kScanOrder), tsp_size(0), false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.failed, failed + 1);
  commands.flush();
}

TEST_F(VkTexture, EnhancedAndPlainFontTexturesStayApartInOneFrame) {
  // The same TCW drawn with the glyph TSP word (enhanced: white here) and with a word that differs
  // only in its blend bits (the plain texture): each strip shows its own.
  const uint32_t address = 0x100000;
  // The low six bits of the glyph word are 5 << 3 | 5, so the texture is 8 << 5 = 256 texels a
  // side.
  for (uint32_t i = 0; i < 256 * 256; ++i) put16(address + 2 * i, 0x001F);  // RGB565 blue
  const uint32_t tcw = tcw_of(kFormat565, address, kScanOrder);
  renderer.textures.enhancer = [](std::vector<uint32_t>& image, uint32_t tsp) {
    // A factor of 1 with the image left alone means not enhanced.
    if (tsp != 0x949024ED) return 1u;
    image.assign(image.size() * 16, 0xFFFFFFFF);
    return 4u;
  };
  textured_quad(0, 0, 32, 64, tcw, 0x949024ED);
  uv(0, 0, 1, 1);
  textured_quad(32, 0, 64, 64, tcw, 0x949024ED ^ 0x80000000u);
  uv(0, 0, 1, 1);
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.textures.created, 2u);
  EXPECT_EQ(pixel(16, 32), 0xFFFFFFFFu) << "enhanced";
  EXPECT_EQ(pixel(48, 32), 0xFFFF0000u) << "plain";
}

TEST_F(VkTexture, PackReplacementsAndTheirSizeLimit) {
  namespace fs = std::filesystem;
  const fs::path dir = make_scratch_dir("pack");
  ASSERT_FALSE(dir.empty());
  const uint32_t address = 0xB0000;
  for (uint32_t i = 0; i < 64; ++i) put16(address + 2 * i, 0x001F);  // blue 8 x 8
  const uint32_t tcw = tcw_of(kFormat565, address, kScanOrder);
  const uint32_t tsp = 1u << 29 | 2u << 22;
  // The hash is taken from the same words and bytes the cache will see, so the replacement's file
  // name matches what the pack looks up.
  TextureInfo info;
  ASSERT_TRUE(TextureInfo::from_words(tcw, tsp, 0, info));
  uint64_t hash = 0;
  Palette palette{};
  ASSERT_TRUE(texture_hash(info, vram.data(), vram.size(), palette, hash));
  const std::vector<uint32_t> red(16 * 16, 0xFF0000FF);  // RGBA: red, twice the size
  ASSERT_TRUE(vorda::png::write_file(dir / dump_file_name(info, hash), reinterpret_cast<const uint8_t*>(red.data()), 16, 16));
  std::string error;
  ASSERT_TRUE(renderer.textures.pack.index(dir, error)) << error;

  struct Case {
    uint32_t limit;
    uint32_t expected;
    const char* message;
  };
  const uint32_t kept = ctx().max_image_dimension_2d;
  const Case cases[] = {
      {kept, 0xFF0000FF, ""},
      {8, 0xFFFF0000, "texture pack: 16x16 is larger than this GPU allows (8)\n"},
  };
  for (const Case& c : cases) {
    ctx().max_image_dimension_2d = c.limit;
    // Without this the second case would reuse the first case's replaced image, and the new limit
    // would not be looked at.
    renderer.bind_memory(vram.data(), vram.size(), palette_words.data(), 3);  // empties the cache
    list = DisplayList();
    textured_quad(0, 0, 64, 64, tcw, tsp);
    uv(0, 0, 1, 1);
    testing::internal::CaptureStderr();
    ASSERT_NE(render(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(pixel(32, 32), c.expected) << c.limit;
  }
  ctx().max_image_dimension_2d = kept;
  // Both cases hashed the texture and found the replacement, but the second was too large, so the
  // plain blue texels were drawn.
  EXPECT_EQ(renderer.textures.pack.replaced, 1u);
  EXPECT_EQ(renderer.textures.pack.hashed, 2u);

  // With a dump directory the decoded texture is written under the name a pack accepts, and a
  // range a render wrote back is neither hashed nor dumped.
  const fs::path dumps = dir / "dumps";
  ASSERT_TRUE(renderer.textures.pack.open_dump(dumps, error)) << error;
  // The list still holds the last case's quad, so with the cache emptied the next render decodes
  // and dumps that texture.
  renderer.bind_memory(vram.data(), vram.size(), palette_words.data(), 3);
  ASSERT_NE(render(), nullptr);
  EXPECT_TRUE(fs::exists(dumps / dump_file_name(info, hash)));
  const uint32_t other = tcw_of(kFormat565, 0xB1000, kScanOrder);
  // The range covers exactly the 0x80 bytes of the 8 x 8 texture drawn next, and true marks it as
  // written by a render.
  renderer.textures.invalidate(0xB1000, 0xB1080, true);
  list = DisplayList();
  textured_quad(0, 0, 64, 64, other, tsp);
  const uint64_t hashed = renderer.textures.pack.hashed;
  ASSERT_NE(render(), nullptr);
  EXPECT_EQ(renderer.textures.pack.hashed, hashed);
  EXPECT_EQ(renderer.textures.pack.dumped, 1u);
  fs::remove_all(dir);
}

TEST_F(VkTexture, VertexFogUsesTheOffsetAlpha) {
  params.fog.vertex_colour = 0xFFFF0000;  // RGBA: blue
  const uint32_t address = 0x90000;
  for (uint32_t i = 0; i < 64; ++i) put16(address + 2 * i, 0xFFFF);  // white
  // Fog field 1 at bit 22 takes the fog amount from the vertices, where the other tests use 2 for
  // no fog. White modulated by the green base is green, so the fog blends from green towards blue.
  Strip& s = textured_quad(0, 0, 64, 64, tcw_of(kFormat565, address, kScanOrder), 1u << 29 | 1u << 22 | 1u << 6,
                           0xFF00FF00);
  s.pcw |= 1u << 2;
  for (Vertex& v : list.vertices) v.offset = 0x40000000;  // fog amount 0x40, no colour added
  ASSERT_NE(render(), nullptr);
  const float f = 0x40 / 255.0f;
  // With f = 64 / 255 green falls to 191 and blue rises to 64, while red stays 0.
  const uint32_t g = static_cast<uint32_t>(std::lround((1 - f) * 255));
  const uint32_t b = static_cast<uint32_t>(std::lround(f * 255));
  EXPECT_TRUE(near_rgba(pixel(32, 32), 0xFF000000u | b << 16 | g << 8));
}

TEST_F(VkTextureCache, WriteBackRangesAreRecordedOnlyForPacksAndDumps) {
  TextureCache& cache = renderer.textures;
  EXPECT_EQ(cache.invalidate(0x1000, 0x2000, true), 0u);
  EXPECT_TRUE(cache.render_ranges.empty()) << "no pack, no dump";
  // Set directly instead of through open_dump: a dump folder being named is enough to start
  // recording, and no file is written here.
  cache.pack.dump_dir = "/nonexistent-dump-dir";
  cache.invalidate(0x1000, 0x2000, true);
  cache.invalidate(0x1000, 0x2000, true);
  cache.invalidate(0x1000, 0x2000, false);
  EXPECT_EQ(cache.render_ranges.size(), 1u) << "never twice, and dirty pages are not write-backs";
  // The ranges have gaps of 0x80 bytes, so all 80 are distinct. The list stops growing at 64,
  // counting the one recorded above.
  for (uint32_t i = 0; i < 80; ++i) cache.invalidate(0x10000 + 0x100 * i, 0x10080 + 0x100 * i, true);
  EXPECT_EQ(cache.render_ranges.size(), 64u);
  cache.pack.dump_dir.clear();
}

TEST_F(VkTextureCache, AnExhaustedPoolIsRetriedLater) {
  Commands commands(ctx());
  TextureCache& cache = renderer.textures;
  cache.begin_frame();
  // Made while the pool is still in place, so the lookup below meets the missing pool for its own
  // texture alone.
  ASSERT_NE(cache.fallback_descriptor(commands.cmd), VK_NULL_HANDLE);
  // This driver does not run out of sets, so the pool is taken away for one lookup.
  const VkDescriptorPool pool = cache.pool;
  cache.pool = VK_NULL_HANDLE;
  const uint32_t tcw = tcw_of(kFormat565, 0x9000, kScanOrder);
  EXPECT_EQ(cache.lookup(commands.cmd, tcw, tsp_size(0), false), VK_NULL_HANDLE);
  EXPECT_EQ(cache.failed, 1u);
  EXPECT_EQ(cache.error, "the descriptor pool is exhausted");
  cache.pool = pool;
  // Unlike a format that cannot be decoded, this failure is not remembered, because sets may
  // become free later. The failed attempt does not count as created either.
  EXPECT_NE(cache.lookup(commands.cmd, tcw, tsp_size(0), false), VK_NULL_HANDLE) << "tried again";
  EXPECT_EQ(cache.created, 1u);
  commands.flush();
}

TEST_F(VkTextureCache, TwentyFramesInFlightOnTwoTargets) {
  // Two targets take turns without reading back, so one frame is always in flight while the next
  // is recorded; every frame rewrites video memory under the texture it drew. The validation
  // layer reports any destruction of something a running submission uses.
  vorda::render::vk::OffscreenTarget second;
  ASSERT_TRUE(second.create(ctx(), 64, 64));
  vorda::render::vk::OffscreenTarget* targets[2] = {&target, &second};
  for (uint32_t f = 0; f < 20; ++f) {
    list = DisplayList();
    // Three addresses against two targets: a texture is rewritten three frames after it was drawn,
    // and then gets new texels from a new seed.
    const uint32_t address = 0x10000 + 0x1000 * (f % 3);
    fill_random(address, 128, f);
    const uint32_t tcw = tcw_of(kFormat565, address, kScanOrder);
    textured_quad(0, 0, 32, 64, tcw, 1u << 29 | 2u << 22);
    // This texture lies outside the rewritten ranges, so it stays cached across the frames while
    // the left one is replaced.
    textured_quad(32, 0, 64, 64, tcw_of(kFormat565, 0x20000, kScanOrder), 1u << 29 | 2u << 22 | 1u << 13);
    uv(0, 0, 3, 3);
    renderer.textures.begin_frame();
    // Invalidation comes after the write and before the render, so that the lookup in this frame
    // decodes the new texels.
    renderer.textures.invalidate(address, address + 128, false);
    ASSERT_TRUE(targets[f % 2]->render(renderer, list, params)) << targets[f % 2]->error;
  }
  // The first three frames find nothing to retire at their address. The 17 after them can each
  // retire one texture, so 10 is a loose lower bound.
  EXPECT_GE(renderer.textures.invalidated, 10u);
  // Frame 19 is odd, so the second target holds the last image.
  const uint8_t* last = second.read_back();
  ASSERT_NE(last, nullptr);
  second.release();
}

}  // namespace
}  // namespace vk_test
