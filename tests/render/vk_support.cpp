#include "vk_support.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vk_test {

namespace {

uint32_t g_expected = 0;

// The loader unloads the driver and layers with the instance; keeping them loaded lets the leak
// checker name their frames, and their own allocations are theirs to free.
void pin_driver_libraries() {
  for (const char* lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libVkLayer_MESA_device_select.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
}

uint32_t unexpected_messages() {
  return vorda::render::vk::Context::messages_reported() - g_expected;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* dir : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d", "/usr/local/share/vulkan/icd.d"}) {
      const fs::path icd = fs::path(dir) / "lvp_icd.x86_64.json";
      if (fs::exists(icd)) {
        setenv("VK_DRIVER_FILES", icd.c_str(), 1);
        setenv("VK_ICD_FILENAMES", icd.c_str(), 1);
        break;
      }
    }
    pin_driver_libraries();
    runtime_dir_ = make_scratch_dir("vk-runtime");
    if (!runtime_dir_.empty()) {
      setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
      // The driver's shader cache and the validation layer's cache go there too, not to ~/.cache.
      setenv("XDG_CACHE_HOME", runtime_dir_.c_str(), 1);
      setenv("MESA_SHADER_CACHE_DIR", runtime_dir_.c_str(), 1);
    }
  }
  void TearDown() override {
    EXPECT_EQ(unexpected_messages(), 0u) << "validation messages in this run";
    if (!runtime_dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(runtime_dir_, ec);
    }
  }

 private:
  std::string runtime_dir_;
};

const auto* g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

std::string make_scratch_dir(const char* name) {
  const char* base = std::getenv("TEST_TMPDIR");
  if (!base || !*base) base = std::getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  std::string pattern = std::string(base) + "/" + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

vorda::render::vk::Context* context() {
  static std::unique_ptr<vorda::render::vk::Context> shared;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto c = std::make_unique<vorda::render::vk::Context>();
    if (c->create({}, true)) shared = std::move(c);
    else ADD_FAILURE() << "no headless Vulkan context: " << c->error;
  }
  return shared.get();
}

void expect_messages(uint32_t count) { g_expected += count; }

void GpuTest::SetUp() {
  ctx_ = context();
  if (!ctx_) GTEST_SKIP() << "no Vulkan context";
  before_ = unexpected_messages();
}

void GpuTest::TearDown() {
  if (ctx_) vkDeviceWaitIdle(ctx_->device);
  EXPECT_EQ(unexpected_messages(), before_) << "validation messages during this test";
}

}  // namespace vk_test

// Allocations the Vulkan loader, the CPU driver (with its LLVM) and the layers never free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvulkan.so\nleak:libvulkan_lvp.so\nleak:libVkLayer_\nleak:libLLVM\n";
}
