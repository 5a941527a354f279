# The System's fixtures translated ahead of time and run against the interpreter.
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)
if(TARGET sh4xlate)
  vorda_translated_program(system_fixture_xlate ELF ${CMAKE_BINARY_DIR}/guest/system_fixture.elf
                           TABLE system_fixture_functions DEPENDS guest_system_fixture)
  vorda_test(sh4_system_translated_test GUEST_FP SOURCES sh4/system_translated_test.cpp
             $<TARGET_OBJECTS:system_fixture_xlate_shards> DEPS vorda_system vorda_tools)
  target_compile_definitions(sh4_system_translated_test PRIVATE
                             SYSTEM_FIXTURE_ELF="${CMAKE_BINARY_DIR}/guest/system_fixture.elf")
endif()
