/*
 * Brings up a Vulkan instance, device and graphics queue, and wraps buffers and images that own
 * their memory. Context::create() asks what the driver offers, lets the choose_ functions decide
 * from plain data, creates the instance and then calls create_device() for the GPU, features and
 * queue. Buffer and Image copy the device handle from the Context and use it to free themselves,
 * so they have to be released before Context::destroy() destroys that device.
 */
#include "render/vk/context.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vorda::render::vk {

namespace {

// Counts for the whole process, across contexts, and is not reset by destroy(). It is atomic
// because Vulkan may run the callback on whichever thread made the triggering call.
std::atomic<uint32_t> g_messages{0};

bool listed(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Asks for the count, then for the data; the two other listing functions work the same way. Vulkan
// errors are negative, so `< 0` lets VK_INCOMPLETE through and keeps a partial list if the set
// grew between the calls. The resize drops unfilled entries if it shrank. A failure gives an empty
// list, which reads as nothing offered.
std::vector<std::string> instance_extension_names() {
  uint32_t count = 0;
  std::vector<std::string> names;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return names;
  std::vector<VkExtensionProperties> props(count);
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, props.data()) < 0) return names;
  props.resize(count);
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

std::vector<std::string> instance_layer_names() {
  uint32_t count = 0;
  std::vector<std::string> names;
  if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return names;
  std::vector<VkLayerProperties> props(count);
  if (vkEnumerateInstanceLayerProperties(&count, props.data()) < 0) return names;
  props.resize(count);
  for (const auto& p : props) names.emplace_back(p.layerName);
  return names;
}

std::vector<std::string> device_extension_names(VkPhysicalDevice physical) {
  uint32_t count = 0;
  std::vector<std::string> names;
  if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS) return names;
  std::vector<VkExtensionProperties> props(count);
  if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, props.data()) < 0) return names;
  props.resize(count);
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

}  // namespace

// The 4 for fragment stores and atomics outweighs the device type: an integrated GPU with them
// scores 5, a discrete one without them 2.
int score_device(const DeviceCandidate& device) {
  int score = 0;
  if (device.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) score = 2;
  else if (device.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) score = 1;
  if (device.fragment_stores_and_atomics) score += 4;
  return score;
}

// Starting at -1 lets a device that scores 0 win when nothing is better, and the strict comparison
// keeps the earlier of equals: scores 5, 6, 6 give index 1. An empty list gives -1.
int choose_device(std::span<const DeviceCandidate> devices) {
  int best = -1;
  int best_score = -1;
  for (size_t i = 0; i < devices.size(); ++i) {
    const int score = score_device(devices[i]);
    if (score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  return best;
}

// The swapchain extension depends on the instance's surface extension, so it is left out without
// it. Vulkan requires the portability subset to be enabled wherever a device offers it. The two
// win32 extensions are taken as a pair or not at all, and the flag tells callers which.
DeviceExtensionChoice choose_device_extensions(const std::vector<std::string>& offered, bool instance_surface) {
  DeviceExtensionChoice choice;
  if (instance_surface && listed(offered, VK_KHR_SWAPCHAIN_EXTENSION_NAME))
    choice.enabled.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (listed(offered, "VK_KHR_portability_subset")) choice.enabled.push_back("VK_KHR_portability_subset");
  if (listed(offered, "VK_KHR_external_memory_win32") && listed(offered, "VK_KHR_win32_keyed_mutex")) {
    choice.enabled.push_back("VK_KHR_external_memory_win32");
    choice.enabled.push_back("VK_KHR_win32_keyed_mutex");
    choice.external_memory_win32 = true;
  }
  return choice;
}

// The requested names are passed on without checking that they are offered, so a missing one makes
// vkCreateInstance fail, while the additions here are made only if offered. The portability flag
// is valid only with its extension, so both are set together; without them the loader leaves out
// portability drivers. The messenger needs debug utils but not the validation layer.
InstanceChoice choose_instance_setup(const std::vector<const char*>& requested,
                                     const std::vector<std::string>& offered_extensions,
                                     const std::vector<std::string>& offered_layers, bool validation) {
  InstanceChoice choice;
  choice.extensions = requested;
  const bool has_surface = std::any_of(requested.begin(), requested.end(), [](const char* name) {
    return std::strcmp(name, VK_KHR_SURFACE_EXTENSION_NAME) == 0;
  });
  if (!has_surface && listed(offered_extensions, VK_KHR_SURFACE_EXTENSION_NAME))
    choice.extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
  if (listed(offered_extensions, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
    choice.extensions.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
    choice.flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  if (validation && listed(offered_extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
    choice.extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (listed(offered_layers, "VK_LAYER_KHRONOS_validation")) choice.layers.push_back("VK_LAYER_KHRONOS_validation");
    choice.messenger = true;
  }
  return choice;
}

bool format_has_stencil(VkFormat format) {
  return format == VK_FORMAT_D16_UNORM_S8_UINT || format == VK_FORMAT_D24_UNORM_S8_UINT ||
         format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// Starts with destroy(), so it can be called again on a live context. After a failure no handles
// remain and `error` holds the reason.
bool Context::create(const std::vector<const char*>& extensions, bool validation) {
  destroy();
  error.clear();

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "vorda-recomp";
  app.apiVersion = VK_API_VERSION_1_1;

  const std::vector<std::string> offered = instance_extension_names();
  std::vector<std::string> layers;
  if (validation && listed(offered, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) layers = instance_layer_names();
  const InstanceChoice choice = choose_instance_setup(extensions, offered, layers, validation);

  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.flags = choice.flags;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<uint32_t>(choice.extensions.size());
  info.ppEnabledExtensionNames = choice.extensions.data();
  info.enabledLayerCount = static_cast<uint32_t>(choice.layers.size());
  info.ppEnabledLayerNames = choice.layers.data();
  // Looks at the final list, so it covers a surface extension that was requested as well as one
  // that was added; create_device() needs this to decide on the swapchain.
  instance_surface_ = std::any_of(choice.extensions.begin(), choice.extensions.end(), [](const char* name) {
    return std::strcmp(name, VK_KHR_SURFACE_EXTENSION_NAME) == 0;
  });
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
    instance = VK_NULL_HANDLE;
    error = "vkCreateInstance failed (no Vulkan driver?)";
    return false;
  }

  if (choice.messenger) {
    // Extension functions have to be looked up through the instance. If the lookup or the creation
    // fails, the context carries on without a messenger.
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create_messenger) {
      VkDebugUtilsMessengerCreateInfoEXT m{};
      m.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
      m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
      m.pfnUserCallback = &Context::debug_callback;
      if (create_messenger(instance, &m, nullptr, &messenger) != VK_SUCCESS) messenger = VK_NULL_HANDLE;
    }
  }

  if (!create_device()) {
    // Holds the reason aside while destroy() removes the instance and messenger made above.
    std::string reason = std::move(error);
    destroy();
    error = std::move(reason);
    return false;
  }
  return true;
}

bool Context::create_device() {
  uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) count = 0;
  std::vector<VkPhysicalDevice> devices(count);
  if (count && vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0) count = 0;
  devices.resize(count);
  if (devices.empty()) {
    error = "no Vulkan device";
    return false;
  }

  std::vector<DeviceCandidate> candidates;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties props;
    VkPhysicalDeviceFeatures features;
    vkGetPhysicalDeviceProperties(d, &props);
    vkGetPhysicalDeviceFeatures(d, &features);
    candidates.push_back({props.deviceType, features.fragmentStoresAndAtomics == VK_TRUE});
  }
  // The candidates are in the same order as the devices, so the index fits both, and the empty
  // case has already returned, so it cannot be -1.
  physical_device = devices[choose_device(candidates)];

  VkPhysicalDeviceProperties props;
  VkPhysicalDeviceFeatures offered;
  vkGetPhysicalDeviceProperties(physical_device, &props);
  vkGetPhysicalDeviceFeatures(physical_device, &offered);
  device_name = props.deviceName;
  max_image_dimension_2d = props.limits.maxImageDimension2D;
  fragment_stores_and_atomics = offered.fragmentStoresAndAtomics == VK_TRUE;
  independent_blend = offered.independentBlend == VK_TRUE;
  sampler_anisotropy = offered.samplerAnisotropy == VK_TRUE;

  const DeviceExtensionChoice extensions = choose_device_extensions(device_extension_names(physical_device), instance_surface_);
  external_memory_win32 = extensions.external_memory_win32;

  // Enabling a feature the device lacks would make vkCreateDevice fail, so these three are copied
  // from what it offers. The members set above tell callers which ones they may use.
  VkPhysicalDeviceFeatures enabled{};
  enabled.fragmentStoresAndAtomics = offered.fragmentStoresAndAtomics;
  enabled.independentBlend = offered.independentBlend;
  enabled.samplerAnisotropy = offered.samplerAnisotropy;

  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family_props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &families, family_props.data());
  bool found = false;
  for (uint32_t i = 0; i < families; ++i) {
    if (family_props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      graphics_family = i;
      found = true;
      break;
    }
  }
  if (!found) {
    error = "no graphics queue";
    return false;
  }

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = graphics_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;

  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.enabled.size());
  info.ppEnabledExtensionNames = extensions.enabled.data();
  info.pEnabledFeatures = &enabled;
  if (vkCreateDevice(physical_device, &info, nullptr, &device) != VK_SUCCESS) {
    device = VK_NULL_HANDLE;
    error = "vkCreateDevice failed";
    return false;
  }
  vkGetDeviceQueue(device, graphics_family, 0, &graphics_queue);
  return true;
}

// Waits for the GPU and then destroys children before their parent: the device and the messenger
// both need the instance alive. Clearing the handles makes a second call harmless. The queue
// belongs to the device and needs no call of its own.
void Context::destroy() {
  if (device) {
    vkDeviceWaitIdle(device);
    vkDestroyDevice(device, nullptr);
  }
  if (messenger) {
    auto destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy_messenger) destroy_messenger(instance, messenger, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
  device = VK_NULL_HANDLE;
  messenger = VK_NULL_HANDLE;
  instance = VK_NULL_HANDLE;
  physical_device = VK_NULL_HANDLE;
  graphics_queue = VK_NULL_HANDLE;
}

// Severity bits rise with importance, so the comparison passes warnings and errors. Returning
// VK_FALSE lets the Vulkan call that triggered the message go on.
VKAPI_ATTR VkBool32 VKAPI_CALL Context::debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                       VkDebugUtilsMessageTypeFlagsEXT,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (severity > VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) {
    g_messages.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "vulkan: %s\n", data && data->pMessage ? data->pMessage : "");
  }
  return VK_FALSE;
}

uint32_t Context::messages_reported() { return g_messages.load(std::memory_order_relaxed); }

// Bit i of type_bits permits memory type i, and the type must have all the wanted flags. With
// type_bits 6, types 1 and 2 are tried; if only type 2 has the flags, the result is 2. No match
// gives -1.
int32_t Context::find_memory_type(VkPhysicalDevice physical, uint32_t type_bits, VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(physical, &props);
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    if ((type_bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted)
      return static_cast<int32_t>(i);
  }
  return -1;
}

// Entry i has to describe kDepthCandidates[i], whose order is the order of preference;
// VK_FORMAT_UNDEFINED means none can be a depth attachment.
VkFormat choose_depth_format(std::span<const VkFormatFeatureFlags, 4> optimal_features) {
  for (size_t i = 0; i < 4; ++i) {
    if (optimal_features[i] & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return kDepthCandidates[i];
  }
  return VK_FORMAT_UNDEFINED;
}

VkFormat Context::first_supported_format(VkPhysicalDevice physical) {
  VkFormatFeatureFlags features[4];
  for (size_t i = 0; i < 4; ++i) {
    VkFormatProperties props;
    vkGetPhysicalDeviceFormatProperties(physical, kDepthCandidates[i], &props);
    // Optimal tiling is the one to ask about because Image::create() makes its images with it.
    features[i] = props.optimalTilingFeatures;
  }
  return choose_depth_format(features);
}

// On success the caller owns `out` and has to free it; on failure it is null, so release() can be
// called either way.
bool allocate_memory(const Context& context, const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                     VkDeviceMemory& out) {
  out = VK_NULL_HANDLE;
  const int32_t type = Context::find_memory_type(context.physical_device, requirements.memoryTypeBits, wanted);
  if (type < 0) return false;
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = requirements.size;
  alloc.memoryTypeIndex = static_cast<uint32_t>(type);
  if (vkAllocateMemory(context.device, &alloc, nullptr, &out) != VK_SUCCESS) {
    out = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Frees its own resources before taking over the other's, and leaves the other empty so that its
// release() frees nothing. Without the self check, release() would destroy the very buffer being
// moved.
Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    release();
    device = std::exchange(other.device, VK_NULL_HANDLE);
    buffer = std::exchange(other.buffer, VK_NULL_HANDLE);
    memory = std::exchange(other.memory, VK_NULL_HANDLE);
    mapped = std::exchange(other.mapped, nullptr);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

// Keeps the present buffer if it is large enough, without comparing `usage`: with a capacity of
// 4096, asking for 1000 changes nothing, while 5000 makes a new buffer. Growing destroys the old
// one at once and does not copy its contents, so the GPU must be done with it and anything that
// refers to the old handle must be updated. A size of 0 succeeds without creating anything.
bool Buffer::create(const Context& context, VkDeviceSize size, VkBufferUsageFlags usage) {
  if (size == 0) return true;
  if (buffer && capacity >= size) return true;
  release();
  device = context.device;
  if (!device) return false;

  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device, buffer, &req);
  // Host-coherent memory lets write() copy without flushing, and the mapping made below lasts
  // until release().
  if (!allocate_memory(context, req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                       memory)) {
    release();
    return false;
  }
  if (vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS ||
      vkMapMemory(device, memory, 0, req.size, 0, &mapped) != VK_SUCCESS) {
    // Tells release() that there is no mapping to undo.
    mapped = nullptr;
    release();
    return false;
  }
  capacity = size;
  return true;
}

// A range that does not fit is dropped whole, without a report. Subtracting avoids overflow: with
// capacity 256 and offset 200, a count of 56 is copied and 57 is not.
void Buffer::write(const void* source, VkDeviceSize count, VkDeviceSize offset) {
  if (count == 0 || !mapped || offset > capacity || count > capacity - offset) return;
  std::memcpy(static_cast<uint8_t*>(mapped) + offset, source, count);
}

// Also cleans up after a create() that stopped halfway, since it skips null handles, and can be
// repeated. The GPU must no longer be using the buffer.
void Buffer::release() {
  if (device) {
    if (mapped) vkUnmapMemory(device, memory);
    if (buffer) vkDestroyBuffer(device, buffer, nullptr);
    if (memory) vkFreeMemory(device, memory, nullptr);
  }
  mapped = nullptr;
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  capacity = 0;
}

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    release();
    device = std::exchange(other.device, VK_NULL_HANDLE);
    image = std::exchange(other.image, VK_NULL_HANDLE);
    memory = std::exchange(other.memory, VK_NULL_HANDLE);
    view = std::exchange(other.view, VK_NULL_HANDLE);
  }
  return *this;
}

// Unlike Buffer::create(), rebuilds even when the size is unchanged, so older handles and views
// become invalid. The image starts in the undefined layout and has to be moved to another before
// use.
bool Image::create(const Context& context, VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                   VkImageAspectFlags aspect) {
  release();
  device = context.device;
  if (!device || width == 0 || height == 0) return false;

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
    image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device, image, &req);
  if (!allocate_memory(context, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory)) {
    release();
    return false;
  }
  // Memory has to be bound before a view of the image can be created.
  if (vkBindImageMemory(device, image, memory, 0) != VK_SUCCESS) {
    release();
    return false;
  }
  VkImageViewCreateInfo v{};
  v.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  v.image = image;
  v.viewType = VK_IMAGE_VIEW_TYPE_2D;
  v.format = format;
  v.subresourceRange = {aspect, 0, 1, 0, 1};
  if (vkCreateImageView(device, &v, nullptr, &view) != VK_SUCCESS) {
    view = VK_NULL_HANDLE;
    release();
    return false;
  }
  return true;
}

// Goes in reverse order of creation, as the view refers to the image and the image to its memory.
void Image::release() {
  if (device) {
    if (view) vkDestroyImageView(device, view, nullptr);
    if (image) vkDestroyImage(device, image, nullptr);
    if (memory) vkFreeMemory(device, memory, nullptr);
  }
  view = VK_NULL_HANDLE;
  image = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
}

}  // namespace vorda::render::vk
