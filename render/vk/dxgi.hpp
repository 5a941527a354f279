// The DXGI present path: Vulkan renders into two images shared with a Direct3D 11 device, and each
// finished frame is copied into a flip-model swap chain and presented there. The queue policy,
// statistics and texts live here for every platform; the Direct3D side sits behind DxgiBackend.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vorda::render::vk {

struct Context;

// HRESULT values the policy looks at.
inline constexpr std::uint32_t dxgi_s_ok = 0;
inline constexpr std::uint32_t dxgi_wait_timeout = 0x00000102;

// The Direct3D side of the path: device, swap chain, the two shared textures and their keyed mutexes.
class DxgiBackend {
 public:
  virtual ~DxgiBackend() = default;
  // Resizes the swap chain and makes the two shared images (both sides), filling images.
  virtual bool resize(std::uint32_t width, std::uint32_t height, std::vector<VkImage>& images,
                      std::string& error) = 0;
  virtual void release_images() = 0;
  // Keyed-mutex records to chain into the frame submit (acquire 0, release 1) and the read-back
  // submit (acquire 0, release 0); null for an index above 1.
  virtual const void* submit_info(std::uint32_t index) const = 0;
  virtual const void* readback_info(std::uint32_t index) const = 0;
  // Frames queued but not yet shown; false when the swap chain cannot say.
  virtual bool pending_frames(std::int64_t& pending) = 0;
  virtual std::uint32_t acquire_sync(std::uint32_t index, std::uint64_t key, std::uint32_t timeout_ms) = 0;
  virtual void release_sync(std::uint32_t index, std::uint64_t key) = 0;
  virtual void copy_to_back_buffer(std::uint32_t index) = 0;
  // Present's HRESULT.
  virtual std::uint32_t present(std::uint32_t sync_interval, bool allow_tearing) = 0;
  virtual bool tearing_supported() const = 0;
  virtual std::string adapter_name() const = 0;
  // Monotonic nanoseconds.
  virtual std::int64_t now_ns() const = 0;
};

// VORDA_DXGI_MIN_DEPTH read as a decimal integer and clamped to 1 to 3; 1 when unset.
int dxgi_min_depth(const char* value);
// "%s failed (0x%08lx)", cut to 95 characters.
std::string dxgi_hresult_error(const char* call, std::uint32_t hresult);
std::string dxgi_describe(const std::string& adapter_name, bool tearing_supported);

struct DxgiTiming {
  double sum = 0.0;
  double max = 0.0;
  std::uint64_t count = 0;
  void add(double ms);
  double mean() const { return count ? sum / count : 0.0; }
};

// How deep the present queue may run, and which frames are dropped to keep it there.
struct DxgiQueuePolicy {
  std::int32_t allowed_depth = 1;
  std::int32_t min_depth = 1;
  std::deque<std::int64_t> skip_times;
  std::int64_t next_decrease = 0;
  std::int64_t last_decrease = 0;
  std::int64_t hold_s = 10;
  std::uint64_t deepened = 0;
  double seconds_deeper = 0.0;
  std::int32_t max_depth = 1;
  std::int64_t last_present = 0;
  std::array<std::uint64_t, 5> pending_counts{};  // 0, 1, 2, 3 or more, unknown

  explicit DxgiQueuePolicy(int min = 1) : allowed_depth(min), min_depth(min) {}
  // One present at now with pending frames still queued (-1: unknown) under policy 0, 1 or 2.
  // True when the frame is to be dropped.
  bool on_present(std::int64_t now, std::int64_t pending, int policy);
};

class DxgiPresenter {
 public:
  std::vector<VkImage> images;

  DxgiPresenter(std::unique_ptr<DxgiBackend> backend, int min_depth);
  ~DxgiPresenter();
  DxgiPresenter(const DxgiPresenter&) = delete;
  DxgiPresenter& operator=(const DxgiPresenter&) = delete;

  // The platform's presenter for the window handle; null with the reason in error.
  static std::unique_ptr<DxgiPresenter> create(Context& context, void* hwnd, std::string& error);

  bool resize(std::uint32_t width, std::uint32_t height, std::string& error);
  void release_images();
  const void* keyed_mutex_info(std::uint32_t index) const;
  const void* readback_mutex_info(std::uint32_t index) const;
  // Hands the frame to Direct3D and presents it, or drops it (policy 0, queue too long).
  bool present(std::uint32_t index, int policy);
  std::int32_t queue_depth() const { return policy_.allowed_depth; }
  std::string describe() const;
  // The end-of-life statistics line (printed by the destructor when something was presented).
  std::string statistics_line() const;

  const DxgiQueuePolicy& policy() const { return policy_; }
  std::uint64_t skipped() const { return skipped_; }

 private:
  std::unique_ptr<DxgiBackend> backend_;
  DxgiQueuePolicy policy_;
  DxgiTiming acquire_ms_, copy_ms_, present_ms_;
  std::uint64_t skipped_ = 0;
  static constexpr std::uint64_t acquire_key_ = 0;
  static constexpr std::uint64_t release_key_ = 1;
  static constexpr std::uint32_t acquire_timeout_ms_ = 1000;
};

// The Direct3D backend of this platform; null with the reason in error where there is none.
std::unique_ptr<DxgiBackend> make_dxgi_backend(Context& context, void* hwnd, std::string& error);

}  // namespace vorda::render::vk
