vorda_test(sh4_intc_test SOURCES sh4/intc_test.cpp DEPS vorda_sh4)
