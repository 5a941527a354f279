# Translated runs: the SH-4 corpus and the translator's fixtures, each built
# into its translated runner and compared with qemu-sh4 and the interpreter.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
vorda_test_tool(VORDA_SH4_NM sh4-linux-gnu-nm)

vorda_sh4_program(xlate_control SOURCES xlate_control.S xlate_control_main.c FLAGS -O1)
vorda_sh4_program(xlate_stress SOURCES xlate_stress.S xlate_stress_main.c FLAGS -O1)
foreach(opt O0 O2 Os)
  vorda_sh4_program(xlate_switch_${opt} SOURCES xlate_switch.c FLAGS -${opt})
endforeach()

vorda_sh4_program(xlate_vm_O2 SOURCES xlate_vm.c FLAGS -O2)

set(VORDA_XLATE_PROGRAMS algorithms_O0 algorithms_O2 floating_O0 floating_O2 integer_ops xlate_control xlate_stress
    xlate_switch_O0 xlate_switch_O2 xlate_switch_Os xlate_vm_O2)
# Translated runs in a small host stack (KB): tail calls and the steps of a
# switch loop must not grow it.
set(VORDA_XLATE_STACK_xlate_stress 256)  # 10 million tail calls
set(VORDA_XLATE_STACK_algorithms_O2 512)
set(VORDA_XLATE_STACK_xlate_vm_O2 512)
# Programs translated a second time with every other function left to the interpreter.
set(VORDA_XLATE_PARTIAL algorithms_O2 floating_O2 integer_ops xlate_control)
# The random straight-line programs and the larger integer program.
list(APPEND VORDA_XLATE_PROGRAMS bench_mix_small random_1 random_2 random_3 random_4 random_5 random_6 random_7 random_8)

set(compare ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/compare_xlate.py)
foreach(program ${VORDA_XLATE_PROGRAMS})
  set(elf ${CMAKE_BINARY_DIR}/guest/${program}.elf)
  vorda_translated_program(xlate_run_${program} ELF ${elf} TABLE ${program}_functions SHARDS 3
                           DEPENDS guest_${program})
  set(report ${CMAKE_BINARY_DIR}/xlate/xlate_run_${program}/${program}_functions.json)
  set(stack)
  if(DEFINED VORDA_XLATE_STACK_${program})
    set(stack --stack ${VORDA_XLATE_STACK_${program}})
  endif()
  if(VORDA_QEMU_SH4)
    add_test(NAME xlate_corpus_${program}
             COMMAND ${compare} ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run> $<TARGET_FILE:xlate_run_${program}> ${elf}
                     ${report} ${stack})
    set_tests_properties(xlate_corpus_${program} PROPERTIES LABELS xlate TIMEOUT 300)
  endif()
endforeach()

# The stress program's shards and runner compiled as a Debug build compiles
# them (-O0; clang's shards -O2), in whatever build type this tree has: its
# tail calls must not grow the host stack either.
vorda_translated_program(xlate_debug_xlate_stress ELF ${CMAKE_BINARY_DIR}/guest/xlate_stress.elf
                         TABLE xlate_stress_debug SHARDS 3 DEPENDS guest_xlate_stress)
target_compile_options(xlate_debug_xlate_stress_shards PRIVATE ${VORDA_SHARD_UNOPTIMISED} -g)
target_compile_options(xlate_debug_xlate_stress PRIVATE -O0 -g)
if(VORDA_QEMU_SH4)
  add_test(NAME xlate_corpus_xlate_stress_debug
           COMMAND ${compare} ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run> $<TARGET_FILE:xlate_debug_xlate_stress>
                   ${CMAKE_BINARY_DIR}/guest/xlate_stress.elf
                   ${CMAKE_BINARY_DIR}/xlate/xlate_debug_xlate_stress/xlate_stress_debug.json --stack 256)
  set_tests_properties(xlate_corpus_xlate_stress_debug PROPERTIES LABELS xlate TIMEOUT 300)
endif()

foreach(program ${VORDA_XLATE_PARTIAL})
  set(elf ${CMAKE_BINARY_DIR}/guest/${program}.elf)
  vorda_translated_program(xlate_partial_${program} ELF ${elf} TABLE ${program}_partial OPTIONS --leave-every 2
                           DEPENDS guest_${program})
  set(report ${CMAKE_BINARY_DIR}/xlate/xlate_partial_${program}/${program}_partial.json)
  if(VORDA_QEMU_SH4)
    add_test(NAME xlate_partial_${program}
             COMMAND ${compare} ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run> $<TARGET_FILE:xlate_partial_${program}>
                     ${elf} ${report} --partial)
    set_tests_properties(xlate_partial_${program} PROPERTIES LABELS xlate TIMEOUT 300)
  endif()
endforeach()

# Shard files filled by size: about 1,400 instructions in two of six files, the
# other four empty, the record table in the last.
vorda_translated_program(xlate_filled_algorithms_O2 ELF ${CMAKE_BINARY_DIR}/guest/algorithms_O2.elf
                         TABLE algorithms_O2_filled SHARDS 6 SHARD_INSTRUCTIONS 800 DEPENDS guest_algorithms_O2)
if(VORDA_QEMU_SH4)
  add_test(NAME xlate_filled_algorithms_O2
           COMMAND ${compare} ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run> $<TARGET_FILE:xlate_filled_algorithms_O2>
                   ${CMAKE_BINARY_DIR}/guest/algorithms_O2.elf
                   ${CMAKE_BINARY_DIR}/xlate/xlate_filled_algorithms_O2/algorithms_O2_filled.json)
  set_tests_properties(xlate_filled_algorithms_O2 PROPERTIES LABELS xlate TIMEOUT 300)
endif()

# A random program dealt into 48 files of a small fill, translated only: 22
# files of the bulk and a taper of eight files each of half, a quarter and an
# eighth of the fill, the last two files empty.
set(taper_dir ${CMAKE_BINARY_DIR}/xlate/xlate_taper_random_c_3_Os)
add_custom_command(
  OUTPUT ${taper_dir}/random_c_3_Os_taper.json
  COMMAND $<TARGET_FILE:sh4xlate> --out ${taper_dir} --table random_c_3_Os_taper --shards 48 --shard-instructions 600
          --no-symbols ${CMAKE_BINARY_DIR}/guest/random_c_3_Os.elf
  DEPENDS sh4xlate guest_random_c_3_Os ${CMAKE_BINARY_DIR}/guest/random_c_3_Os.elf
  COMMENT "Translating random_c_3_Os into 48 files" VERBATIM)
add_custom_target(xlate_taper_random_c_3_Os ALL DEPENDS ${taper_dir}/random_c_3_Os_taper.json)

# How the functions were dealt into those files and into the random programs'
# eight: complete, in order, alike in weight, each file declaring what it names.
set(split_args ${CMAKE_BINARY_DIR}/xlate/xlate_filled_algorithms_O2 algorithms_O2_filled 6 800
               ${taper_dir} random_c_3_Os_taper 48 600)
foreach(program random_c_1_O0 random_c_2_O2 random_c_3_Os)
  list(APPEND split_args ${CMAKE_BINARY_DIR}/xlate/xlate_raw_${program} ${program}_raw 8 6000)
endforeach()
add_test(NAME xlate_shard_split COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_shard_split.py ${split_args})
set_tests_properties(xlate_shard_split PROPERTIES LABELS xlate)
# What every shard parses: the shard header alone, with no large library header.
add_test(NAME xlate_shard_header
         COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -I${PROJECT_SOURCE_DIR} -fsyntax-only
                 ${CMAKE_CURRENT_LIST_DIR}/shard_header_check.cpp)
set_tests_properties(xlate_shard_header PROPERTIES LABELS xlate)

if(VORDA_SH4_NM)
  add_test(NAME xlate_control_report
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_control_report.py ${VORDA_SH4_NM}
                   ${CMAKE_BINARY_DIR}/guest/xlate_control.elf
                   ${CMAKE_BINARY_DIR}/xlate/xlate_run_xlate_control/xlate_control_functions.json)
  set_tests_properties(xlate_control_report PROPERTIES LABELS xlate)
endif()

# Benchmark, not a test: tests/xlate/bench.sh runs it (see docs/translator.md).
vorda_sh4_program(xlate_bench SOURCES xlate_bench.c FLAGS -O2)
vorda_translated_program(xlate_run_xlate_bench ELF ${CMAKE_BINARY_DIR}/guest/xlate_bench.elf TABLE xlate_bench_functions
                         SHARDS 3 DEPENDS guest_xlate_bench)
add_executable(xlate_bench_native ${PROJECT_SOURCE_DIR}/tests/guest/sh4/xlate_bench.c)
target_compile_definitions(xlate_bench_native PRIVATE VORDA_NATIVE)
target_compile_options(xlate_bench_native PRIVATE -O2)

# Translated code under the System: traps, RTE, untranslatable words, hooks
# and a relocated block.
vorda_sh4_asm(xlate2_system SOURCES ../guest/sh4/xlate2_system.S LDSCRIPT ../guest/sh4/xlate2_system.ld)
vorda_translated_shards(xlate2_system ELF ${CMAKE_BINARY_DIR}/guest/xlate2_system.elf TABLE xlate2_functions
                        MODULES 1 DESCRIPTION ${VORDA_GUEST_SH4_DIR}/xlate2_system.toml
                        OPTIONS --hook-namespace xlate2_hooks DEPENDS guest_xlate2_system)
vorda_test(xlate2_system_test GUEST_FP SOURCES xlate/xlate2_system_test.cpp DEPS vorda_system vorda_tools
           LABELS xlate)
target_sources(xlate2_system_test PRIVATE $<TARGET_OBJECTS:xlate2_system_shards>)
target_compile_definitions(xlate2_system_test PRIVATE
                           XLATE2_SYSTEM_ELF="${CMAKE_BINARY_DIR}/guest/xlate2_system.elf")

# Forms the random programs leave out (qemu-sh4 differs on them or traps the
# privileged ones): translated against the interpreter, both against the
# values the program checks itself. GCC's SH back end assumes T survives the
# calls at -O1, hence -O0.
vorda_sh4_program(xlate2_forms SOURCES xlate2_forms.S xlate2_forms_main.c FLAGS -O0)
foreach(variant run partial)
  set(options)
  set(flags --no-qemu --status 0)
  if(variant STREQUAL partial)
    set(options OPTIONS --leave-every 2)
    list(APPEND flags --partial)
  endif()
  vorda_translated_program(xlate_${variant}_xlate2_forms ELF ${CMAKE_BINARY_DIR}/guest/xlate2_forms.elf
                           TABLE xlate2_forms_${variant} ${options} DEPENDS guest_xlate2_forms)
  add_test(NAME xlate_forms_${variant}
           COMMAND ${compare} none $<TARGET_FILE:sh4run> $<TARGET_FILE:xlate_${variant}_xlate2_forms>
                   ${CMAKE_BINARY_DIR}/guest/xlate2_forms.elf
                   ${CMAKE_BINARY_DIR}/xlate/xlate_${variant}_xlate2_forms/xlate2_forms_${variant}.json
                   ${flags})
  set_tests_properties(xlate_forms_${variant} PROPERTIES LABELS xlate TIMEOUT 300)
endforeach()

# Relocations the translator refuses, with the message that names the fault.
set(bad_relocations
    "dest_overlap|source = 0x8C018000\nsize = 0x60\ndest = 0x8C010010|sh4xlate: relocation dest 0x8c010010 overlaps the image"
    "source_outside|source = 0x8C0F0100\nsize = 0x60\ndest = 0x8C000100|sh4xlate: relocation source 0x8c0f0100 \\+ 0x00000060 is not inside the image"
    "odd_size|source = 0x8C018000\nsize = 0x61\ndest = 0x8C000100|0x8c000100 needs even addresses and a non-zero even size")
foreach(item ${bad_relocations})
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 keys)
  list(GET parts 2 message)
  set(toml ${CMAKE_CURRENT_BINARY_DIR}/xlate2_${name}.toml)
  file(WRITE ${toml} "[game]\nid = \"bad\"\ntitle = \"bad\"\n[binary]\npath = \"x\"\nload_address = 0x8C010000\n"
                     "entry = 0x8C010000\n[[relocations]]\n${keys}\n")
  add_test(NAME xlate_relocation_${name}
           COMMAND sh4xlate --out ${CMAKE_CURRENT_BINARY_DIR}/xlate2_${name} --description ${toml}
                   ${CMAKE_BINARY_DIR}/guest/xlate2_system.elf)
  set_tests_properties(xlate_relocation_${name} PROPERTIES LABELS xlate
                       PASS_REGULAR_EXPRESSION "${message}")
endforeach()

# The translator writes the same files on one thread as on several: filled
# shards in an order other than the functions', a switch loop, a program
# found without symbols, hooks and a relocated module; and stores that a
# literal written earlier in address order leaves unknown.
vorda_sh4_asm(xlate_store_order SOURCES ../guest/sh4/xlate_store_order.S LDSCRIPT ../guest/sh4/xlate_store_order.ld)
set(guest ${CMAKE_BINARY_DIR}/guest)
set(jobs_cases
    "filled|--table t --shards 6 --shard-instructions 800 ${guest}/algorithms_O2.elf"
    "switch|--table t --shards 3 ${guest}/xlate_vm_O2.elf"
    "raw|--table t --no-symbols --shards 8 --shard-instructions 6000 ${guest}/random_c_2_O2.elf"
    "system|--table t --hook-namespace xlate2_hooks --description ${VORDA_GUEST_SH4_DIR}/xlate2_system.toml ${guest}/xlate2_system.elf")
if(VORDA_SH4_NM)
  list(APPEND jobs_cases "store_order|--table t ${guest}/xlate_store_order.elf|--nm ${VORDA_SH4_NM} ${guest}/xlate_store_order.elf --folded read_value --loaded through_value")
endif()
foreach(item ${jobs_cases})
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 args)
  separate_arguments(args UNIX_COMMAND "${args}")
  set(checks)
  list(LENGTH parts count)
  if(count GREATER 2)
    list(GET parts 2 checks)
    separate_arguments(checks UNIX_COMMAND "${checks}")
  endif()
  add_test(NAME xlate_jobs_${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_jobs.py $<TARGET_FILE:sh4xlate>
                   ${CMAKE_CURRENT_BINARY_DIR}/xlate_jobs_${name} ${checks} -- ${args})
  set_tests_properties(xlate_jobs_${name} PROPERTIES LABELS xlate)
endforeach()

# Device accesses of translated code see the context the interpreter shows.
vorda_sh4_asm(xlate_slow_path SOURCES ../guest/sh4/xlate_slow_path.S LDSCRIPT ../guest/sh4/xlate_slow_path.ld)
vorda_translated_shards(xlate_slow_path ELF ${CMAKE_BINARY_DIR}/guest/xlate_slow_path.elf TABLE slow_path_functions
                        DEPENDS guest_xlate_slow_path)
vorda_test(xlate_slow_path_test SOURCES xlate/slow_path_test.cpp $<TARGET_OBJECTS:xlate_slow_path_shards>
           DEPS vorda_sh4 vorda_mem vorda_tools LABELS xlate)
target_compile_definitions(xlate_slow_path_test PRIVATE
                           SLOW_PATH_ELF="${CMAKE_BINARY_DIR}/guest/xlate_slow_path.elf")

# Runs of accesses tested once do what each access of the interpreter does.
vorda_sh4_asm(xlate_spans SOURCES ../guest/sh4/xlate_spans.S LDSCRIPT ../guest/sh4/xlate_spans.ld)
vorda_translated_shards(xlate_spans ELF ${CMAKE_BINARY_DIR}/guest/xlate_spans.elf TABLE spans_functions
                        DEPENDS guest_xlate_spans)
vorda_test(xlate_span_test SOURCES xlate/span_test.cpp $<TARGET_OBJECTS:xlate_spans_shards>
           DEPS vorda_sh4 vorda_mem vorda_tools LABELS xlate)
target_compile_definitions(xlate_span_test PRIVATE SPANS_ELF="${CMAKE_BINARY_DIR}/guest/xlate_spans.elf")

# Programs translated as a raw executable meets the translator: no symbols,
# only the entry point. Discovery must find the code that data and jumps
# reach; the interpreter may run at most 1% of the guest instructions, and
# the fixtures of those forms none: xlate_discovery (data and jumps),
# xlate_flow (targets only the caller's flow decides, libgcc's 64-bit division),
# xlate_hoisted (a target that reaches its call on some paths only: libgcc's
# division helpers hoisted out of -Os loops) and xlate_tail (code past every
# other function that only a word in data reaches).
vorda_sh4_program(xlate_discovery SOURCES xlate_discovery.S xlate_discovery_main.c FLAGS -O0)
vorda_sh4_program(xlate_flow SOURCES xlate_flow.S xlate_flow_main.c FLAGS -O0)
vorda_sh4_program(xlate_hoisted SOURCES xlate_hoisted_main.c xlate_hoisted.S FLAGS -Os)
vorda_sh4_program(xlate_tail SOURCES xlate_tail_main.c xlate_tail.S FLAGS -O0)
vorda_sh4_program(xlate_calls_small SOURCES bench_calls.c FLAGS -O2 -DROUNDS=1)
vorda_sh4_program(xlate_mem_small SOURCES bench_mem.c FLAGS -O2 -DROUNDS=1)
set(VORDA_XLATE_RAW algorithms_O0 algorithms_O2 floating_O0 floating_O2 integer_ops xlate_control xlate_stress
    xlate_switch_O0 xlate_switch_O2 xlate_switch_Os xlate_vm_O2 xlate_calls_small xlate_mem_small xlate_discovery xlate_flow xlate_hoisted xlate_tail)
foreach(seed 1 2 3 4)
  set(generated ${CMAKE_BINARY_DIR}/guest/random_c_${seed}.c)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/guest/gen_random_c.py ${seed} ${generated}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/guest/gen_random_c.py VERBATIM)
  foreach(opt O0 O2 Os)
    vorda_sh4_program(random_c_${seed}_${opt} SOURCES ${generated} FLAGS -${opt})
    list(APPEND VORDA_XLATE_RAW random_c_${seed}_${opt})
  endforeach()
endforeach()
foreach(program ${VORDA_XLATE_RAW})
  set(elf ${CMAKE_BINARY_DIR}/guest/${program}.elf)
  # Split as a port is: the random programs are one 2-7 MB file otherwise.
  vorda_translated_program(xlate_raw_${program} ELF ${elf} TABLE ${program}_raw OPTIONS --no-symbols
                           SHARDS 8 SHARD_INSTRUCTIONS 6000 DEPENDS guest_${program})
  # The fixtures and the programs whose libgcc helpers only values followed
  # through their callers' flow reach run wholly translated.
  set(share 0.01)
  if(program MATCHES "^(xlate_discovery|xlate_flow|xlate_hoisted|xlate_tail|algorithms_O0|algorithms_O2)$")
    set(share 0)
  endif()
  set(stack)
  if(DEFINED VORDA_XLATE_STACK_${program})
    set(stack --stack ${VORDA_XLATE_STACK_${program}})
  endif()
  if(VORDA_QEMU_SH4)
    add_test(NAME xlate_raw_${program}
             COMMAND ${compare} ${VORDA_QEMU_SH4} $<TARGET_FILE:sh4run> $<TARGET_FILE:xlate_raw_${program}> ${elf}
                     ${CMAKE_BINARY_DIR}/xlate/xlate_raw_${program}/${program}_raw.json --share ${share} ${stack})
    set_tests_properties(xlate_raw_${program} PROPERTIES LABELS xlate TIMEOUT 300)
  endif()
endforeach()
if(VORDA_SH4_NM)
  add_test(NAME xlate_flow_report
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_flow_report.py ${VORDA_SH4_NM}
                   ${CMAKE_BINARY_DIR}/guest/xlate_flow.elf ${CMAKE_BINARY_DIR}/xlate/xlate_raw_xlate_flow/xlate_flow_raw.json)
  set_tests_properties(xlate_flow_report PROPERTIES LABELS xlate)
  add_test(NAME xlate_reach_report
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_reach_report.py ${VORDA_SH4_NM}
                   ${CMAKE_BINARY_DIR}/guest/xlate_hoisted.elf
                   ${CMAKE_BINARY_DIR}/xlate/xlate_raw_xlate_hoisted/xlate_hoisted_raw.json
                   ${CMAKE_BINARY_DIR}/guest/xlate_tail.elf ${CMAKE_BINARY_DIR}/xlate/xlate_raw_xlate_tail/xlate_tail_raw.json)
  set_tests_properties(xlate_reach_report PROPERTIES LABELS xlate)
endif()
