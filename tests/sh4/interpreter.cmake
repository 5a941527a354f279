vorda_test(sh4_interpreter_test GUEST_FP SOURCES sh4/interpreter_test.cpp DEPS vorda_sh4)
