vorda_test(mem_dc_memory_test SOURCES mem/dc_memory_test.cpp DEPS vorda_mem)

# The device path: slow-path reads with the sync hook, and the region decode; not a test.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(mem_device_bench SOURCES mem/device_bench.cpp DEPS vorda_system benchmark::benchmark)
  target_include_directories(mem_device_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
