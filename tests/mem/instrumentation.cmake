find_program(VORDA_PYTHON3 python3 REQUIRED)
vorda_test(mem_instrumentation_test SOURCES mem/instrumentation_test.cpp DEPS vorda_mem)
target_compile_definitions(mem_instrumentation_test PRIVATE VORDA_PYTHON3="${VORDA_PYTHON3}"
                           VORDA_MEM_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
