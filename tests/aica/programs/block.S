@ LDM/STM in all four addressing modes, with and without writeback, base in the list where defined.
  .text
  .global main
main:
  stmfd sp!, {r4-r11, lr}
  ldr r12, =area
  mov r0, #1
  mov r1, #2
  mov r2, #3
  mov r3, #4
  mov r4, #5
  mov r5, #6
  mov r6, #7
  mov r7, #8
  mov r8, #9
  mov r9, #10
  mov r10, #11
  add r11, r12, #128
  stmia r11!, {r0-r3}
  stmib r11!, {r4, r6, r8}
  stmda r11!, {r1, r5}
  stmdb r11!, {r0, r2, r4, r6, r8, r10}
  stmia r11, {r0-r10}
  stmdb r11, {r3, r9}
  stmia r11!, {r11, r12}    @ base lowest: stores the old base
  ldmdb r11!, {r0-r1}
  ldmia r11, {r2-r9}
  ldmib r11!, {r2, r4}
  ldmda r11!, {r6-r8}
  ldmdb r11!, {r0-r3}
  add r11, r12, #64
  ldmia r11, {r0, r11}      @ base in the list, no writeback: loaded value
  add r11, r12, #64
  ldmia r11!, {r0, r11}     @ base in the list with writeback: loaded value
  add r10, r12, #256
  mov r0, #0x55
  mov r1, #0xAA
  stmfd r10!, {r0, r1, r12}
  ldmfd r10!, {r3, r4, r5}
  stmed r10!, {r0, r1}
  ldmed r10!, {r6, r7}
  stmea r10!, {r0, r1}
  ldmea r10!, {r8, r9}
  ldr r0, =area
  mov r1, #0
  mov r2, #0
1:ldr r3, [r0], #4
  add r2, r3, r2, ror #7
  add r1, r1, #1
  cmp r1, #96
  bne 1b
  mov r0, r2
  bl put_hex
  bl put_nl
  mov r0, #0
  ldmfd sp!, {r4-r11, pc}
  .ltorg
  .bss
  .balign 4096
area: .space 512
