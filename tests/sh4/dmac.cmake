vorda_test(sh4_dmac_test SOURCES sh4/dmac_test.cpp DEPS vorda_sh4)
