vorda_test(host_game_description_test SOURCES host/game_description_test.cpp DEPS vorda_host)
vorda_test(host_toml_guard_test SOURCES host/toml_guard_test.cpp DEPS vorda_host)
target_compile_definitions(host_game_description_test PRIVATE
  VORDA_DESCRIPTIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/host/descriptions")
vorda_test(host_sha1_test SOURCES host/sha1_test.cpp DEPS vorda_host)
vorda_test(host_command_line_test SOURCES host/command_line_test.cpp DEPS vorda_host)
target_compile_definitions(host_command_line_test PRIVATE
  VORDA_USAGE_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/host/usage.golden")

# A guest program of ours serves as BKDC.BIN; a second build of the program
# is configured with its SHA-1 (taken with sha1sum) as the release digest.
vorda_test_tool(VORDA_SH4_AS sh4-linux-gnu-as)
vorda_test_tool(VORDA_SH4_LD sh4-linux-gnu-ld)
vorda_test_tool(VORDA_SH4_OBJCOPY sh4-linux-gnu-objcopy)
vorda_test_tool(VORDA_SHA1SUM sha1sum)
# vorda_raw_guest(SOURCE OUT): assembles one test guest at 0x8C010000 into the raw image OUT at configure time.
function(vorda_raw_guest source out)
  get_filename_component(dir ${out} DIRECTORY)
  get_filename_component(base ${source} NAME_WE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${VORDA_SH4_AS} -little -o ${dir}/${base}.o ${source} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${VORDA_SH4_LD} -EL -Ttext=0x8C010000 -e _start -o ${dir}/${base}.elf ${dir}/${base}.o
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${VORDA_SH4_OBJCOPY} -O binary ${dir}/${base}.elf ${out} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
set(vorda_test_exe_dir ${CMAKE_CURRENT_BINARY_DIR}/host)
set(vorda_test_exe ${vorda_test_exe_dir}/BKDC.BIN)
vorda_raw_guest(${CMAKE_CURRENT_SOURCE_DIR}/host/bkdc_test.s ${vorda_test_exe})
execute_process(COMMAND ${VORDA_SHA1SUM} ${vorda_test_exe} OUTPUT_VARIABLE vorda_test_sha1 COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${vorda_test_sha1}" 0 40 vorda_test_sha1)

# The shell's own start-up, without the game extensions (nothing pulls their objects in, so the
# registry stays empty and the launcher is not called).
vorda_executable(vorda_test_release SOURCES ../host/main.cpp DEPS vorda_console vorda_bkdc)
target_compile_definitions(vorda_test_release PRIVATE VORDA_RELEASE_SHA1="${vorda_test_sha1}")
# A build that knows no release at all.
vorda_executable(vorda_no_release SOURCES ../host/main.cpp DEPS vorda_console vorda_bkdc)

# Disc fixtures around the test executable are made at test time with
# genisoimage (and sox for an audio track), as the disc tests make theirs.
vorda_test_tool(VORDA_GENISOIMAGE genisoimage)
vorda_test_tool(VORDA_SOX sox)
foreach(tool GENISOIMAGE SOX)
  if(NOT VORDA_${tool})
    set(VORDA_${tool} "")
  endif()
endforeach()

vorda_test(host_startup_test SOURCES host/startup_test.cpp DEPS vorda_host)
add_dependencies(host_startup_test vorda_no_release vorda_test_release)
target_compile_definitions(host_startup_test PRIVATE
  GENISOIMAGE="${VORDA_GENISOIMAGE}" SOX="${VORDA_SOX}"
  VORDA_PROGRAM="$<TARGET_FILE:vorda_no_release>"
  VORDA_TEST_RELEASE_PROGRAM="$<TARGET_FILE:vorda_test_release>"
  VORDA_TEST_EXECUTABLE="${vorda_test_exe}"
  VORDA_TEST_EXECUTABLE_SHA1="${vorda_test_sha1}"
  VORDA_BUILD_RELEASE_SHA1="${VORDA_RELEASE_SHA1}"
  VORDA_USAGE_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/host/usage.golden")

# The description check over random bytes and over real programs.
vorda_test(host_executable_check_test SOURCES host/executable_check_test.cpp DEPS vorda_host vorda_tools)
add_dependencies(host_executable_check_test demo_disc guest_random_c_1_O2)
target_compile_definitions(host_executable_check_test PRIVATE
  VORDA_DEMO_DESCRIPTION="${VORDA_DEMO_DESCRIPTION}"
  VORDA_DEMO_EXECUTABLE="${VORDA_DEMO_EXECUTABLE}"
  VORDA_DEMO_ELF="${CMAKE_BINARY_DIR}/demo/demo.elf"
  RANDOM_C_ELF="${CMAKE_BINARY_DIR}/guest/random_c_1_O2.elf")
