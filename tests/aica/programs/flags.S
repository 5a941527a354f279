@ ADD/ADC/SUB/SBC/RSB/RSC/CMP/CMN and the logical operations on edge values, flags in and out.
  .text
  .global main
main:
  stmfd sp!, {r4-r11, lr}
  mov r11, #0
  adr r4, values
  mov r5, #0
1:ldr r0, [r4, r5, lsl #2]
  mov r6, #0
2:ldr r1, [r4, r6, lsl #2]
  mov r7, #0
3:mov r8, r7, lsl #28
  msr cpsr_f, r8
  adcs r2, r0, r1
  mrs r3, cpsr
  eor r11, r11, r2
  add r11, r3, r11, ror #1
  msr cpsr_f, r8
  sbcs r2, r0, r1
  mrs r3, cpsr
  eor r11, r11, r2
  add r11, r3, r11, ror #3
  msr cpsr_f, r8
  rscs r2, r0, r1
  mrs r3, cpsr
  eor r11, r11, r2
  add r11, r3, r11, ror #5
  adds r2, r0, r1
  subs r2, r0, r1
  rsbs r2, r0, r1
  cmp r0, r1
  mrs r3, cpsr
  add r11, r11, r3
  cmn r0, r1
  mrs r3, cpsr
  add r11, r11, r3, ror #4
  msr cpsr_f, r8
  ands r2, r0, r1, ror #4
  eors r2, r0, r1, lsr #2
  orrs r2, r0, r1
  bics r2, r0, r1, asr #30
  mvns r2, r1
  teq r0, r1, lsl #1
  tst r0, r1, rrx
  mrs r3, cpsr
  add r11, r11, r3, ror #8
  add r7, r7, #3
  cmp r7, #16
  blt 3b
  add r6, r6, #1
  cmp r6, #8
  blt 2b
  add r5, r5, #1
  cmp r5, #8
  blt 1b
  mov r0, r11
  bl put_hex
  bl put_nl
  mov r0, #0
  ldmfd sp!, {r4-r11, pc}
values: .word 0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001, 0x55555555, 0xFFFF0000
