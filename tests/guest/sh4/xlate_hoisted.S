! Call targets that reach their call on some paths only: the register is
! unknown where the other paths meet them.
        .text
        .align 1

! GCC's form for libgcc's division helpers, with an address no word of the
! image holds: made with MOVA once before the loop and called through R6,
! which the routine keeps, though a call may change R0-R7.
        .global f_hoisted_mova
        .type f_hoisted_mova, @function
f_hoisted_mova:
        sts.l   pr, @-r15
        mova    hoisted_step, r0
        mov     r0, r6
        tst     r5, r5
        bt      2f
1:      jsr     @r6
        nop
        dt      r5
        bf      1b
2:      mov     r4, r0
        lds.l   @r15+, pr
        rts
        nop
        .align 2
! R4 = 3 * R4 + 1; keeps R5 and R6.
hoisted_step:
        mov     r4, r0
        add     r4, r0
        add     r0, r4
        rts
        add     #1, r4

! The callee is the pointer in R4 (plus_five in xlate_hoisted_main.c), or,
! when R6 is not 0 (never at run time), an address inside f_partial_inner:
! refused, and reported with the call that wants it.
        .global f_partial_target
        .type f_partial_target, @function
f_partial_target:
        sts.l   pr, @-r15
        tst     r6, r6
        bt      1f
        mova    f_partial_inner, r0
        add     #2, r0
        bra     2f
        mov     r0, r1
1:      mov     r4, r1
2:      jsr     @r1
        mov     r5, r4
        lds.l   @r15+, pr
        rts
        nop
        .align 2
        .global f_partial_inner
        .type f_partial_inner, @function
f_partial_inner:
        mov     r4, r0
        add     #3, r0
        rts
        add     #4, r0

        .section .note.GNU-stack, "", @progbits
