vorda_test(pvr_spg_test SOURCES pvr/spg_test.cpp DEPS vorda_pvr)
