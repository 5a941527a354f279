# PNG codec: corpus from ImageMagick and Python's zlib, libpng as the decoding oracle (test only).
find_package(PNG REQUIRED)
find_program(VORDA_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)
# The Debian binary itself, so that no wrapper named "convert" earlier on PATH stands in for it.
find_program(VORDA_CONVERT NAMES convert-im6.q16 convert REQUIRED)

set(VORDA_PNG_SUPPORT render/png_support.cpp)
foreach(test decode encode fuzz alloc)
  vorda_test(render_png_${test}_test SOURCES render/png_${test}_test.cpp ${VORDA_PNG_SUPPORT}
             DEPS vorda_render PNG::PNG)
  target_compile_definitions(render_png_${test}_test PRIVATE
    VORDA_PYTHON3="${VORDA_PYTHON3}" VORDA_CONVERT="${VORDA_CONVERT}"
    VORDA_PNG_CORPUS_PY="${CMAKE_CURRENT_SOURCE_DIR}/render/png_corpus.py"
    VORDA_PNG_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/render_png_${test}")
  target_include_directories(render_png_${test}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()

if(VORDA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  vorda_executable(render_png_bench SOURCES render/png_bench.cpp DEPS vorda_render benchmark::benchmark)
endif()
