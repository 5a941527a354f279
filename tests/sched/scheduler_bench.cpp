// advance_to as the poll calls it, with the fifteen events of a full console.
#include <benchmark/benchmark.h>

#include "sched/scheduler.hpp"

namespace {

using vorda::sched::Scheduler;

void add_events(Scheduler& s, uint64_t period) {
  for (uint32_t i = 0; i < 15; ++i) {
    const uint32_t index = s.add_event("e", [&s, i, period](uint64_t, uint64_t) { s.schedule(i, period); });
    s.schedule(index, period + i);
  }
}

// With a long period most polls find nothing due; with 15 every advance runs one event.
void BM_Advance(benchmark::State& state) {
  Scheduler s;
  add_events(s, static_cast<uint64_t>(state.range(0)));
  uint64_t t = 0;
  for (auto _ : state) {
    s.advance_to(++t);
    benchmark::DoNotOptimize(s.now);
  }
}
BENCHMARK(BM_Advance)->ArgName("period")->Arg(int64_t{1} << 40)->Arg(15);

void BM_NextDeadline(benchmark::State& state) {
  Scheduler s;
  add_events(s, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(s.next_deadline());
}
BENCHMARK(BM_NextDeadline);

}  // namespace

BENCHMARK_MAIN();
