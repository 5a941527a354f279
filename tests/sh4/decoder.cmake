vorda_test(sh4_decoder_test SOURCES sh4/decoder_test.cpp DEPS vorda_sh4)
vorda_test(sh4_disassembler_test SOURCES sh4/disassembler_test.cpp DEPS vorda_sh4)
