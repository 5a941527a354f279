vorda_test(mem_bare_memory_test SOURCES mem/bare_memory_test.cpp DEPS vorda_mem)
