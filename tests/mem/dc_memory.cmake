vorda_test(mem_dc_memory_test SOURCES mem/dc_memory_test.cpp DEPS vorda_mem)
