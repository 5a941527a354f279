// The per-sample cost of the shell's sink and the audio output, beside one
// mixed AICA sample of a single voice for scale: the sink into a closed
// output, into an open one (a batch converted and queued every 512 frames,
// here into a queue that discards), and with the volume below 100.

#include <benchmark/benchmark.h>

#include <memory>

#include "aica/channels.hpp"
#include "host/audio/audio_output.hpp"
#include "host/audio/sample_sink.hpp"

namespace vorda::host {
namespace {

class NullQueue final : public AudioQueue {
 public:
  bool open(int32_t, std::string&) override { return true; }
  uint32_t queued_bytes() override { return 4 * 3072; }
  void put(const int16_t* samples, size_t frames) override { benchmark::DoNotOptimize(samples[2 * frames - 1]); }
  void close() override {}
  uint64_t ticks_ms() override { return 0; }
};

void run_sink(benchmark::State& state, bool open, int32_t volume) {
  AudioOutput output(std::make_unique<NullQueue>());
  if (open) output.open(44100);
  const uint32_t pc = 0x1234;
  SampleSink sink(&pc, &volume, &output, false);
  int16_t v = 0;
  for (auto _ : state) {
    sink.sample(v, int16_t(-v));
    v = int16_t(v + 77);
  }
}

void BM_SinkClosedOutput(benchmark::State& state) { run_sink(state, false, 100); }
void BM_SinkOpenOutput(benchmark::State& state) { run_sink(state, true, 100); }
void BM_SinkOpenOutputVolume50(benchmark::State& state) { run_sink(state, true, 50); }

void BM_MixOneVoice(benchmark::State& state) {
  auto regs = std::make_unique<uint8_t[]>(0x8000);
  auto ram = std::make_unique<uint8_t[]>(0x200000);
  aica::Synth synth;
  synth.init(regs.get(), ram.get());
  regs[0x2800] = 15;
  auto w = [&](uint32_t reg, uint32_t v) {
    regs[reg] = uint8_t(v);
    regs[reg + 1] = uint8_t(v >> 8);
    synth.write_channel(0, reg, 2);
  };
  w(0x0C, 1000);
  w(0x24, 0x0F00);
  w(0x28, 0x0060);
  w(0x00, 0x0200);
  w(0x00, 0xC200);
  int16_t l, r;
  for (auto _ : state) {
    synth.mix(l, r);
    benchmark::DoNotOptimize(l);
  }
}

BENCHMARK(BM_SinkClosedOutput);
BENCHMARK(BM_SinkOpenOutput);
BENCHMARK(BM_SinkOpenOutputVolume50);
BENCHMARK(BM_MixOneVoice);

}  // namespace
}  // namespace vorda::host

BENCHMARK_MAIN();
