vorda_test(render_texture_test SOURCES render/texture_test.cpp DEPS vorda_render)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(render_texture_bench SOURCES render/texture_bench.cpp DEPS vorda_render benchmark::benchmark)
endif()
