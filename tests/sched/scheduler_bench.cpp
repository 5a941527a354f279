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

// Most polls find nothing due.
void BM_AdvanceNothingDue(benchmark::State& state) {
  Scheduler s;
  add_events(s, ~uint64_t{0} >> 8);
  uint64_t t = 0;
  for (auto _ : state) {
    s.advance_to(++t);
    benchmark::DoNotOptimize(s.now);
  }
}
BENCHMARK(BM_AdvanceNothingDue);

// Every advance runs one periodic event.
void BM_AdvanceOneDue(benchmark::State& state) {
  Scheduler s;
  add_events(s, 15);
  uint64_t t = 0;
  for (auto _ : state) {
    s.advance_to(++t);
    benchmark::DoNotOptimize(s.now);
  }
}
BENCHMARK(BM_AdvanceOneDue);

void BM_NextDeadline(benchmark::State& state) {
  Scheduler s;
  add_events(s, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(s.next_deadline());
}
BENCHMARK(BM_NextDeadline);

}  // namespace

BENCHMARK_MAIN();
