# The emulated BIOS and its GD-ROM drive: boot state and system calls driven
# from the host, the drive's commands and timed transfers, CD audio into the
# sound chip's mix.
find_program(VORDA_GENISOIMAGE genisoimage)
find_program(VORDA_SOX sox)
find_program(VORDA_CHDMAN chdman)
foreach(tool GENISOIMAGE SOX CHDMAN)
  if(NOT VORDA_${tool})
    set(VORDA_${tool} "")
  endif()
endforeach()

vorda_test(hle_bios_test SOURCES hle/bios_test.cpp DEPS vorda_hle)
target_compile_definitions(hle_bios_test PRIVATE GENISOIMAGE="${VORDA_GENISOIMAGE}" SOX="${VORDA_SOX}")
