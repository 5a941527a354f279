# The AICA register front, and its mixing in blocks against tick by tick; their
# ARM7 cases assemble programs with the cross toolchain.
vorda_test_tool(VORDA_ARM_GCC arm-none-eabi-gcc)
vorda_test_tool(VORDA_ARM_OBJCOPY arm-none-eabi-objcopy)
if(VORDA_ARM_GCC AND VORDA_ARM_OBJCOPY)
  foreach(name front batch)
    vorda_test(aica_${name}_test SOURCES aica/aica_${name}_test.cpp aica/arm_asm.cpp
      DEPS vorda_aica vorda_holly vorda_sched)
    target_compile_definitions(aica_${name}_test PRIVATE
      VORDA_ARM_GCC="${VORDA_ARM_GCC}" VORDA_ARM_OBJCOPY="${VORDA_ARM_OBJCOPY}")
  endforeach()
endif()
