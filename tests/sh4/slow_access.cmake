vorda_test(sh4_slow_access_test SOURCES sh4/slow_access_test.cpp DEPS vorda_sh4)
