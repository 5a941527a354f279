# The host audio output and the AICA's sample sink against a fake queue;
# soxi and sox read the WAV files back.
vorda_test(host_audio_output_test SOURCES host/audio_output_test.cpp DEPS vorda_host_audio)
find_program(VORDA_SOX sox)
find_program(VORDA_SOXI soxi)
if(VORDA_SOX AND VORDA_SOXI)
  vorda_test(host_audio_sink_test SOURCES host/audio_sink_test.cpp DEPS vorda_host_audio)
  target_compile_definitions(host_audio_sink_test PRIVATE VORDA_SOX="${VORDA_SOX}" VORDA_SOXI="${VORDA_SOXI}")
endif()

# SDL2's disk driver plays in real time into a file: about a second.
if(VORDA_SOX)
  vorda_test(host_audio_sdl_test SOURCES host/audio_sdl_test.cpp DEPS vorda_host_audio)
  target_compile_definitions(host_audio_sdl_test PRIVATE VORDA_SOX="${VORDA_SOX}")
endif()

# The sink and the output per sample; not a test.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(audio_bench SOURCES host/audio_bench.cpp DEPS vorda_host_audio benchmark::benchmark)
  target_include_directories(audio_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
