# The SH-4 corpus: every program runs under qemu-sh4 and under our runner,
# and both must print the same bytes and exit with the same status.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)

foreach(opt O0 O2)
  vorda_sh4_program(algorithms_${opt} SOURCES algorithms.c FLAGS -${opt})
  vorda_sh4_program(floating_${opt} SOURCES floating.c FLAGS -${opt})
endforeach()
vorda_sh4_program(integer_ops SOURCES integer_ops.S integer_ops_main.c FLAGS -O1)

get_property(VORDA_SH4_PROGRAM_NAMES GLOBAL PROPERTY VORDA_SH4_PROGRAMS)
if(TARGET sh4run AND VORDA_QEMU_SH4)
  foreach(program ${VORDA_SH4_PROGRAM_NAMES})
    add_test(NAME sh4_corpus_${program}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/compare_sh4.sh ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run>
                     ${CMAKE_BINARY_DIR}/guest/${program}.elf)
    set_tests_properties(sh4_corpus_${program} PROPERTIES LABELS sh4-corpus TIMEOUT 300)
  endforeach()
endif()
