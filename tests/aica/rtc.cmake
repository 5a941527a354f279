vorda_test(aica_rtc_test SOURCES aica/rtc_test.cpp DEPS vorda_aica vorda_sched)
