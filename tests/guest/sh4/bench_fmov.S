! fmov_copy(dst R4, src R5, bytes R6): copies 32 bytes per iteration with
! 64-bit FMOVs (SZ = 1), the block copy of the game's own kind.
        .text
        .global fmov_copy
        .type fmov_copy, @function
fmov_copy:
        sts     fpscr, r7
        mov.l   k_sz, r0
        or      r7, r0
        lds     r0, fpscr       ! SZ = 1
        shlr2   r6
        shlr2   r6
        shlr    r6              ! 32-byte steps
1:      fmov    @r5+, dr0
        fmov    @r5+, dr2
        fmov    @r5+, dr4
        fmov    @r5+, dr6
        fmov    dr0, @r4
        add     #8, r4
        fmov    dr2, @r4
        add     #8, r4
        fmov    dr4, @r4
        add     #8, r4
        fmov    dr6, @r4
        dt      r6
        bf/s    1b
        add     #8, r4
        rts
        lds     r7, fpscr
        .align 2
k_sz:   .long   0x00100000
        .section .note.GNU-stack, "", @progbits
