! Floating-point corpus in both precision modes: arithmetic, conversions,
! comparisons, FTRC saturation, FMOV in both sizes with FSCHG, the XF bank
! with FRCHG. Results go to the array at R4; returns the end pointer.
        .text
        .global fp_ops
        .type   fp_ops, @function
        .align 2
fp_ops:
        sts.l   fpscr, @-r15
        mov     r4, r1
        ! single precision, round to nearest
        mov     #0, r0
        lds     r0, fpscr
        mova    singles, r0
        mov     r0, r2
        fmov.s  @r2+, fr0
        fmov.s  @r2+, fr1
        fmov.s  @r2+, fr2
        fmov.s  @r2+, fr3
        fmov    fr0, fr4
        fadd    fr1, fr4
        fmov.s  fr4, @r1
        add     #4, r1
        fmov    fr0, fr4
        fsub    fr2, fr4
        fmov.s  fr4, @r1
        add     #4, r1
        fmov    fr1, fr4
        fmul    fr2, fr4
        fmov.s  fr4, @r1
        add     #4, r1
        fmov    fr0, fr4
        fdiv    fr3, fr4
        fmov.s  fr4, @r1
        add     #4, r1
        fmov    fr2, fr4
        fmac    fr0, fr1, fr4
        fmov.s  fr4, @r1
        add     #4, r1
        fmov    fr3, fr4
        fsqrt   fr4
        fmov.s  fr4, @r1
        add     #4, r1
        fmov    fr1, fr4
        fneg    fr4
        fabs    fr4
        fldi1   fr5
        fsub    fr5, fr4
        fmov.s  fr4, @r1
        add     #4, r1
        mov     #-77, r0
        lds     r0, fpul
        float   fpul, fr6
        fmov.s  fr6, @r1
        add     #4, r1
        ftrc    fr2, fpul
        sts     fpul, r0
        mov.l   r0, @r1
        add     #4, r1
        fmov.s  @r2+, fr7      ! 3e10: saturates
        ftrc    fr7, fpul
        sts     fpul, r0
        mov.l   r0, @r1
        add     #4, r1
        fmov.s  @r2+, fr7      ! -3e10
        ftrc    fr7, fpul
        sts     fpul, r0
        mov.l   r0, @r1
        add     #4, r1
        ! comparisons into a bit field
        mov     #0, r3
        fcmp/gt fr1, fr0
        rotcl   r3
        fcmp/gt fr0, fr1
        rotcl   r3
        fcmp/eq fr0, fr0
        rotcl   r3
        fcmp/eq fr1, fr0
        rotcl   r3
        mov.l   r3, @r1
        add     #4, r1
        flds    fr1, fpul
        sts     fpul, r0
        mov.l   r0, @r1
        add     #4, r1
        fsts    fpul, fr8
        fldi0   fr9
        fadd    fr9, fr8
        fmov.s  fr8, @r1
        add     #4, r1
        ! round toward zero changes the last bit of a division
        mov     #1, r0
        lds     r0, fpscr
        fmov    fr0, fr4
        fdiv    fr3, fr4
        fmov.s  fr4, @r1
        add     #4, r1
        ! the XF bank: FRCHG swaps, FMOV with SZ = 1 moves XD pairs
        mov     #0, r0
        lds     r0, fpscr
        frchg
        fldi1   fr0
        fmov    fr0, fr1
        fadd    fr1, fr1
        frchg
        fschg
        fmov    xd0, dr10
        fschg
        fmov.s  fr10, @r1
        add     #4, r1
        fmov.s  fr11, @r1
        add     #4, r1
        ! pair moves through memory with SZ = 1
        fschg
        mova    singles, r0
        fmov    @r0, dr12
        add     #8, r1
        fmov    dr12, @-r1
        add     #8, r1
        mov     r1, r5
        fmov    dr12, @r5
        mov     #0, r0
        fmov    @(r0,r5), xd14
        fmov    xd14, @(r0,r5)
        add     #8, r1
        fschg
        ! double precision. FSCHG and FRCHG are undefined with PR = 1, so FPSCR
        ! is loaded whole. Pairs move word by word: qemu orders the halves of
        ! a 64-bit FMOV the other way round (compared separately).
        mov.l   k_pr, r0
        lds     r0, fpscr
        mova    doubles, r0
        mov     r0, r2
        fmov.s  @r2+, fr0
        fmov.s  @r2+, fr1
        fmov.s  @r2+, fr2
        fmov.s  @r2+, fr3
        fmov    fr0, fr4
        fmov    fr1, fr5
        fadd    dr2, dr4
        fmul    dr0, dr4
        fdiv    dr2, dr4
        fabs    fr4
        fsqrt   dr4
        fmov.s  fr4, @r1
        mov     #4, r0
        fmov.s  fr5, @(r0,r1)
        add     #8, r1
        ftrc    dr0, fpul
        sts     fpul, r0
        mov.l   r0, @r1
        add     #4, r1
        mov     #-5, r0
        lds     r0, fpul
        float   fpul, dr6
        fcnvds  dr6, fpul
        sts     fpul, r0
        mov.l   r0, @r1
        add     #4, r1
        fcnvsd  fpul, dr8
        fsub    dr0, dr8
        fmov.s  fr8, @r1
        mov     #4, r0
        fmov.s  fr9, @(r0,r1)
        add     #8, r1
        mov     #0, r3
        fcmp/gt dr0, dr2
        rotcl   r3
        fcmp/eq dr2, dr2
        rotcl   r3
        mov.l   r3, @r1
        add     #4, r1
        mov     r1, r0
        rts
        lds.l   @r15+, fpscr

        .align 3
singles:   .long 0x3FC00000, 0xC0100000, 0x3DCCCCCD, 0x40490FDB, 0x50DF8476, 0xD0DF8476
doubles:   .long 0x40091EB8, 0x51EB851F, 0xC0000000, 0x00000000
k_pr:      .long 0x00080000
k_pr_sz:   .long 0x00180000
        .section .note.GNU-stack, "", @progbits
