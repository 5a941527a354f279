# The one bounded reader and the one writer, through every reader and writer
# of the program's files.
vorda_test(host_data_files_test SOURCES host/files/data_files_test.cpp DEPS vorda_bkdc)
vorda_test(host_output_files_test SOURCES host/files/output_files_test.cpp DEPS vorda_bkdc vorda_host_audio)
