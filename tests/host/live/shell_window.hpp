#pragma once
// The live shell started on a real window of a virtual X server, over a System, a PowerVR core
// and a Maple bus with a controller on port A; each call of frame() is one frame hook.
#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_services.hpp"
#include "host/live/shell.hpp"
#include "maple/bus.hpp"
#include "maple/controller.hpp"
#include "pvr/core.hpp"
#include "pvr/registers.hpp"
#include "render/vk/context.hpp"
#include "sh4/system.hpp"

namespace vorda::host::live {

// Each test opens and closes a window; the driver and layers stay loaded in between, so that the
// leak checker sees their own allocations as theirs (still reachable) rather than orphaned.
inline const bool pinned_vulkan_libraries = [] {
  for (const char* lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libVkLayer_MESA_device_select.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  return true;
}();

class ShellWindow : public ::testing::Test {
 protected:
  // Runs before the shell starts: a test's own options and hooks.
  virtual void configure() {}
  void SetUp() override {
    system = std::make_unique<System>();
    core = std::make_unique<pvr::Core>(system->scheduler, system->holly_intc, system->spg, system->memory);
    bus = std::make_unique<maple::Bus>(system->scheduler, system->holly_intc, system->memory);
    auto controller = std::make_unique<maple::Controller>();
    port_a = controller.get();
    bus->set_device(0, std::move(controller));
    // A 640 x 480 RGB565 display at 0, which every render writes.
    core->regs[pvr::reg::kFbRCtrl / 4] = 5;
    core->regs[pvr::reg::kFbRSize / 4] = (479u << 10) | 319u;
    core->regs[pvr::reg::kFbWCtrl / 4] = 1;
    core->regs[pvr::reg::kFbWLinestride / 4] = 640 * 2 / 8;
    core->regs[pvr::reg::kFbXClip / 4] = 639u << 16;
    core->regs[pvr::reg::kFbYClip / 4] = 479u << 16;
    options.window = true;
    options.unthrottled = true;
    options.screenshot_presented = true;
    out = std::tmpfile();
    setup.options = &options;
    setup.description = &description;
    setup.system = system.get();
    setup.core = core.get();
    setup.bus = bus.get();
    setup.port_a = port_a;
    setup.rumble = &rumble;
    setup.presses = &presses;
    setup.soft_clip = &soft_clip;
    setup.volume = &volume;
    setup.out = out;
    configure();
    messages_before = render::vk::Context::messages_reported();
    int code = 0;
    live = start_live(setup, code);
    ASSERT_TRUE(live) << "exit " << code;
  }
  void TearDown() override {
    live.reset();
    services() = HostServices{};
    std::fclose(out);
  }
  std::string printed() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    std::fseek(out, 0, SEEK_END);
    return text;
  }
  void frame() { system->spg.frame_hook(); }

  std::unique_ptr<System> system;
  std::unique_ptr<pvr::Core> core;
  std::unique_ptr<maple::Bus> bus;
  maple::Controller* port_a = nullptr;
  Options options;
  GameDescription description;
  std::function<void(uint32_t, float, uint32_t)> rumble;
  std::vector<PressEntry> presses;
  uint8_t soft_clip = 0;
  int32_t volume = 100;
  std::FILE* out = nullptr;
  LiveSetup setup;
  std::unique_ptr<Live> live;
  const std::vector<uint32_t> end_of_list = std::vector<uint32_t>(8, 0);
  uint32_t messages_before = 0;
};

}  // namespace vorda::host::live
