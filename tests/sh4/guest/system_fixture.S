! Guest side of the System tests: exception handlers at VBR (0x0C020000) and
! small main programs. Records go to 0x0C030000; an acknowledge device of the
! test sits at physical 0x005F7000.
        .equ    REC, 0x0C030000
        .equ    TICKS, 0x0C030100
        .equ    FLAG, 0x0C030104
        .equ    TICK_LIMIT, 0x0C030108

        .section .vectors, "ax"
        .global vbr_base
vbr_base:
        .org    0x100
! TRAPA: record the entry state, then return past the TRAPA (SPC + 2).
        .global trap_handler
        .type   trap_handler, @function
trap_handler:
        mov.l   t_rec, r0
        stc     ssr, r1
        mov.l   r1, @(0,r0)
        stc     spc, r1
        mov.l   r1, @(4,r0)
        add     #2, r1
        ldc     r1, spc
        stc     sgr, r1
        mov.l   r1, @(8,r0)
        mov.l   t_tra, r2
        mov.l   @r2, r1
        mov.l   r1, @(12,r0)
        mov.l   @(4,r2), r1
        mov.l   r1, @(16,r0)
        stc     r0_bank, r1
        mov.l   r1, @(20,r0)
        stc     sr, r1
        mov.l   r1, @(24,r0)
        mov.l   r0, @(28,r0)
        rte
        nop
        .align 2
t_rec:  .long   REC
t_tra:  .long   0xFF000020

        .org    0x600
! Interrupts: TMU0 counts ticks; anything else is handed to the acknowledge device.
        .global irq_handler
        .type   irq_handler, @function
irq_handler:
        mov.l   i_intevt, r1
        mov.l   @r1, r2
        mov.w   i_tuni0, r3
        cmp/eq  r3, r2
        bt      tick
        mov.l   i_ack, r3
        mov.l   r2, @r3
        rte
        nop
tick:   mov.l   i_tcr0, r3
        mov.w   @r3, r0
        mov.w   i_unf_clear, r4
        and     r4, r0
        mov.w   r0, @r3
        mov.l   i_ticks, r3
        mov.l   @r3, r0
        add     #1, r0
        mov.l   r0, @r3
        mov.l   @(8,r3), r4
        cmp/eq  r4, r0
        bf      1f
        mov     #1, r4
        mov.l   r4, @(4,r3)
1:      rte
        nop
        .align 2
i_intevt:       .long   0xFF000028
i_ack:          .long   0xA05F7000
i_tcr0:         .long   0xFFD80010
i_ticks:        .long   TICKS
i_tuni0:        .word   0x0400
i_unf_clear:    .word   0xFEFF

        .text
! R0 = 0x1234, TRAPA #0x23, store R0 and R1 after the trap, return.
        .global trap_main
        .type   trap_main, @function
trap_main:
        mov.w   m_marker, r0
        mov     #5, r1
        trapa   #0x23
        mov.l   m_after, r2
        mov.l   r0, @r2
        mov.l   r1, @(4,r2)
        rts
        nop
        .align 2
m_after:        .long   REC + 0x40
m_marker:       .word   0x1234

! Spins until the tick handler sets FLAG, counting iterations in R1.
        .align 2
        .global spin_main
        .type   spin_main, @function
spin_main:
        mov.l   s_flag, r4
        mov     #0, r1
1:      add     #1, r1
        mov.l   @r4, r0
        tst     r0, r0
        bt      1b
        rts
        nop
        .align 2
s_flag: .long   FLAG

! A loop of R5 iterations with a backward branch: interrupts are taken in it.
        .align 2
        .global count_main
        .type   count_main, @function
count_main:
1:      dt      r5
        bf      1b
        rts
        nop
        .section .note.GNU-stack, "", @progbits
