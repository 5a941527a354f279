/*
 * Draws display lists into an off-screen colour image and hands its pixels to the CPU through a
 * mapped buffer. create builds the objects for one size, render submits a frame without waiting
 * for it to finish, and read_back waits for the copy recorded with that frame or submits a
 * separate one. Both paths share one command buffer and one fence, so each waits for the pending
 * submission before recording again. colour_layout carries the image's layout between submissions,
 * and readback_valid spares repeated reads a second copy. create must succeed before anything can
 * be rendered.
 */
#include "render/vk/offscreen_target.hpp"

#include "render/vk/renderer.hpp"

namespace vorda::render::vk {

namespace {

// Covers mip 0 and layer 0 of a colour image only. The stages passed in must be ones that can
// perform the given accesses.
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                   VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

OffscreenTarget::~OffscreenTarget() {
  release();
  // release() leaves the read-back buffer alone, so it is freed separately here.
  readback.release();
}

// May be called again for a new size: the old objects go first, and a failing step passes through
// release(), so no half-built target remains.
bool OffscreenTarget::create(Context& ctx, uint32_t w, uint32_t h) {
  release();
  // Cleared after release(), which can itself write a time-out message that would otherwise
  // outlive a successful create.
  error.clear();
  if (w == 0 || h == 0) {
    error = "an offscreen target needs a non-empty size";
    return false;
  }
  // Set before the first Vulkan object is made, because release() needs it to destroy them when a
  // later step fails.
  context = &ctx;
  width = w;
  height = h;
  VkDevice device = ctx.device;

  if (!colour.create(ctx, VK_FORMAT_R8G8B8A8_UNORM, w, h,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT)) {
    error = "could not create the offscreen colour attachment";
    release();
    return false;
  }
  depth_format = Context::first_supported_format(ctx.physical_device);
  // A view or barrier may name only aspects the format has, so stencil is added only when the
  // format carries it.
  const VkImageAspectFlags depth_aspect =
      VK_IMAGE_ASPECT_DEPTH_BIT | (format_has_stencil(depth_format) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
  if (depth_format == VK_FORMAT_UNDEFINED ||
      !depth.create(ctx, depth_format, w, h, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, depth_aspect)) {
    error = "could not create the offscreen depth attachment";
    release();
    return false;
  }

  VkAttachmentDescription attachments[2]{};
  attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
  attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // UNDEFINED lets the driver drop the old contents, which the clear replaces anyway, so the pass
  // can start whatever layout the last frame left.
  attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass itself moves the image to the layout record_copy expects, so the copy needs no
  // transition of its own.
  attachments[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  attachments[1].format = depth_format;
  attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
  attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  // Depth and stencil are not read after the pass, so their contents need not be stored.
  attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkAttachmentReference colour_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour_ref;
  subpass.pDepthStencilAttachment = &depth_ref;
  VkSubpassDependency dependency{};
  // Makes the colour writes finish and become visible to transfer reads after the pass. Without it
  // the copy recorded next could read unfinished pixels.
  dependency.srcSubpass = 0;
  dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo pass_info{};
  pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  pass_info.attachmentCount = 2;
  pass_info.pAttachments = attachments;
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  pass_info.dependencyCount = 1;
  pass_info.pDependencies = &dependency;
  if (vkCreateRenderPass(device, &pass_info, nullptr, &render_pass) != VK_SUCCESS) {
    // A failed call need not leave a usable handle, so it is reset before release() tests it. The
    // steps below do the same.
    render_pass = VK_NULL_HANDLE;
    error = "vkCreateRenderPass failed for the offscreen target";
    release();
    return false;
  }

  // The order must match the attachment numbers: colour is 0 and depth is 1.
  VkImageView views[2] = {colour.view, depth.view};
  VkFramebufferCreateInfo fb{};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = render_pass;
  fb.attachmentCount = 2;
  fb.pAttachments = views;
  fb.width = w;
  fb.height = h;
  fb.layers = 1;
  if (vkCreateFramebuffer(device, &fb, nullptr, &framebuffer) != VK_SUCCESS) {
    framebuffer = VK_NULL_HANDLE;
    error = "vkCreateFramebuffer failed for the offscreen target";
    release();
    return false;
  }

  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // begin_commands resets the command buffer by itself, which a pool allows only with this flag.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = ctx.graphics_family;
  if (vkCreateCommandPool(device, &pool, nullptr, &command_pool) != VK_SUCCESS) {
    command_pool = VK_NULL_HANDLE;
    error = "vkCreateCommandPool failed for the offscreen target";
    release();
    return false;
  }
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(device, &alloc, &command_buffer) != VK_SUCCESS) {
    command_buffer = VK_NULL_HANDLE;
    error = "vkAllocateCommandBuffers failed for the offscreen target";
    release();
    return false;
  }
  // Created unsignalled. That is fine before the first frame because wait() does not look at the
  // fence while pending is false.
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (vkCreateFence(device, &fence_info, nullptr, &fence) != VK_SUCCESS) {
    fence = VK_NULL_HANDLE;
    error = "vkCreateFence failed for the offscreen target";
    release();
    return false;
  }
  readback.release();
  // Four bytes per pixel: 1920 x 1080 needs 8294400 bytes. Widening w first makes the whole
  // product 64-bit, so large sizes do not wrap. An unmapped buffer counts as failure since the CPU
  // reads through the mapping.
  if (!readback.create(ctx, VkDeviceSize{w} * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT) || !readback.mapped) {
    error = "could not allocate the readback buffer";
    release();
    return false;
  }
  colour_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  return true;
}

// Returns at once when nothing was submitted; waiting on an unsignalled fence would only run into
// the time-out. pending is cleared only on success, so a later call can wait for the same
// submission again.
bool OffscreenTarget::wait() {
  if (!pending) return true;
  const VkResult r = vkWaitForFences(context->device, 1, &fence, VK_TRUE, kWaitNs);
  if (r != VK_SUCCESS) {
    error = "the GPU did not finish the frame within a second";
    return false;
  }
  pending = false;
  return true;
}

// Expects the image in the TRANSFER_SRC layout. The zero offset and row length pack the rows
// tightly, so pixel (x, y) starts at byte (y * width + x) * 4; at width 640, pixel (3, 2) is at
// 5132.
void OffscreenTarget::record_copy(VkCommandBuffer cmd) {
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(cmd, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
  VkBufferMemoryBarrier host{};
  host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  // The fence tells the CPU that the copy is done but does not make the written bytes visible to
  // it; this barrier does.
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = readback.buffer;
  host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host, 0,
                       nullptr);
}

// The previous submission must have finished, since a command buffer in use by the GPU may not be
// reset. Both callers run wait() first.
bool OffscreenTarget::begin_commands() {
  vkResetCommandBuffer(command_buffer, 0);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(command_buffer, &begin) != VK_SUCCESS) {
    error = "vkBeginCommandBuffer failed";
    return false;
  }
  return true;
}

bool OffscreenTarget::submit_commands() {
  if (vkEndCommandBuffer(command_buffer) != VK_SUCCESS) {
    error = "vkEndCommandBuffer failed";
    return false;
  }
  // A fence must be unsignalled when it is submitted. The reset comes after recording has ended
  // well, so a recording error leaves the fence as it was.
  vkResetFences(context->device, 1, &fence);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &command_buffer;
  if (vkQueueSubmit(context->graphics_queue, 1, &submit, fence) != VK_SUCCESS) {
    // The callers set pending only after success, so a failed submission does not make a later
    // wait() sit on a fence that nothing will signal.
    error = "vkQueueSubmit failed";
    return false;
  }
  return true;
}

bool OffscreenTarget::render(Renderer& renderer, const DisplayList& list, const RenderParams& params) {
  if (!context || !command_buffer) return false;
  // If the last frame is still running after the time-out, the new one is not recorded and pending
  // stays set.
  if (!wait()) return false;
  VkCommandBuffer cmd = command_buffer;
  if (!begin_commands()) return false;
  // Comes before the render pass because transfer commands are not allowed inside one.
  renderer.prepare_textures(cmd, list);
  // Holds back colour output until earlier transfers and fragment shading on the queue are done,
  // including shaders still sampling this image from the frame before.
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);

  VkClearValue clears[2]{};
  clears[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  // Depth starts at 0, the low end of the range, so a less-than depth test would reject everything
  // drawn here.
  clears[1].depthStencil = {0.0f, 0};
  VkRenderPassBeginInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  pass.renderPass = render_pass;
  pass.framebuffer = framebuffer;
  pass.renderArea = {{0, 0}, {width, height}};
  pass.clearValueCount = 2;
  pass.pClearValues = clears;
  vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  const VkRect2D scissor{{0, 0}, {width, height}};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  renderer.draw(cmd, list, params, width, height);
  vkCmdEndRenderPass(cmd);

  // The pass leaves the image as a transfer source; it goes on to be sampled either way.
  if (copy_every_frame) {
    record_copy(cmd);
    image_barrier(cmd, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  } else {
    image_barrier(cmd, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  colour_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (!submit_commands()) return false;
  ++frames;
  // The buffer no longer matches the latest frame, so read_back must wait or copy again.
  readback_valid = false;
  pending = true;
  // Remembers what this frame recorded, so changing copy_every_frame before read_back does not
  // mislead it.
  copied = copy_every_frame;
  return true;
}

// The pointer leads into the mapped buffer, not to a copy: a later copy overwrites the bytes, and
// create replaces the buffer. Repeated calls without a new render return it at once.
const uint8_t* OffscreenTarget::read_back() {
  if (!context || !readback.mapped) return nullptr;
  if (readback_valid) return static_cast<const uint8_t*>(readback.mapped);
  // The copy was submitted with the frame, so only its fence has to be waited for.
  if (copied) {
    if (!wait()) return nullptr;
  } else if (!copy_to_readback()) {
    return nullptr;
  }
  readback_valid = true;
  return static_cast<const uint8_t*>(readback.mapped);
}

// Submits a copy of its own and blocks until it is done. It leaves readback_valid to read_back,
// and the pixels mean something only after a render.
bool OffscreenTarget::copy_to_readback() {
  if (!context || !command_buffer || !readback.mapped) return false;
  if (!wait()) return false;
  VkCommandBuffer cmd = command_buffer;
  if (!begin_commands()) return false;
  // Starts from the tracked layout, since a wrong old layout could lose the image's contents.
  image_barrier(cmd, colour.image, colour_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  record_copy(cmd);
  image_barrier(cmd, colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  colour_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (!submit_commands()) return false;
  pending = true;
  return wait();
}

// Can be called at any time, also before create or twice in a row, because each handle is tested
// and then cleared. The read-back buffer survives.
void OffscreenTarget::release() {
  if (context && context->device) {
    VkDevice device = context->device;
    if (pending && fence && !wait()) {
      // Timed out: the message stays; the device is drained before anything is destroyed.
      vkDeviceWaitIdle(device);
    }
    pending = false;
    if (fence) vkDestroyFence(device, fence, nullptr);
    // Destroying the pool frees its command buffer too, so command_buffer is only set to null
    // below.
    if (command_pool) vkDestroyCommandPool(device, command_pool, nullptr);
    if (framebuffer) vkDestroyFramebuffer(device, framebuffer, nullptr);
    if (render_pass) vkDestroyRenderPass(device, render_pass, nullptr);
  }
  fence = VK_NULL_HANDLE;
  command_pool = VK_NULL_HANDLE;
  // render and copy_to_readback test this handle, so after a release they return false instead of
  // recording.
  command_buffer = VK_NULL_HANDLE;
  framebuffer = VK_NULL_HANDLE;
  render_pass = VK_NULL_HANDLE;
  // The images and their views go after the framebuffer that refers to them.
  colour.release();
  depth.release();
  readback_valid = false;
  copied = false;
}

}  // namespace vorda::render::vk
