// Full-size decodes as the texture cache runs them on the game thread.
#include <benchmark/benchmark.h>

#include <random>

#include "render/texture.hpp"

namespace {

using vorda::render::Palette;
using vorda::render::TextureInfo;

// Decodes one texture per iteration. The palette is all zeros and the stride argument is 0, so the
// two control words alone choose format, layout and size.
void run(benchmark::State& state, std::uint32_t tcw, std::uint32_t tsp) {
  std::vector<std::uint8_t> vram(8 * 1024 * 1024);
  // The fixed seed gives each case the same bytes from run to run, which keeps timings comparable.
  std::mt19937 rng(1);
  for (auto& b : vram) b = static_cast<std::uint8_t>(rng());
  Palette palette{};
  TextureInfo info;
  if (!TextureInfo::from_words(tcw, tsp, 0, info)) state.SkipWithError("bad words");
  // Declared outside the loop so that later iterations can reuse its storage.
  std::vector<std::uint32_t> out;
  for (auto _ : state) {
    if (!vorda::render::decode_texture(info, vram.data(), vram.size(), palette, out))
      state.SkipWithError("decode");
    // Marks the result as used, so the optimiser cannot drop the decoding work.
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput in RGBA bytes produced (4 per texel); "vram" is the rate of texture bytes read.
  const double texels = static_cast<double>(info.width) * info.height;
  // At 1024x1024 one iteration counts 4 MiB of output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texels * 4));
  state.counters["vram"] = benchmark::Counter(static_cast<double>(state.iterations()) * info.vram_size(),
                                              benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

// In the second word 0x3F selects 1024x1024; the first word differs per case.
void BM_Twiddled565(benchmark::State& state) { run(state, 0x08000000, 0x3F); }
void BM_Linear565(benchmark::State& state) { run(state, 0x0C000000, 0x3F); }
void BM_Vq565(benchmark::State& state) { run(state, 0x48000000, 0x3F); }
void BM_VqPal8(benchmark::State& state) { run(state, 0x70000000, 0x3F); }
void BM_TwiddledPal8(benchmark::State& state) { run(state, 0x30000000, 0x3F); }
BENCHMARK(BM_Twiddled565)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Linear565)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vq565)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VqPal8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwiddledPal8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
