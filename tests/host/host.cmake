vorda_test(host_game_description_test SOURCES host/game_description_test.cpp DEPS vorda_host)
target_compile_definitions(host_game_description_test PRIVATE
  VORDA_DESCRIPTIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/host/descriptions")
