vorda_test(mem_fast_path_test SOURCES mem/fast_path_test.cpp DEPS vorda_mem)
