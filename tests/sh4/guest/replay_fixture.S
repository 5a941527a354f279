! Guest side of the replay tests: each routine is the code that one function
! of replay_fixture.hpp translates, at the address that function names. Data
! goes where R6 and R7 point; the stack is R15.
        .equ    IRQ_COUNT, 0x8C0F8000
        .type   sum, @function
        .type   leaf, @function
        .type   rec, @function
        .type   pr_change, @function
        .type   ret_leaf, @function
        .type   leave, @function
        .type   touch_device, @function
        .type   tick, @function
        .type   fill, @function
        .type   spin, @function
        .type   rte_fn, @function
        .type   ldtlb_fn, @function
        .type   mode_fn, @function
        .type   drift, @function
        .type   irq, @function

        .text
        .org    0x000
! R0 = sum of the R5 words at R4, stored at @R6; then leaf; R5 (0) stored at @(8,R6).
sum:    sts.l   pr, @-r15
        mov     #0, r0
1:      mov.l   @r4+, r1
        add     r1, r0
        dt      r5
        bf      1b
        mov.l   r0, @r6
        bsr     leaf
        mov.l   r5, @(8,r6)
        lds.l   @r15+, pr
        rts
        nop

        .org    0x040
! R0 = 2 R0 + 1, stored at @(4,R6); FR2 = R0 as a float.
leaf:   add     r0, r0
        add     #1, r0
        mov.l   r0, @(4,r6)
        lds     r0, fpul
        rts
        float   fpul, fr2

        .org    0x080
! Recurses R4 times.
rec:    sts.l   pr, @-r15
        tst     r4, r4
        bt      1f
        bsr     rec
        add     #-1, r4
1:      lds.l   @r15+, pr
        rts
        nop

        .org    0x0C0
! Stores R2, then jumps to R1 with PR = R5: it returns to R5, not to its caller.
pr_change:
        mov.l   r2, @r6
        lds     r5, pr
        jmp     @r1
        nop

        .org    0x100
ret_leaf:
        rts
        nop

        .org    0x140
! Returns to R5.
leave:  lds     r5, pr
        rts
        nop

        .org    0x180
! Reads the timer unit's TSTR and stores it.
touch_device:
        mov.l   d_tstr, r1
        mov.b   @r1, r0
        mov.l   r0, @r6
        rts
        nop
        .align  2
d_tstr: .long   0xFFD80004

        .org    0x1C0
tick:   mov.l   r4, @r6
        rts
        nop

        .org    0x200
! R5 stores to @R6, then leaf.
fill:   sts.l   pr, @-r15
1:      mov.l   r5, @r6
        dt      r5
        bf      1b
        bsr     leaf
        mov     #0, r0
        lds.l   @r15+, pr
        rts
        nop

        .org    0x240
! Counts R5 down.
spin:
1:      dt      r5
        bf      1b
        rts
        nop

        .org    0x280
rte_fn: rte
        nop

        .org    0x2C0
! LDTLB, which the interpreter does not implement.
ldtlb_fn:
        mov.l   r4, @r6
        ldtlb
        rts
        nop

        .org    0x300
mode_fn:
        mov     #1, r0
        rts
        nop

        .org    0x340
drift:  mov.l   r4, @r6
        rts
        nop

! Copies of one routine, each translated with one deliberate difference.
        .macro  wrong
        mov     r4, r3
        add     r5, r3
        mov.l   r4, @r6
        mov.l   r5, @(4,r6)
        rts
        mov.w   r4, @r7
        .endm
        .org    0x400
        wrong
        .org    0x440
        wrong
        .org    0x480
        wrong
        .org    0x4C0
        wrong
        .org    0x500
        wrong
        .org    0x540
        wrong

        .section .vectors, "ax"
        .org    0x600
! Interrupts: acknowledge the INTEVT code at the test's device, count.
irq:    mov.l   i_intevt, r1
        mov.l   @r1, r2
        mov.l   i_ack, r3
        mov.l   r2, @r3
        mov.l   i_count, r3
        mov.l   @r3, r0
        add     #1, r0
        mov.l   r0, @r3
        rte
        nop
        .align  2
i_intevt:       .long   0xFF000028
i_ack:          .long   0xA05F7000
i_count:        .long   IRQ_COUNT
        .section .note.GNU-stack, "", @progbits
