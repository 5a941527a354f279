vorda_test(pvr_ta_state_test SOURCES pvr/ta_state_test.cpp DEPS vorda_pvr)
vorda_test(pvr_core_test SOURCES pvr/core_test.cpp DEPS vorda_pvr)
vorda_test(pvr_ta_snapshot_test SOURCES pvr/ta_snapshot_test.cpp DEPS vorda_pvr)
vorda_test(pvr_core_watch_test SOURCES pvr/core_watch_test.cpp DEPS vorda_pvr ENV VORDA_PVR_WATCH=50)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(pvr_core_bench SOURCES pvr/core_bench.cpp DEPS vorda_pvr vorda_mem benchmark::benchmark)
endif()
