vorda_test(host_console_parts_test SOURCES host/press_test.cpp host/thread_cycles_test.cpp DEPS vorda_console)

# A guest that faults, translated into a build of its own.
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)
set(vorda_fault_exe ${CMAKE_CURRENT_BINARY_DIR}/host/fault/FAULT.BIN)
vorda_raw_guest(${CMAKE_CURRENT_SOURCE_DIR}/host/fault_guest.s ${vorda_fault_exe})
file(SHA1 ${vorda_fault_exe} vorda_fault_sha1)
vorda_translated_shards(fault_guest RAW ${vorda_fault_exe} DESCRIPTION ${CMAKE_CURRENT_SOURCE_DIR}/host/fault_guest.toml
                        TABLE fault_functions)
vorda_executable(vorda_fault_guest SOURCES ../host/main.cpp $<TARGET_OBJECTS:fault_guest_shards> DEPS vorda_console vorda_bkdc)
target_compile_definitions(vorda_fault_guest PRIVATE VORDA_RELEASE_SHA1="${vorda_fault_sha1}")

# The demo translated with two instructions of rol wrong by one bit (the store
# of its first argument and the or into r1), for the replay check to catch;
# its digest is the demo port's.
vorda_test_tool(VORDA_SH4_NM sh4-linux-gnu-nm)
set(miscompile_list ${CMAKE_CURRENT_BINARY_DIR}/host/miscompile.txt)
add_custom_command(OUTPUT ${miscompile_list}
  COMMAND ${CMAKE_COMMAND} -DNM=${VORDA_SH4_NM} -DELF=${CMAKE_BINARY_DIR}/demo/demo.elf -DOUT=${miscompile_list}
          -P ${PROJECT_SOURCE_DIR}/cmake/MiscompileList.cmake
  DEPENDS demo_disc ${CMAKE_BINARY_DIR}/demo/demo.elf ${PROJECT_SOURCE_DIR}/cmake/MiscompileList.cmake
  COMMENT "The demo's rol instructions to translate wrong" VERBATIM)
vorda_translated_shards(demo_miscompiled RAW ${VORDA_DEMO_EXECUTABLE} DESCRIPTION ${VORDA_DEMO_DESCRIPTION}
                        TABLE miscompiled_functions OPTIONS --miscompile @${miscompile_list}
                        DEPENDS demo_disc ${miscompile_list})
vorda_executable(vorda_demo_miscompiled SOURCES ../host/main.cpp $<TARGET_OBJECTS:demo_miscompiled_shards>
                 DEPS vorda_console ${VORDA_EXTENSIONS})
# The fault guest's code under the demo's digest: a build that would run
# another executable's code.
vorda_executable(vorda_wrong_code SOURCES ../host/main.cpp $<TARGET_OBJECTS:fault_guest_shards>
                 DEPS vorda_console ${VORDA_EXTENSIONS})
foreach(program vorda_demo_miscompiled vorda_wrong_code)
  add_dependencies(${program} demo_digest)
  target_compile_definitions(${program} PRIVATE VORDA_RELEASE_HEADER="${CMAKE_BINARY_DIR}/port/demo/release.h")
endforeach()

vorda_test(host_console_test SOURCES host/console_test.cpp DEPS vorda_console)
add_dependencies(host_console_test vorda_demo vorda_test_release vorda_fault_guest demo_disc vorda-disc-file
                 vorda_demo_miscompiled vorda_wrong_code)
target_compile_definitions(host_console_test PRIVATE
  VORDA_PROGRAM="$<TARGET_FILE:vorda_demo>"
  VORDA_DISC_FILE_PROGRAM="$<TARGET_FILE:vorda-disc-file>"
  VORDA_TEST_RELEASE_PROGRAM="$<TARGET_FILE:vorda_test_release>"
  VORDA_TEST_EXECUTABLE="${vorda_test_exe}"
  VORDA_FAULT_PROGRAM="$<TARGET_FILE:vorda_fault_guest>"
  VORDA_MISCOMPILED_PROGRAM="$<TARGET_FILE:vorda_demo_miscompiled>"
  VORDA_WRONG_CODE_PROGRAM="$<TARGET_FILE:vorda_wrong_code>"
  VORDA_FAULT_EXECUTABLE="${vorda_fault_exe}"
  VORDA_FAULT_DESCRIPTION="${CMAKE_CURRENT_SOURCE_DIR}/host/fault_guest.toml"
  VORDA_DEMO_GDI="${VORDA_DEMO_GDI}"
  VORDA_DEMO_CHD="${VORDA_DEMO_CHD}"
  VORDA_DEMO_DESCRIPTION="${VORDA_DEMO_DESCRIPTION}"
  VORDA_DEMO_EXECUTABLE="${VORDA_DEMO_EXECUTABLE}"
  VORDA_DEMO_ELF="${CMAKE_BINARY_DIR}/demo/demo.elf"
  SH4_NM="${VORDA_SH4_NM}"
  VORDA_DEMO_DATA="${CMAKE_BINARY_DIR}/demo/files/DATA.BIN"
  SHA1SUM="${VORDA_SHA1SUM}"
  GENISOIMAGE="${VORDA_GENISOIMAGE}"
  PROFILE_PY="${PROJECT_SOURCE_DIR}/tools/profile.py")
