vorda_test(sh4_decoder_test SOURCES sh4/decoder_test.cpp DEPS vorda_sh4)
vorda_test(sh4_disassembler_test SOURCES sh4/disassembler_test.cpp DEPS vorda_sh4)

# Outside oracles: Debian's SH-4 binutils.
find_program(VORDA_SH4_OBJDUMP sh4-linux-gnu-objdump REQUIRED)
find_program(VORDA_SH4_AS sh4-linux-gnu-as REQUIRED)
find_program(VORDA_SH4_OBJCOPY sh4-linux-gnu-objcopy REQUIRED)
vorda_test(sh4_decoder_oracle_test SOURCES sh4/decoder_oracle_test.cpp DEPS vorda_sh4)
target_compile_definitions(sh4_decoder_oracle_test PRIVATE
  SH4_OBJDUMP="${VORDA_SH4_OBJDUMP}" SH4_AS="${VORDA_SH4_AS}" SH4_OBJCOPY="${VORDA_SH4_OBJCOPY}")

# Instruction helpers; Python's exact arithmetic is the calculator for FIPR and FTRV.
find_program(VORDA_PYTHON3 python3 REQUIRED)
vorda_test(sh4_helpers_test GUEST_FP SOURCES sh4/helpers_test.cpp DEPS vorda_sh4)
target_compile_definitions(sh4_helpers_test PRIVATE
  PYTHON3="${VORDA_PYTHON3}" FP_ORACLE="${CMAKE_CURRENT_LIST_DIR}/fp_accumulate.py")

# Benchmark, not a test: build/tests/sh4_decoder_bench
find_package(benchmark QUIET)
if(benchmark_FOUND)
  vorda_executable(sh4_decoder_bench SOURCES sh4/decoder_bench.cpp DEPS vorda_sh4 benchmark::benchmark)
endif()
