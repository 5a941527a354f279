# SH-4 test programs built with Debian's cross compiler; they run unchanged
# under qemu-sh4 and under our own runner.

vorda_test_tool(VORDA_SH4_GCC sh4-linux-gnu-gcc)
vorda_test_tool(VORDA_QEMU_SH4 qemu-sh4)
set(VORDA_GUEST_SH4_DIR ${PROJECT_SOURCE_DIR}/tests/guest/sh4)

# vorda_sh4_program(NAME SOURCES file... [FLAGS flag...] [FPSCR value] [START file])
# Builds ${CMAKE_BINARY_DIR}/guest/NAME.elf and records NAME in the global
# property VORDA_SH4_PROGRAMS. START replaces the start-up code (start.S).
function(vorda_sh4_program name)
  cmake_parse_arguments(ARG "" "FPSCR;START" "SOURCES;FLAGS" ${ARGN})
  if(NOT VORDA_SH4_GCC)
    message(FATAL_ERROR "sh4-linux-gnu-gcc not found (package gcc-sh4-linux-gnu)")
  endif()
  set(out ${CMAKE_BINARY_DIR}/guest/${name}.elf)
  set(sources)
  foreach(s ${ARG_SOURCES})
    if(IS_ABSOLUTE ${s})
      list(APPEND sources ${s})
    else()
      list(APPEND sources ${VORDA_GUEST_SH4_DIR}/${s})
    endif()
  endforeach()
  set(start ${VORDA_GUEST_SH4_DIR}/start.S)
  if(ARG_START)
    set(start ${ARG_START})
  endif()
  set(link -T ${VORDA_GUEST_SH4_DIR}/guest.ld -Wl,--no-warn-rwx-segments -Wl,--build-id=none)
  if(ARG_FPSCR)
    list(APPEND link -Wl,--defsym=__fpscr_init=${ARG_FPSCR})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
    COMMAND ${VORDA_SH4_GCC} -ml -m4 ${ARG_FLAGS} -nostdlib -ffreestanding -static -fno-builtin
            -I${VORDA_GUEST_SH4_DIR} ${link} ${start} ${sources} -lgcc -o ${out}
    DEPENDS ${sources} ${start} ${VORDA_GUEST_SH4_DIR}/guest.ld ${VORDA_GUEST_SH4_DIR}/guest.h
    COMMENT "SH-4 program ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY VORDA_SH4_PROGRAMS ${name})
endfunction()

# vorda_sh4_asm(NAME SOURCES file... LDSCRIPT file): assembly fixtures linked
# with their own layout, no start-up code; paths relative to the caller's list.
vorda_test_tool(VORDA_SH4_AS sh4-linux-gnu-as)
vorda_test_tool(VORDA_SH4_LD sh4-linux-gnu-ld)
function(vorda_sh4_asm name)
  cmake_parse_arguments(ARG "" "LDSCRIPT" "SOURCES" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/guest/${name}.elf)
  set(objects)
  foreach(s ${ARG_SOURCES})
    get_filename_component(base ${s} NAME_WE)
    set(obj ${CMAKE_BINARY_DIR}/guest/${name}_${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
      COMMAND ${VORDA_SH4_AS} --isa=sh4 --little ${CMAKE_CURRENT_LIST_DIR}/${s} -o ${obj}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${s} VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${VORDA_SH4_LD} -EL -T ${CMAKE_CURRENT_LIST_DIR}/${ARG_LDSCRIPT} --no-warn-rwx-segments ${objects} -o ${out}
    DEPENDS ${objects} ${CMAKE_CURRENT_LIST_DIR}/${ARG_LDSCRIPT} VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out})
endfunction()
