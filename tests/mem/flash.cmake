find_program(VORDA_PYTHON3 python3 REQUIRED)
vorda_test(mem_flash_test SOURCES mem/flash_test.cpp DEPS vorda_mem)
target_compile_definitions(mem_flash_test PRIVATE VORDA_PYTHON3="${VORDA_PYTHON3}"
                           VORDA_MEM_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
