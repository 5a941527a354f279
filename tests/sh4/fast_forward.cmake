# Poll loops of several shapes, interpreted and translated, with the fast-forward on and off.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/Translate.cmake)
vorda_sh4_asm(poll_fixture SOURCES guest/poll_fixture.S LDSCRIPT guest/poll_fixture.ld)
if(TARGET sh4xlate)
  vorda_translated_program(poll_fixture_xlate ELF ${CMAKE_BINARY_DIR}/guest/poll_fixture.elf
                           TABLE poll_fixture_functions DEPENDS guest_poll_fixture)
  vorda_test(sh4_fast_forward_test GUEST_FP SOURCES sh4/fast_forward_test.cpp
             $<TARGET_OBJECTS:poll_fixture_xlate_shards> DEPS vorda_system vorda_tools)
  target_compile_definitions(sh4_fast_forward_test PRIVATE POLL_FIXTURE_ELF="${CMAKE_BINARY_DIR}/guest/poll_fixture.elf")
endif()
