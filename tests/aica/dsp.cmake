# The effect DSP: hand-assembled programs, and random ones against a Python model.
vorda_test_tool(VORDA_PYTHON3 python3)
if(VORDA_PYTHON3)
  vorda_test(aica_dsp_test SOURCES aica/dsp_test.cpp DEPS vorda_aica)
  target_compile_definitions(aica_dsp_test PRIVATE VORDA_PYTHON="${VORDA_PYTHON3}"
    VORDA_DSP_REF="${CMAKE_CURRENT_SOURCE_DIR}/aica/dsp_ref.py")
endif()

# One full 128-step sample; not a test.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(dsp_bench SOURCES aica/dsp_bench.cpp DEPS vorda_aica benchmark::benchmark)
  target_include_directories(dsp_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
