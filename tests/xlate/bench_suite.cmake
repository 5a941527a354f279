# The speed suite: each program built for the guest, translated, and for the
# host; `cmake --build build --target bench_xlate_suite` builds and runs it
# (tests/xlate/bench_suite.py). Not part of the default build or the tests.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# name|sources|flags. The byte-code machine runs at -O0 only: GCC's SH-4 back
# end drops a compare in its -O2 build, which then never halts.
set(VORDA_BENCH_SUITE
    "int_O2|xlate_bench.c|-O2,-DROUNDS=900"
    "int_O0|xlate_bench.c|-O0,-DROUNDS=200"
    "mem|bench_mem.c|-O2,-DROUNDS=600"
    "calls|bench_calls.c|-O2,-DROUNDS=60"
    "float|bench_float.c|-O2,-DROUNDS=700"
    "fmov|bench_fmov.S,bench_fmov_main.c|-O2,-DROUNDS=5000"
    "mix|bench_mix.c|-O2,-DBENCH_ROUNDS=40000"
    "lz_O2|bench_lz.c|-O2,-DROUNDS=3000"
    "lz_O0|bench_lz.c|-O0,-DROUNDS=600"
    "search_O2|bench_search.c|-O2,-DROUNDS=30"
    "search_O0|bench_search.c|-O0,-DROUNDS=8"
    "vm_O0|bench_vm.c|-O0,-DROUNDS=10"
    "qsort_O2|bench_qsort.c|-O2,-DROUNDS=100"
    "qsort_O0|bench_qsort.c|-O0,-DROUNDS=25"
    "matmul_O2|bench_matmul.c|-O2,-DROUNDS=300"
    "matmul_O0|bench_matmul.c|-O0,-DROUNDS=100")
set(suite_args)
set(suite_targets sh4run)
foreach(item ${VORDA_BENCH_SUITE})
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 sources)
  list(GET parts 2 flags)
  string(REPLACE "," ";" sources "${sources}")
  string(REPLACE "," ";" flags "${flags}")
  set(program suite_${name})
  vorda_sh4_program(${program} SOURCES ${sources} FLAGS ${flags})
  vorda_translated_program(xlate_suite_${name} ELF ${CMAKE_BINARY_DIR}/guest/${program}.elf TABLE ${program}_functions
                           SHARDS 3 DEPENDS guest_${program})
  set(native_sources)
  foreach(s ${sources})
    if(s MATCHES "\\.c$")
      list(APPEND native_sources ${VORDA_GUEST_SH4_DIR}/${s})
    endif()
  endforeach()
  add_executable(native_suite_${name} ${native_sources})
  target_compile_definitions(native_suite_${name} PRIVATE VORDA_NATIVE)
  target_compile_options(native_suite_${name} PRIVATE ${flags} -O2)
  set_target_properties(xlate_suite_${name} xlate_suite_${name}_shards native_suite_${name} PROPERTIES
                        EXCLUDE_FROM_ALL TRUE)
  list(APPEND suite_targets xlate_suite_${name} native_suite_${name} guest_${program})
  list(APPEND suite_args
       "${name}:${CMAKE_BINARY_DIR}/guest/${program}.elf:$<TARGET_FILE:xlate_suite_${name}>:$<TARGET_FILE:native_suite_${name}>")
endforeach()
if(VORDA_QEMU_SH4)
  add_custom_target(bench_xlate_suite
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/bench_suite.py --qemu ${VORDA_QEMU_SH4}
            --interpreter $<TARGET_FILE:sh4run> ${suite_args}
    DEPENDS ${suite_targets} USES_TERMINAL)
endif()

# What translating ahead of time costs: `cmake --build build --target bench_xlate_compile`
# generates a guest program of about a million instructions (a 2 MB
# executable), translates it as a disc's port is (up to VORDA_PORT_SHARDS shard files filled
# to VORDA_SHARD_INSTRUCTIONS) and compiles the shards 8 at a time with the
# port's flags (RelWithDebInfo, line tables only, compressed).
if(VORDA_SH4_GCC)
  string(JOIN " " shard_flags -O2 -g -DNDEBUG -std=c++20 ${VORDA_SHARD_FLAGS} -g1 ${VORDA_GZ_FLAG})
  add_custom_target(bench_xlate_compile
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/compile_cost.py --gcc ${VORDA_SH4_GCC}
            --xlate $<TARGET_FILE:sh4xlate> --cxx ${CMAKE_CXX_COMPILER} --root ${PROJECT_SOURCE_DIR}
            --guest ${VORDA_GUEST_SH4_DIR} --work ${CMAKE_BINARY_DIR}/xlate/compile_cost
            --functions 11000 --shards ${VORDA_PORT_SHARDS} --shard-instructions ${VORDA_SHARD_INSTRUCTIONS} --jobs 8
            "--flags=${shard_flags}"
    DEPENDS sh4xlate USES_TERMINAL)
  # The same program as a disc's executable with its description, for
  # `scripts/setup --disc` (the command it prints).
  if(VORDA_SH4_OBJCOPY)
    add_custom_target(bench_xlate_disc
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/compile_cost.py --gcc ${VORDA_SH4_GCC}
              --objcopy ${VORDA_SH4_OBJCOPY} --guest ${VORDA_GUEST_SH4_DIR} --work ${CMAKE_BINARY_DIR}/xlate/compile_cost
              --functions 11000 --disc
      USES_TERMINAL)
  endif()
endif()
