#pragma once
// The process's one Vulkan instance, device and graphics queue, and the two small owning records
// every Vulkan user shares: a persistently mapped host buffer that only grows, and a device-local
// 2D image with its view.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorda::render::vk {

// What device choice needs to know of one physical device.
struct DeviceCandidate {
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  bool fragment_stores_and_atomics = false;
};

// 2 for a discrete GPU, 1 for an integrated one, 0 otherwise; plus 4 with fragmentStoresAndAtomics.
int score_device(const DeviceCandidate& device);
// Index of the best-scoring device; the first enumerated wins a tie. -1 for an empty list.
int choose_device(std::span<const DeviceCandidate> devices);

struct DeviceExtensionChoice {
  std::vector<const char*> enabled;
  bool external_memory_win32 = false;
};
// The device extensions to enable from the ones the device offers. The swapchain extension needs
// VK_KHR_surface on the instance and the device offering it.
DeviceExtensionChoice choose_device_extensions(const std::vector<std::string>& offered, bool instance_surface = true);

struct InstanceChoice {
  std::vector<const char*> extensions;
  std::vector<const char*> layers;
  VkInstanceCreateFlags flags = 0;
  bool messenger = false;  // validation stays on: create the debug messenger
};
// Instance extensions, layers and flags from the caller's extensions and what the loader offers.
// VK_KHR_surface joins when offered and not asked for, so a headless context can still enable
// the swapchain extension on its device.
// `offered_layers` is only consulted when the debug-utils extension is offered.
InstanceChoice choose_instance_setup(const std::vector<const char*>& requested,
                                     const std::vector<std::string>& offered_extensions,
                                     const std::vector<std::string>& offered_layers, bool validation);

// Depth formats in order of preference; the ones with stencil first.
inline constexpr VkFormat kDepthCandidates[] = {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT,
                                                VK_FORMAT_D32_SFLOAT, VK_FORMAT_D16_UNORM};
bool format_has_stencil(VkFormat format);
// The first candidate whose optimal-tiling features (given in candidate order) allow depth/stencil
// attachments; VK_FORMAT_UNDEFINED when none does.
VkFormat choose_depth_format(std::span<const VkFormatFeatureFlags, 4> optimal_features);

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { destroy(); }

  // `extensions` are the instance extensions the window surface needs (may be empty headless).
  bool create(const std::vector<const char*>& extensions, bool validation);
  bool create_device();
  void destroy();

  static VKAPI_ATTR VkBool32 VKAPI_CALL debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                       VkDebugUtilsMessageTypeFlagsEXT type,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                       void* user);
  // Warning and error messages the validation layer reported in this process.
  static uint32_t messages_reported();

  static int32_t find_memory_type(VkPhysicalDevice physical, uint32_t type_bits, VkMemoryPropertyFlags wanted);
  static VkFormat first_supported_format(VkPhysicalDevice physical);

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue graphics_queue = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  uint32_t graphics_family = 0;
  bool fragment_stores_and_atomics = false;
  bool independent_blend = false;
  bool sampler_anisotropy = false;
  bool external_memory_win32 = false;
  uint32_t max_image_dimension_2d = 0;
  std::string device_name;
  std::string error;

 private:
  bool instance_surface_ = false;
};

// Allocates `requirements.size` bytes from the first allowed memory type with every wanted flag.
bool allocate_memory(const Context& context, const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                     VkDeviceMemory& out);

// A host-visible, host-coherent buffer mapped for its whole life. It only grows.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer() { release(); }

  // Makes sure the buffer holds at least `size` bytes; size 0 changes nothing.
  bool create(const Context& context, VkDeviceSize size, VkBufferUsageFlags usage);
  // Copies into the mapped memory; nothing when count is 0, nothing is mapped or the range
  // runs past the capacity.
  void write(const void* source, VkDeviceSize count, VkDeviceSize offset);
  void release();

  VkDevice device = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  VkDeviceSize capacity = 0;
};

// A device-local 2D image (one level, one layer, one sample, optimal tiling) with a view over it.
class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept { *this = std::move(other); }
  Image& operator=(Image&& other) noexcept;
  ~Image() { release(); }

  bool create(const Context& context, VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
              VkImageAspectFlags aspect);
  void release();

  VkDevice device = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

}  // namespace vorda::render::vk
