find_program(VORDA_CHDMAN chdman REQUIRED)

vorda_test(chd_reader_test SOURCES chd/chd_reader_test.cpp DEPS vorda_chd TIMEOUT 900)
target_compile_definitions(chd_reader_test PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}")

vorda_test(chd_hostile_test SOURCES chd/chd_hostile_test.cpp DEPS vorda_chd)
target_compile_definitions(chd_hostile_test PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}")

vorda_test(chd_codec_test SOURCES chd/codec_test.cpp DEPS vorda_chd)
target_compile_definitions(chd_codec_test PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}")

if(VORDA_BUILD_BENCHMARKS)
  vorda_executable(chd_bench SOURCES chd/chd_bench.cpp DEPS vorda_chd)
  target_include_directories(chd_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(chd_bench PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}")
  if(TARGET vorda_gdrom)
    target_link_libraries(chd_bench PRIVATE vorda_gdrom)
    target_compile_definitions(chd_bench PRIVATE VORDA_BENCH_DISC=1)
  endif()
endif()

if(TARGET vorda_gdrom)
  find_program(VORDA_CHD_GENISOIMAGE genisoimage REQUIRED)
  find_program(VORDA_CHD_SOX sox REQUIRED)
  vorda_test(chd_disc_test SOURCES chd/chd_disc_test.cpp DEPS vorda_gdrom vorda_chd)
  target_compile_definitions(chd_disc_test PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}"
    GENISOIMAGE="${VORDA_CHD_GENISOIMAGE}" SOX="${VORDA_CHD_SOX}")

  # Hostile disc images from tests/chd/hostile_discs.py, which the fuzz corpora can reuse.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  vorda_test(chd_hostile_disc_test SOURCES chd/hostile_disc_test.cpp DEPS vorda_gdrom vorda_chd)
  target_compile_definitions(chd_hostile_disc_test PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}"
    PYTHON="${Python3_EXECUTABLE}" HOSTILE_DISCS="${CMAKE_CURRENT_SOURCE_DIR}/chd/hostile_discs.py")
endif()
