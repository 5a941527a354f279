vorda_test(sh4_decoder_test SOURCES sh4/decoder_test.cpp DEPS vorda_sh4)
vorda_test(sh4_disassembler_test SOURCES sh4/disassembler_test.cpp DEPS vorda_sh4)

# Outside oracles: Debian's SH-4 binutils.
find_program(VORDA_SH4_OBJDUMP sh4-linux-gnu-objdump REQUIRED)
find_program(VORDA_SH4_AS sh4-linux-gnu-as REQUIRED)
find_program(VORDA_SH4_OBJCOPY sh4-linux-gnu-objcopy REQUIRED)
vorda_test(sh4_decoder_oracle_test SOURCES sh4/decoder_oracle_test.cpp DEPS vorda_sh4)
target_compile_definitions(sh4_decoder_oracle_test PRIVATE
  SH4_OBJDUMP="${VORDA_SH4_OBJDUMP}" SH4_AS="${VORDA_SH4_AS}" SH4_OBJCOPY="${VORDA_SH4_OBJCOPY}")
