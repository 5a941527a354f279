# The end-of-run reports against a console built in the test: the stop
# report's sections, the suggested fragments, the dump writers and listings.
vorda_test(host_report_test SOURCES host/report_test.cpp DEPS vorda_report)
