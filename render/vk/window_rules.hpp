// The swapchain's choices, apart from any surface: format, extent, image count and present mode.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vorda::render::vk {

// B8G8R8A8_UNORM with sRGB non-linear colour space when listed, else the first pair listed.
VkSurfaceFormatKHR choose_surface_format(std::span<const VkSurfaceFormatKHR> formats);

// The surface's current extent, or, when the surface leaves it to us (width 0xFFFFFFFF), the
// window's pixel size clamped per side to the surface's limits. Negative sizes count as 0.
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, int pixel_width, int pixel_height);

// One more than the surface's minimum, but never above a non-zero maximum.
std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);

struct PresentModeChoice {
  VkPresentModeKHR mode;
  bool fell_back;  // the wanted mode is not offered; FIFO instead
};

// present_mode: 0 vsync (FIFO, the surface is not asked), 1 mailbox, anything else immediate.
// offered asks the surface for its present modes.
PresentModeChoice choose_present_mode(int present_mode,
                                      const std::function<std::vector<VkPresentModeKHR>()>& offered);

// "Immediate", "Mailbox" or "FIFO" (FIFO also names every other mode).
const char* present_mode_name(VkPresentModeKHR mode);

}  // namespace vorda::render::vk
