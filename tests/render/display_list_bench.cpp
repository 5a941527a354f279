// Per-render costs: decoding a frame's TA units, decoding the scan-out buffer, writing a render back.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/display_list.hpp"
#include "render/framebuffer.hpp"
#include "render/ta_words.hpp"

namespace {

using namespace vorda::render;
using test::f2w;
using test::pcw_of;
using test::poly_flags;

// About 40,000 units: textured packed-colour strips of 8 with a sprite now and then.
std::vector<uint32_t> frame() {
  // The fixed seed gives the same coordinates in every run, which keeps timings comparable.
  std::mt19937 rng(7);
  test::Stream s;
  for (uint32_t list : {kOpaque, kTranslucent, kPunchThrough}) {
    for (int o = 0; o < 1500; ++o) {
      // The low two bits of o cycle through the four mixes of 16-bit UV and offset colour. Packed
      // colour keeps headers and vertices at one unit each, so a strip is 9 units.
      s.add({pcw_of(4, list, poly_flags(0, true, o & 1, o & 2, false)), 0, 0, 0});
      for (int i = 0; i < 8; ++i) {
        const float x = static_cast<float>(rng() % 640), y = static_cast<float>(rng() % 480);
        s.add({pcw_of(7) | (i == 7 ? test::kEndOfStrip : 0), f2w(x), f2w(y), f2w(0.5f), f2w(0.25f), f2w(0.5f),
               0xFF808080, 0});
      }
      if (o % 16 == 0) {
        s.add({pcw_of(5, list, 8), 0, 0, 0, 0xFFFFFFFF, 0});
        s.add({pcw_of(7), f2w(0), f2w(0), f2w(1), f2w(16), f2w(0), f2w(1), f2w(16)});
        // Second half of the 64-byte sprite vertex: its first word is a coordinate, not a control
        // word.
        s.add({f2w(16), f2w(1), f2w(0), f2w(16), 0, 0, 0x3F800000, 0x3F803F80});
      }
    }
    // Without this the next list's headers would stay in the list still open.
    s.end_of_list();
  }
  return s.words;
}

void BM_AppendTa(benchmark::State& state) {
  const auto words = frame();
  DisplayList dl;
  for (auto _ : state) {
    // append_ta() adds to what is there, so without the reset each iteration would pile its
    // vertices on the last one's.
    dl.reset();
    dl.append_ta(words.data(), words.size());
    benchmark::DoNotOptimize(dl.vertices.data());
  }
  // Items are 32-byte units of 8 words.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (words.size() / 8)));
}
BENCHMARK(BM_AppendTa);

void BM_DecodeFramebuffer(benchmark::State& state) {
  FramebufferInfo fb;
  fb.format = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> vram(0x800000, 0x5A);  // all of video RAM: frames lie in its 32-bit view
  std::vector<uint32_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(decode_framebuffer(fb, vram.data(), vram.size(), out));
  // Items are pixels, 640 * 480 = 307,200 per iteration for every format.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 640 * 480));
}
// Runs once for each format from 0 to 4, both ends included.
BENCHMARK(BM_DecodeFramebuffer)->DenseRange(0, 4);

void BM_WriteBack(benchmark::State& state) {
  FramebufferInfo fb;
  fb.format = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> vram(0x800000);
  // The source is twice 640 x 480 in each direction, so four source pixels stand behind each pixel
  // counted below.
  const std::vector<uint32_t> src(1280 * 960, 0xFF336699);
  for (auto _ : state) benchmark::DoNotOptimize(write_back(fb, src, 1280, 960, vram.data(), vram.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 640 * 480));
}
BENCHMARK(BM_WriteBack)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
