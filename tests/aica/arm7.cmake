# The sound CPU: unit tests, the FIQ watch switch, lock-step runs against qemu-arm,
# and the benchmark.
vorda_test_tool(VORDA_ARM_GCC arm-none-eabi-gcc)
vorda_test_tool(VORDA_ARM_OBJCOPY arm-none-eabi-objcopy)
vorda_test_tool(VORDA_QEMU_ARM qemu-arm)

# Hand-derived cases, written in assembly and assembled at test time.
if(VORDA_ARM_GCC AND VORDA_ARM_OBJCOPY)
  set(arm_asm_definitions VORDA_ARM_GCC="${VORDA_ARM_GCC}" VORDA_ARM_OBJCOPY="${VORDA_ARM_OBJCOPY}")
  vorda_test(aica_arm7_test SOURCES aica/arm7_test.cpp aica/arm_asm.cpp DEPS vorda_aica)
  target_compile_definitions(aica_arm7_test PRIVATE ${arm_asm_definitions})

  # The watch switch is read once per process: one run per setting.
  vorda_test(aica_arm7_watch_fiq SOURCES aica/arm7_watch_test.cpp aica/arm_asm.cpp DEPS vorda_aica
    ENV VORDA_ARM7_WATCH=0x1c)
  target_compile_definitions(aica_arm7_watch_fiq PRIVATE ${arm_asm_definitions})
  add_test(NAME aica_arm7_watch_count COMMAND aica_arm7_watch_fiq)
  set_tests_properties(aica_arm7_watch_count PROPERTIES ENVIRONMENT "VORDA_ARM7_WATCH=0x100,2")
endif()

# -Wa,-W: block.S uses store-multiple forms the assembler calls unpredictable on purpose.
set(VORDA_ARM_CFLAGS -march=armv4 -marm -O2 -nostdlib -ffreestanding -fno-builtin -Wa,-W
    -fno-tree-loop-distribute-patterns -static)
set(VORDA_ARM_PROGRAM_SRC ${CMAKE_CURRENT_SOURCE_DIR}/aica/programs)
set(VORDA_ARM_PROGRAM_DIR ${CMAKE_CURRENT_BINARY_DIR}/aica_programs)
set(VORDA_ARM_PROGRAMS
    crc32 quicksort sieve matmul recursion division longlong strings bits signed_loads switch
    function_pointers hashes isqrt structs interpreter rle itoa
    shifts flags block multiply swap conditions psr)

if(VORDA_ARM_GCC)
  set(program_elves)
  foreach(program ${VORDA_ARM_PROGRAMS})
    if(EXISTS ${VORDA_ARM_PROGRAM_SRC}/${program}.c)
      set(source ${VORDA_ARM_PROGRAM_SRC}/${program}.c)
    else()
      set(source ${VORDA_ARM_PROGRAM_SRC}/${program}.S)
    endif()
    set(elf ${VORDA_ARM_PROGRAM_DIR}/${program}.elf)
    add_custom_command(OUTPUT ${elf}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VORDA_ARM_PROGRAM_DIR}
      COMMAND ${VORDA_ARM_GCC} ${VORDA_ARM_CFLAGS} -o ${elf}
              ${VORDA_ARM_PROGRAM_SRC}/crt0.S ${VORDA_ARM_PROGRAM_SRC}/rt.c ${source} -lgcc
      DEPENDS ${source} ${VORDA_ARM_PROGRAM_SRC}/crt0.S ${VORDA_ARM_PROGRAM_SRC}/rt.c
              ${VORDA_ARM_PROGRAM_SRC}/rt.h
      COMMENT "Building ARM test program ${program}")
    list(APPEND program_elves ${elf})
  endforeach()
  add_custom_target(aica_arm_programs DEPENDS ${program_elves})
endif()

if(VORDA_ARM_GCC AND VORDA_QEMU_ARM)
  string(REPLACE ";" "," program_list "${VORDA_ARM_PROGRAMS}")
  string(REPLACE ";" " " arm_cflags "${VORDA_ARM_CFLAGS}")
  vorda_test(aica_arm7_qemu_test
    SOURCES aica/arm7_qemu_test.cpp aica/arm_oracle.cpp aica/arm_stream_gen.cpp
    DEPS vorda_aica TIMEOUT 1800)
  add_dependencies(aica_arm7_qemu_test aica_arm_programs)
  target_compile_definitions(aica_arm7_qemu_test PRIVATE
    VORDA_ARM_GCC="${VORDA_ARM_GCC}" VORDA_QEMU_ARM="${VORDA_QEMU_ARM}"
    VORDA_ARM_CFLAGS="${arm_cflags}"
    VORDA_ARM_PROGRAM_DIR="${VORDA_ARM_PROGRAM_DIR}" VORDA_ARM_PROGRAMS="${program_list}"
    VORDA_ARM_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/aica_arm7_qemu")
endif()

# Benchmark of the run loop; ctest runs it only briefly, as a smoke test.
find_package(benchmark QUIET)
if(VORDA_ARM_GCC AND benchmark_FOUND)
  vorda_executable(arm7_bench SOURCES aica/arm7_bench.cpp aica/arm_oracle.cpp
    DEPS vorda_aica benchmark::benchmark)
  target_include_directories(arm7_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(arm7_bench PRIVATE VORDA_ARM_PROGRAM_DIR="${VORDA_ARM_PROGRAM_DIR}")
  add_dependencies(arm7_bench aica_arm_programs)
  add_test(NAME aica_arm7_bench_smoke COMMAND arm7_bench --benchmark_min_time=0.01)
endif()
