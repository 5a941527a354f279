vorda_test(aica_arm7_test SOURCES aica/arm7_test.cpp DEPS vorda_aica)
