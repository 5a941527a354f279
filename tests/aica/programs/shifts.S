@ Every shifter form (immediate and register amounts, 0, 1-31, 32, above 32) with flags.
  .text
  .global main
main:
  stmfd sp!, {r4-r11, lr}
  mov r11, #0
  adr r4, values
  mov r5, #0
1:ldr r0, [r4, r5, lsl #2]
  adr r6, amounts
  mov r7, #0
2:ldrb r1, [r6, r7]
  msr cpsr_f, #0x20000000
  movs r2, r0, lsl r1
  mrs r3, cpsr
  add r11, r11, r2
  eor r11, r11, r3
  movs r2, r0, lsr r1
  mrs r3, cpsr
  add r11, r11, r2, ror #3
  eor r11, r11, r3
  movs r2, r0, asr r1
  mrs r3, cpsr
  add r11, r11, r2, ror #5
  eor r11, r11, r3
  msr cpsr_f, #0
  movs r2, r0, ror r1
  mrs r3, cpsr
  add r11, r11, r2, ror #9
  eor r11, r11, r3
  adds r2, r0, r0, lsl #1
  movs r2, r0, lsl #0
  movs r2, r0, lsl #31
  movs r2, r0, lsr #1
  movs r2, r0, lsr #32
  movs r2, r0, asr #32
  movs r2, r0, asr #17
  movs r2, r0, ror #1
  movs r2, r0, rrx
  adc r11, r11, r2
  add r7, r7, #1
  cmp r7, #12
  blt 2b
  add r5, r5, #1
  cmp r5, #6
  blt 1b
  mov r0, r11
  bl put_hex
  bl put_nl
  mov r0, #0
  ldmfd sp!, {r4-r11, pc}
values: .word 0x80000001, 0x7FFFFFFF, 0, 0xFFFFFFFF, 0x12345678, 0xC0000003
amounts: .byte 0, 1, 4, 31, 32, 33, 63, 64, 200, 255, 16, 8
