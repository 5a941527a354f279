// The TA path as channel-2 DMA drives it: one 32-byte block per parameter,
// a list init per frame of parameters.
#include <benchmark/benchmark.h>

#include <vector>

#include "holly/intc.hpp"
#include "mem/bare_memory.hpp"
#include "pvr/core.hpp"
#include "pvr/spg.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"

namespace {

struct Console {
  vorda::sched::Scheduler s;
  vorda::sh4::Intc sh4;
  vorda::holly::Intc holly{sh4};
  vorda::pvr::Spg spg{s, holly};
  vorda::mem::BareMemory mem;
  vorda::pvr::Core core{s, holly, spg, mem};
};

// A frame of translucent strips: a header and 4 vertices per strip, 32-byte units.
std::vector<uint32_t> frame(int64_t units) {
  std::vector<uint32_t> words;
  for (int64_t i = 0; i < units; ++i) {
    const uint32_t pcw = i % 5 == 0 ? 0x82000000 : 0xE0000000;
    words.insert(words.end(), {pcw, 0x3F800000, 0x40000000, 0x3F000000, 0, 0, 0, 0xFFFFFFFF});
  }
  return words;
}

void BM_TaFrame(benchmark::State& state) {
  Console c;
  const std::vector<uint32_t> words = frame(state.range(0));
  for (auto _ : state) {
    c.core.write(vorda::pvr::Core::kRegBase + vorda::pvr::reg::kTaListInit, 0x80000000, 4);
    for (size_t i = 0; i < words.size(); i += 8) c.core.write_block32(vorda::pvr::Core::kTaFifo, &words[i]);
    benchmark::DoNotOptimize(c.core.ta.words.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TaFrame)->ArgName("units")->Arg(20'000);

}  // namespace

BENCHMARK_MAIN();
