@ Every condition under every flag combination, and conditional data processing, loads and branches.
  .text
  .global main
main:
  stmfd sp!, {r4-r11, lr}
  mov r4, #0
  mov r5, #0
1:mov r0, r4, lsl #28
  msr cpsr_f, r0
  mov r1, #0
  addeq r1, r1, #1
  addne r1, r1, #2
  addcs r1, r1, #4
  addcc r1, r1, #8
  addmi r1, r1, #16
  addpl r1, r1, #32
  addvs r1, r1, #64
  addvc r1, r1, #128
  addhi r1, r1, #256
  addls r1, r1, #512
  addge r1, r1, #1024
  addlt r1, r1, #2048
  addgt r1, r1, #4096
  addle r1, r1, #8192
  addal r1, r1, #16384
  ldrgt r2, [sp]
  strle r1, [sp, #-4]
  movgts r3, r1
  bhi 2f
  add r5, r5, #3
2:blle 3f
  eor r5, r5, r1
  add r5, r1, r5, ror #3
  add r4, r4, #1
  cmp r4, #16
  blt 1b
  mov r0, r5
  bl put_hex
  bl put_nl
  mov r0, #0
  ldmfd sp!, {r4-r11, pc}
3:add r5, r5, #7
  mov pc, lr
