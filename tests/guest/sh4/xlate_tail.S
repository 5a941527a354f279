! Routines reached only through a table in data, linked after every other
! function of the program: tail_mix at the end of this file, then libgcc's
! unsigned division helper, which nothing else calls.
        .data
        .align 2
        .global tail_ops
        .type tail_ops, @object
tail_ops:
        .long   tail_mix
        .long   __udivsi3_i4i

        .text
        .align 1
! R0 = (R4 rotated left by R5 & 31) ^ R5.
        .type tail_mix, @function
tail_mix:
        mov     r5, r0
        and     #31, r0
        mov     r4, r1
        shld    r0, r1
        neg     r0, r0
        add     #32, r0
        neg     r0, r0
        tst     r0, r0
        bt      1f
        shld    r0, r4
        or      r4, r1
1:      mov     r1, r0
        rts
        xor     r5, r0

        .section .note.GNU-stack, "", @progbits
