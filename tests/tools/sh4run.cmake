vorda_test(tools_sh4run_load_test SOURCES tools/sh4run_load_test.cpp DEPS vorda_sh4run)
