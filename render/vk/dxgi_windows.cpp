// The Direct3D 11 side of the DXGI present path: a device on the Vulkan device's adapter, a
// flip-model swap chain on the window, and two textures shared with Vulkan through NT handles and
// keyed mutexes. Built on Windows only.
#ifdef _WIN32

#ifndef VK_USE_PLATFORM_WIN32_KHR
#define VK_USE_PLATFORM_WIN32_KHR
#endif
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_5.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>

#include "render/vk/context.hpp"
#include "render/vk/dxgi.hpp"

namespace vorda::render::vk {

namespace {

// Null is accepted and the caller's pointer is cleared, so a second call on the same pointer does
// nothing. The destructor relies on this when open stopped half-way.
template <class T>
void release_com(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// One texture as both APIs see it: the Direct3D texture with its mutex, the NT handle, and the
// Vulkan image and memory imported through that handle. A field that is not null is owned here and
// is freed by release_images, so a resize that fails midway leaves nothing the next call cannot
// clean up.
struct SharedImage {
  ID3D11Texture2D* texture = nullptr;
  IDXGIKeyedMutex* mutex = nullptr;
  HANDLE handle = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
};

// open runs once, then resize creates the shared textures. The mutex and copy methods index
// shared_ directly, so they need an index of 0 or 1 and a resize that has succeeded.
class D3d11Backend final : public DxgiBackend {
 public:
  D3d11Backend(Context& context, HWND hwnd) : context_(&context), hwnd_(hwnd) {
    // The counter frequency is fixed while the system runs, so one query serves each later now_ns.
    QueryPerformanceFrequency(&frequency_);
  }
  ~D3d11Backend() override {
    // The images go first because they need the Vulkan device, so the Context must outlive this
    // object.
    release_images();
    if (latency_waitable_) CloseHandle(latency_waitable_);
    if (immediate_) {
      // Direct3D 11 puts off destroying objects. Unbinding and flushing before the releases lets
      // the swap chain really leave the window, which can carry only one flip-model chain at a
      // time.
      immediate_->ClearState();
      immediate_->Flush();
    }
    release_com(swap_chain_);
    release_com(immediate_);
    release_com(device_);
  }

  bool open(std::string& error);

  bool resize(std::uint32_t width, std::uint32_t height, std::vector<VkImage>& images, std::string& error) override;
  void release_images() override;
  // The result is a keyed-mutex record for the pNext chain of a VkSubmitInfo. Its address stays
  // the same, but resize fills in the contents, so it is usable only after that.
  const void* submit_info(std::uint32_t index) const override { return index < 2 ? &submit_infos_[index] : nullptr; }
  const void* readback_info(std::uint32_t index) const override {
    return index < 2 ? &readback_infos_[index] : nullptr;
  }
  bool pending_frames(std::int64_t& pending) override {
    DXGI_FRAME_STATISTICS stats{};
    UINT last = 0;
    if (FAILED(swap_chain_->GetFrameStatistics(&stats)) || FAILED(swap_chain_->GetLastPresentCount(&last))) {
      return false;
    }
    // Presents issued minus the present the statistics last saw: 120 issued and 117 counted gives
    // 3 still queued. Widening to signed 64-bit first keeps a difference below zero negative
    // instead of wrapping. On failure pending is left untouched.
    pending = static_cast<std::int64_t>(last) - static_cast<std::int64_t>(stats.PresentCount);
    return true;
  }
  std::uint32_t acquire_sync(std::uint32_t index, std::uint64_t key, std::uint32_t timeout_ms) override {
    // The raw HRESULT goes back to the caller. A time-out is WAIT_TIMEOUT (0x102), which FAILED()
    // does not catch, so success has to be tested as equal to 0.
    return static_cast<std::uint32_t>(shared_[index].mutex->AcquireSync(key, timeout_ms));
  }
  void release_sync(std::uint32_t index, std::uint64_t key) override { shared_[index].mutex->ReleaseSync(key); }
  void copy_to_back_buffer(std::uint32_t index) override {
    ID3D11Texture2D* back = nullptr;
    if (SUCCEEDED(swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back)))) {
      // CopyResource needs equal sizes and compatible formats, which resize provides by using one
      // width, height and BGRA8 for both. The caller must hold this texture's keyed mutex for
      // Direct3D during the copy.
      immediate_->CopyResource(back, shared_[index].texture);
      // GetBuffer added a reference. Keeping it would make the next ResizeBuffers fail.
      back->Release();
    }
  }
  std::uint32_t present(std::uint32_t sync_interval, bool allow_tearing) override {
    // DXGI accepts the tearing flag only with a sync interval of 0 on a chain created with tearing
    // allowed, so allow_tearing should be true only when tearing_supported() is.
    return static_cast<std::uint32_t>(swap_chain_->Present(sync_interval, allow_tearing ? DXGI_PRESENT_ALLOW_TEARING : 0));
  }
  bool tearing_supported() const override { return tearing_supported_; }
  std::string adapter_name() const override { return adapter_name_; }
  std::int64_t now_ns() const override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::int64_t f = frequency_.QuadPart;
    // Whole seconds and the remainder are scaled apart to avoid overflow. At 10 MHz a counter of
    // 123456789 gives 12 s plus 3456789 ticks, so 12000000000 + 345678900 = 12345678900 ns.
    // Multiplying the full counter by 10^9 would overflow 64 bits after about 15 minutes.
    return counter.QuadPart / f * 1000000000 + counter.QuadPart % f * 1000000000 / f;
  }

 private:
  bool fail(std::string& error, const char* call, HRESULT hr) {
    error = dxgi_hresult_error(call, static_cast<std::uint32_t>(hr));
    return false;
  }

  Context* context_;
  HWND hwnd_;
  LARGE_INTEGER frequency_{};
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* immediate_ = nullptr;
  IDXGISwapChain2* swap_chain_ = nullptr;
  HANDLE latency_waitable_ = nullptr;
  // Kept from creation because ResizeBuffers must be given the same tearing and waitable flags
  // again.
  UINT swap_chain_flags_ = 0;
  bool tearing_supported_ = false;
  std::string adapter_name_;
  PFN_vkGetMemoryWin32HandlePropertiesKHR get_handle_properties_ = nullptr;
  SharedImage shared_[2];
  // The keyed-mutex records point at these; the backend lives on the heap and never moves.
  std::uint64_t acquire_key_ = 0;
  std::uint64_t release_key_ = 1;
  // Milliseconds the GPU submission may wait for the mutex; both kinds of record point here.
  std::uint32_t acquire_timeout_ms_ = 1000;
  VkWin32KeyedMutexAcquireReleaseInfoKHR submit_infos_[2]{};
  VkWin32KeyedMutexAcquireReleaseInfoKHR readback_infos_[2]{};
};

// Returns at the first failure without undoing the members already set; the destructor releases
// those. Only the local factory, adapter and first chain interface have to be released on each
// path here.
bool D3d11Backend::open(std::string& error) {
  get_handle_properties_ = reinterpret_cast<PFN_vkGetMemoryWin32HandlePropertiesKHR>(
      vkGetDeviceProcAddr(context_->device, "vkGetMemoryWin32HandlePropertiesKHR"));
  // Extension functions are looked up per device, and the lookup gives null when the extension was
  // not enabled on it.
  if (!get_handle_properties_) {
    error = "vkGetMemoryWin32HandlePropertiesKHR missing";
    return false;
  }
  VkPhysicalDeviceIDProperties id{};
  id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
  VkPhysicalDeviceProperties2 properties{};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  properties.pNext = &id;
  vkGetPhysicalDeviceProperties2(context_->physical_device, &properties);
  // The LUID is what Vulkan and DXGI both use to name an adapter. Without it the Direct3D device
  // could land on another GPU, where the shared textures could not be imported.
  if (!id.deviceLUIDValid) {
    error = "the Vulkan device has no LUID";
    return false;
  }

  IDXGIFactory4* factory = nullptr;
  HRESULT hr = CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return fail(error, "CreateDXGIFactory2", hr);
  LUID luid;
  // Vulkan gives the LUID as 8 plain bytes, so it is copied into the Windows struct rather than
  // cast.
  std::memcpy(&luid, id.deviceLUID, sizeof luid);
  IDXGIAdapter1* adapter = nullptr;
  hr = factory->EnumAdapterByLuid(luid, __uuidof(IDXGIAdapter1), reinterpret_cast<void**>(&adapter));
  if (FAILED(hr)) {
    factory->Release();
    return fail(error, "EnumAdapterByLuid", hr);
  }
  DXGI_ADAPTER_DESC1 desc{};
  if (SUCCEEDED(adapter->GetDesc1(&desc))) {
    char name[128] = {};
    // Only 127 of the 128 bytes are offered, so the last one stays zero and the name is terminated
    // even if the conversion fails.
    WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, name, 127, nullptr, nullptr);
    adapter_name_ = name;
  }

  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  // With an explicit adapter the driver type must be UNKNOWN; any other value is rejected. The
  // feature levels are tried in order, 11_1 first.
  hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2,
                         D3D11_SDK_VERSION, &device_, nullptr, &immediate_);
  // The device keeps its own reference to the adapter, so this one is dropped before the result is
  // checked and both paths are covered.
  adapter->Release();
  if (FAILED(hr)) {
    factory->Release();
    return fail(error, "D3D11CreateDevice", hr);
  }

  IDXGIFactory5* factory5 = nullptr;
  // Tearing is optional: where the newer factory interface or the feature is absent, the flag
  // stays false and opening goes on.
  if (SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void**>(&factory5)))) {
    BOOL allow = FALSE;
    if (SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof allow))) {
      tearing_supported_ = allow == TRUE;
    }
    factory5->Release();
  }

  RECT rect{};
  GetClientRect(hwnd_, &rect);
  DXGI_SWAP_CHAIN_DESC1 chain{};
  // A minimised window has an empty client area, and DXGI reads 0 as "take the window's size". At
  // least 1 keeps the size explicit until resize sets the real one.
  chain.Width = static_cast<UINT>(std::max<LONG>(rect.right - rect.left, 1));
  chain.Height = static_cast<UINT>(std::max<LONG>(rect.bottom - rect.top, 1));
  chain.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  chain.Stereo = FALSE;
  // Flip-model chains cannot be multisampled.
  chain.SampleDesc.Count = 1;
  chain.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  chain.BufferCount = 5;
  chain.Scaling = DXGI_SCALING_NONE;
  chain.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  chain.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
  // SetMaximumFrameLatency and GetFrameLatencyWaitableObject below work only on a chain created
  // with this flag.
  swap_chain_flags_ = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
  if (tearing_supported_) swap_chain_flags_ |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
  chain.Flags = swap_chain_flags_;
  IDXGISwapChain1* chain1 = nullptr;
  hr = factory->CreateSwapChainForHwnd(device_, hwnd_, &chain, nullptr, nullptr, &chain1);
  if (FAILED(hr)) {
    factory->Release();
    return fail(error, "CreateSwapChainForHwnd", hr);
  }
  // Fullscreen stays the window's business.
  factory->MakeWindowAssociation(hwnd_, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
  factory->Release();
  hr = chain1->QueryInterface(__uuidof(IDXGISwapChain2), reinterpret_cast<void**>(&swap_chain_));
  // swap_chain_ holds its own reference when the query succeeded, so the older interface is
  // dropped either way.
  chain1->Release();
  if (FAILED(hr)) return fail(error, "IDXGISwapChain2", hr);
  swap_chain_->SetMaximumFrameLatency(5);
  // The caller of this function owns the handle, hence the CloseHandle in the destructor.
  latency_waitable_ = swap_chain_->GetFrameLatencyWaitableObject();
  return true;
}

// Nothing here waits for the GPU, so Vulkan work that uses the images must have finished before
// this is called.
void D3d11Backend::release_images() {
  VkDevice device = context_->device;
  for (SharedImage& s : shared_) {
    if (s.image) vkDestroyImage(device, s.image, nullptr);
    if (s.memory) vkFreeMemory(device, s.memory, nullptr);
    // Importing an NT handle into Vulkan does not hand over its ownership, so it still has to be
    // closed here.
    if (s.handle) CloseHandle(s.handle);
    release_com(s.mutex);
    release_com(s.texture);
    // Clearing the entry lets this run again, from the next resize or the destructor, without
    // freeing twice.
    s = SharedImage{};
  }
}

bool D3d11Backend::resize(std::uint32_t width, std::uint32_t height, std::vector<VkImage>& images,
                          std::string& error) {
  release_images();
  // The old handles have just been destroyed, so the caller's list is emptied before anything
  // below can fail.
  images.clear();
  // ResizeBuffers fails while a back buffer is still referenced; clearing the bindings and
  // flushing lets go of references the context holds or has yet to drop.
  immediate_->ClearState();
  immediate_->Flush();
  // A count of 0 and an UNKNOWN format keep the five BGRA8 buffers chosen in open.
  HRESULT hr = swap_chain_->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, swap_chain_flags_);
  if (FAILED(hr)) return fail(error, "ResizeBuffers", hr);

  VkDevice device = context_->device;
  for (int k = 0; k < 2; ++k) {
    SharedImage& s = shared_[k];
    D3D11_TEXTURE2D_DESC td{};
    td.Width = width;
    td.Height = height;
    td.MipLevels = 1;
    td.ArraySize = 1;
    td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // An NT handle can be asked for only together with a keyed mutex. A new mutex is free under
    // key 0, which is the key the first frame acquires.
    td.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
    hr = device_->CreateTexture2D(&td, nullptr, &s.texture);
    if (FAILED(hr)) return fail(error, "CreateTexture2D (shared)", hr);

    s.texture->QueryInterface(__uuidof(IDXGIKeyedMutex), reinterpret_cast<void**>(&s.mutex));
    IDXGIResource1* resource = nullptr;
    if (FAILED(s.texture->QueryInterface(__uuidof(IDXGIResource1), reinterpret_cast<void**>(&resource)))) {
      hr = E_NOINTERFACE;
    } else {
      hr = resource->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr,
                                        &s.handle);
      resource->Release();
    }
    // The mutex query above is not checked on its own; a null result is turned into an error here.
    if (SUCCEEDED(hr) && !s.mutex) hr = E_NOINTERFACE;
    if (FAILED(hr)) return fail(error, "CreateSharedHandle", hr);

    VkExternalMemoryImageCreateInfo external{};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
    // The handle type must be declared when the image is created, or imported memory cannot be
    // bound to it. Format, size, mip and layer counts repeat the texture description above and
    // must change together with it.
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.pNext = &external;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_B8G8R8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device, &info, nullptr, &s.image) != VK_SUCCESS) {
      s.image = VK_NULL_HANDLE;
      error = "vkCreateImage (shared)";
      return false;
    }

    VkMemoryWin32HandlePropertiesKHR handle_properties{};
    handle_properties.sType = VK_STRUCTURE_TYPE_MEMORY_WIN32_HANDLE_PROPERTIES_KHR;
    if (get_handle_properties_(device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT, s.handle,
                               &handle_properties) != VK_SUCCESS) {
      error = "vkGetMemoryWin32HandlePropertiesKHR";
      return false;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, s.image, &requirements);
    // The type must suit both the image and the handle: image bits 0x6 and handle bits 0x3 leave
    // 0x2, so only type 1 is a candidate.
    const std::uint32_t allowed = requirements.memoryTypeBits & handle_properties.memoryTypeBits;
    std::int32_t type =
        Context::find_memory_type(context_->physical_device, allowed, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is preferred, but any type both sides allow will do.
    if (type < 0) type = Context::find_memory_type(context_->physical_device, allowed, 0);
    if (type < 0) {
      error = "no memory type can import the shared texture";
      return false;
    }

    // Memory imported from a Direct3D 11 texture must be dedicated to its one image. The chain
    // runs from the allocation to the import and then to this struct.
    VkMemoryDedicatedAllocateInfo dedicated{};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    dedicated.image = s.image;
    VkImportMemoryWin32HandleInfoKHR import{};
    import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_WIN32_HANDLE_INFO_KHR;
    import.pNext = &dedicated;
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT;
    import.handle = s.handle;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.pNext = &import;
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = static_cast<std::uint32_t>(type);
    if (vkAllocateMemory(device, &alloc, nullptr, &s.memory) != VK_SUCCESS) {
      s.memory = VK_NULL_HANDLE;
      error = "importing the shared texture into Vulkan";
      return false;
    }
    // A dedicated allocation is bound at offset 0.
    if (vkBindImageMemory(device, s.image, s.memory, 0) != VK_SUCCESS) {
      error = "importing the shared texture into Vulkan";
      return false;
    }

    // Frames take key 0 and leave key 1 for Direct3D; the read-back takes 0 and leaves 0.
    for (VkWin32KeyedMutexAcquireReleaseInfoKHR* r : {&submit_infos_[k], &readback_infos_[k]}) {
      *r = {};
      r->sType = VK_STRUCTURE_TYPE_WIN32_KEYED_MUTEX_ACQUIRE_RELEASE_INFO_KHR;
      r->acquireCount = 1;
      // The record points at the field inside shared_, not at a copy, so shared_ must stay in
      // place as long as submissions use the record.
      r->pAcquireSyncs = &s.memory;
      r->pAcquireKeys = &acquire_key_;
      r->pAcquireTimeouts = &acquire_timeout_ms_;
      r->releaseCount = 1;
      r->pReleaseSyncs = &s.memory;
    }
    submit_infos_[k].pReleaseKeys = &release_key_;
    // Leaving key 0 lets the next frame or read-back acquire the image without a Direct3D turn.
    // After a normal frame, Direct3D must take key 1 and release key 0 before Vulkan can acquire
    // that image again.
    readback_infos_[k].pReleaseKeys = &acquire_key_;
    images.push_back(s.image);
  }
  return true;
}

}  // namespace

std::unique_ptr<DxgiBackend> make_dxgi_backend(Context& context, void* hwnd, std::string& error) {
  auto backend = std::make_unique<D3d11Backend>(context, static_cast<HWND>(hwnd));
  // Returning null destroys the half-opened backend, which frees what it had created; error holds
  // the reason.
  if (!backend->open(error)) return nullptr;
  return backend;
}

}  // namespace vorda::render::vk

#endif  // _WIN32
