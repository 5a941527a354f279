@ MRS and MSR (flags field, register and immediate, other fields ignored in user mode), pc-relative arithmetic.
  .text
  .global main
main:
  stmfd sp!, {r4-r11, lr}
  mov r11, #0
  ldr r0, =0xF00000FF
  msr cpsr_fc, r0
  mrs r1, cpsr
  add r11, r11, r1
  msr cpsr_f, #0x90000000
  mrs r1, cpsr
  add r11, r11, r1
  ldr r0, =0x6F0000D3
  msr cpsr_fsxc, r0
  mrs r1, cpsr
  add r11, r11, r1, ror #4
  msr cpsr_c, #0x1F
  mrs r1, cpsr
  add r11, r11, r1
  mov r2, pc
  add r3, pc, #8
  sub r4, pc, pc
  add r5, pc, r2, lsl #1
  sub r2, r2, r5
  add r11, r11, r2
  add r11, r11, r3
  add r11, r11, r4
  mov r0, r11
  bl put_hex
  bl put_nl
  mov r0, #0
  ldmfd sp!, {r4-r11, pc}
  .ltorg
