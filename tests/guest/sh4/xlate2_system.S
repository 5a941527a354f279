! Translated code under the System (tests/xlate/xlate2_system_test.cpp):
! a trap whose handler returns by RTE, a function that is only an RTE,
! untranslatable words, hooked functions and a block that the program copies
! to low RAM and runs there. Records go to REC.
        .equ    REC, 0x8C030000

        .text
        .align  1

! R0 = 0x12, TRAPA #0x21, then store R0 (the handler changed it) and R0 + 1.
        .global trap_main
        .type   trap_main, @function
trap_main:
        mov.l   k_rec, r1
        mov     #0x12, r0
        trapa   #0x21
        mov.l   r0, @(0,r1)
        add     #1, r0
        rts
        mov.l   r0, @(4,r1)

! Only an RTE, with a slot that has an effect.
        .global rte_only
        .type   rte_only, @function
rte_only:
        rte
        mov     #7, r3

! Where rte_only's SPC points: a record, then a return.
        .global rte_landing
        .type   rte_landing, @function
rte_landing:
        mov.l   k_rec, r1
        mov     #9, r2
        rts
        mov.l   r2, @(32,r1)

! Untranslatable words: SLEEP, an invalid word after a first instruction,
! a branch in a delay slot.
        .global sleep_fn
        .type   sleep_fn, @function
sleep_fn:
        sleep
        rts
        nop

        .global invalid_fn
        .type   invalid_fn, @function
invalid_fn:
        mov     #2, r0
        .word   0xfffd
        rts
        nop

        .global slot_branch_fn
        .type   slot_branch_fn, @function
slot_branch_fn:
        mov     #1, r0
        bra     1f
        .word   0xa000          ! bra in the slot
1:      rts
        nop

! Unmasks interrupts with LDC SR, stores 1 at REC + 36, then calls
! unmask_callee, which stores 2 at REC + 40.
        .global unmask_main
        .type   unmask_main, @function
unmask_main:
        sts.l   pr, @-r15
        mov.l   k_rec, r1
        stc     sr, r0
        mov.l   k_unmask, r2
        and     r2, r0
        ldc     r0, sr          ! BL and IMASK clear: no event check here
        mov     #1, r3
        mov.l   r3, @(36,r1)
        bsr     unmask_callee   ! the callee's deadline test takes it
        mov     #2, r3
        lds.l   @r15+, pr
        rts
        nop

        .global unmask_callee
        .type   unmask_callee, @function
unmask_callee:
        rts
        mov.l   r3, @(40,r1)

! Calls skip_fn with R0 = 0x40, then adds 1.
        .global call_skip
        .type   call_skip, @function
call_skip:
        sts.l   pr, @-r15
        mov.l   k_skip, r1
        jsr     @r1             ! a known target: a direct call of its entry
        mov     #0x40, r0
        add     #1, r0
        lds.l   @r15+, pr
        rts
        nop

! Copies reloc_block (0x60 bytes) to 0x8C000100 and calls the copy with R4.
        .global reloc_main
        .type   reloc_main, @function
reloc_main:
        sts.l   pr, @-r15
        mov.l   k_src, r1
        mov.l   k_dst, r2
        mov     #0x30, r3
1:      mov.w   @r1+, r0
        mov.w   r0, @r2
        dt      r3
        bf/s    1b
        add     #2, r2
        mov.l   k_dst, r0
        jsr     @r0
        nop
        lds.l   @r15+, pr
        rts
        nop

! Called from the block with an absolute address: R6 + 1 at R4 + 12.
        .global reloc_helper
        .type   reloc_helper, @function
reloc_helper:
        add     #1, r6
        rts
        mov.l   r6, @(12,r4)

        .align  2
k_rec:  .long   REC
k_src:  .long   reloc_block
k_dst:  .long   0x8C000100
k_skip: .long   skip_fn
k_unmask: .long 0xEFFFFF0F

! Transfers into code that is no resume point of the function holding it:
! mid_callee's mid_inner is reached only by falling through, and
! slot_target_fn's label 2 is a delay slot. Each caller records R0 at REC + 52
! once control is back with it, then adds 0x7F.
        .section .midcalls, "ax"
        .global mid_callee
        .type   mid_callee, @function
mid_callee:
        mov     #1, r0
mid_inner:
        add     #2, r0
        rts
        add     #4, r0

        .global jsr_mid
        .type   jsr_mid, @function
jsr_mid:
        sts.l   pr, @-r15
        mov.l   m_inner_at, r1
        mov.l   @r1, r1         ! from memory: no known value
        jsr     @r1
        mov     #0x10, r0
        mov.l   m_rec, r2
        mov.l   r0, @(52,r2)
        lds.l   @r15+, pr
        rts
        add     #0x7f, r0

        .global jmp_mid
        .type   jmp_mid, @function
jmp_mid:
        mov.l   m_inner_at, r1
        mov.l   @r1, r1
        jmp     @r1             ! returns to jmp_mid's caller
        mov     #0x20, r0

        .global braf_mid
        .type   braf_mid, @function
braf_mid:
        mov.l   m_offset_at, r1
        mov.l   @r1, r1
        braf    r1
        mov     #0x30, r0
3:

        .global slot_target_fn
        .type   slot_target_fn, @function
slot_target_fn:
        mov     #0x40, r0
        tst     r0, r0
        bt      1f              ! never taken, but a path to the RTS
        bra     2f              ! into the slot of the RTS below
        nop
1:      rts
2:      add     #8, r0
        rts
        nop

! Calls R4's function and records R0 when it comes back.
        .global via_call
        .type   via_call, @function
via_call:
        sts.l   pr, @-r15
        jsr     @r4
        nop
        mov.l   m_rec, r2
        mov.l   r0, @(52,r2)
        lds.l   @r15+, pr
        rts
        add     #0x7f, r0

! A function whose only job is to take a pending interrupt at its start.
        .global irq_probe
        .type   irq_probe, @function
irq_probe:
        mov     #0x50, r0
        rts
        add     #1, r0

! @-Rn stores to R2 (pointing 8 bytes above an unmapped word): each stops
! the run when the test's hook throws, with R2 already lowered.
        .global predec_mov_b
        .type   predec_mov_b, @function
predec_mov_b:
        mov.b   r1, @-r2
        rts
        nop
        .global predec_mov_w
        .type   predec_mov_w, @function
predec_mov_w:
        mov.w   r1, @-r2
        rts
        nop
        .global predec_mov_l
        .type   predec_mov_l, @function
predec_mov_l:
        mov.l   r1, @-r2
        rts
        nop
        .global predec_stc_gbr
        .type   predec_stc_gbr, @function
predec_stc_gbr:
        stc.l   gbr, @-r2
        rts
        nop
        .global predec_sts_pr
        .type   predec_sts_pr, @function
predec_sts_pr:
        sts.l   pr, @-r2
        rts
        nop
        .global predec_sts_fpscr
        .type   predec_sts_fpscr, @function
predec_sts_fpscr:
        sts.l   fpscr, @-r2
        rts
        nop
        .global predec_fmov_s
        .type   predec_fmov_s, @function
predec_fmov_s:
        fmov.s  fr1, @-r2
        rts
        nop

        .align  2
m_rec:    .long REC
m_inner_at:  .long m_inner
m_offset_at: .long m_offset
m_inner:     .long mid_inner
m_offset:    .long mid_inner - 3b

! Hooked functions: skip_fn has an entry hook, exit_fn and exit_jump_fn an
! exit hook; exit_jump_fn returns to R4 instead of its caller. Their
! addresses are fixed for the description's [hooks].
        .section .hooked, "ax"
        .global skip_fn
        .type   skip_fn, @function
skip_fn:
        mov     #0x31, r0
        rts
        nop

        .org    0x20
        .global exit_fn
        .type   exit_fn, @function
exit_fn:
        mov     #0x32, r0
        rts
        nop

        .org    0x30
        .global exit_jump_fn
        .type   exit_jump_fn, @function
exit_jump_fn:
        lds     r4, pr
        rts
        mov     #0x33, r0

! alt_loop (left to the interpreter by the description) and alt_step
! (translated) jump back and forth R5 times, adding 1 to R6 in each; alt_main
! calls alt_loop.
        .org    0x40
        .global alt_loop
        .type   alt_loop, @function
alt_loop:
        dt      r5
        bt      1f
        mov.l   a_step, r1
        jmp     @r1
        nop
1:      rts
        mov     r6, r0
        .align  2
a_step: .long   alt_step

        .global alt_step
        .type   alt_step, @function
alt_step:
        add     #1, r6
        mov.l   a_loop_at, r1
        mov.l   @r1, r1         ! from memory: a computed jump
        jmp     @r1
        nop
        .align  2
a_loop_at: .long a_loop
a_loop:    .long alt_loop

        .global alt_main
        .type   alt_main, @function
alt_main:
        sts.l   pr, @-r15
        mov     #0, r6
        bsr     alt_loop
        nop
        lds.l   @r15+, pr
        rts
        add     #1, r0

! The relocated block: reloc_a(R4 = output) calls reloc_b inside the block,
! then reloc_helper outside it. Literals and the MOVA table move with it.
        .section .reloc, "ax"
        .global reloc_block
reloc_block:
        .global reloc_a
        .type   reloc_a, @function
reloc_a:
        sts.l   pr, @-r15
        mov.l   rl_value, r1
        mov.l   r1, @(0,r4)
        bsr     reloc_b
        mov     #3, r5
        sts     pr, r2
        mov.l   r2, @(8,r4)     ! a PR value: differs between the twins
        mov.l   rl_helper, r0
        jsr     @r0
        mov     #0, r2
        lds.l   @r15+, pr
        rts
        nop

        .global reloc_b
        .type   reloc_b, @function
reloc_b:
        mova    rl_table, r0
        mov.l   @r0, r7
        mov     #0, r6
1:      add     r5, r6
        dt      r5
        bf      1b
        add     r7, r6
        mov.l   r6, @(4,r4)
        rts
        mov     #0, r0

        .align  2
rl_table:  .long 0x1000
rl_value:  .long 0x12345678
rl_helper: .long reloc_helper
        .org    0x60

! Exceptions: TRAPA records SPC, TRA, the interrupted R0, then sets that R0
! to 0x55 and returns to the trap.
        .section .vectors, "ax"
        .org    0x100
        .global trap_handler
        .type   trap_handler, @function
trap_handler:
        mov.l   h_rec, r2
        stc     spc, r3
        mov.l   r3, @(8,r2)
        mov.l   h_tra, r4
        mov.l   @r4, r3
        mov.l   r3, @(12,r2)
        stc     r0_bank, r3
        mov.l   r3, @(16,r2)
        mov     #0x55, r3
        ldc     r3, r0_bank
        rte
        nop
        .align  2
h_rec:  .long   REC
h_tra:  .long   0xFF000020

! Interrupts: record REC + 36 and REC + 40 as they are when the interrupt is
! taken, then acknowledge it at the test's device.
        .org    0x600
        .global irq_handler
        .type   irq_handler, @function
irq_handler:
        mov.l   i_rec, r2
        mov.l   @(36,r2), r3
        mov.l   r3, @(44,r2)
        mov.l   @(40,r2), r3
        mov.l   r3, @(48,r2)
        mov.l   i_ack, r3
        mov.l   r3, @r3
        rte
        nop
        .align  2
i_rec:  .long   REC
i_ack:  .long   0xA05F7000

! A second vector table (VBR = 0x8C022000): the interrupt handler makes a
! computed call into mid_inner, records R0 at REC + 56, then jumps into the
! middle of irq_tail, which acknowledges and returns by RTE.
        .org    0x2600
        .global irq_mid_handler
        .type   irq_mid_handler, @function
irq_mid_handler:
        sts.l   pr, @-r15
        mov.l   j_inner_at, r1
        mov.l   @r1, r1
        jsr     @r1
        mov     #0x60, r0
        lds.l   @r15+, pr
        mov.l   j_rec, r2
        mov.l   r0, @(56,r2)
        mov.l   j_tail_at, r1
        mov.l   @r1, r1
        jmp     @r1
        mov     #0x70, r3

        .global irq_tail
        .type   irq_tail, @function
irq_tail:
        mov     #0x71, r3
irq_tail_inner:
        mov.l   j_rec, r2
        mov.l   r3, @(60,r2)
        mov.l   j_ack, r3
        mov.l   r3, @r3
        rte
        nop
        .align  2
j_rec:  .long   REC
j_inner_at: .long j_inner
j_tail_at: .long j_tail
j_inner: .long  mid_inner
j_tail: .long   irq_tail_inner
j_ack:  .long   0xA05F7000
