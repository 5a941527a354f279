// One sample of a full 128-step DSP program: a reverb-like program whose odd steps
// all move ring words, and a random one; each as machine code and through the ops.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "aica/dsp.hpp"
#include "tests/aica/dsp_asm.hpp"

namespace vorda::aica {
namespace {

using test::DspFields;
using test::set_reg;
using test::set_step;

void run_samples(benchmark::State& state, std::vector<uint8_t>& regs, bool machine_code) {
  std::vector<uint8_t> ram(0x200000);
  Dsp dsp;
  dsp.clear();
  dsp.update_ring_buffer(regs.data());
  for (int i = 0; i < 16; ++i) dsp.mixs[i] = 0x1000 * i;
  for (auto _ : state) {
    if (machine_code) {
      dsp.run(regs.data(), ram.data());
    } else {
      dsp.run_ops(regs.data(), ram.data());
    }
    benchmark::DoNotOptimize(dsp.temp);
  }
  state.counters["samples"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void reverb(benchmark::State& state, bool machine_code) {
  std::vector<uint8_t> regs(0x8000);
  test::write_reverb_program(regs);
  run_samples(state, regs, machine_code);
}

void random_program(benchmark::State& state, bool machine_code) {
  std::vector<uint8_t> regs(0x8000);
  std::mt19937 rng(1);
  for (uint32_t i = 0; i < 0x3C00 - 0x3000; i += 4) set_reg(regs, 0x3000 + i, rng() & 0xFFFF);
  run_samples(state, regs, machine_code);
}

BENCHMARK_CAPTURE(reverb, code, true);
BENCHMARK_CAPTURE(reverb, ops, false);
BENCHMARK_CAPTURE(random_program, code, true);
BENCHMARK_CAPTURE(random_program, ops, false);

}  // namespace
}  // namespace vorda::aica

BENCHMARK_MAIN();
