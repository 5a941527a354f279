// The presenter drawn headless into an offscreen colour image inside the window's render pass,
// then read back: bars, box filter means, premultiplied blending.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "render/vk/presenter.hpp"
#include "render/vk/window.hpp"
#include "vk_support.hpp"

namespace vorda::render::vk {
namespace {

TEST(PresentFit, Table) {
  struct Case {
    std::uint32_t w, h, tw, th;
    bool blend;
    float sx, sy, rx, ry;
  };
  // Ratios are source texels per target pixel over the drawn area. 640x480 in 1920x1080 keeps its
  // shape at 1440x1080: scale 1440/1920 = 0.75, ratio 640/1440. The last row, with blend on, fills
  // the target instead: no bars, and the two ratios differ (0.5 and 0.667).
  const Case cases[] = {
      {640, 480, 1920, 1080, false, 0.75f, 1.0f, 640.0f / 1440, 480.0f / 1080},
      {640, 480, 320, 240, false, 1.0f, 1.0f, 2.0f, 2.0f},
      {2560, 1920, 320, 240, false, 1.0f, 1.0f, 8.0f, 8.0f},
      {640, 480, 1000, 1000, false, 1.0f, 0.75f, 0.64f, 0.64f},
      {640, 480, 1280, 720, true, 1.0f, 1.0f, 0.5f, 480.0f / 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.tw << "x" << c.th);
    PresentPush p;
    ASSERT_TRUE(fit_presentation(c.w, c.h, c.tw, c.th, c.blend, p));
    EXPECT_NEAR(p.scale[0], c.sx, 1e-5);
    EXPECT_NEAR(p.scale[1], c.sy, 1e-5);
    EXPECT_NEAR(p.ratio[0], c.rx, 1e-4);
    EXPECT_NEAR(p.ratio[1], c.ry, 1e-4);
    EXPECT_EQ(p.offset[0], 0.0f);
    EXPECT_NEAR(p.texel[0], 1.0f / c.w, 1e-9);
    EXPECT_EQ(p.keep_alpha, c.blend ? 1.0f : 0.0f);
  }
  PresentPush p;
  EXPECT_FALSE(fit_presentation(640, 480, 0, 480, false, p));
}

// A colour target the size of a window with the window's render pass (ending in GENERAL).
class PresenterTest : public vk_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be looked at here, before
    // the device is used.
    if (IsSkipped()) return;
    VkDevice device = ctx().device;
    depth_format_ = Context::first_supported_format(ctx().physical_device);
    // The pass leaves the colour image in GENERAL, the layout from which run() moves it on for the
    // copy.
    pass_ = create_window_render_pass(device, VK_FORMAT_B8G8R8A8_UNORM, depth_format_, VK_IMAGE_LAYOUT_GENERAL);
    ASSERT_TRUE(pass_ != VK_NULL_HANDLE);
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // run() resets the one command buffer on its own each time, which Vulkan allows only with this
    // flag on the pool.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = ctx().graphics_family;
    vkCreateCommandPool(device, &pool, nullptr, &pool_);
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vkAllocateCommandBuffers(device, &alloc, &cb_);
  }
  void TearDown() override {
    // A skipped test gets here too, hence the checks for what was made. The device goes idle
    // before anything is destroyed, the framebuffer goes before the images whose views it holds,
    // and destroying the pool frees cb_ with it.
    if (ctx_) {
      VkDevice device = ctx().device;
      vkDeviceWaitIdle(device);
      if (framebuffer_) vkDestroyFramebuffer(device, framebuffer_, nullptr);
      color_.release();
      depth_.release();
      if (pool_) vkDestroyCommandPool(device, pool_, nullptr);
      if (pass_) vkDestroyRenderPass(device, pass_, nullptr);
    }
    GpuTest::TearDown();
  }

  void target(std::uint32_t w, std::uint32_t h) {
    VkDevice device = ctx().device;
    // A test may call this again for another size. The old framebuffer may go only when the device
    // is idle, and it goes before its images are replaced.
    vkDeviceWaitIdle(device);
    if (framebuffer_) vkDestroyFramebuffer(device, framebuffer_, nullptr);
    ASSERT_TRUE(color_.create(ctx(), VK_FORMAT_B8G8R8A8_UNORM, w, h,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT));
    ASSERT_TRUE(depth_.create(ctx(), depth_format_, w, h, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                              VK_IMAGE_ASPECT_DEPTH_BIT));
    // The order has to match the pass's attachments, colour 0 and depth 1; the clear values in
    // run() use the same order.
    const VkImageView views[2] = {color_.view, depth_.view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = pass_;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = w;
    fb.height = h;
    fb.layers = 1;
    vkCreateFramebuffer(device, &fb, nullptr, &framebuffer_);
    extent_ = {w, h};
  }

  // Records before (outside the pass) and inside (in the pass, viewport and scissor set), runs
  // it and returns the target as B, G, R, A bytes.
  std::vector<std::uint8_t> run(const std::function<void(VkCommandBuffer)>& before,
                                const std::function<void(VkCommandBuffer)>& inside,
                                const float clear[4] = nullptr) {
    VkDevice device = ctx().device;
    // Resetting needs the buffer to be out of use, which the queue wait at the end of the previous
    // run ensures.
    vkResetCommandBuffer(cb_, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(cb_, &begin);
    if (before) before(cb_);
    VkClearValue clears[2]{};
    // Without a clear colour the target starts as opaque black (0, 0, 0, 1), so bars read back as
    // black. The depth value stays zero.
    for (int i = 0; i < 4; ++i) clears[0].color.float32[i] = clear ? clear[i] : (i == 3 ? 1.0f : 0.0f);
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = pass_;
    rp.framebuffer = framebuffer_;
    rp.renderArea.extent = extent_;
    rp.clearValueCount = 2;
    rp.pClearValues = clears;
    vkCmdBeginRenderPass(cb_, &rp, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0, 0, float(extent_.width), float(extent_.height), 0, 1};
    const VkRect2D scissor{{0, 0}, extent_};
    vkCmdSetViewport(cb_, 0, 1, &viewport);
    vkCmdSetScissor(cb_, 0, 1, &scissor);
    if (inside) inside(cb_);
    vkCmdEndRenderPass(cb_);
    Buffer out;
    EXPECT_TRUE(out.create(ctx(), VkDeviceSize{extent_.width} * extent_.height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // The copy may start only after the pass has written its colours, and it reads the image in
    // TRANSFER_SRC_OPTIMAL. This barrier does both, the wait and the change of layout.
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = color_.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb_, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    // Row length and image height stay zero, which means tightly packed rows; pixel() counts on
    // that.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent_.width, extent_.height, 1};
    vkCmdCopyImageToBuffer(cb_, color_.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, 1, &region);
    vkEndCommandBuffer(cb_);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb_;
    vkQueueSubmit(ctx().graphics_queue, 1, &submit, VK_NULL_HANDLE);
    // Waiting for the whole queue takes the place of a fence: the copy has run before the mapped
    // bytes are read, and cb_ is free for the next run.
    vkQueueWaitIdle(ctx().graphics_queue);
    (void)device;
    const auto* p = static_cast<const std::uint8_t*>(out.mapped);
    return {p, p + out.capacity};
  }

  // Uploads the picture and draws it with the presenter; the target's B, G, R, A bytes.
  std::vector<std::uint8_t> present(Presenter& p, const std::vector<std::uint32_t>& rgba, std::uint32_t w,
                                    std::uint32_t h, const float clear[4] = nullptr) {
    // The upload is recorded ahead of the render pass, since Vulkan does not allow copy commands
    // inside one.
    return run([&](VkCommandBuffer cb) { EXPECT_TRUE(p.upload(cb, rgba.data(), w, h)) << p.error; },
               [&](VkCommandBuffer cb) { EXPECT_TRUE(p.draw(cb, extent_)); }, clear);
  }

  // Points into the given vector, so that has to outlive the result. x and y must lie inside the
  // target, and extent_ must still be the size the vector was read at. Index 0 is blue, 1 green, 2
  // red, 3 alpha.
  const std::uint8_t* pixel(const std::vector<std::uint8_t>& bgra, std::uint32_t x, std::uint32_t y) const {
    return &bgra[(std::size_t{y} * extent_.width + x) * 4];
  }

  VkFormat depth_format_ = VK_FORMAT_UNDEFINED;
  VkRenderPass pass_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  Image color_, depth_;
  VkExtent2D extent_{};
};

// Picture texels are packed with red in the lowest byte and alpha in the highest, whereas the
// readback has blue first: 0xFF0000FF is red and comes back in byte 2.
constexpr std::uint32_t white = 0xFFFFFFFFu;
constexpr std::uint32_t black = 0xFF000000u;

std::vector<std::uint32_t> solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgba) {
  return std::vector<std::uint32_t>(std::size_t{w} * h, rgba);
}

// One white texel at the corner of every period x period block.
std::vector<std::uint32_t> dots(std::uint32_t w, std::uint32_t h, std::uint32_t period, std::uint32_t at = 0) {
  std::vector<std::uint32_t> px(std::size_t{w} * h, black);
  for (std::uint32_t y = at; y < h; y += period) {
    for (std::uint32_t x = at; x < w; x += period) px[std::size_t{y} * w + x] = white;
  }
  return px;
}

TEST_F(PresenterTest, BarsBeside) {
  target(1920, 1080);
  Presenter p;
  ASSERT_TRUE(p.create(ctx(), pass_)) << p.error;
  const auto out = present(p, solid(640, 480, white), 640, 480);
  // Height limits the fit: 1080 x 4/3 = 1440 columns, leaving (1920 - 1440) / 2 = 240 on each
  // side, so white runs from 240 to 1679. Top, middle and bottom rows are checked.
  for (std::uint32_t y : {0u, 540u, 1079u}) {
    std::uint32_t first_white = 0, last_white = 0, whites = 0;
    for (std::uint32_t x = 0; x < 1920; ++x) {
      const bool is_white = pixel(out, x, y)[0] == 255;
      if (is_white && whites++ == 0) first_white = x;
      if (is_white) last_white = x;
      if (!is_white) {
        EXPECT_EQ(pixel(out, x, y)[1], 0) << x;
      }
    }
    EXPECT_EQ(first_white, 240u) << y;
    EXPECT_EQ(last_white, 1679u) << y;
    EXPECT_EQ(whites, 1440u) << y;
  }
}

TEST_F(PresenterTest, BarsAboveAndBelow) {
  target(400, 400);
  Presenter p;
  ASSERT_TRUE(p.create(ctx(), pass_));
  const auto out = present(p, solid(640, 480, white), 640, 480);
  // Width limits the fit here: 400 x 3/4 = 300 rows, with (400 - 300) / 2 = 50 above. One column
  // is enough, as the picture is solid.
  std::uint32_t whites = 0, first = 0;
  for (std::uint32_t y = 0; y < 400; ++y) {
    if (pixel(out, 200, y)[2] == 255 && whites++ == 0) first = y;
  }
  EXPECT_EQ(first, 50u);
  EXPECT_EQ(whites, 300u);
}

TEST_F(PresenterTest, BoxFilterMeans) {
  struct Case {
    const char* name;
    std::uint32_t w, h, period, at;
    int mean;  // of every target pixel
  };
  // One white texel among n gives a mean of 255/n: 255/4 is 63.75 and 255/16 is 15.9. For ratio 8
  // the dot sits at 2 in both directions, among texels 2 to 5 around the middle of its block of 8;
  // a dot at 0 would lie outside them.
  const Case cases[] = {
      {"2x2 from ratio 2", 640, 480, 2, 0, 64},       // one white of 4
      {"4x4 from ratio 4", 1280, 960, 4, 0, 16},      // one white of 16
      {"ratio 8 clamps to 4x4", 2560, 1920, 8, 2, 16},  // the 4x4 taps around the centre meet one
  };
  target(320, 240);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Presenter p;
    ASSERT_TRUE(p.create(ctx(), pass_));
    const auto out = present(p, dots(c.w, c.h, c.period, c.at), c.w, c.h);
    // With the darkest and the brightest pixel both within 1 of the mean, all the others are too.
    int lo = 255, hi = 0;
    for (std::uint32_t y = 0; y < 240; ++y) {
      for (std::uint32_t x = 0; x < 320; ++x) {
        lo = std::min<int>(lo, pixel(out, x, y)[1]);
        hi = std::max<int>(hi, pixel(out, x, y)[1]);
      }
    }
    EXPECT_NEAR(lo, c.mean, 1);
    EXPECT_NEAR(hi, c.mean, 1);
  }
}

TEST_F(PresenterTest, OneTapUpToRatioOnePointZeroFive) {
  // One-texel stripes: one tap per pixel gives only black and white, two taps give grey.
  std::vector<std::uint32_t> stripes(640 * 480);
  // The width is even, so i % 2 equals x % 2 in every row and the stripes run vertically.
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 2) ? white : black;
  struct Case {
    std::uint32_t tw, th;
    bool grey;
  };
  const Case cases[] = {{615, 461, false}, {603, 452, true}};  // ratios 1.04 and 1.06
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tw);
    target(c.tw, c.th);
    Presenter p;
    ASSERT_TRUE(p.create(ctx(), pass_));
    const auto out = present(p, stripes, 640, 480);
    int greys = 0;
    // Ten columns at either edge are left out, and values within 20 of black or white do not count
    // as grey.
    for (std::uint32_t x = 10; x < c.tw - 10; ++x) {
      const int v = pixel(out, x, c.th / 2)[0];
      greys += v > 20 && v < 235;
    }
    EXPECT_EQ(greys > 0, c.grey) << greys;
  }
}

TEST_F(PresenterTest, PremultipliedBlendOverTheBackground) {
  target(1280, 720);
  Presenter p;
  p.blend = true;
  ASSERT_TRUE(p.create(ctx(), pass_));
  const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  const std::uint32_t half_red = 0x80000080u;  // R 128, A 128, premultiplied
  const auto out = present(p, solid(640, 480, half_red), 640, 480, blue);
  // Blend mode fills the target, so the corners carry the picture too; with bars they would show
  // plain blue. Each channel is source + background x (1 - 128/255): blue 255 x 127/255 = 127,
  // alpha 128 + 127 = 255.
  for (auto [x, y] : {std::pair{0u, 0u}, std::pair{1279u, 719u}, std::pair{640u, 360u}}) {
    const std::uint8_t* px = pixel(out, x, y);
    EXPECT_NEAR(px[2], 128, 1) << "R: source";
    EXPECT_EQ(px[1], 0) << "G";
    EXPECT_NEAR(px[0], 127, 1) << "B: background x (1 - 128/255)";
    EXPECT_EQ(px[3], 255) << "A";
  }
}

TEST_F(PresenterTest, OpaquePresenterWritesAlphaOne) {
  target(64, 48);
  Presenter p;
  ASSERT_TRUE(p.create(ctx(), pass_));
  // Source and clear both have alpha 0, so a 255 in the readback can only come from the presenter.
  // Picture and target are the same size, so the colours come through exactly.
  const float clear[4] = {0, 0, 0, 0};
  const auto out = present(p, solid(64, 48, 0x00204080u), 64, 48, clear);
  const std::uint8_t* px = pixel(out, 10, 10);
  EXPECT_EQ(px[2], 0x80);
  EXPECT_EQ(px[1], 0x40);
  EXPECT_EQ(px[0], 0x20);
  EXPECT_EQ(px[3], 255);
}

TEST_F(PresenterTest, EditChangesTheStagedPixels) {
  target(32, 32);
  Presenter p;
  ASSERT_TRUE(p.create(ctx(), pass_));
  const auto picture = solid(32, 32, white);
  const auto out = run(
      [&](VkCommandBuffer cb) {
        // The callback rewrites the texels on their way to the image; picture is const and stays
        // white. If the edit were lost, red would read 255 instead of 0.
        EXPECT_TRUE(p.upload(cb, picture.data(), 32, 32, [](std::uint32_t* px, std::uint32_t w, std::uint32_t h) {
          for (std::uint32_t i = 0; i < w * h; ++i) px[i] = 0xFF00FF00u;  // green
        }));
      },
      [&](VkCommandBuffer cb) { EXPECT_TRUE(p.draw(cb, extent_)); });
  EXPECT_EQ(pixel(out, 5, 5)[1], 255);
  EXPECT_EQ(pixel(out, 5, 5)[2], 0);
}

TEST_F(PresenterTest, RefusalsLeaveThingsAsTheyWere) {
  target(32, 32);
  Presenter p;
  ASSERT_TRUE(p.create(ctx(), pass_));
  // Starts as true so that only a refusal by draw() makes the check pass.
  bool drew = true;
  run({}, [&](VkCommandBuffer cb) { drew = p.draw(cb, extent_); });
  EXPECT_FALSE(drew) << "nothing uploaded";
  const auto picture = solid(16, 8, white);
  run([&](VkCommandBuffer cb) { EXPECT_TRUE(p.upload(cb, picture.data(), 16, 8)); }, {});
  // Both refused calls come after a good upload of 16x8, whose size and uploaded flag have to
  // survive them.
  run([&](VkCommandBuffer cb) {
    EXPECT_FALSE(p.upload(cb, picture.data(), 0, 8));
    EXPECT_FALSE(p.upload(cb, nullptr, 16, 8));
  }, {});
  EXPECT_EQ(p.width, 16u);
  EXPECT_EQ(p.height, 8u);
  EXPECT_TRUE(p.uploaded);
  run({}, [&](VkCommandBuffer cb) {
    EXPECT_FALSE(p.draw(cb, {0, 32}));
    EXPECT_FALSE(p.draw_view(cb, VK_NULL_HANDLE, 16, 8, extent_));
  });
}

TEST_F(PresenterTest, DrawsAnotherImagesView) {
  target(64, 64);
  Presenter source, shown;
  ASSERT_TRUE(source.create(ctx(), pass_));
  ASSERT_TRUE(shown.create(ctx(), pass_));
  const auto picture = solid(32, 32, 0xFF0000FFu);  // red
  run([&](VkCommandBuffer cb) { EXPECT_TRUE(source.upload(cb, picture.data(), 32, 32)); }, {});
  // shown has no upload of its own and reads source's image, so source must stay alive while it is
  // drawn. The second round draws the same view once more in a new recording.
  for (int i = 0; i < 2; ++i) {
    const auto out = run({}, [&](VkCommandBuffer cb) {
      EXPECT_TRUE(shown.draw_view(cb, source.view, 32, 32, extent_));
    });
    EXPECT_EQ(pixel(out, 32, 32)[2], 255);
    EXPECT_EQ(pixel(out, 32, 32)[0], 0);
  }
}

}  // namespace
}  // namespace vorda::render::vk
