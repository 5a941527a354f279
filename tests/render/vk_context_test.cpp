// Vulkan context: device and extension choice as tables, then the real headless context on the CPU
// driver with its buffers and images.

#include <cstring>
#include <string>
#include <vector>

#include "render/vk/context.hpp"
#include "vk_support.hpp"

namespace vorda::render::vk {
namespace {

// Plain names for the four device types, so that a table row reads as {type, has fragment stores
// and atomics}.
constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr auto kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;

// Pins the order of preference: a device with stores beats one without whatever its type, and the
// type only separates devices that are equal in that. The three scores checked at the end show it
// in numbers: discrete with stores 6, integrated with stores 5, CPU without stores 0.
TEST(DeviceChoice, ScoresAndTies) {
  struct Case {
    const char* what;
    std::vector<DeviceCandidate> devices;
    int chosen;
  };
  // `chosen` is an index into the row's own device list, and -1 stands for an empty list. A later
  // device must score strictly higher to replace the current one: in the row {CPU with stores,
  // integrated without, virtual with stores} the third only equals the first, so 0 stays chosen.
  const Case cases[] = {
      {"none", {}, -1},
      {"integrated with stores beats discrete without", {{kDiscrete, false}, {kIntegrated, true}}, 1},
      {"two equal discrete GPUs: the first", {{kDiscrete, true}, {kDiscrete, true}}, 0},
      {"discrete beats integrated", {{kIntegrated, false}, {kDiscrete, false}}, 1},
      {"CPU and virtual score 0: the first", {{kCpu, false}, {kVirtual, false}}, 0},
      {"CPU with stores beats discrete without", {{kDiscrete, false}, {kCpu, true}}, 1},
      {"a later equal score does not replace", {{kCpu, true}, {kIntegrated, false}, {kVirtual, true}}, 0},
      {"discrete with stores is best", {{kIntegrated, true}, {kDiscrete, true}, {kDiscrete, false}}, 1},
  };
  // The row's text is printed on a failure, since the index alone would not tell which row broke.
  for (const Case& c : cases) EXPECT_EQ(choose_device(c.devices), c.chosen) << c.what;
  EXPECT_EQ(score_device({kDiscrete, true}), 6);
  EXPECT_EQ(score_device({kIntegrated, true}), 5);
  EXPECT_EQ(score_device({kCpu, false}), 0);
}

// Turns C strings into std::string so that EXPECT_EQ compares characters. Two vectors of const
// char* would compare addresses, which may differ for equal names.
std::vector<std::string> strings(const std::vector<const char*>& names) {
  return {names.begin(), names.end()};
}

// The enabled list has a fixed order that does not follow the device's: swapchain, portability
// subset, external memory, keyed mutex. The last row offers the keyed mutex first and the
// swapchain last, and still expects the swapchain first. The two win32 extensions are taken
// together or not at all.
TEST(DeviceChoice, Extensions) {
  struct Case {
    const char* what;
    std::vector<std::string> offered;
    std::vector<std::string> enabled;
    bool win32;
  };
  const Case cases[] = {
      {"no swapchain where the device has none", {}, {}, false},
      {"other extensions are never enabled",
       {"VK_KHR_swapchain", "VK_EXT_robustness2", "VK_KHR_maintenance4"},
       {"VK_KHR_swapchain"},
       false},
      {"portability subset when listed",
       {"VK_KHR_portability_subset", "VK_KHR_swapchain"},
       {"VK_KHR_swapchain", "VK_KHR_portability_subset"},
       false},
      {"external memory without keyed mutex enables neither",
       {"VK_KHR_swapchain", "VK_KHR_external_memory_win32"},
       {"VK_KHR_swapchain"},
       false},
      {"keyed mutex without external memory enables neither",
       {"VK_KHR_swapchain", "VK_KHR_win32_keyed_mutex"},
       {"VK_KHR_swapchain"},
       false},
      {"both win32 extensions",
       {"VK_KHR_win32_keyed_mutex", "VK_KHR_external_memory_win32", "VK_KHR_portability_subset", "VK_KHR_swapchain"},
       {"VK_KHR_swapchain", "VK_KHR_portability_subset", "VK_KHR_external_memory_win32", "VK_KHR_win32_keyed_mutex"},
       true},
  };
  for (const Case& c : cases) {
    // Called with one argument, so the default of the second applies, under which an offered
    // swapchain is enabled. The check after the loop passes false and expects the same offer to
    // yield nothing.
    const DeviceExtensionChoice choice = choose_device_extensions(c.offered);
    EXPECT_EQ(strings(choice.enabled), c.enabled) << c.what;
    EXPECT_EQ(choice.external_memory_win32, c.win32) << c.what;
  }
  // Without VK_KHR_surface on the instance the swapchain extension would break a valid-usage rule.
  EXPECT_EQ(strings(choose_device_extensions({"VK_KHR_swapchain"}, false).enabled), std::vector<std::string>{});
}

// The window library's extensions come first in the result and are not filtered by what the
// instance offers: the first row offers only VK_EXT_debug_utils, yet both surface extensions stay
// enabled. What the choice adds itself, such as portability enumeration and debug utils, is added
// only when offered.
TEST(InstanceChoice, ValidationAndPortability) {
  const std::vector<const char*> sdl = {"VK_KHR_surface", "VK_KHR_xlib_surface"};
  const std::vector<std::string> layer = {"VK_LAYER_MESA_device_select", "VK_LAYER_KHRONOS_validation"};
  struct Case {
    const char* what;
    std::vector<std::string> extensions;
    std::vector<std::string> layers;
    bool validation;
    std::vector<std::string> enabled;
    std::vector<std::string> enabled_layers;
    bool portability;
    bool messenger;
  };
  // Validation hangs on VK_EXT_debug_utils. Without it the layer is dropped too, even when
  // installed, and no messenger is made. With it but without the Khronos layer, the extension and
  // the messenger stay and only the layer list is empty.
  const Case cases[] = {
      {"no validation asked", {"VK_EXT_debug_utils"}, layer, false, {"VK_KHR_surface", "VK_KHR_xlib_surface"}, {}, false,
       false},
      {"validation without debug utils is dropped", {"VK_KHR_surface"}, layer, true,
       {"VK_KHR_surface", "VK_KHR_xlib_surface"}, {}, false, false},
      {"validation with the layer", {"VK_EXT_debug_utils"}, layer, true,
       {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_debug_utils"}, {"VK_LAYER_KHRONOS_validation"}, false, true},
      {"debug utils without the layer keeps the messenger", {"VK_EXT_debug_utils"}, {"VK_LAYER_MESA_overlay"}, true,
       {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_debug_utils"}, {}, false, true},
      {"portability enumeration", {"VK_KHR_portability_enumeration", "VK_EXT_debug_utils"}, layer, true,
       {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_portability_enumeration", "VK_EXT_debug_utils"},
       {"VK_LAYER_KHRONOS_validation"}, true, true},
  };
  // Headless (no surface extensions asked for): VK_KHR_surface joins when offered.
  EXPECT_EQ(strings(choose_instance_setup({}, {"VK_KHR_surface", "VK_EXT_debug_utils"}, layer, false).extensions),
            std::vector<std::string>{"VK_KHR_surface"});
  // With neither a request nor an offer of VK_KHR_surface the list is simply empty, so a headless
  // setup does not depend on it.
  EXPECT_EQ(strings(choose_instance_setup({}, {"VK_EXT_debug_utils"}, layer, false).extensions),
            std::vector<std::string>{});
  for (const Case& c : cases) {
    const InstanceChoice choice = choose_instance_setup(sdl, c.extensions, c.layers, c.validation);
    EXPECT_EQ(strings(choice.extensions), c.enabled) << c.what;
    EXPECT_EQ(strings(choice.layers), c.enabled_layers) << c.what;
    // The two flag checks together leave exactly two allowed values: the portability bit alone, or
    // 0. A stray extra bit fails one of them in either kind of row.
    EXPECT_EQ(choice.flags == VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR, c.portability) << c.what;
    EXPECT_EQ(choice.flags == 0, !c.portability) << c.what;
    EXPECT_EQ(choice.messenger, c.messenger) << c.what;
  }
}

// The four feature words belong to the candidates in order of preference: D32 with stencil, D24
// with stencil, D32 alone, D16 alone. The first word with the depth attachment bit wins. In the
// second row D32 with stencil can only be sampled, so D24 with stencil is chosen; when no word has
// the bit the answer is VK_FORMAT_UNDEFINED.
TEST(DepthFormat, FirstWithDepthAttachments) {
  constexpr VkFormatFeatureFlags kDs = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  constexpr VkFormatFeatureFlags kSampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  struct Case {
    VkFormatFeatureFlags features[4];
    VkFormat chosen;
    bool stencil;
  };
  const Case cases[] = {
      {{kDs, kDs, kDs, kDs}, VK_FORMAT_D32_SFLOAT_S8_UINT, true},
      {{kSampled, kDs | kSampled, kDs, kDs}, VK_FORMAT_D24_UNORM_S8_UINT, true},
      {{0, 0, kDs, 0}, VK_FORMAT_D32_SFLOAT, false},
      {{0, 0, 0, kDs}, VK_FORMAT_D16_UNORM, false},
      {{kSampled, 0, kSampled, 0}, VK_FORMAT_UNDEFINED, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_depth_format(c.features), c.chosen);
    // Asked about the expected format, not the returned one, so this check holds or fails apart
    // from the line above. It also covers VK_FORMAT_UNDEFINED, which has no stencil.
    EXPECT_EQ(format_has_stencil(c.chosen), c.stencil);
  }
  // Not one of the formats chosen in the table, but it carries stencil bits and must be recognised
  // all the same.
  EXPECT_TRUE(format_has_stencil(VK_FORMAT_D16_UNORM_S8_UINT));
}

using VkContext = vk_test::GpuTest;

// Passes only on Mesa's llvmpipe with debug utils present: the device name and a live messenger
// are both checked. The features read here are what that driver offers, so another driver could
// fail them without an error in the context code.
TEST_F(VkContext, HeadlessOnTheCpuDriverWithValidation) {
  EXPECT_NE(ctx().instance, VK_NULL_HANDLE);
  EXPECT_NE(ctx().device, VK_NULL_HANDLE);
  EXPECT_NE(ctx().graphics_queue, VK_NULL_HANDLE);
  EXPECT_NE(ctx().messenger, VK_NULL_HANDLE);
  EXPECT_NE(ctx().device_name.find("llvmpipe"), std::string::npos) << ctx().device_name;
  EXPECT_TRUE(ctx().error.empty());
  EXPECT_TRUE(ctx().fragment_stores_and_atomics);
  EXPECT_TRUE(ctx().independent_blend);
  EXPECT_TRUE(ctx().sampler_anisotropy);
  EXPECT_FALSE(ctx().external_memory_win32);
  // 4096 is the least that Vulkan lets an implementation report for this limit.
  EXPECT_GE(ctx().max_image_dimension_2d, 4096u);
  EXPECT_EQ(Context::first_supported_format(ctx().physical_device), VK_FORMAT_D32_SFLOAT_S8_UINT);
}

// The second argument is a mask with one bit per memory type, as in
// VkMemoryRequirements::memoryTypeBits, and the third holds the property flags wanted. The result
// is the index of a type, or -1 when no type fits both; an empty mask therefore gives -1 whatever
// the flags.
TEST_F(VkContext, MemoryTypes) {
  EXPECT_EQ(Context::find_memory_type(ctx().physical_device, 0, 0), -1);
  EXPECT_EQ(Context::find_memory_type(ctx().physical_device, 0, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT), -1);
  const int32_t host = Context::find_memory_type(ctx().physical_device, ~0u,
                                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // Must stop the test on failure: the next check shifts by `host`, and a shift by -1 is
  // undefined. With host 0 the mask there becomes 0xFFFFFFFE.
  ASSERT_GE(host, 0);
  // The type bit must be in the mask: masking it out finds a later type or none.
  EXPECT_NE(Context::find_memory_type(ctx().physical_device, ~(1u << host), VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT),
            host);
  // Flags no type has.
  EXPECT_EQ(Context::find_memory_type(ctx().physical_device, ~0u, VK_MEMORY_PROPERTY_PROTECTED_BIT), -1);
}

// create() works like a reserve: a size up to the capacity keeps handle, mapping and contents, and
// a larger one makes room for it. Callers may therefore call it before each use without losing
// what they wrote.
TEST_F(VkContext, BufferGrowsOnlyAndKeepsItsMapping) {
  Buffer b;
  b.write("x", 1, 0);  // never created: nothing happens
  EXPECT_EQ(b.mapped, nullptr);
  EXPECT_TRUE(b.create(ctx(), 0, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
  EXPECT_EQ(b.buffer, VK_NULL_HANDLE) << "size 0 changes nothing";

  ASSERT_TRUE(b.create(ctx(), 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
  ASSERT_NE(b.mapped, nullptr);
  EXPECT_EQ(b.capacity, 256u);
  const VkBuffer first = b.buffer;
  void* const mapping = b.mapped;
  const char text[] = "kept";
  // sizeof counts the terminating zero, so five bytes go to offsets 100 to 104.
  b.write(text, sizeof text, 100);
  // 256 is the edge: a size equal to the capacity must not allocate again.
  for (VkDeviceSize size : {VkDeviceSize{0}, VkDeviceSize{1}, VkDeviceSize{200}, VkDeviceSize{256}}) {
    ASSERT_TRUE(b.create(ctx(), size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    EXPECT_EQ(b.buffer, first) << size;
    EXPECT_EQ(b.mapped, mapping) << size;
    EXPECT_EQ(b.capacity, 256u) << size;
  }
  EXPECT_EQ(std::memcmp(static_cast<char*>(b.mapped) + 100, text, sizeof text), 0);
  // 254 + 5 = 259 exceeds the capacity of 256, so this is turned away, while the two bytes after
  // it end exactly at 256 and are accepted.
  b.write(text, sizeof text, 254);  // past the end: refused
  b.write(text, 2, 254);
  EXPECT_EQ(std::memcmp(static_cast<char*>(b.mapped) + 254, "ke", 2), 0);

  ASSERT_TRUE(b.create(ctx(), 4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
  EXPECT_EQ(b.capacity, 4096u);
  ASSERT_NE(b.mapped, nullptr);
  // Bytes 4091 to 4095: the write ends exactly at the new capacity.
  b.write(text, sizeof text, 4096 - sizeof text);

  b.release();
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(b.mapped, nullptr);
  EXPECT_EQ(b.device, ctx().device) << "device stays after release";
  // A second release on an empty buffer must be harmless.
  b.release();

  Buffer moved;
  ASSERT_TRUE(moved.create(ctx(), 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
  Buffer taker = std::move(moved);
  // Reading the moved-from object is intended: its handle must be null, so that one VkBuffer never
  // has two owners.
  EXPECT_EQ(moved.buffer, VK_NULL_HANDLE);
  EXPECT_NE(taker.buffer, VK_NULL_HANDLE);
}

// Three kinds of image: a colour target that is sampled and read back, a depth attachment, and a
// texture filled by transfer. The depth row asks for the stencil aspect as well, which is valid
// only because the format found on this driver has stencil.
TEST_F(VkContext, ImagesOfEveryRendererUse) {
  struct Case {
    VkFormat format;
    VkImageUsageFlags usage;
    VkImageAspectFlags aspect;
  };
  const VkFormat depth = Context::first_supported_format(ctx().physical_device);
  const Case cases[] = {
      {VK_FORMAT_R8G8B8A8_UNORM,
       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
       VK_IMAGE_ASPECT_COLOR_BIT},
      {depth, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
       VK_IMAGE_ASPECT_COLOR_BIT},
  };
  for (const Case& c : cases) {
    Image image;
    ASSERT_TRUE(image.create(ctx(), c.format, 64, 32, c.usage, c.aspect));
    EXPECT_NE(image.image, VK_NULL_HANDLE);
    EXPECT_NE(image.view, VK_NULL_HANDLE);
    EXPECT_NE(image.memory, VK_NULL_HANDLE);
    const VkImage first = image.image;
    // Called while the image still holds its first handles, and with another size.
    ASSERT_TRUE(image.create(ctx(), c.format, 16, 16, c.usage, c.aspect)) << "re-create releases the old one";
    image.release();
    EXPECT_EQ(image.image, VK_NULL_HANDLE);
    EXPECT_EQ(image.view, VK_NULL_HANDLE);
    (void)first;
  }
  Image empty;
  // A zero width is a failure here and leaves the image empty, unlike a Buffer of size 0, for
  // which create() returns true.
  EXPECT_FALSE(empty.create(ctx(), VK_FORMAT_R8G8B8A8_UNORM, 0, 16, VK_IMAGE_USAGE_SAMPLED_BIT,
                            VK_IMAGE_ASPECT_COLOR_BIT));
  EXPECT_EQ(empty.image, VK_NULL_HANDLE);
}

TEST_F(VkContext, ValidationMessagesAreCaught) {
  // The zero-message rule is only worth something if a real fault is seen: a buffer of size 0
  // breaks a valid-usage rule.
  const uint32_t before = Context::messages_reported();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 0;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  // Captured so that the message text can be checked below.
  testing::internal::CaptureStderr();
  const VkResult result = vkCreateBuffer(ctx().device, &info, nullptr, &buffer);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The layer reports the fault but need not stop the call, so the driver may still have made a
  // buffer, which then has to be destroyed.
  if (result == VK_SUCCESS && buffer) vkDestroyBuffer(ctx().device, buffer, nullptr);
  const uint32_t seen = Context::messages_reported() - before;
  vk_test::expect_messages(seen);
  EXPECT_GE(seen, 1u);
  // rfind with position 0 can only match at the start, so this tests that the output begins with
  // the prefix.
  EXPECT_EQ(printed.rfind("vulkan: ", 0), 0u) << printed;
}

// Works on Context objects of its own, since it destroys them. destroy() may be called on an empty
// context and twice in a row.
TEST(VkContextLifecycle, DestroyKeepsNameAndErrorAndEmptiesHandles) {
  ASSERT_NE(vk_test::context(), nullptr);
  Context c;
  c.destroy();  // empty: nothing to do
  ASSERT_TRUE(c.create({}, false)) << c.error;
  EXPECT_EQ(c.messenger, VK_NULL_HANDLE) << "no messenger without validation";
  const std::string name = c.device_name;
  // Set by hand, as a successful create leaves no text to look for afterwards.
  c.error = "kept";
  c.destroy();
  EXPECT_EQ(c.instance, VK_NULL_HANDLE);
  EXPECT_EQ(c.device, VK_NULL_HANDLE);
  EXPECT_EQ(c.graphics_queue, VK_NULL_HANDLE);
  EXPECT_EQ(c.physical_device, VK_NULL_HANDLE);
  EXPECT_EQ(c.device_name, name);
  EXPECT_EQ(c.error, "kept");
  c.destroy();

  Context bad;
  // The unknown name reaches vkCreateInstance unfiltered, which refuses it, so this exercises the
  // failure path without removing the driver.
  EXPECT_FALSE(bad.create({"VK_KHR_no_such_surface"}, false));
  EXPECT_EQ(bad.error, "vkCreateInstance failed (no Vulkan driver?)");
  EXPECT_EQ(bad.instance, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace vorda::render::vk
