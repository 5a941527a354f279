# Fuzz targets: one per reader of outside input, each a libFuzzer entry point (fuzz/<target>.cpp).
# Every build replays each target's seeds and the inputs that once found a fault
# (fuzz/regressions/<target>/) through a plain driver. With VORDA_FUZZ (scripts/fuzz, clang) each target
# is linked with libFuzzer as well, as fuzz_<target>.
#
# Seeds: fuzz-seeds/tools/<target> made by fuzz/seeds.py with chdman, genisoimage, ImageMagick and
# Python's zlib; fuzz-seeds/own/<target> the files the program itself writes. Inputs that once found a
# fault but are too large to keep in the tree (the slow disc images of chd/hostile_discs.py) are made
# into fuzz-seeds/found/<target>, which the replay reads beside the regressions.
find_program(VORDA_FUZZ_CHDMAN chdman REQUIRED)
find_program(VORDA_FUZZ_GENISOIMAGE genisoimage REQUIRED)
find_program(VORDA_FUZZ_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)
find_program(VORDA_FUZZ_CONVERT NAMES convert-im6.q16 convert REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORDA_FUZZ_SDL2 REQUIRED IMPORTED_TARGET sdl2)

set(VORDA_FUZZ_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz-seeds)
file(GLOB vorda_fuzz_descriptions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/descriptions/*.toml)
list(PREPEND vorda_fuzz_descriptions ${PROJECT_SOURCE_DIR}/demo/demo.toml ${CMAKE_CURRENT_SOURCE_DIR}/host/fault_guest.toml)
add_custom_command(
  OUTPUT ${VORDA_FUZZ_SEEDS}/tools.stamp
  COMMAND ${VORDA_FUZZ_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds.py ${VORDA_FUZZ_SEEDS}/tools
          --chdman ${VORDA_FUZZ_CHDMAN} --genisoimage ${VORDA_FUZZ_GENISOIMAGE} --convert ${VORDA_FUZZ_CONVERT}
          --png-corpus ${CMAKE_CURRENT_SOURCE_DIR}/render/png_corpus.py --descriptions ${vorda_fuzz_descriptions}
          --found ${VORDA_FUZZ_SEEDS}/found
  COMMAND ${CMAKE_COMMAND} -E touch ${VORDA_FUZZ_SEEDS}/tools.stamp
  DEPENDS fuzz/seeds.py render/png_corpus.py chd/hostile_discs.py ${vorda_fuzz_descriptions}
  COMMENT "Fuzz seeds from chdman, genisoimage, ImageMagick and zlib"
  VERBATIM)
add_custom_target(fuzz_seeds ALL DEPENDS ${VORDA_FUZZ_SEEDS}/tools.stamp)

# Sources of readers whose libraries bring in much more (the launcher, the console's devices).
set(vorda_fuzz_settings_sources ${PROJECT_SOURCE_DIR}/bkdc/settings.cpp)
set(vorda_fuzz_bindings_sources ${PROJECT_SOURCE_DIR}/maple/bindings.cpp)
set(vorda_fuzz_card_sources ${PROJECT_SOURCE_DIR}/maple/memory_card.cpp)
set(vorda_fuzz_profile_sources ${PROJECT_SOURCE_DIR}/bkdc/controls_profile.cpp ${PROJECT_SOURCE_DIR}/bkdc/settings.cpp)
set(vorda_fuzz_bkdc_deps vorda_host PkgConfig::VORDA_FUZZ_SDL2)  # vorda_host brings toml++

set(vorda_fuzz_chd_deps vorda_chd)
set(vorda_fuzz_disc_deps vorda_gdrom)
set(vorda_fuzz_iso9660_deps vorda_gdrom)
set(vorda_fuzz_png_deps vorda_render)
set(vorda_fuzz_zlib_deps vorda_render ZLIB::ZLIB)  # zlib as the oracle
set(vorda_fuzz_description_deps vorda_host)
set(vorda_fuzz_settings_deps ${vorda_fuzz_bkdc_deps})
set(vorda_fuzz_bindings_deps vorda_files)
set(vorda_fuzz_profile_deps ${vorda_fuzz_bkdc_deps})
set(vorda_fuzz_flash_deps vorda_mem)
set(vorda_fuzz_card_deps vorda_files)
set(VORDA_FUZZ_TARGETS chd disc iso9660 png zlib description settings bindings profile flash card)

foreach(target ${VORDA_FUZZ_TARGETS})
  set(sources fuzz/${target}.cpp fuzz/target.cpp ${vorda_fuzz_${target}_sources})
  set(replay fuzz_replay_${target})
  vorda_executable(${replay} SOURCES ${sources} fuzz/replay.cpp DEPS ${vorda_fuzz_${target}_deps})
  target_include_directories(${replay} PRIVATE ${PROJECT_SOURCE_DIR})
  add_custom_command(TARGET ${replay} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORDA_FUZZ_SEEDS}/own/${target}
    COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${CMAKE_CURRENT_BINARY_DIR}
            $<TARGET_FILE:${replay}> --write-seeds ${VORDA_FUZZ_SEEDS}/own/${target}
    VERBATIM)
  add_dependencies(${replay} fuzz_seeds)

  set(test fuzz_${target})
  add_test(NAME ${test} COMMAND ${replay} ${VORDA_FUZZ_SEEDS}/tools/${target} ${VORDA_FUZZ_SEEDS}/own/${target}
                                ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions/${target} ${VORDA_FUZZ_SEEDS}/found/${target})
  set(scratch ${CMAKE_BINARY_DIR}/test-tmp/${test}/)
  file(MAKE_DIRECTORY ${scratch})
  set_tests_properties(${test} PROPERTIES LABELS fuzz TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       ENVIRONMENT "TEST_TMPDIR=${scratch};TMPDIR=${scratch};MERIDLAUNCHER_DATA=${scratch}data")

  if(VORDA_FUZZ)
    vorda_executable(fuzz_${target} SOURCES ${sources} DEPS ${vorda_fuzz_${target}_deps})
    target_include_directories(fuzz_${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
