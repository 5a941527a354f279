# The sound chip heard through the shell's sink, set up by the SH-4 and by ARM7
# programs assembled with the cross toolchain.
find_program(VORDA_ARM_GCC arm-none-eabi-gcc)
find_program(VORDA_ARM_OBJCOPY arm-none-eabi-objcopy)
if(VORDA_ARM_GCC AND VORDA_ARM_OBJCOPY)
  vorda_test(aica_sound_test SOURCES aica/aica_sound_test.cpp aica/arm_asm.cpp
    DEPS vorda_aica vorda_holly vorda_sched vorda_host_audio)
  target_compile_definitions(aica_sound_test PRIVATE
    VORDA_ARM_GCC="${VORDA_ARM_GCC}" VORDA_ARM_OBJCOPY="${VORDA_ARM_OBJCOPY}")
endif()
