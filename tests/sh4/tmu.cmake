vorda_test(sh4_tmu_test SOURCES sh4/tmu_test.cpp DEPS vorda_sh4)
