/*
 * Picks the swapchain's settings from what the surface reports. The functions keep no state and
 * create no Vulkan objects, so each result depends only on the arguments and, for the present
 * mode, on what the offered callback returns.
 */
#include "render/vk/window_rules.hpp"

#include <algorithm>

namespace vorda::render::vk {

VkSurfaceFormatKHR choose_surface_format(std::span<const VkSurfaceFormatKHR> formats) {
  for (const VkSurfaceFormatKHR& f : formats) {
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
  }
  if (formats.empty()) return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  return formats.front();
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, int pixel_width, int pixel_height) {
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  const auto clamp = [](int size, std::uint32_t lo, std::uint32_t hi) {
    const std::uint32_t s = size < 0 ? 0u : static_cast<std::uint32_t>(size);
    // The lower limit is applied last: with limits 1 to 4096, a width of -5 becomes 0 and then 1.
    return std::max(lo, std::min(s, hi));
  };
  return {clamp(pixel_width, caps.minImageExtent.width, caps.maxImageExtent.width),
          clamp(pixel_height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  std::uint32_t count = caps.minImageCount + 1;
  // A maximum of 0 means no limit in Vulkan. A minimum of 2 gives 3 images with maximum 0, but 2
  // with maximum 2.
  if (caps.maxImageCount != 0 && caps.maxImageCount < count) count = caps.maxImageCount;
  return count;
}

PresentModeChoice choose_present_mode(int present_mode,
                                      const std::function<std::vector<VkPresentModeKHR>()>& offered) {
  // Vulkan requires every surface that can present to support FIFO, so it needs no query and also
  // serves as the fallback below.
  if (present_mode == 0) return {VK_PRESENT_MODE_FIFO_KHR, false};
  const VkPresentModeKHR wanted = present_mode == 1 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  // A missing callback counts as no modes offered, which ends in FIFO with fell_back set.
  const std::vector<VkPresentModeKHR> modes = offered ? offered() : std::vector<VkPresentModeKHR>{};
  if (std::find(modes.begin(), modes.end(), wanted) == modes.end()) return {VK_PRESENT_MODE_FIFO_KHR, true};
  return {wanted, false};
}

const char* present_mode_name(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "Immediate";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "Mailbox";
    default: return "FIFO";
  }
}

}  // namespace vorda::render::vk
