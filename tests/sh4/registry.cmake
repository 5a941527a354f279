vorda_test(sh4_registry_test SOURCES sh4/registry_test.cpp DEPS vorda_sh4)
