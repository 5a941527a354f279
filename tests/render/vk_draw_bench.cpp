// Frames per second drawing display lists at 640 x 480 on the Vulkan device (the CPU driver
// here), each drawn again and again into one offscreen target, with the frame interval's median
// and 99th percentile: a synthetic game-sized list of textured opaque, punch-through and
// translucent strips and a shadow volume, and lists recorded from a run (--dump-ta with
// --dump-ta-count and --dump-vram: PREFIX.000, .001, ... and PREFIX.000.vram, .vram.regs),
// drawn in turn over their video memory and registers.
//   render_vk_draw_bench [frames] [PREFIX]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "render/fog.hpp"
#include "render/vk/offscreen_target.hpp"
#include "render/vk/renderer.hpp"
#include "render/vram.hpp"

using namespace vorda::render;
using namespace vorda::render::vk;

namespace {

// Builds the game-sized list from the caller's random generator. `textures` is used as a divisor
// and must not be 0.
DisplayList synthetic_list(std::mt19937& rng, uint32_t textures) {
  DisplayList list;
  // Appends one rectangle as a strip of four vertices. `first` is taken before the vertices are
  // pushed, so it points at the first of them.
  auto strip = [&](ListType type, float x, float y, float w, float h, float z, uint32_t tex) {
    Strip s;
    s.first = static_cast<uint32_t>(list.vertices.size());
    s.count = 4;
    // Variety comes from the texture index: bit 2 is set for 0, 5, 10 and so on.
    s.pcw = 4u << 29 | type << 24 | 1u << 3 | (tex % 5 == 0 ? 1u << 2 : 0);
    s.isp = (type == kTranslucent ? 6u : 6u) << 29;
    s.tsp = (type == kTranslucent ? (4u << 29 | 5u << 26 | 1u << 20) : 1u << 29) | 2u << 22 | 1u << 13 |
            (tex % 2 ? 3u << 3 | 3u : 4u << 3 | 4u) | 1u << 6;
    // Each index gets its own value: tex 0 gives 0x2000 in the low part, tex 1 gives 0x3000, and
    // tex 63 gives 0x41000, still well below bit 27.
    s.tcw = (1u << 27) | ((0x10000u + 0x8000u * tex) / 8);
    // Corners run top left, bottom left, top right, bottom right, so vertices 0-1-2 and 1-2-3 form
    // the two triangles. In the loop u therefore switches at i = 2 and v on odd i.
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
  // Sides run from 8 to 63, so a rectangle at x = 599 can reach 662, past the target's edge. The
  // depths start at 0.01, away from the background's 0.001.
  for (int i = 0; i < 1500; ++i) {
    const float w = 8.0f + static_cast<float>(rng() % 56), h = 8.0f + static_cast<float>(rng() % 56);
    strip(kOpaque, static_cast<float>(rng() % 600), static_cast<float>(rng() % 440), w, h,
          0.01f + static_cast<float>(rng() % 1000) / 1000.0f, rng() % textures);
  }
  for (int i = 0; i < 300; ++i)
    strip(kPunchThrough, static_cast<float>(rng() % 600), static_cast<float>(rng() % 440), 32, 32,
          0.01f + static_cast<float>(rng() % 1000) / 1000.0f, rng() % textures);
  // The largest corner is 559 + 80 = 639 by 399 + 80 = 479, so these large blended squares lie
  // wholly inside the target and cost their full area.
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
    // Only the twelfth triangle carries the bit and the volume number; the eleven before it have 0
    // in both.
    tri.isp = t == 11 ? 1u << 29 : 0;
    tri.volume = t == 11 ? 1 : 0;
    list.modifier_volumes.push_back(tri);
  }
  return list;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. load_recording
// relies on that to find the end of the sequence.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Joins bytes with the lowest first whatever the host's byte order: 78 56 34 12 becomes
// 0x12345678. One to three bytes left over at the end are dropped.
std::vector<uint32_t> words_of(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
  return words;
}

// A recorded run: its lists with the video memory and registers of the first.
struct Recording {
  std::vector<DisplayList> lists;
  std::vector<uint8_t> vram;
  // 2048 words when loaded from files. Empty for the synthetic list, and that is how bench tells
  // the two apart.
  std::vector<uint32_t> regs;
  RenderParams params;
};

// Returns false unless the memory and register files have their exact sizes and at least one list
// was read. The sizes are checked first because the code below, and bench later, index into the
// registers without further checks.
bool load_recording(const std::string& prefix, Recording& out) {
  out.vram = read_bytes(prefix + ".000.vram");
  out.regs = words_of(read_bytes(prefix + ".000.vram.regs"));
  if (out.vram.size() != kVramBytes || out.regs.size() != 2048) return false;
  for (int i = 0; i < 1000; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", i);
    const std::vector<uint8_t> bytes = read_bytes(prefix + suffix);
    // The first missing or empty file ends the run: with .000, .001 and .003 present, two lists
    // are loaded.
    if (bytes.empty()) break;
    const std::vector<uint32_t> words = words_of(bytes);
    DisplayList& list = out.lists.emplace_back();
    list.append_ta(words.data(), words.size());
    list.add_background(out.regs.data(), out.vram.data(), out.vram.size());
  }
  // Registers are named by byte offset, hence the division by 4: 0x11C is word 71. The divisors
  // differ: a low byte of 0xFF gives an alpha reference of exactly 1.0 but a shadow scale of
  // 255/256.
  out.params.alpha_reference = float(out.regs[0x11C / 4] & 0xFF) / 255.0f;
  out.params.shadow_scale = float(out.regs[0x074 / 4] & 0xFF) / 256.0f;
  FogState::from_registers(out.regs.data(), out.params.fog);
  return !out.lists.empty();
}

size_t strips_of(const DisplayList& list) {
  size_t n = 0;
  for (const auto& s : list.strips) n += s.size();
  return n;
}

}  // namespace

// Exit codes: 2 when the setup or the recording fails, 1 when drawing fails, 0 otherwise.
int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  namespace fs = std::filesystem;
  // Must run before the context is created, because the Vulkan loader reads these variables then.
  // The last argument 0 keeps a value the user has set, and both names are given since older
  // loaders know only the second.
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
  // mkdtemp runs only when XDG_RUNTIME_DIR is unset, and writes the real name over the X's in
  // `runtime`. The flag later decides whether the directory is removed, so a directory the user
  // supplied is left alone.
  const bool own_runtime = !std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime.data());
  if (own_runtime) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  Context context;
  if (!context.create({}, false)) {
    std::fprintf(stderr, "vk draw bench: %s\n", context.error.c_str());
    return 2;
  }
  OffscreenTarget target;
  Renderer renderer;
  // The target comes first because the renderer is set up for its render pass.
  if (!target.create(context, 640, 480) || !renderer.init(context, target.pass())) {
    std::fprintf(stderr, "vk draw bench: %s%s\n", target.error.c_str(), renderer.error.c_str());
    return 2;
  }
  // A fixed seed gives the same number sequence in every run.
  std::mt19937 rng(11);
  std::vector<uint8_t> vram(kVramBytes);
  for (auto& b : vram) b = static_cast<uint8_t>(rng());
  std::vector<uint32_t> palette(1024, 0xFFFFFFFF);
  const uint32_t textures = 64;
  Recording synthetic;
  synthetic.lists.push_back(synthetic_list(rng, textures));
  synthetic.vram = std::move(vram);

  // Draws the lists in turn; the interval of a frame runs from one frame's completion to the next.
  auto bench = [&](const char* name, Recording& r) {
    renderer.textures.invalidate(0, kVramBytes, false);  // nothing of another memory stays cached
    const bool recorded = !r.regs.empty();
    // A recording takes its palette from its own registers: word 1024 onwards leaves 1024 words,
    // as many as the white palette used for the synthetic list.
    renderer.bind_memory(r.vram.data(), r.vram.size(), recorded ? &r.regs[0x1000 / 4] : palette.data(),
                         recorded ? r.regs[0x108 / 4] & 3 : 3);
    std::vector<double> intervals;
    auto run = [&](int n) {
      auto last = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        renderer.textures.begin_frame();
        // Waiting after each render keeps one frame in flight, so an interval covers the whole
        // cost of a frame and not just its submission.
        if (!target.render(renderer, r.lists[size_t(i) % r.lists.size()], r.params) || !target.wait()) return false;
        const auto now = std::chrono::steady_clock::now();
        intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
      }
      return true;
    };
    if (!run(3)) return false;  // pipelines, textures and the driver's shader variants
    // Drops the warm-up frames, which would otherwise distort the percentiles.
    intervals.clear();
    const auto start = std::chrono::steady_clock::now();
    if (!run(frames)) return false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Sorted so that percentiles can be read by index: with 60 frames p50 is element 30 and p99 is
    // element 60 * 99 / 100 = 59, the slowest.
    std::sort(intervals.begin(), intervals.end());
    // The strip, vertex and triangle counts printed describe this list alone, even when several
    // are drawn in turn.
    const DisplayList& first = r.lists[0];
    std::printf("vk draw %s: %zu lists, %zu strips, %zu vertices, %zu modifier-volume triangles at 640x480 on %s: "
                "%.1f frames/s, interval p50 %.2f ms, p99 %.2f ms (%d frames)\n",
                name, r.lists.size(), strips_of(first), first.vertices.size(), first.modifier_volumes.size(),
                context.device_name.c_str(), frames / seconds, intervals[intervals.size() / 2],
                intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)], frames);
    return true;
  };
  if (!bench("game-sized", synthetic)) return 1;
  if (argc > 2) {
    Recording recorded;
    if (!load_recording(argv[2], recorded)) {
      std::fprintf(stderr, "vk draw bench: cannot read the recording %s.000 with its .vram and .vram.regs\n", argv[2]);
      return 2;
    }
    if (!bench("recorded", recorded)) return 1;
  }
  // Released in reverse order of creation, while the context, declared first, still exists.
  renderer.release();
  target.release();
  if (own_runtime) fs::remove_all(runtime);
  return 0;
}
