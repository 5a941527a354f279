/*
 * Opens an SDL window and runs its presentation, through a Vulkan swapchain or, when present_path
 * is 2 and it can be set up, through DXGI. create() builds the long-lived objects once, while
 * create_swapchain() builds everything that depends on the window size and is run again by
 * recreate_swapchain(). A frame is begin_frame(), the caller's drawing into
 * framebuffers[image_index], then end_frame(), which submits, presents and flips frame_slot. That
 * slot picks the command buffer, fence and acquire semaphore, so at most two frames are in flight.
 * With keep_presented set, end_frame() also copies the image into a buffer that
 * read_presented_image() turns into RGB.
 */
#include "render/vk/window.hpp"

#include <SDL_syswm.h>
#include <SDL_vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/vk/sdl.hpp"
#include "render/vk/window_rules.hpp"

namespace vorda::render::vk {

// One subpass with colour at attachment 0 and depth at attachment 1; framebuffers must list their
// views in that order. The caller picks final_layout because the two presentation paths need the
// colour image left in different layouts.
VkRenderPass create_window_render_pass(VkDevice device, VkFormat color_format, VkFormat depth_format,
                                       VkImageLayout final_layout) {
  VkAttachmentDescription attachments[2]{};
  attachments[0].format = color_format;
  attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
  attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // UNDEFINED drops whatever the image held, which is fine only because loadOp clears it.
  // Switching to LOAD would need the real previous layout here.
  attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachments[0].finalLayout = final_layout;
  attachments[1].format = depth_format;
  attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
  attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  // Depth is not kept after the pass, so nothing may read it later, and a single depth image can
  // serve all the framebuffers.
  attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

  const VkAttachmentReference color_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color_ref;
  subpass.pDepthStencilAttachment = &depth_ref;

  // The layout change out of UNDEFINED happens at the start of the pass. This dependency holds it
  // back to the colour output stage, the same stage at which end_frame() waits for the acquire
  // semaphore, so the image is not touched before the swapchain has handed it over.
  VkSubpassDependency dependency{};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  dependency.srcStageMask =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
  dependency.dstStageMask = dependency.srcStageMask;
  dependency.srcAccessMask = 0;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

  VkRenderPassCreateInfo info{};

  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 2;
  info.pAttachments = attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &dependency;
  VkRenderPass pass = VK_NULL_HANDLE;
  vkCreateRenderPass(device, &info, nullptr, &pass);
  return pass;
}

Window::~Window() { release(); }

// Size in pixels, not in SDL window units: on a display scaled by two, a window 800 units wide can
// report 1600. Gives 0 when there is no window.
int Window::pixel_width() const {
  int w = 0, h = 0;
  if (window) SDL_Vulkan_GetDrawableSize(window, &w, &h);
  return w;
}

int Window::pixel_height() const {
  int w = 0, h = 0;
  if (window) SDL_Vulkan_GetDrawableSize(window, &w, &h);
  return h;
}

// Builds in dependency order: SDL, window, instance and device, surface, command buffers and sync
// objects, then the swapchain. An early false leaves what was already made in place for release(),
// with the reason in error.
bool Window::create(const char* title, int width, int height, bool validation) {
  // SIGINT and SIGTERM stay the program's: SDL would turn them into its quit event, which
  // reads as a closed window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Missing controller support does not stop the window from opening. The error is cleared so that
  // it cannot show up in a later SDL_GetError() message.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) SDL_ClearError();
  // Set before video starts, so that release() also shuts the controller subsystem down when video
  // fails.
  sdl_started_ = true;
  // An X server started without -noreset resets when its last client leaves and refuses
  // connections meanwhile, so a window opened just after another closed can fail: a few tries.
  for (int attempt = 1; SDL_Init(SDL_INIT_VIDEO) != 0; ++attempt) {
    // The third failure is final, so at most two waits of 50 ms are spent here.
    if (attempt == 3) {
      error = std::string("SDL_Init: ") + SDL_GetError();
      return false;
    }
    SDL_Delay(50);
  }
  sdl::mark_main_thread();
  window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                            SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
  events = std::make_shared<EventQueue>();
  if (!window) {
    error = std::string("SDL_CreateWindow: ") + SDL_GetError();
    return false;
  }

  // The first call only counts the extensions and the second fills in the names. The instance must
  // be created with them, or no surface can be made for this window.
  unsigned count = 0;
  SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr);
  std::vector<const char*> extensions(count);
  SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data());
  extensions.resize(count);
  if (!context.create(extensions, validation)) {
    error = context.error;
    return false;
  }
  if (!SDL_Vulkan_CreateSurface(window, context.instance, &surface)) {
    error = std::string("SDL_Vulkan_CreateSurface: ") + SDL_GetError();
    return false;
  }
  // The device and queue family were chosen before the surface existed, so whether that family can
  // present to it can only be checked now.
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(context.physical_device, context.graphics_family, surface, &supported);
  if (!supported) {
    error = "the graphics queue cannot present to this surface";
    return false;
  }

  VkCommandPoolCreateInfo pool_info{};

  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets begin_frame() reset one command buffer on its own while the other may still be executing.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = context.graphics_family;
  vkCreateCommandPool(context.device, &pool_info, nullptr, &command_pool);
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  // One command buffer for each value of frame_slot, 0 and 1.
  alloc.commandBufferCount = 2;
  vkAllocateCommandBuffers(context.device, &alloc, command_buffers.data());
  VkSemaphoreCreateInfo semaphore_info{};
  semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  for (VkSemaphore& s : render_finished) vkCreateSemaphore(context.device, &semaphore_info, nullptr, &s);
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Fences start signalled because the first begin_frame() on each slot waits before anything was
  // submitted; an unsignalled fence would block it forever.
  fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (int i = 0; i < 2; ++i) {
    vkCreateFence(context.device, &fence_info, nullptr, &fences[i]);
    vkCreateSemaphore(context.device, &semaphore_info, nullptr, &image_available[i]);
  }

  rescan_gamepads();
  resolve_bindings(input::Bindings{});

  // Only the value 2 asks for DXGI. If there is no HWND or the presenter cannot be made, dxgi
  // stays null and the Vulkan swapchain is used. Outside Windows hwnd is always null, so that is
  // the result there.
  if (present_path == 2) {
    void* hwnd = nullptr;
#ifdef _WIN32
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to learn its layout, so it must be filled in before
    // the query.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_WINDOWS) hwnd = info.info.win.window;
#endif
    if (!hwnd) {
      std::fprintf(stderr, "window: not presenting through DXGI: %s\n", "no HWND");
    } else {
      std::string why;
      dxgi = DxgiPresenter::create(context, hwnd, why);
      if (!dxgi) std::fprintf(stderr, "window: not presenting through DXGI: %s\n", why.c_str());
    }
  }

  // DXGI can be set up and still fail to make its images. The partial result is then torn down
  // while dxgi is still set, because destroy_swapchain() has it release its images. Only after the
  // reset does create_swapchain() take the Vulkan branch.
  if (!create_swapchain() && dxgi) {
    std::fprintf(stderr, "window: DXGI presentation failed (%s); using the Vulkan swapchain\n", error.c_str());
    vkDeviceWaitIdle(context.device);
    destroy_framebuffers();
    destroy_swapchain();
    dxgi.reset();
    error.clear();
    return create_swapchain();
  }
  return true;
}

// Tears down in reverse order of dependency: the device must be idle first, the swapchain goes
// before its surface, the surface before the instance and the SDL window. Handles are nulled and
// lists cleared as they go, because the destructor calls this again after an explicit release.
void Window::release() {
  if (context.device) {
    vkDeviceWaitIdle(context.device);
    destroy_framebuffers();
    destroy_swapchain();
    dxgi.reset();
    presented_copy_.release();
    presented_pending_ = false;
    for (VkFence& f : fences) {
      if (f) vkDestroyFence(context.device, f, nullptr);
      f = VK_NULL_HANDLE;
    }
    for (VkSemaphore& s : image_available) {
      if (s) vkDestroySemaphore(context.device, s, nullptr);
      s = VK_NULL_HANDLE;
    }
    for (VkSemaphore& s : render_finished) {
      if (s) vkDestroySemaphore(context.device, s, nullptr);
      s = VK_NULL_HANDLE;
    }
    if (command_pool) vkDestroyCommandPool(context.device, command_pool, nullptr);
    command_pool = VK_NULL_HANDLE;
    command_buffers = {};
  }
  // Repeated outside the device block so that the presenter is gone before context.destroy() even
  // when there was no device.
  dxgi.reset();
  if (surface && context.instance) vkDestroySurfaceKHR(context.instance, surface, nullptr);
  surface = VK_NULL_HANDLE;
  context.destroy();
  // Controllers are closed while their SDL subsystem is still running.
  for (SDL_GameController* pad : gamepads) SDL_GameControllerClose(pad);
  gamepads.clear();
  device_names.clear();
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
  if (sdl_started_) {
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl_started_ = false;
  }
}

// Builds all that depends on the window size. A window with no area, such as a minimised one,
// counts as success but leaves images empty, so true does not mean there is something to draw
// into.
bool Window::create_swapchain() {
  // Stored before anything can fail, since begin_frame() compares the window with this size to
  // decide on a rebuild.
  made_for_ = {pixel_width(), pixel_height()};
  if (dxgi) {
    // Clamped before the cast, as -1 would turn into 4294967295.
    extent = {static_cast<std::uint32_t>(std::max(made_for_.first, 0)),
              static_cast<std::uint32_t>(std::max(made_for_.second, 0))};
    if (extent.width < 1 || extent.height < 1) return true;
    color_format = VK_FORMAT_B8G8R8A8_UNORM;
    if (!dxgi->resize(extent.width, extent.height, error)) return false;
    std::printf("Present: DXGI %s\n", present_mode == 2 ? "tearing requested" : "synchronized");
    // A copy of the presenter's image handles, so the framebuffer code works the same way on both
    // paths.
    images = dxgi->images;
    ++swapchains_made;
    if (std::getenv("VORDA_SWAPCHAIN_TRACE")) {
      std::fprintf(stderr, "swapchain: DXGI %ux%u\n", extent.width, extent.height);
    }
    return create_depth_buffer(static_cast<std::uint32_t>(images.size()));
  }
  std::uint32_t count = 0;
  if (!create_vulkan_swapchain(count)) return false;
  if (!swapchain) return true;  // no area
  return create_depth_buffer(count);
}

// Makes the swapchain and fetches its images. With no area it returns true, leaving swapchain null
// and image_count untouched, and the caller tests swapchain to tell the cases apart.
bool Window::create_vulkan_swapchain(std::uint32_t& image_count) {
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context.physical_device, surface, &caps);
  std::uint32_t format_count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(context.physical_device, surface, &format_count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(format_count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(context.physical_device, surface, &format_count, formats.data());
  formats.resize(format_count);
  const VkSurfaceFormatKHR format = choose_surface_format(formats);
  color_format = format.format;

  const int pw = made_for_.first, ph = made_for_.second;
  // The extent comes from the surface's limits as well as the window size, so it can differ from
  // made_for_. Framebuffers, depth and copies must use extent.
  extent = choose_extent(caps, pw, ph);
  if (extent.width == 0 || extent.height == 0) return true;
  if (std::getenv("VORDA_SWAPCHAIN_TRACE")) {
    std::fprintf(stderr, "swapchain: %ux%u (window %dx%d)\n", extent.width, extent.height, pw, ph);
  }

  const VkPresentModeKHR mode = choose_present_mode();
  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface;
  info.minImageCount = choose_image_count(caps);
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // TRANSFER_SRC is there for record_presented_copy(), which reads the image back.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = mode;
  // Pixels hidden by other windows may be dropped at presentation, which is one reason the kept
  // copy is taken before presenting rather than after.
  info.clipped = VK_TRUE;
  if (vkCreateSwapchainKHR(context.device, &info, nullptr, &swapchain) != VK_SUCCESS) {
    swapchain = VK_NULL_HANDLE;
    error = "vkCreateSwapchainKHR failed";
    return false;
  }
  ++swapchains_made;
  std::printf("Present: Vulkan %s\n", present_mode_name(mode));
  std::fflush(stdout);
  vkGetSwapchainImagesKHR(context.device, swapchain, &image_count, nullptr);
  images.resize(image_count);
  vkGetSwapchainImagesKHR(context.device, swapchain, &image_count, images.data());
  // The second call may return fewer images than the first announced, so the list is cut to the
  // count it wrote.
  images.resize(image_count);
  return true;
}

VkPresentModeKHR Window::choose_present_mode() {
  // The vk:: prefix reaches the free function, which this member's name would otherwise hide. The
  // modes are passed as a callable, so the surface is queried only if the rule calls it.
  const PresentModeChoice choice = vk::choose_present_mode(present_mode, [this] {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &count, modes.data());
    modes.resize(count);
    return modes;
  });
  if (choice.fell_back) std::fprintf(stderr, "present mode not available on this surface; using vsync\n");
  return choice.mode;
}

// Makes the one depth image shared by all framebuffers, at the swapchain's extent, then goes on to
// the framebuffers that attach it.
bool Window::create_depth_buffer(std::uint32_t image_count) {
  depth_format = Context::first_supported_format(context.physical_device);
  if (depth_format == VK_FORMAT_UNDEFINED) {
    error = "no supported depth format";
    return false;
  }
  if (!depth.create(context, depth_format, extent.width, extent.height, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT)) {
    error = "could not create the depth buffer";
    return false;
  }
  return create_framebuffers(image_count);
}

bool Window::create_framebuffers(std::uint32_t image_count) {
  // The render pass is made anew with every swapchain, so a handle kept from before a rebuild is
  // dead. DXGI images end in GENERAL and swapchain images in the layout presentation requires;
  // record_presented_copy() relies on the same choice.
  render_pass = create_window_render_pass(
      context.device, color_format, depth_format,
      dxgi ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  // Slots start null so that the destroy functions can skip those never filled.
  views.assign(image_count, VK_NULL_HANDLE);
  framebuffers.assign(image_count, VK_NULL_HANDLE);
  for (std::uint32_t i = 0; i < image_count && i < images.size(); ++i) {
    VkImageViewCreateInfo view_info{};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = images[i];
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = color_format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(context.device, &view_info, nullptr, &views[i]);
    // The order matches the render pass: colour 0, depth 1.
    const VkImageView attachments[2] = {views[i], depth.view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = render_pass;
    fb.attachmentCount = 2;
    fb.pAttachments = attachments;
    fb.width = extent.width;
    fb.height = extent.height;
    fb.layers = 1;
    vkCreateFramebuffer(context.device, &fb, nullptr, &framebuffers[i]);
  }
  return true;
}

// Must run before destroy_swapchain(), since the framebuffers refer to the views and the render
// pass destroyed there.
void Window::destroy_framebuffers() {
  for (VkFramebuffer fb : framebuffers) {
    if (fb) vkDestroyFramebuffer(context.device, fb, nullptr);
  }
  framebuffers.clear();
}

// Expects an idle device and framebuffers already gone. Views go before the images they look at.
// The swapchain's images are freed with it, so the list is only cleared.
void Window::destroy_swapchain() {
  if (!context.device) return;
  for (VkImageView v : views) {
    if (v) vkDestroyImageView(context.device, v, nullptr);
  }
  views.clear();
  depth.release();
  if (render_pass) vkDestroyRenderPass(context.device, render_pass, nullptr);
  render_pass = VK_NULL_HANDLE;
  if (swapchain) vkDestroySwapchainKHR(context.device, swapchain, nullptr);
  swapchain = VK_NULL_HANDLE;
  images.clear();
  if (dxgi) dxgi->release_images();
  // The kept copy belongs to an image that no longer exists.
  presented_pending_ = false;
}

bool Window::recreate_swapchain() {
  if (!context.device) return false;
  // Either frame slot may still be using the views, depth image and framebuffers about to be
  // destroyed.
  vkDeviceWaitIdle(context.device);
  destroy_framebuffers();
  destroy_swapchain();
  return create_swapchain();
}

// Returns false when there is nothing to draw this time; the caller must then skip end_frame(), as
// no command buffer was begun. On true, the command buffer is recording and image_index names the
// framebuffer to use.
bool Window::begin_frame(std::uint32_t& image_index, VkCommandBuffer& command_buffer) {
  // This comes before the size check, so a window left without images gets them back only through
  // recreate_swapchain().
  if (!swapchain && images.empty()) return false;
  // Against the size the swapchain was made from, not its extent: a surface may keep its own
  // extent (a fullscreen request no window manager carried out), and rebuilding cannot change it.
  const int pw = pixel_width(), ph = pixel_height();
  // A drawable of size zero does not trigger a rebuild, so minimising keeps the existing images.
  if (pw > 0 && ph > 0 && (pw != made_for_.first || ph != made_for_.second)) {
    recreate_swapchain();
    // The images are tested rather than the result, because a rebuild for a window without area
    // also succeeds.
    if (!swapchain && images.empty()) return false;
  }
  // Waits until the GPU has finished the last frame of this slot, two frames back, so its command
  // buffer can be reused.
  vkWaitForFences(context.device, 1, &fences[frame_slot], VK_TRUE, UINT64_MAX);
  if (dxgi) {
    // DXGI has no acquire step here. The image goes with the slot, so the fence just waited on
    // also covers the last submission that drew to it.
    image_index = frame_slot;
  } else {
    const VkResult r = vkAcquireNextImageKHR(context.device, swapchain, UINT64_MAX, image_available[frame_slot],
                                             VK_NULL_HANDLE, &image_index);
    // An outdated swapchain is not rebuilt here and sets no error. The next call rebuilds it only
    // if the window size has changed; otherwise the caller has to.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) return false;
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
      error = "vkAcquireNextImageKHR failed";
      return false;
    }
  }
  // Reset only once an image is in hand. Resetting before the early returns above would leave a
  // fence that no submission signals, and the next wait on this slot would never end.
  vkResetFences(context.device, 1, &fences[frame_slot]);
  command_buffer = command_buffers[frame_slot];
  vkResetCommandBuffer(command_buffer, 0);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(command_buffer, &begin);
  return true;
}

// Records a copy of the finished image into a host-readable buffer. It belongs after the render
// pass has ended and before the command buffer is closed, because it starts from the pass's final
// layout.
void Window::record_presented_copy(VkCommandBuffer cb, std::uint32_t index) {
  presented_pending_ = false;
  // Four bytes per pixel, widened to 64 bits before multiplying: 640 by 480 gives 1228800. The
  // buffer only grows, so a smaller window reuses it.
  const VkDeviceSize size = VkDeviceSize{extent.width} * extent.height * 4;
  if (presented_copy_.capacity < size) {
    // The old buffer may still be the target of a frame in flight.
    vkDeviceWaitIdle(context.device);
    // Without a buffer the frame is still presented; it just has no copy to read back.
    if (!presented_copy_.create(context, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return;
  }
  const VkImageLayout layout = dxgi ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  // Must equal the final layout given in create_framebuffers(), or the pixels may be lost in the
  // transition.
  barrier.oldLayout = layout;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = images[index];
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &barrier);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {extent.width, extent.height, 1};
  vkCmdCopyImageToBuffer(cb, images[index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, presented_copy_.buffer, 1,
                         &region);
  // Puts the image back into the layout presentation expects. No access mask is needed on the far
  // side, as no later command in this buffer touches the image.
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  barrier.dstAccessMask = 0;
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  barrier.newLayout = layout;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
  // The size is kept with the copy so that the reader uses the dimensions it was recorded with.
  presented_extent_ = extent;
  presented_pending_ = true;
}

namespace {

// Gives 1 when the variable starts with '1', otherwise 0. It is read once, so changing the
// environment while running has no effect.
int dxgi_latest_policy() {
  static const int policy = [] {
    const char* v = std::getenv("VORDA_DXGI_LATEST");
    return v && v[0] == '1' ? 1 : 0;
  }();
  return policy;
}

}  // namespace

// Closes, submits and presents the frame opened by begin_frame(). False means presentation did not
// fully succeed; the frame slot has moved on all the same.
bool Window::end_frame(std::uint32_t image_index) {
  VkCommandBuffer cb = command_buffers[frame_slot];
  presented_pending_ = false;
  if (keep_presented && image_index < images.size()) record_presented_copy(cb, image_index);
  vkEndCommandBuffer(cb);
  bool ok;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  if (dxgi) {
    // The keyed mutex data is chained to the submission, which uses no semaphores on this path.
    submit.pNext = dxgi->keyed_mutex_info(image_index);
    vkQueueSubmit(context.graphics_queue, 1, &submit, fences[frame_slot]);
    // Present mode 2 takes precedence over the environment variable.
    const int policy = present_mode == 2 ? 2 : dxgi_latest_policy();
    ok = dxgi->present(image_index, policy);
  } else {
    // Only colour output waits for the acquired image, so earlier stages such as vertex work can
    // start sooner.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // Chosen by image, not by frame slot: the slot's fence says nothing about when presentation is
    // done with the semaphore, whereas getting the same image back does. The modulo keeps the
    // index in range if there are more images than semaphores.
    VkSemaphore finished = render_finished[image_index % render_finished.size()];
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &image_available[frame_slot];
    submit.pWaitDstStageMask = &wait_stage;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &finished;
    vkQueueSubmit(context.graphics_queue, 1, &submit, fences[frame_slot]);
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &finished;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &image_index;
    // A suboptimal swapchain also gives false here, although its image was queued, so false does
    // not mean the frame was lost.
    ok = vkQueuePresentKHR(context.graphics_queue, &present) == VK_SUCCESS;
  }
  presented_index = image_index;
  // Flips between 0 and 1.
  frame_slot ^= 1u;
  return ok;
}

// Gives the last presented frame as tightly packed RGB, top row first. It needs keep_presented to
// have been set for that frame and no swapchain rebuild since. On false the outputs are left as
// they were.
bool Window::read_presented_image(std::vector<std::uint8_t>& rgb, std::uint32_t& width, std::uint32_t& height) {
  if (images.empty() || !context.device) return false;
  // The copy is made by the GPU along with the frame, so the buffer holds the full image only once
  // that work is done.
  vkDeviceWaitIdle(context.device);
  if (!presented_pending_ || !presented_copy_.mapped) return false;
  width = presented_extent_.width;
  height = presented_extent_.height;
  const auto* bgra = static_cast<const std::uint8_t*>(presented_copy_.mapped);
  const std::size_t pixels = std::size_t{width} * height;
  rgb.resize(pixels * 3);
  // Swaps blue and red and drops the fourth byte. Pixel 1 reads bytes 4 to 6 as B, G, R and writes
  // bytes 3 to 5 as R, G, B.
  for (std::size_t i = 0; i < pixels; ++i) {
    rgb[i * 3 + 0] = bgra[i * 4 + 2];
    rgb[i * 3 + 1] = bgra[i * 4 + 1];
    rgb[i * 3 + 2] = bgra[i * 4 + 0];
  }
  return true;
}

std::string Window::present_path_name() const { return dxgi ? dxgi->describe() : "Vulkan swapchain"; }

}  // namespace vorda::render::vk
