// advance_to as the poll calls it, with sixteen events, one more than a full console has.
#include <benchmark/benchmark.h>

#include "sched/scheduler.hpp"

namespace {

using vorda::sched::Scheduler;

constexpr uint32_t kEvents = 16;

void add_events(Scheduler& s, uint64_t period) {
  for (uint32_t i = 0; i < kEvents; ++i) {
    const uint32_t index = s.add_event("e", [&s, i, period](uint64_t, uint64_t) { s.schedule(i, period); });
    s.schedule(index, period + i);
  }
}

// With a long period most polls find nothing due; with 16 every advance runs one event.
void BM_Advance(benchmark::State& state) {
  Scheduler s;
  add_events(s, static_cast<uint64_t>(state.range(0)));
  uint64_t t = 0;
  for (auto _ : state) {
    s.advance_to(++t);
    benchmark::DoNotOptimize(s.now);
  }
}
BENCHMARK(BM_Advance)->ArgName("period")->Arg(int64_t{1} << 40)->Arg(kEvents);

void BM_NextDeadline(benchmark::State& state) {
  Scheduler s;
  add_events(s, 1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.next_deadline());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NextDeadline);

}  // namespace

BENCHMARK_MAIN();
