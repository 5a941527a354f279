# Translated runs: the SH-4 corpus and the translator's fixtures, each built
# into its translated runner and compared with qemu-sh4 and the interpreter.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)

set(VORDA_XLATE_CORPUS algorithms_O0 algorithms_O2 floating_O0 floating_O2 integer_ops)
foreach(program ${VORDA_XLATE_CORPUS})
  vorda_translated_program(xlate_${program} ELF ${CMAKE_BINARY_DIR}/guest/${program}.elf TABLE ${program}_functions
                           SHARDS 3 DEPENDS guest_${program})
endforeach()
