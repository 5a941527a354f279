! Floating-point edge cases of translated code, entered with PR = SZ = 0:
! FTRC saturation, ordered comparisons, square roots, FSRRA, FLOAT under both
! rounding modes, FMAC, FSCA, FIPR, FTRV, FCNVSD with DN, single-only forms
! under PR = 1, FPSCR writes (high bits, the bank bit, one in a delay slot).
! Every function writes words at R5 and returns the end pointer in R0.
        .macro  ldf reg, lit
        mov.l   \lit, r0
        lds     r0, fpul
        fsts    fpul, fr\reg
        .endm
        .macro  putfr reg
        fmov.s  fr\reg, @r5
        add     #4, r5
        .endm
        .macro  putfpul
        sts     fpul, r0
        mov.l   r0, @r5
        add     #4, r5
        .endm
        .macro  putt
        movt    r0
        mov.l   r0, @r5
        add     #4, r5
        .endm

        .text
        .align 2

! FTRC of NaN, 3e9, -3e9, -2^31, -1.9, 1.9; comparisons with NaN and zeros.
        .global v_ftrc
        .type v_ftrc, @function
v_ftrc:
        ldf     1, .Lnan
        ftrc    fr1, fpul
        putfpul
        ldf     1, .L3e9
        ftrc    fr1, fpul
        putfpul
        fneg    fr1
        ftrc    fr1, fpul
        putfpul
        ldf     1, .Lm2p31
        ftrc    fr1, fpul
        putfpul
        ldf     1, .Lm1_9
        ftrc    fr1, fpul
        putfpul
        fabs    fr1
        ftrc    fr1, fpul
        putfpul
        ldf     2, .Lnan
        fcmp/eq fr2, fr2
        putt
        fcmp/gt fr2, fr1
        putt
        fcmp/gt fr1, fr2
        putt
        fldi0   fr3
        fldi0   fr4
        fneg    fr4
        fcmp/eq fr3, fr4
        putt
        rts
        mov     r5, r0
        .align 2
.Lnan:   .long 0x7FC00000
.L3e9:   .long 0x4F32D05E
.Lm2p31: .long 0xCF000000
.Lm1_9:  .long 0xBFF33333

! FSQRT of -4 and -0, FSRRA of 4, 0 and 2, FMAC's single rounding.
        .global v_roots
        .type v_roots, @function
v_roots:
        ldf     1, .Lm4
        fsqrt   fr1
        putfr   1
        fldi0   fr1
        fneg    fr1
        fsqrt   fr1
        putfr   1
        ldf     1, .Lp4
        fsrra   fr1
        putfr   1
        fldi0   fr1
        fsrra   fr1
        putfr   1
        ldf     1, .Lp2
        fsrra   fr1
        putfr   1
        ldf     0, .Lfma_a
        fmov    fr0, fr6
        ldf     7, .Lfma_c
        fmac    fr0, fr6, fr7
        putfr   7
        rts
        mov     r5, r0
        .align 2
.Lm4:    .long 0xC0800000
.Lp4:    .long 0x40800000
.Lp2:    .long 0x40000000
.Lfma_a: .long 0x3F800800
.Lfma_c: .long 0xBF801000

! FLOAT of 0x7FFFFFFF with RM = 0, RM = 1 and in double precision; FCNVSD
! of a denormal with DN = 1 and DN = 0; FCNVDS. Restores FPSCR.
        .global v_float
        .type v_float, @function
v_float:
        sts.l   fpscr, @-r15
        mov.l   .Lmaxint, r1
        mov     #0, r2
        lds     r2, fpscr
        lds     r1, fpul
        float   fpul, fr1
        putfr   1
        mov     #1, r2
        lds     r2, fpscr
        float   fpul, fr1
        putfr   1
        mov.l   .Lk_pr_dn, r2
        lds     r2, fpscr
        float   fpul, dr2
        putfr   2
        putfr   3
        mov     #1, r1
        lds     r1, fpul
        fcnvsd  fpul, dr4
        putfr   4
        putfr   5
        mov.l   .Lk_pr, r2
        lds     r2, fpscr
        fcnvsd  fpul, dr4
        putfr   4
        putfr   5
        fcnvds  dr2, fpul
        putfpul
        mov     r5, r0
        rts
        lds.l   @r15+, fpscr
        .align 2
.Lmaxint:  .long 0x7FFFFFFF
.Lk_pr_dn: .long 0x000C0000
.Lk_pr:    .long 0x00080000

! Under PR = 1: FLDI1 changes one word of a pair, FABS FR5 and FNEG FR4
! change one word each; FSCA at 0x14000 and 0x4000; FPSCR bits above 21
! read back as 0; a bank change swaps before the next read.
        .global v_single_only
        .type v_single_only, @function
v_single_only:
        sts.l   fpscr, @-r15
        fldi0   fr8
        fldi0   fr9
        mov.l   .Lk_pr2, r2
        lds     r2, fpscr
        fldi1   fr9
        putfr   8
        putfr   9
        ldf     5, .Lneg1
        fabs    fr5
        fmov    fr5, fr4
        fneg    fr4
        putfr   4
        putfr   5
        mov     #0, r2
        lds     r2, fpscr
        mov.l   .Lsca1, r1
        lds     r1, fpul
        fsca    fpul, dr6
        putfr   6
        putfr   7
        mov.l   .Lsca2, r1
        lds     r1, fpul
        fsca    fpul, dr6
        putfr   6
        putfr   7
        mov.l   .Lhigh, r2
        lds     r2, fpscr
        sts     fpscr, r0
        mov.l   r0, @r5
        add     #4, r5
        frchg
        fldi1   fr0
        frchg
        fldi0   fr0
        mov.l   .Lbank, r2
        lds     r2, fpscr
        putfr   0
        mov     r5, r0
        rts
        lds.l   @r15+, fpscr
        .align 2
.Lk_pr2: .long 0x00080000
.Lneg1:  .long 0xBF800000
.Lsca1:  .long 0x00014000
.Lsca2:  .long 0x00004000
.Lhigh:  .long 0xFFC40001
.Lbank:  .long 0x00200000

! FIPR and FTRV on small vectors.
        .global v_vector
        .type v_vector, @function
v_vector:
        fldi1   fr0
        fmov    fr0, fr1
        fadd    fr1, fr1
        fmov    fr1, fr2
        fadd    fr0, fr2
        fmov    fr2, fr3
        fadd    fr0, fr3
        fmov    fr3, fr4
        fmul    fr3, fr4
        fmov    fr2, fr5
        fdiv    fr4, fr5
        fmov    fr1, fr6
        fsub    fr5, fr6
        fmov    fr0, fr7
        fneg    fr7
        fipr    fv0, fv4
        putfr   7
        frchg
        fldi1   fr0
        fldi0   fr1
        fmov    fr0, fr2
        fadd    fr0, fr2
        fldi0   fr3
        fldi0   fr4
        fmov    fr2, fr5
        fadd    fr0, fr5
        fldi0   fr6
        fldi0   fr7
        fldi0   fr8
        fldi1   fr9
        fldi1   fr10
        fldi0   fr11
        fldi1   fr12
        fneg    fr12
        fldi0   fr13
        fldi0   fr14
        fmov    fr5, fr15
        frchg
        ftrv    xmtrx, fv4
        putfr   4
        putfr   5
        putfr   6
        putfr   7
        rts
        mov     r5, r0

! v_double(R4 fpscr, R6 s32 a): the same double sequence after the constant
! 0x00080000, after FPSCR | 0x00080000, after a value from R4 and after an
! FPSCR load in a delay slot. Restores FPSCR.
        .global v_double
        .type v_double, @function
v_double:
        sts.l   pr, @-r15
        sts.l   fpscr, @-r15
        mov.l   .Lk_pr3, r2
        lds     r2, fpscr
        bsr     v_dseq
        nop
        mov     #0, r2
        lds     r2, fpscr
        sts     fpscr, r1
        mov.l   .Lk_pr3, r2
        or      r2, r1
        lds     r1, fpscr
        bsr     v_dseq
        nop
        lds     r4, fpscr
        bsr     v_dseq
        nop
        mov     #0, r2
        lds     r2, fpscr
        mov.l   .Lk_pr3, r2
        bra     1f
        lds     r2, fpscr
1:      lds     r6, fpul
        float   fpul, dr0
        fadd    dr0, dr0
        putfr   0
        putfr   1
        mov     r5, r0
        lds.l   @r15+, fpscr
        lds.l   @r15+, pr
        rts
        nop
        .align 2
.Lk_pr3: .long 0x00080000

! FLOAT, FADD, FMUL, FDIV, FCMP and FTRC in the mode the caller left.
        .global v_dseq
        .type v_dseq, @function
v_dseq:
        lds     r6, fpul
        float   fpul, dr0
        fmov    fr0, fr2
        fmov    fr1, fr3
        fadd    dr0, dr2
        fmul    dr0, dr2
        fdiv    dr0, dr2
        putfr   2
        putfr   3
        fcmp/gt dr0, dr2
        putt
        ftrc    dr2, fpul
        putfpul
        rts
        mov     r5, r0
        .section .note.GNU-stack, "", @progbits
