# The AICA register front; its ARM7 cases assemble programs with the cross toolchain.
vorda_test_tool(VORDA_ARM_GCC arm-none-eabi-gcc)
vorda_test_tool(VORDA_ARM_OBJCOPY arm-none-eabi-objcopy)
if(VORDA_ARM_GCC AND VORDA_ARM_OBJCOPY)
  vorda_test(aica_front_test SOURCES aica/aica_front_test.cpp aica/arm_asm.cpp
    DEPS vorda_aica vorda_holly vorda_sched)
  target_compile_definitions(aica_front_test PRIVATE
    VORDA_ARM_GCC="${VORDA_ARM_GCC}" VORDA_ARM_OBJCOPY="${VORDA_ARM_OBJCOPY}")
endif()
