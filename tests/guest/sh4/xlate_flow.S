! Call targets that only the calling function's own flow decides: no pool
! word names them, so only values followed across its blocks reach them.
! Each routine is called from xlate_flow_main.c and returns its result in R0.
        .text
        .align 1

! The pointer is loaded before a branch and called after it: one of two
! values where the paths meet.
        .global f_branch_pointer
        .type f_branch_pointer, @function
f_branch_pointer:
        sts.l   pr, @-r15
        mova    pick_add, r0
        mov     r0, r1
        tst     r4, r4
        bt      1f
        mova    pick_xor, r0
        mov     r0, r1
1:      jsr     @r1
        mov     r5, r4
        lds.l   @r15+, pr
        rts
        nop
        .align 2
pick_add:
        mov     r4, r0
        rts
        add     #9, r0
        .align 2
pick_xor:
        mov     #0x55, r0
        rts
        xor     r4, r0

! The pointer is spilled to the frame across a call and loaded again.
        .global f_spilled_pointer
        .type f_spilled_pointer, @function
f_spilled_pointer:
        mov.l   r8, @-r15
        sts.l   pr, @-r15
        add     #-8, r15
        mova    spilled_callee, r0
        mov.l   r0, @(4,r15)
        mov     r4, r8
        bsr     spill_helper
        mov     #3, r4
        mov.l   @(4,r15), r1
        add     r0, r8
        jsr     @r1
        mov     r8, r4
        add     #8, r15
        lds.l   @r15+, pr
        rts
        mov.l   @r15+, r8
spill_helper:
        mov     r4, r0
        rts
        shll2   r0
        .align 2
spilled_callee:
        mov     r4, r0
        rts
        shll    r0

! A target inside another routine, on a path the program never takes (R4 is
! 0): refused, and reported with the jump that wants it.
        .global f_inner_target
        .type f_inner_target, @function
f_inner_target:
        tst     r4, r4
        bt      1f
        mova    f_inner_routine, r0
        mov     #4, r1
        add     r1, r0
        jmp     @r0
        nop
1:      rts
        mov     #0, r0
        .align 2
        .global f_inner_routine
        .type f_inner_routine, @function
f_inner_routine:
        mov     r4, r0
        add     #1, r0
        rts
        add     #2, r0

        .section .note.GNU-stack, "", @progbits
