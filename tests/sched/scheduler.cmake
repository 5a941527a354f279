vorda_test(sched_scheduler_test SOURCES sched/scheduler_test.cpp DEPS vorda_sched)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(sched_scheduler_bench SOURCES sched/scheduler_bench.cpp DEPS vorda_sched benchmark::benchmark)
endif()
