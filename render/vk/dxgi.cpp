/*
 * Moves rendered images to a Direct3D swap chain through a DxgiBackend and decides when a frame
 * should be dropped because too many are queued. DxgiPresenter::present reads the queue length,
 * asks DxgiQueuePolicy for a verdict, takes the shared image's keyed mutex, then copies and
 * presents or just hands the image back. The policy lets the queue grow after repeated drops and
 * shrinks it again after a hold time. Timings and counters gathered on the way end up in the
 * statistics line that the destructor prints.
 */
#include "render/vk/dxgi.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "render/vk/context.hpp"

namespace vorda::render::vk {

int dxgi_min_depth(const char* value) {
  if (!value) return 1;
  // Text that is not a number reads as 0 and so becomes 1; "7" becomes 3.
  return std::clamp(std::atoi(value), 1, 3);
}

std::string dxgi_hresult_error(const char* call, std::uint32_t hresult) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", call, static_cast<unsigned long>(hresult));
  return text;
}

std::string dxgi_describe(const std::string& adapter_name, bool tearing_supported) {
  return "DXGI flip model (D3D11 on " + adapter_name + (tearing_supported ? ", tearing allowed)" : ")");
}

void DxgiTiming::add(double ms) {
  sum += ms;
  max = std::max(max, ms);
  ++count;
}

namespace {

constexpr std::int64_t ns_per_s = 1000000000;

}  // namespace

bool DxgiQueuePolicy::on_present(std::int64_t now, std::int64_t pending, int policy) {
  // Slot 4 collects unknown lengths, and slot 3 takes 3 and above.
  ++pending_counts[pending < 0 ? 4 : std::min<std::int64_t>(pending, 3)];

  // Charges the time since the previous present to the depth that was in force during it, so this
  // must precede any depth change. A last_present of 0 marks the first call.
  if (last_present != 0 && allowed_depth > 1) seconds_deeper += (now - last_present) * 1e-9;
  last_present = now;

  // Gives back one step once the hold has run out, whatever the policy. Old skips are forgotten so
  // that they cannot deepen the queue again at once.
  if (allowed_depth > min_depth && now >= next_decrease) {
    --allowed_depth;
    skip_times.clear();
    last_decrease = now;
    next_decrease = now + hold_s * ns_per_s;
  }

  // An unknown length of -1 is below any allowed depth, so it never drops a frame.
  if (policy != 0 || pending <= allowed_depth) return false;
  skip_times.push_back(now);
  while (!skip_times.empty() && now - skip_times.front() > 30 * ns_per_s) skip_times.pop_front();
  // A second drop within 30 s deepens the queue, up to 3. From depth 1 with a 10 s hold, drops at
  // 100 s and 112 s give depth 2 until at least 122 s, and the next hold is 20 s. The triggering
  // frame is still dropped.
  if (allowed_depth <= 2 && skip_times.size() >= 2) {
    // If the last decrease is more than 120 s old, the doubled hold starts over at 10 s.
    if (last_decrease != 0 && now - last_decrease > 120 * ns_per_s) hold_s = 10;
    ++allowed_depth;
    max_depth = std::max(max_depth, allowed_depth);
    skip_times.clear();
    ++deepened;
    next_decrease = now + hold_s * ns_per_s;
    hold_s = std::min<std::int64_t>(hold_s * 2, 240);
  }
  return true;
}

DxgiPresenter::DxgiPresenter(std::unique_ptr<DxgiBackend> backend, int min_depth)
    : backend_(std::move(backend)), policy_(min_depth) {}

DxgiPresenter::~DxgiPresenter() {
  if (present_ms_.count > 0) {
    const std::string line = statistics_line();
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  release_images();
}

std::unique_ptr<DxgiPresenter> DxgiPresenter::create(Context& context, void* hwnd, std::string& error) {
  if (!context.external_memory_win32) {
    error = "the Vulkan device lacks VK_KHR_external_memory_win32 / VK_KHR_win32_keyed_mutex";
    return nullptr;
  }
  const int min_depth = dxgi_min_depth(std::getenv("VORDA_DXGI_MIN_DEPTH"));
  std::unique_ptr<DxgiBackend> backend = make_dxgi_backend(context, hwnd, error);
  if (!backend) return nullptr;
  return std::make_unique<DxgiPresenter>(std::move(backend), min_depth);
}

bool DxgiPresenter::resize(std::uint32_t width, std::uint32_t height, std::string& error) {
  // The old shared images go first, and `images` is emptied, before the backend fills it again at
  // the new size.
  release_images();
  return backend_->resize(width, height, images, error);
}

void DxgiPresenter::release_images() {
  if (backend_) backend_->release_images();
  images.clear();
}

const void* DxgiPresenter::keyed_mutex_info(std::uint32_t index) const {
  return index > 1 ? nullptr : backend_->submit_info(index);
}

const void* DxgiPresenter::readback_mutex_info(std::uint32_t index) const {
  return index > 1 ? nullptr : backend_->readback_info(index);
}

bool DxgiPresenter::present(std::uint32_t index, int policy) {
  if (index >= images.size()) return false;
  std::int64_t pending = -1;
  if (!backend_->pending_frames(pending) || pending < 0) pending = -1;

  const std::int64_t now = backend_->now_ns();
  // The policy is consulted before the mutex is taken, so its counters advance even when the
  // acquire below fails.
  const bool drop = policy_.on_present(now, pending, policy);

  const auto ms_since = [&](std::int64_t start) { return (backend_->now_ns() - start) * 1e-6; };
  std::int64_t start = backend_->now_ns();
  // Waits for key 1, which the frame submit releases. A dropped frame goes through this too: it
  // must be released with key 0, or the next submit on this image would wait for a key that never
  // comes.
  const std::uint32_t acquired = backend_->acquire_sync(index, release_key_, acquire_timeout_ms_);
  acquire_ms_.add(ms_since(start));
  // Compared with S_OK and not by sign, because a wait timeout (0x102) is not a negative HRESULT.
  if (acquired != dxgi_s_ok) {
    std::fprintf(stderr, "dxgi: shared image %u not handed over (0x%08lx); frame skipped\n", index,
                 static_cast<unsigned long>(acquired));
    return false;
  }
  if (drop) {
    backend_->release_sync(index, acquire_key_);
    ++skipped_;
    return true;
  }

  start = backend_->now_ns();
  backend_->copy_to_back_buffer(index);
  // Released straight after the copy, so Vulkan can have the image back while Present may still be
  // blocking.
  backend_->release_sync(index, acquire_key_);
  copy_ms_.add(ms_since(start));

  start = backend_->now_ns();
  // Tearing is requested under policy 2 alone, where the sync interval is 0, as DXGI requires for
  // it.
  const bool tearing = policy == 2 && backend_->tearing_supported();
  const std::uint32_t result = backend_->present(policy == 0 ? 1 : 0, tearing);
  present_ms_.add(ms_since(start));
  // Failure HRESULTs have the top bit set and so turn negative; success codes other than S_OK
  // still count as presented.
  return static_cast<std::int32_t>(result) >= 0;
}

std::string DxgiPresenter::describe() const { return dxgi_describe(backend_->adapter_name(), backend_->tearing_supported()); }

std::string DxgiPresenter::statistics_line() const {
  char text[640];
  int n = std::snprintf(text, sizeof text,
                        "dxgi: %llu presents, %llu skipped (queue too long), queue deepened %llu times (to %d at "
                        "most), %.0f s deeper than 1, ending at %d; game thread in",
                        static_cast<unsigned long long>(present_ms_.count), static_cast<unsigned long long>(skipped_),
                        static_cast<unsigned long long>(policy_.deepened), policy_.max_depth, policy_.seconds_deeper,
                        policy_.allowed_depth);
  const std::pair<const char*, const DxgiTiming*> steps[] = {
      {"AcquireSync", &acquire_ms_}, {"copy", &copy_ms_}, {"Present", &present_ms_}};
  for (const auto& [name, t] : steps) {
    n += std::snprintf(text + n, sizeof text - n, " %s mean %.2f max %.1f ms", name, t->mean(), t->max);
  }
  const auto& c = policy_.pending_counts;
  std::snprintf(text + n, sizeof text - n, "; pending at present 0:%llu 1:%llu 2:%llu 3+:%llu unknown:%llu\n",
                static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                static_cast<unsigned long long>(c[2]), static_cast<unsigned long long>(c[3]),
                static_cast<unsigned long long>(c[4]));
  return text;
}

#ifndef _WIN32
// Direct3D 11 is Windows's own (dxgi_windows.cpp); elsewhere the window presents through Vulkan.
std::unique_ptr<DxgiBackend> make_dxgi_backend(Context&, void*, std::string& error) {
  error = "DXGI presentation needs Direct3D 11, which this platform lacks";
  return nullptr;
}
#endif

}  // namespace vorda::render::vk
