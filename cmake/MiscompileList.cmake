# cmake -DNM=... -DELF=... -DOUT=... -P MiscompileList.cmake (for the replay tests)
# Writes the addresses of two instructions of the demo's rol for the
# translator's --miscompile: the store of its first argument (rol + 0x0a) and
# the or into r1 (rol + 0x30).
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-f]+) t rol\n" found "${symbols}")
if(NOT found)
  message(FATAL_ERROR "no rol in ${ELF}")
endif()
math(EXPR store "0x${CMAKE_MATCH_1} + 0x0a" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR or "0x${CMAKE_MATCH_1} + 0x30" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE ${OUT}.tmp "${store},${or}\n")
file(RENAME ${OUT}.tmp ${OUT})
