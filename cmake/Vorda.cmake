# Shared build rules.

include(${CMAKE_CURRENT_LIST_DIR}/TestTools.cmake)

set(VORDA_WARNINGS -Wall -Wextra)
# Guest floating point follows the guest's rounding mode; never contract or reorder it.
set(VORDA_GUEST_FP_FLAGS -frounding-math -ffp-contract=off -fno-fast-math)

# vorda_no_shared_toml(NAME)
# In the sanitized builds the link of NAME fails when it loads the system's toml++ shared library.
function(vorda_no_shared_toml name)
  if(VORDA_SANITIZE OR VORDA_FUZZ)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DFILE=$<TARGET_FILE:${name}>
              -P ${PROJECT_SOURCE_DIR}/cmake/NoSharedToml.cmake
      VERBATIM)
  endif()
endfunction()

# vorda_library(NAME [GUEST_FP] [SOURCES ...] [DEPS ...])
# A static library of one folder; without SOURCES it takes every .cpp of the folder.
function(vorda_library name)
  cmake_parse_arguments(ARG "GUEST_FP" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VORDA_WARNINGS})
  if(ARG_GUEST_FP)
    target_compile_options(${name} PRIVATE ${VORDA_GUEST_FP_FLAGS})
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# vorda_executable(NAME SOURCES ... [DEPS ...])
function(vorda_executable name)
  cmake_parse_arguments(ARG "GUEST_FP" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VORDA_WARNINGS})
  if(ARG_GUEST_FP)
    target_compile_options(${name} PRIVATE ${VORDA_GUEST_FP_FLAGS})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  vorda_no_shared_toml(${name})
endfunction()

# vorda_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [LAUNCHER ...])
# One GoogleTest executable, registered with CTest as one test; LAUNCHER runs it (a virtual display).
function(vorda_test name)
  cmake_parse_arguments(ARG "GUEST_FP" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;LAUNCHER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VORDA_WARNINGS})
  if(ARG_GUEST_FP)
    target_compile_options(${name} PRIVATE ${VORDA_GUEST_FP_FLAGS})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vorda_no_shared_toml(${name})
  if(ARG_LAUNCHER)
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
    # The launcher is a virtual display; seen here: with two X servers starting beside each
    # other, a client's connection can fail and SDL falls back to its offscreen driver.
    # Such tests run one at a time.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK virtual-display)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # Each test has a temporary folder of its own in the build tree, so that two tests, or two
  # builds, running at once never share a scratch file.
  set(scratch ${CMAKE_BINARY_DIR}/test-tmp/${name}/)
  file(MAKE_DIRECTORY ${scratch})
  # The player's data directory too: a program run by a test never writes into the user's own.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "TEST_TMPDIR=${scratch};TMPDIR=${scratch};MERIDLAUNCHER_DATA=${scratch}data;${ARG_ENV}")
endfunction()
