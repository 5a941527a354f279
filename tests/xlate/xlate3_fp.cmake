# Floating-point modes of translated code: the FP corpus and the mode
# fixtures, each translated and compared with qemu-sh4 and the interpreter,
# the translator's report on the fixtures, and every variant against its body.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
vorda_test_tool(VORDA_SH4_NM sh4-linux-gnu-nm)

# PR = SZ = 0 code, entered with the reset FPSCR.
vorda_sh4_program(xlate3_modes SOURCES xlate3_modes.S xlate3_modes_main.c FLAGS -O1 FPSCR 0x00040001)
vorda_sh4_program(xlate3_vector SOURCES xlate3_vector.S xlate3_vector_main.c FLAGS -O1 FPSCR 0x00040001)
# C in the double-precision default mode; with -mfmovd the default mode also has SZ set.
foreach(opt O0 O2)
  vorda_sh4_program(xlate3_fp_${opt} SOURCES xlate3_fp.c FLAGS -${opt} -fno-math-errno)
endforeach()
vorda_sh4_program(xlate3_fp_fmovd SOURCES xlate3_fp.c FLAGS -O2 -mfmovd -fno-math-errno FPSCR 0x00180000)
vorda_sh4_program(xlate3_fsca SOURCES xlate3_fsca.c FLAGS -O2 -mfsca -mfsrra -ffast-math)

# Programs whose forms qemu-sh4 models differently (FIPR, FTRV, FSCA, FSRRA; 64-bit
# FMOV with -mfmovd, which qemu-sh4 also stops with a bus error; an FPSCR load
# in a delay slot) are compared with the interpreter only.
set(VORDA_XLATE3_QEMU fp_ops xlate3_modes xlate3_fp_O0 xlate3_fp_O2)
set(VORDA_XLATE3_NO_QEMU xlate3_vector xlate3_fp_fmovd xlate3_fsca)
set(compare ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/compare_xlate.py)
foreach(program ${VORDA_XLATE3_QEMU} ${VORDA_XLATE3_NO_QEMU})
  set(elf ${CMAKE_BINARY_DIR}/guest/${program}.elf)
  set(run xlate3_run_${program})
  vorda_translated_program(${run} ELF ${elf} TABLE ${program}_functions SHARDS 2 DEPENDS guest_${program})
  set(report ${CMAKE_BINARY_DIR}/xlate/${run}/${program}_functions.json)
  set(no_qemu)
  if(program IN_LIST VORDA_XLATE3_NO_QEMU)
    set(no_qemu --no-qemu)
  endif()
  if(VORDA_QEMU_SH4)
    add_test(NAME xlate3_corpus_${program}
             COMMAND ${compare} ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run> $<TARGET_FILE:${run}> ${elf} ${report}
                     ${no_qemu})
    set_tests_properties(xlate3_corpus_${program} PROPERTIES LABELS xlate TIMEOUT 300)
  endif()
  # Each variant against its body, from the same PR = SZ = 0 states (fp_ops
  # loads a constant FPSCR first and has none).
  if(program STREQUAL fp_ops)
    continue()
  endif()
  vorda_test(xlate3_variants_${program} SOURCES xlate/variant_check_test.cpp $<TARGET_OBJECTS:${run}_shards>
             DEPS vorda_sh4 vorda_mem vorda_tools LABELS xlate
             ENV VORDA_VARIANT_ELF=${elf} VORDA_VARIANT_REPORT=${report})
  add_dependencies(xlate3_variants_${program} ${run})
endforeach()

# Half of the fixtures' functions left to the interpreter.
foreach(program xlate3_modes xlate3_vector)
  set(elf ${CMAKE_BINARY_DIR}/guest/${program}.elf)
  vorda_translated_program(xlate3_partial_${program} ELF ${elf} TABLE ${program}_partial OPTIONS --leave-every 2
                           DEPENDS guest_${program})
  set(report ${CMAKE_BINARY_DIR}/xlate/xlate3_partial_${program}/${program}_partial.json)
  if(VORDA_QEMU_SH4)
    add_test(NAME xlate3_partial_${program}
             COMMAND ${compare} ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run> $<TARGET_FILE:xlate3_partial_${program}>
                     ${elf} ${report} --partial --no-qemu)
    set_tests_properties(xlate3_partial_${program} PROPERTIES LABELS xlate TIMEOUT 300)
  endif()
endforeach()

# The edge cases of the vector fixture check themselves: exit status 0.
add_test(NAME xlate3_vector_edges COMMAND xlate3_run_xlate3_vector ${CMAKE_BINARY_DIR}/guest/xlate3_vector.elf)
set_tests_properties(xlate3_vector_edges PROPERTIES LABELS xlate)

if(VORDA_SH4_NM)
  add_test(NAME xlate3_fp_report
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_fp_report.py ${VORDA_SH4_NM}
                   ${CMAKE_BINARY_DIR}/guest/xlate3_modes.elf
                   ${CMAKE_BINARY_DIR}/xlate/xlate3_run_xlate3_modes/xlate3_modes_functions.json
                   ${CMAKE_BINARY_DIR}/xlate/xlate3_run_xlate3_modes/xlate3_modes_functions_1.cpp
                   ${CMAKE_BINARY_DIR}/xlate/xlate3_run_xlate3_modes/xlate3_modes_functions_2.cpp)
  set_tests_properties(xlate3_fp_report PROPERTIES LABELS xlate)
endif()

# Each variant's entry mode is the one the program's calls pass: PR = SZ = 0
# after the reset FPSCR, PR set for C in the double-precision default mode,
# PR and SZ with -mfmovd.
set(entry_modes)
foreach(pair xlate3_modes=pr0sz0 xlate3_fp_O0=pr1sz0 xlate3_fp_O2=pr1sz0 xlate3_fp_fmovd=pr1sz1)
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 program)
  list(GET parts 1 mode)
  list(APPEND entry_modes ${CMAKE_BINARY_DIR}/xlate/xlate3_run_${program}/${program}_functions.json=${mode})
endforeach()
add_test(NAME xlate3_entry_modes COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_entry_modes.py ${entry_modes})
set_tests_properties(xlate3_entry_modes PROPERTIES LABELS xlate)

# Hooks with a floating-point dispatch: the entry hook first, the exit hook last.
if(VORDA_SH4_NM)
  add_test(NAME xlate3_fp_hooks
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_fp_hooks.py $<TARGET_FILE:sh4xlate>
                   ${VORDA_SH4_NM} ${CMAKE_BINARY_DIR}/guest/xlate3_modes.elf)
  set_tests_properties(xlate3_fp_hooks PROPERTIES LABELS xlate)
endif()
