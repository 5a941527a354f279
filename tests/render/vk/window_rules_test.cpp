// The swapchain's choices as tables.
#include <gtest/gtest.h>

#include "render/vk/window_rules.hpp"

namespace vorda::render::vk {
namespace {

// The defaults describe a 640 x 480 surface with wide limits, so a test names only the fields its
// rule depends on. In Vulkan a maxImageCount of 0 means there is no upper limit.
VkSurfaceCapabilitiesKHR caps(std::uint32_t min_count, std::uint32_t max_count, VkExtent2D current = {640, 480},
                              VkExtent2D min_extent = {1, 1}, VkExtent2D max_extent = {4096, 4096}) {
  VkSurfaceCapabilitiesKHR c{};
  c.minImageCount = min_count;
  c.maxImageCount = max_count;
  c.currentExtent = current;
  c.minImageExtent = min_extent;
  c.maxImageExtent = max_extent;
  return c;
}

// One image more than the minimum, held to the maximum if there is one. {2, 0} has no limit and
// gives 3; {3, 3} has no room for a fourth and stays at 3.
TEST(SwapchainRules, ImageCount) {
  struct Case {
    std::uint32_t min, max, want;
  };
  const Case cases[] = {{2, 2, 2}, {2, 0, 3}, {3, 0, 4}, {2, 8, 3}, {3, 3, 3}, {1, 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(choose_image_count(caps(c.min, c.max)), c.want) << c.min << " " << c.max;
  }
}

TEST(SwapchainRules, Extent) {
  // Vulkan's special currentExtent value, by which the surface leaves the size to the swapchain.
  // Only then do the window's pixel sizes count.
  constexpr std::uint32_t any = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    VkExtent2D current;
    int pw, ph;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"surface decides", {800, 600}, 1024, 768, 800, 600},
      {"minimised surface", {0, 0}, 1024, 768, 0, 0},
      {"window size", {any, any}, 1024, 768, 1024, 768},
      {"clamped up", {any, any}, 10, 5, 64, 32},
      {"clamped down", {any, any}, 9000, 5000, 2048, 1024},
      {"negative counts as 0, then clamped", {any, any}, -5, 100, 64, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limits are 64 x 32 to 2048 x 1024 in every case and hold for each side on its own: -5 x
    // 100 becomes 64 x 100. A size given by the surface is not clamped, so a minimised 0 x 0 comes
    // back as it is.
    const VkExtent2D e = choose_extent(caps(2, 0, c.current, {64, 32}, {2048, 1024}), c.pw, c.ph);
    EXPECT_EQ(e.width, c.w);
    EXPECT_EQ(e.height, c.h);
  }
}

// BGRA8 UNORM with the sRGB colour space wins wherever it stands in the list. The lists without
// that pair expect their first entry.
TEST(SwapchainRules, SurfaceFormat) {
  const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR unorm_other{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
  const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  struct Case {
    std::vector<VkSurfaceFormatKHR> listed;
    VkSurfaceFormatKHR want;
  };
  const Case cases[] = {
      {{srgb, unorm}, unorm},
      {{unorm_other, rgba}, unorm_other},
      {{rgba, unorm_other, unorm}, unorm},
      {{srgb}, srgb},
  };
  for (const Case& c : cases) {
    const VkSurfaceFormatKHR got = choose_surface_format(c.listed);
    EXPECT_EQ(got.format, c.want.format);
    EXPECT_EQ(got.colorSpace, c.want.colorSpace);
  }
}

TEST(SwapchainRules, PresentMode) {
  using Modes = std::vector<VkPresentModeKHR>;
  const Modes all = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
  const Modes fifo_only = {VK_PRESENT_MODE_FIFO_KHR};
  struct Case {
    int present_mode;
    Modes offered;
    VkPresentModeKHR want;
    bool fell_back;
    bool asks;
  };
  // Mode 0 is FIFO, 1 Mailbox, and 2 or the higher 7 Immediate. If the wanted mode is missing the
  // choice is FIFO, even when Mailbox is on offer, and fell_back reports it.
  const Case cases[] = {
      {0, all, VK_PRESENT_MODE_FIFO_KHR, false, false},
      {0, {}, VK_PRESENT_MODE_FIFO_KHR, false, false},
      {1, all, VK_PRESENT_MODE_MAILBOX_KHR, false, true},
      {1, fifo_only, VK_PRESENT_MODE_FIFO_KHR, true, true},
      {2, all, VK_PRESENT_MODE_IMMEDIATE_KHR, false, true},
      {7, all, VK_PRESENT_MODE_IMMEDIATE_KHR, false, true},
      {2, {}, VK_PRESENT_MODE_FIFO_KHR, true, true},
      {2, {VK_PRESENT_MODE_MAILBOX_KHR}, VK_PRESENT_MODE_FIFO_KHR, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present_mode);
    int asked = 0;
    // The offered modes come through a callback so that they are queried only when needed. FIFO is
    // always available in Vulkan, so mode 0 must not ask, and the others ask exactly once.
    const PresentModeChoice got = choose_present_mode(c.present_mode, [&] {
      ++asked;
      return c.offered;
    });
    EXPECT_EQ(got.mode, c.want);
    EXPECT_EQ(got.fell_back, c.fell_back);
    EXPECT_EQ(asked, c.asks ? 1 : 0);
  }
  EXPECT_STREQ(present_mode_name(VK_PRESENT_MODE_IMMEDIATE_KHR), "Immediate");
  EXPECT_STREQ(present_mode_name(VK_PRESENT_MODE_MAILBOX_KHR), "Mailbox");
  EXPECT_STREQ(present_mode_name(VK_PRESENT_MODE_FIFO_KHR), "FIFO");
}

}  // namespace
}  // namespace vorda::render::vk
