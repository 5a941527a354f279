// Frames per second drawing a game-sized display list at 640 x 480 on the Vulkan device (the CPU
// driver here): a synthetic list of textured opaque, punch-through and translucent strips and a
// shadow volume, drawn again and again into one offscreen target.
//   render_vk_draw_bench [frames]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "render/vk/offscreen_target.hpp"
#include "render/vk/renderer.hpp"
#include "render/vram.hpp"

using namespace vorda::render;
using namespace vorda::render::vk;

namespace {

DisplayList synthetic_list(std::mt19937& rng, uint32_t textures) {
  DisplayList list;
  auto strip = [&](ListType type, float x, float y, float w, float h, float z, uint32_t tex) {
    Strip s;
    s.first = static_cast<uint32_t>(list.vertices.size());
    s.count = 4;
    s.pcw = 4u << 29 | type << 24 | 1u << 3 | (tex % 5 == 0 ? 1u << 2 : 0);
    s.isp = (type == kTranslucent ? 6u : 6u) << 29;
    s.tsp = (type == kTranslucent ? (4u << 29 | 5u << 26 | 1u << 20) : 1u << 29) | 2u << 22 | 1u << 13 |
            (tex % 2 ? 3u << 3 | 3u : 4u << 3 | 4u) | 1u << 6;
    s.tcw = (1u << 27) | ((0x10000u + 0x8000u * tex) / 8);
    const float xs[4] = {x, x, x + w, x + w}, ys[4] = {y, y + h, y, y + h};
    for (int i = 0; i < 4; ++i) {
      Vertex v;
      v.x = xs[i];
      v.y = ys[i];
      v.z = z;
      v.u = i >= 2 ? 1.0f : 0.0f;
      v.v = i & 1 ? 1.0f : 0.0f;
      v.base = 0xFF000000 | (rng() & 0xFFFFFF);
      v.offset = 0x00101010;
      list.vertices.push_back(v);
    }
    list.strips[type].push_back(s);
  };
  // A background, then small and medium objects.
  strip(kOpaque, 0, 0, 640, 480, 0.001f, 0);
  for (int i = 0; i < 1500; ++i) {
    const float w = 8.0f + static_cast<float>(rng() % 56), h = 8.0f + static_cast<float>(rng() % 56);
    strip(kOpaque, static_cast<float>(rng() % 600), static_cast<float>(rng() % 440), w, h,
          0.01f + static_cast<float>(rng() % 1000) / 1000.0f, rng() % textures);
  }
  for (int i = 0; i < 300; ++i)
    strip(kPunchThrough, static_cast<float>(rng() % 600), static_cast<float>(rng() % 440), 32, 32,
          0.01f + static_cast<float>(rng() % 1000) / 1000.0f, rng() % textures);
  for (int i = 0; i < 600; ++i)
    strip(kTranslucent, static_cast<float>(rng() % 560), static_cast<float>(rng() % 400), 80, 80,
          0.01f + static_cast<float>(rng() % 1000) / 1000.0f, rng() % textures);
  for (int t = 0; t < 12; ++t) {
    ModifierTriangle tri;
    for (int k = 0; k < 3; ++k) {
      tri.x[k] = static_cast<float>(rng() % 640);
      tri.y[k] = static_cast<float>(rng() % 480);
      tri.z[k] = 0.5f;
    }
    tri.isp = t == 11 ? 1u << 29 : 0;
    tri.volume = t == 11 ? 1 : 0;
    list.modifier_volumes.push_back(tri);
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  namespace fs = std::filesystem;
  for (const char* dir : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"}) {
    const fs::path icd = fs::path(dir) / "lvp_icd.x86_64.json";
    if (fs::exists(icd)) {
      setenv("VK_DRIVER_FILES", icd.c_str(), 0);
      setenv("VK_ICD_FILENAMES", icd.c_str(), 0);
      break;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string runtime = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorda-vk-bench-XXXXXX";
  const bool own_runtime = !std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime.data());
  if (own_runtime) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  Context context;
  if (!context.create({}, false)) {
    std::fprintf(stderr, "vk draw bench: %s\n", context.error.c_str());
    return 2;
  }
  OffscreenTarget target;
  Renderer renderer;
  if (!target.create(context, 640, 480) || !renderer.init(context, target.pass())) {
    std::fprintf(stderr, "vk draw bench: %s%s\n", target.error.c_str(), renderer.error.c_str());
    return 2;
  }
  std::mt19937 rng(11);
  std::vector<uint8_t> vram(kVramBytes);
  for (auto& b : vram) b = static_cast<uint8_t>(rng());
  std::vector<uint32_t> palette(1024, 0xFFFFFFFF);
  renderer.bind_memory(vram.data(), vram.size(), palette.data(), 3);
  const uint32_t textures = 64;
  const DisplayList list = synthetic_list(rng, textures);
  RenderParams params;

  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      renderer.textures.begin_frame();
      while (!target.render(renderer, list, params)) {
        if (!target.wait() && target.error.empty()) return false;
      }
    }
    while (!target.wait()) {
    }
    return true;
  };
  run(3);  // pipelines, textures and the driver's shader variants
  const auto start = std::chrono::steady_clock::now();
  if (!run(frames)) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t strips = 0;
  for (const auto& s : list.strips) strips += s.size();
  std::printf("vk draw: %zu strips, %zu vertices, %u textures, %zu modifier-volume triangles at 640x480 on %s: "
              "%.1f frames/s (%d frames)\n",
              strips, list.vertices.size(), textures, list.modifier_volumes.size(), context.device_name.c_str(),
              frames / seconds, frames);
  renderer.release();
  target.release();
  if (own_runtime) fs::remove_all(runtime);
  return 0;
}
