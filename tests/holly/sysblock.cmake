vorda_test(holly_sysblock_test SOURCES holly/sysblock_test.cpp DEPS vorda_holly)
