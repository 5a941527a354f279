// One output sample with all 64 channels sounding: 16-bit, 8-bit and ADPCM
// loops at varied pitches, with filter and LFO on half of them; with the DSP
// stopped, and with the DSP running a full reverb-like program whose outputs
// are mixed. Each sample by itself (`mix`), and in runs of kMaxRun samples
// (`mix_run`, the "Run" cases, timed per run: divide by kMaxRun).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "aica/channels.hpp"
#include "tests/aica/dsp_asm.hpp"

namespace vorda::aica {
namespace {

void mix64(benchmark::State& state, bool with_dsp, bool in_runs) {
  std::vector<uint8_t> regs(0x8000);
  std::vector<uint8_t> ram(0x200000);
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < 0x200000; ++i) ram[i] = uint8_t(rng());
  Synth synth;
  synth.init(regs.data(), ram.data());
  regs[0x2800] = 15;
  regs[0x2805] = 2 << 5 | 0x02;  // the DSP's 32K-word ring at 0x100000, clear of the voices' samples
  synth.update_ring_buffer();
  auto w = [&](uint32_t ch, uint32_t reg, uint32_t v) {
    regs[128 * ch + reg] = uint8_t(v);
    regs[128 * ch + reg + 1] = uint8_t(v >> 8);
    synth.write_channel(ch, reg, 2);
  };
  for (uint32_t ch = 0; ch < 64; ++ch) {
    w(ch, 0x04, 0x4000 * (ch & 7));
    w(ch, 0x08, 100);
    w(ch, 0x0C, 30000);
    w(ch, 0x10, 31);
    w(ch, 0x14, 15 << 10 | 0x1F << 5);
    w(ch, 0x18, (ch & 1) << 11 | (ch * 37) % 1024);
    w(ch, 0x1C, (ch & 1) ? 20 << 10 | 2 << 8 | 3 << 5 | 2 << 3 | 3 : 0);
    w(ch, 0x20, 0xF0 | (ch & 15));
    w(ch, 0x24, 0x0C00 | (ch & 31));
    w(ch, 0x28, (ch & 1) ? 0x0008 : 0x0020);
    for (uint32_t r = 0x2C; r <= 0x3C; r += 4) w(ch, r, 0x0800 + 0x100 * (r - 0x2C));
    w(ch, 0x00, 0x4200 | (ch % 3) << 7);
  }
  if (with_dsp) {
    test::write_reverb_program(regs);
    for (uint32_t n = 0; n < 16; ++n) test::set_reg(regs, 0x2000 + 4 * n, 0x0A00 | (n & 1) << 4 | n);
    synth.mark_program_changed();
  }
  w(0, 0x00, 0xC200);
  int16_t out[2 * kMaxRun];
  const uint32_t per_iteration = in_runs ? kMaxRun : 1;
  for (auto _ : state) {
    if (in_runs)
      synth.mix_run(kMaxRun, out);
    else
      synth.mix(out[0], out[1]);
    benchmark::DoNotOptimize(out);
  }
  state.counters["samples"] = benchmark::Counter(static_cast<double>(state.iterations() * per_iteration),
                                                 benchmark::Counter::kIsRate);
  state.counters["active"] = double(synth.active_channels());
}

void BM_Mix64(benchmark::State& state) { mix64(state, false, false); }
void BM_Mix64Dsp(benchmark::State& state) { mix64(state, true, false); }
void BM_Mix64Run(benchmark::State& state) { mix64(state, false, true); }
void BM_Mix64DspRun(benchmark::State& state) { mix64(state, true, true); }
BENCHMARK(BM_Mix64);
BENCHMARK(BM_Mix64Dsp);
BENCHMARK(BM_Mix64Run);
BENCHMARK(BM_Mix64DspRun);

}  // namespace
}  // namespace vorda::aica

BENCHMARK_MAIN();
