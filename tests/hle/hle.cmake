# The emulated BIOS and its GD-ROM drive: boot state and system calls driven
# from the host, the drive's commands and timed transfers, CD audio into the
# sound chip's mix.
vorda_test_tool(VORDA_GENISOIMAGE genisoimage)
vorda_test_tool(VORDA_SOX sox)
vorda_test_tool(VORDA_CHDMAN chdman)
foreach(tool GENISOIMAGE SOX CHDMAN)
  if(NOT VORDA_${tool})
    set(VORDA_${tool} "")
  endif()
endforeach()

vorda_test(hle_bios_test SOURCES hle/bios_test.cpp DEPS vorda_hle)
target_compile_definitions(hle_bios_test PRIVATE GENISOIMAGE="${VORDA_GENISOIMAGE}" SOX="${VORDA_SOX}")
vorda_test(hle_gdrom_test SOURCES hle/gdrom_test.cpp DEPS vorda_hle)

# Guest programs of our own that reach the BIOS through its vectors; each is
# translated into its test, which also runs it in the interpreter.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)
set(hle_guest ${CMAKE_CURRENT_LIST_DIR}/guest)
# The disc reader hashes what it read with the demo disc's SHA-1.
set(hle_bios_calls_sources ${hle_guest}/bios_calls.c)
set(hle_disc_read_sources ${hle_guest}/disc_read.c ${PROJECT_SOURCE_DIR}/demo/sha1.c)
foreach(program bios_calls disc_read)
  vorda_sh4_program(hle_${program} SOURCES ${hle_${program}_sources} FLAGS -O0 -I${PROJECT_SOURCE_DIR}/demo
                    START ${hle_guest}/bios_start.S)
  set_property(GLOBAL PROPERTY VORDA_SH4_PROGRAMS "")
  set(elf ${CMAKE_BINARY_DIR}/guest/hle_${program}.elf)
  vorda_translated_shards(hle_${program} ELF ${elf} TABLE hle_${program}_functions DEPENDS guest_hle_${program})
  vorda_test(hle_${program}_test GUEST_FP SOURCES hle/${program}_test.cpp DEPS vorda_hle vorda_tools)
  target_sources(hle_${program}_test PRIVATE $<TARGET_OBJECTS:hle_${program}_shards>)
  string(TOUPPER ${program} upper)
  target_compile_definitions(hle_${program}_test PRIVATE ${upper}_ELF="${elf}"
                             GENISOIMAGE="${VORDA_GENISOIMAGE}" SOX="${VORDA_SOX}" CHDMAN="${VORDA_CHDMAN}")
endforeach()

vorda_test(hle_cdda_test SOURCES hle/cdda_test.cpp DEPS vorda_hle vorda_aica)
target_compile_definitions(hle_cdda_test PRIVATE GENISOIMAGE="${VORDA_GENISOIMAGE}" SOX="${VORDA_SOX}")
# The trace switch is read once per process: a process of its own.
vorda_test(hle_gdrom_trace_test SOURCES hle/gdrom_trace_test.cpp DEPS vorda_hle ENV "VORDA_TRACE_GDROM=")
