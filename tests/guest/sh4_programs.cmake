# The SH-4 corpus: every program runs under qemu-sh4 and under our runner,
# and both must print the same bytes and exit with the same status.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)

foreach(opt O0 O2)
  vorda_sh4_program(algorithms_${opt} SOURCES algorithms.c FLAGS -${opt})
  vorda_sh4_program(floating_${opt} SOURCES floating.c FLAGS -${opt})
endforeach()
vorda_sh4_program(integer_ops SOURCES integer_ops.S integer_ops_main.c FLAGS -O1)
vorda_sh4_program(fp_ops SOURCES fp_ops.S fp_ops_main.c FLAGS -O1)
vorda_sh4_program(bench_mix_small SOURCES bench_mix.c FLAGS -O2 -DBENCH_ROUNDS=4)
# Not part of the corpus: the speed benchmark's program.
vorda_sh4_program(bench_mix SOURCES bench_mix.c FLAGS -O2)
set_property(GLOBAL PROPERTY VORDA_SH4_PROGRAMS "")

set(VORDA_SH4_PROGRAM_NAMES algorithms_O0 algorithms_O2 floating_O0 floating_O2 integer_ops fp_ops bench_mix_small)

# Random straight-line programs with fixed seeds.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(seed RANGE 1 24)
  set(generated ${CMAKE_BINARY_DIR}/guest/random_${seed}.S)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gen_random_sh4.py ${seed} 1500 ${generated}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_random_sh4.py VERBATIM)
  vorda_sh4_program(random_${seed} SOURCES ${generated} random_ops_main.c FLAGS -O1)
  list(APPEND VORDA_SH4_PROGRAM_NAMES random_${seed})
endforeach()
if(TARGET sh4run AND VORDA_QEMU_SH4)
  foreach(program ${VORDA_SH4_PROGRAM_NAMES})
    add_test(NAME sh4_corpus_${program}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/compare_sh4.sh ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run>
                     ${CMAKE_BINARY_DIR}/guest/${program}.elf)
    set_tests_properties(sh4_corpus_${program} PROPERTIES LABELS sh4-corpus TIMEOUT 300)
  endforeach()
endif()

# cmake --build build --target bench_sh4_interpreter
if(TARGET sh4run AND VORDA_QEMU_SH4)
  add_custom_target(bench_sh4_interpreter
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/bench_sh4.sh ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run>
            ${CMAKE_BINARY_DIR}/guest/bench_mix.elf
    DEPENDS sh4run guest_bench_mix USES_TERMINAL)
endif()

# Instruction and cycle counts against qemu-sh4's per-instruction trace.
if(TARGET sh4run AND VORDA_QEMU_SH4)
  foreach(program integer_ops algorithms_O0 fp_ops random_1)
    add_test(NAME sh4_cycles_${program}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_cycles.py ${VORDA_QEMU_SH4}
                     $<TARGET_FILE:sh4run> ${CMAKE_BINARY_DIR}/guest/${program}.elf)
    set_tests_properties(sh4_cycles_${program} PROPERTIES LABELS sh4-corpus TIMEOUT 300)
  endforeach()
endif()

# The interpreter's trace line and the instruction limit, byte for byte.
if(TARGET sh4run)
  add_test(NAME sh4run_trace_and_limit
           COMMAND sh -c "\"$1\" --trace --max-instructions 3 \"$2\" 2>&1 >/dev/null | cmp - \"$3\"" sh
                   $<TARGET_FILE:sh4run> ${CMAKE_BINARY_DIR}/guest/integer_ops.elf
                   ${CMAKE_CURRENT_LIST_DIR}/sh4run_trace.golden)
endif()
