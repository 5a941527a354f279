// Decode throughput: the interpreter decodes every word it executes.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sh4/decoder.hpp"
#include "sh4/disassembler.hpp"

namespace {

// The fixed seed gives both benchmarks the same words in every run. The size must stay a power of
// two, because the loops wrap their index with & 4095.
std::vector<uint16_t> words() {
  std::mt19937 rng(7);
  std::vector<uint16_t> w(4096);
  for (auto& x : w) x = static_cast<uint16_t>(rng());
  return w;
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint16_t> w = words();
  size_t i = 0;
  for (auto _ : state) {
    const vorda::sh4::Instruction ins = vorda::sh4::decode(w[i++ & 4095]);
    benchmark::DoNotOptimize(ins);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode);

void BM_Disassemble(benchmark::State& state) {
  const std::vector<uint16_t> w = words();
  size_t i = 0;
  for (auto _ : state) {
    // Only the word index wraps. The address keeps growing by 2 per step, so PC-relative texts
    // change between rounds.
    std::string s = vorda::sh4::disassemble(vorda::sh4::decode(w[i & 4095]), 0x8C010000 + 2 * i);
    ++i;
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Disassemble);

}  // namespace

BENCHMARK_MAIN();
