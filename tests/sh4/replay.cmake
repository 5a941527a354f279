# Replay self-check: fixtures in the generated form, re-run against the same
# routines assembled with Debian's SH-4 binutils.
include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
vorda_sh4_asm(replay_fixture SOURCES guest/replay_fixture.S LDSCRIPT guest/replay_fixture.ld)
vorda_test(sh4_replay_test GUEST_FP SOURCES sh4/replay_test.cpp DEPS vorda_system vorda_tools)
target_compile_definitions(sh4_replay_test PRIVATE REPLAY_FIXTURE_ELF="${CMAKE_BINARY_DIR}/guest/replay_fixture.elf")
add_dependencies(sh4_replay_test guest_replay_fixture)
