find_program(VORDA_CHDMAN chdman REQUIRED)

vorda_test(chd_reader_test SOURCES chd/chd_reader_test.cpp DEPS vorda_chd TIMEOUT 900)
target_compile_definitions(chd_reader_test PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}")

vorda_test(chd_hostile_test SOURCES chd/chd_hostile_test.cpp DEPS vorda_chd)
target_compile_definitions(chd_hostile_test PRIVATE CHDMAN_PATH="${VORDA_CHDMAN}")
