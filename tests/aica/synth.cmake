# The synthesis core: register decode, generators and the mix; sox writes the PCM fixtures.
vorda_test_tool(VORDA_SOX sox)
if(VORDA_SOX)
  vorda_test(aica_synth_test SOURCES aica/synth_test.cpp DEPS vorda_aica)
  target_compile_definitions(aica_synth_test PRIVATE VORDA_SOX="${VORDA_SOX}")
endif()
# The probe reads its switch once per process: a process of its own.
vorda_test(aica_synth_probe_test SOURCES aica/synth_probe_test.cpp DEPS vorda_aica)

# One mixed sample of 64 sounding channels, by itself, in runs and through the device; not a test.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(synth_bench SOURCES aica/synth_bench.cpp
    DEPS vorda_aica vorda_holly vorda_sched benchmark::benchmark)
  target_include_directories(synth_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
