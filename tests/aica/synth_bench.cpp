// One output sample with all 64 channels sounding: 16-bit, 8-bit and ADPCM
// loops at varied pitches, with filter and LFO on half of them; with the DSP
// stopped, and with the DSP running a full reverb-like program whose outputs
// are mixed.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "aica/channels.hpp"
#include "tests/aica/dsp_asm.hpp"

namespace vorda::aica {
namespace {

void mix64(benchmark::State& state, bool with_dsp) {
  std::vector<uint8_t> regs(0x8000);
  std::vector<uint8_t> ram(0x200000);
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < 0x200000; ++i) ram[i] = uint8_t(rng());
  Synth synth;
  synth.init(regs.data(), ram.data());
  regs[0x2800] = 15;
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
  for (auto _ : state) {
    int16_t l, r;
    synth.mix(l, r);
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
  }
  state.counters["samples"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["active"] = double(synth.active_channels());
}

void BM_Mix64(benchmark::State& state) { mix64(state, false); }
void BM_Mix64Dsp(benchmark::State& state) { mix64(state, true); }
BENCHMARK(BM_Mix64);
BENCHMARK(BM_Mix64Dsp);

}  // namespace
}  // namespace vorda::aica

BENCHMARK_MAIN();
