@ MUL, MLA and the 64-bit multiplies, with S, over edge values.
  .text
  .global main
main:
  stmfd sp!, {r4-r11, lr}
  mov r11, #0
  mov r10, #0
  adr r4, values
  mov r5, #0
1:ldr r0, [r4, r5, lsl #2]
  mov r6, #0
2:ldr r1, [r4, r6, lsl #2]
  msr cpsr_f, #0x30000000
  muls r2, r0, r1
  mrs r3, cpsr
  add r11, r11, r2
  eor r11, r11, r3
  mlas r2, r0, r1, r11
  mrs r3, cpsr
  add r11, r11, r2, ror #3
  eor r11, r11, r3
  umulls r2, r3, r0, r1
  mrs r7, cpsr
  add r11, r11, r2
  eor r11, r11, r3
  add r11, r11, r7
  smulls r2, r3, r0, r1
  mrs r7, cpsr
  add r11, r11, r2, ror #11
  eor r11, r11, r3
  add r11, r11, r7
  mov r8, r11
  mov r9, r10
  umlals r8, r9, r0, r1
  smlal r10, r11, r1, r0
  mrs r7, cpsr
  eor r11, r11, r8
  add r11, r11, r9
  add r11, r11, r7
  smlals r8, r9, r0, r1
  add r6, r6, #1
  cmp r6, #9
  blt 2b
  add r5, r5, #1
  cmp r5, #9
  blt 1b
  mov r0, r11
  bl put_hex
  mov r0, r10
  bl put_hex
  bl put_nl
  mov r0, #0
  ldmfd sp!, {r4-r11, pc}
values: .word 0, 1, 0xFF, 0x100, 0xFFFF, 0x12345678, 0x80000000, 0xFFFFFFFF, 0xFFFFFF00
