@ SWP and SWPB, byte and word loads and stores, signed loads and writeback forms.
  .text
  .global main
main:
  stmfd sp!, {r4-r11, lr}
  ldr r4, =area
  ldr r0, =0x8899AABB
  str r0, [r4]
  ldr r1, =0x11223344
  swp r2, r1, [r4]
  swp r3, r3, [r4]
  add r5, r4, #5
  mov r1, #0xF7
  swpb r6, r1, [r5]
  swpb r7, r7, [r5]
  ldr r8, [r4]
  ldr r9, [r4, #4]
  strb r8, [r4, #9]!
  strb r9, [r4], #-9
  ldrsb r10, [r4, #9]
  ldrsb r11, [r4, #4]!
  ldrsh r12, [r4, #-2]!
  ldrsh r0, [r4], #6
  mov r1, #2
  ldrsh r1, [r4, -r1]
  mov r2, #3
  ldrsb r2, [r4, r2]!
  ldrb r3, [r4, #-1]
  str r0, [r4, #-3]!
  ldr r5, [r4], #4
  ldr r6, [r4, #-4]!
  mov r7, #1
  ldr r7, [r4, r7, lsl #2]
  strb r7, [r4, r7, lsr #28]
  eor r0, r0, r1
  eor r0, r0, r2, ror #3
  eor r0, r0, r3, ror #5
  eor r0, r0, r5, ror #7
  eor r0, r0, r6, ror #9
  eor r0, r0, r10, ror #11
  eor r0, r0, r11, ror #13
  eor r0, r0, r12, ror #15
  bl put_hex
  ldr r0, =area
  ldr r0, [r0, #8]
  bl put_hex
  bl put_nl
  mov r0, #0
  ldmfd sp!, {r4-r11, pc}
  .ltorg
  .bss
  .balign 4096
area: .space 64
