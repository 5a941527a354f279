vorda_test(holly_intc_test SOURCES holly/intc_test.cpp DEPS vorda_holly)
