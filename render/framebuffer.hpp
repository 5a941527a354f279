#pragma once
// Frame buffers in video memory: the guest's scan-out image (FB_R_*) decoded to RGBA, and the
// render write-back target (FB_W_*) with its pixel encoders.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorda::render {

enum FramebufferFormat : uint32_t {
  kRgb555 = 0,
  kRgb565 = 1,
  kRgb888 = 2,
  kArgb8888 = 3,
  kArgb4444 = 4,
};

struct FramebufferInfo {
  uint32_t address = 0;  // byte offset in the 32-bit view of video memory
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t line_gap = 0;  // pixels skipped after each line
  uint32_t format = kRgb565;
  uint32_t concat = 0;  // ORed into expanded 5- and 6-bit channels
  bool enabled = false;
};

uint32_t bytes_per_pixel(uint32_t format);
// "RGB555", "RGB565", "RGB888", "ARGB8888" or "ARGB4444"; out-of-range formats are "RGB555".
const char* framebuffer_format_name(uint32_t format);
// Bytes from the record's address to the end of its last line gap, in the 32-bit view.
uint64_t framebuffer_extent(const FramebufferInfo& info);
// The bytes of the linear video-RAM buffer (the 64-bit view's order) that the image and its gaps lie in,
// as [begin, end): the range whose cached textures a write-back makes stale. {0, SIZE_MAX} when the image
// runs past the end of video memory.
std::pair<size_t, size_t> framebuffer_vram_range(const FramebufferInfo& info);

// The scan-out buffer from FB_R_CTRL, FB_R_SIZE and FB_R_SOF1; true when at most 1,024 wide.
bool display_framebuffer(const uint32_t* regs, FramebufferInfo& out);
// "%ux%u %s at 0x%06x, stride +%u" and " (display off)" when not enabled.
std::string describe_framebuffer(const FramebufferInfo& info);
// RGBA pixels (R in the lowest byte, alpha 255); false when the image runs past the 8 MB view or the
// buffer (linear, as the console memory keeps video RAM) does not hold it.
bool decode_framebuffer(const FramebufferInfo& info, const uint8_t* vram, size_t vram_size,
                        std::vector<uint32_t>& out);

// Where a render lands (FB_W_* and the clip maxima); false for pack mode 7 or no usable size.
bool writeback_target(const uint32_t* regs, uint32_t fallback_width, uint32_t fallback_height,
                      FramebufferInfo& out);
// Encodes RGBA pixels of a width x height image into the target, scaled nearest-neighbour.
bool write_back(const FramebufferInfo& target, std::span<const uint32_t> rgba, uint32_t width,
                uint32_t height, uint8_t* vram, size_t vram_size);

struct RenderWriteAddress {
  uint32_t address;  // FB_W_SOF1 bits 0-23
  bool displayed;    // equal to FB_R_SOF1 bits 0-23
};
RenderWriteAddress render_write_address(const uint32_t* regs);

}  // namespace vorda::render
