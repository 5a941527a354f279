# From a guest ELF to its translated runner: sh4xlate writes the shards at
# build time, they compile into an OBJECT library (so the static registration
# of the record table is always linked) and join the sh4run harness.

# How shards are compiled. Tail calls between translated functions must not
# grow the host stack, whatever the build type. No SLP vectorising: it packs
# the register copies that a cold path writes back into vectors on the hot path.
# No second instruction scheduling: a tenth of a shard's compile for the long
# blocks of translated code, which an out-of-order host reorders itself (GCC;
# clang schedules no second time on x86).
set(VORDA_SHARD_FLAGS ${VORDA_GUEST_FP_FLAGS} -foptimize-sibling-calls -fno-tree-slp-vectorize)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VORDA_SHARD_FLAGS -fno-schedule-insns2)
endif()
# The level shards are compiled at where the build type does not optimise: GCC's stays, as the
# shards' header optimises them as far as their tail calls need; clang has no such pragma, so
# its shards get -O2, the first level at which it turns tail calls into jumps.
set(VORDA_SHARD_UNOPTIMISED -O0)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VORDA_SHARD_UNOPTIMISED -O2)
  list(APPEND VORDA_SHARD_FLAGS $<$<CONFIG:Debug>:-O2>)
endif()
# Where the build type asks for debug information, shards get line tables
# only: full information of the register locals doubles their compile cost.
set(VORDA_SHARD_DEBUG_FLAGS $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)

# The compile weight a shard of a large program is filled to (guest
# instructions, a large body's counted dearer): a compiler of such a shard
# stays near a bounded peak of memory (bench_xlate_compile).
set(VORDA_SHARD_INSTRUCTIONS 20000 CACHE STRING "Compile weight (guest instructions) per shard of a large translated program")
# Most shard files of a disc's port: enough for a 2 MB executable filled to
# VORDA_SHARD_INSTRUCTIONS, entries inside other functions translated twice.
set(VORDA_PORT_SHARDS 128 CACHE STRING "Most translated shard files of a disc's port")

# vorda_translated_shards(NAME {ELF path | RAW path DESCRIPTION file} [TABLE name] [SHARDS n]
#                         [SHARD_INSTRUCTIONS k] [MODULES m] [DESCRIPTION file] [OPTIONS translator-option...]
#                         [DEPENDS target-or-file...])
# Translates into ${CMAKE_BINARY_DIR}/xlate/NAME and builds the OBJECT library
# NAME_shards. RAW is an executable image as it lies on the disc, read at the
# description's link_address. MODULES is the number of the description's
# [[relocations]] (files relocated_module_a.cpp, ...). With SHARD_INSTRUCTIONS,
# SHARDS is the most files: only as many as weigh about k each (about k guest
# instructions, fewer in large bodies) get functions, so a compiler's memory
# follows k, not the program's size; they come dearest first, so the build
# starts the longest compiles first.
function(vorda_translated_shards name)
  cmake_parse_arguments(ARG "" "ELF;RAW;TABLE;SHARDS;SHARD_INSTRUCTIONS;MODULES;DESCRIPTION" "OPTIONS;DEPENDS"
                        ${ARGN})
  if(ARG_ELF AND ARG_RAW)
    message(FATAL_ERROR "vorda_translated_shards(${name}): ELF and RAW exclude each other")
  endif()
  if(ARG_RAW AND NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "vorda_translated_shards(${name}): RAW needs a DESCRIPTION")
  endif()
  if(NOT ARG_ELF AND NOT ARG_RAW)
    message(FATAL_ERROR "vorda_translated_shards(${name}): ELF or RAW is required")
  endif()
  if(NOT ARG_TABLE)
    set(ARG_TABLE translated_functions)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/xlate/${name})
  set(outputs ${dir}/${ARG_TABLE}.hpp)
  foreach(j RANGE 1 ${ARG_SHARDS})
    list(APPEND outputs ${dir}/${ARG_TABLE}_${j}.cpp)
  endforeach()
  set(letters a b c d e f g h i j k l m n o p q r s t u v w x y z)
  if(ARG_MODULES)
    math(EXPR last "${ARG_MODULES} - 1")
    foreach(j RANGE 0 ${last})
      list(GET letters ${j} letter)
      list(APPEND outputs ${dir}/relocated_module_${letter}.cpp)
    endforeach()
  endif()
  set(shards ${outputs})
  list(REMOVE_AT shards 0)
  set(args --out ${dir} --table ${ARG_TABLE} --shards ${ARG_SHARDS} ${ARG_OPTIONS})
  if(ARG_SHARD_INSTRUCTIONS)
    list(APPEND args --shard-instructions ${ARG_SHARD_INSTRUCTIONS})
  endif()
  set(deps sh4xlate ${ARG_ELF} ${ARG_RAW} ${ARG_DEPENDS})
  if(ARG_DESCRIPTION)
    list(APPEND args --description ${ARG_DESCRIPTION})
    list(APPEND deps ${ARG_DESCRIPTION})
  endif()
  if(ARG_RAW)
    list(APPEND args --binary ${ARG_RAW})
  endif()
  add_custom_command(
    OUTPUT ${outputs} ${dir}/${ARG_TABLE}.json
    COMMAND $<TARGET_FILE:sh4xlate> ${args} ${ARG_ELF}
    DEPENDS ${deps}
    COMMENT "Translating ${name}"
    VERBATIM)
  add_library(${name}_shards OBJECT ${shards})
  target_include_directories(${name}_shards PRIVATE ${PROJECT_SOURCE_DIR} ${dir})
  target_compile_options(${name}_shards PRIVATE ${VORDA_SHARD_FLAGS} ${VORDA_SHARD_DEBUG_FLAGS})
  # AddressSanitizer keeps a body's locals in memory behind redzones, which
  # rules out its tail calls to other translated functions: the host stack
  # would grow with every guest jump between them. The shards are built as in
  # the normal build; the runtime they call keeps both sanitizers.
  if(VORDA_SANITIZE)
    target_compile_options(${name}_shards PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# vorda_translated_program(NAME {ELF path | RAW path DESCRIPTION file} [same arguments as vorda_translated_shards])
# Builds the executable NAME, which takes the same command line as sh4run.
function(vorda_translated_program name)
  vorda_translated_shards(${name} ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tools/sh4run.cpp $<TARGET_OBJECTS:${name}_shards>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VORDA_WARNINGS})
  target_link_libraries(${name} PRIVATE vorda_sh4run vorda_sh4)
  vorda_no_shared_toml(${name})
  # The runs are short: the C++ runtime linked in halves the start-up that
  # loading and relocating its shared library costs. The sanitizers keep it shared.
  if(NOT VORDA_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
