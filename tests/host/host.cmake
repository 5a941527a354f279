vorda_test(host_game_description_test SOURCES host/game_description_test.cpp DEPS vorda_host)
target_compile_definitions(host_game_description_test PRIVATE
  VORDA_DESCRIPTIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/host/descriptions")
vorda_test(host_sha1_test SOURCES host/sha1_test.cpp DEPS vorda_host)
vorda_test(host_command_line_test SOURCES host/command_line_test.cpp DEPS vorda_host)
target_compile_definitions(host_command_line_test PRIVATE
  VORDA_USAGE_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/host/usage.golden")
