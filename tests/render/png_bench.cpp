// Throughput of the PNG codec on a texture-like 512 x 512 RGBA picture.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/deflate.hpp"
#include "render/inflate.hpp"
#include "render/png.hpp"

namespace {

// Measures the encoder, the bare deflater, the decoder and the stored-block path of the inflater,
// each in bytes of uncompressed data per second. The first three work on one synthetic picture
// built from a fixed seed, so each run sees the same pixels. Inputs are made before the timed
// loop, which leaves only the codec call inside it. The stored-block case assembles its zlib
// stream by hand instead of calling the encoder.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::mt19937 rng(5);
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x / 2 + (rng() & 3));
      p[1] = static_cast<uint8_t>(y / 2);
      p[2] = static_cast<uint8_t>(((x / 16 + y / 16) & 1) * 200);
      p[3] = 255;
    }
  }
  return rgba;
}

void BM_Encode(benchmark::State& state) {
  const auto rgba = picture(512, 512);
  for (auto _ : state) benchmark::DoNotOptimize(vorda::png::encode(rgba.data(), 512, 512));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgba.size()));
}
BENCHMARK(BM_Encode);

void BM_Deflate(benchmark::State& state) {
  const auto rgba = picture(512, 512);
  for (auto _ : state) benchmark::DoNotOptimize(vorda::png::deflate(rgba.data(), rgba.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgba.size()));
}
BENCHMARK(BM_Deflate);

void BM_Decode(benchmark::State& state) {
  const auto rgba = picture(512, 512);
  const auto file = vorda::png::encode(rgba.data(), 512, 512);
  vorda::png::Image image;
  for (auto _ : state) benchmark::DoNotOptimize(vorda::png::decode(file.data(), file.size(), image));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgba.size()));
}
BENCHMARK(BM_Decode);

void BM_InflateStored(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20, 7), z = {0x78, 0x01};
  for (size_t pos = 0; pos < data.size(); pos += 65535) {
    size_t n = std::min<size_t>(65535, data.size() - pos);
    // 1 MiB takes 17 stored blocks: 16 of 65535 bytes, the most a 16-bit length can hold, and a
    // last one of 16. The first byte is 1 only for that last block; the length and its complement
    // follow, low byte first.
    z.insert(z.end(), {uint8_t(pos + n == data.size()), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    z.insert(z.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
  }
  vorda::png::put_be32(z, vorda::png::adler32(data.data(), data.size()));
  std::vector<uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(vorda::png::zlib_decompress(z.data(), z.size(), out, data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_InflateStored);

}  // namespace

BENCHMARK_MAIN();
