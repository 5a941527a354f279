! Floating-point mode cases of translated code, written as the single-precision
! (PR = 0, SZ = 0) code a compiler would emit, with the routines that change
! the mode around it. xlate3_modes_main.c calls them with FPSCR = 0x00040001.
        .text
        .align 2

! m_copy8(R4 dst, R5 src, R6 bytes > 0): a block copy. When all three are
! multiples of 8 it sets SZ and copies pairs, then clears SZ again.
        .global m_copy8
        .type m_copy8, @function
m_copy8:
        mov     r4, r0
        or      r5, r0
        or      r6, r0
        tst     #7, r0
        bf      .Lwords
        fschg
        shlr2   r6
        shlr    r6
.Lpairs:
        fmov    @r5+, dr0
        dt      r6
        fmov    dr0, @r4
        bf/s    .Lpairs
        add     #8, r4
        fschg
        rts
        nop
.Lwords:
        shlr2   r6
.Lword:
        fmov.s  @r5+, fr0
        dt      r6
        fmov.s  fr0, @r4
        bf/s    .Lword
        add     #4, r4
        rts
        nop

! m_copy8_sz: the same copy entered with SZ = 1, so it runs generically.
        .global m_copy8_sz
        .type m_copy8_sz, @function
m_copy8_sz:
        sts.l   pr, @-r15
        fschg
        bsr     m_copy8
        nop
        fschg
        lds.l   @r15+, pr
        rts
        nop

! m_div(R4, R5): R4 / R5 truncated, in double precision. Saves FPSCR, loads a
! constant and restores FPSCR in the slot of its RTS: mode-preserving.
        .global m_div
        .type m_div, @function
m_div:
        sts.l   fpscr, @-r15
        mov.l   .Lk_pr, r2
        lds     r2, fpscr
        lds     r4, fpul
        float   fpul, dr0
        lds     r5, fpul
        float   fpul, dr2
        fdiv    dr2, dr0
        ftrc    dr0, fpul
        sts     fpul, r0
        rts
        lds.l   @r15+, fpscr

! m_neg: negates FR5 (no mode-dependent instruction).
        .global m_neg
        .type m_neg, @function
m_neg:
        rts
        fneg    fr5

! m_poly(R4 float in[5], R5 u32 out[]): Horner's rule over in[1..4] at
! x = in[0], a comparison, a square root, the double division above and a
! computed call; returns the end of out.
        .global m_poly
        .type m_poly, @function
m_poly:
        sts.l   pr, @-r15
        mov.l   r8, @-r15
        mov     r5, r8
        fmov.s  @r4+, fr4
        fldi0   fr0
        mov     #4, r1
1:      fmul    fr4, fr0
        fmov.s  @r4+, fr1
        dt      r1
        bf/s    1b
        fadd    fr1, fr0
        fmov.s  fr0, @r8
        add     #4, r8
        fcmp/gt fr4, fr0
        movt    r0
        mov.l   r0, @r8
        add     #4, r8
        fmov    fr0, fr2
        fabs    fr2
        fsqrt   fr2
        fmov.s  fr2, @r8
        add     #4, r8
        ftrc    fr0, fpul
        sts     fpul, r4
        bsr     m_div
        mov     #7, r5
        lds     r0, fpul
        float   fpul, fr3
        fmov.s  fr3, @r8
        add     #4, r8
        mov.l   .Lneg_cell, r1
        mov.l   @r1, r1
        jsr     @r1
        fmov    fr0, fr5
        fmul    fr5, fr5
        fmov.s  fr5, @r8
        add     #4, r8
        mov     r8, r0
        mov.l   @r15+, r8
        lds.l   @r15+, pr
        rts
        nop

! m_pr_or: sets PR with FPSCR | 0x00080000 (a value unknown at translation time).
        .global m_pr_or
        .type m_pr_or, @function
m_pr_or:
        sts     fpscr, r1
        mov.l   .Lk_pr, r2
        or      r2, r1
        rts
        lds     r1, fpscr

! m_pr_clear: clears PR and SZ with FPSCR & 0xFFE7FFFF.
        .global m_pr_clear
        .type m_pr_clear, @function
m_pr_clear:
        sts     fpscr, r1
        mov.l   .Lk_clear, r2
        and     r2, r1
        rts
        lds     r1, fpscr

! m_after_unknown(R4 s32 a, R5 u32 out[]): double arithmetic after m_pr_or,
! single after m_pr_clear. Every FP instruction comes after a call that leaves
! the mode unknown: its variant only forwards to the body.
        .global m_after_unknown
        .type m_after_unknown, @function
m_after_unknown:
        sts.l   pr, @-r15
        bsr     m_pr_or
        mov.l   r8, @-r15
        mov     r5, r8
        lds     r4, fpul
        float   fpul, dr0
        fadd    dr0, dr0
        fmul    dr0, dr0
        fmov.s  fr0, @r8
        add     #4, r8
        fmov.s  fr1, @r8
        add     #4, r8
        ftrc    dr0, fpul
        sts     fpul, r0
        mov.l   r0, @r8
        add     #4, r8
        bsr     m_pr_clear
        nop
        lds     r4, fpul
        float   fpul, fr2
        fmul    fr2, fr2
        fmov.s  fr2, @r8
        add     #4, r8
        mov     r8, r0
        mov.l   @r15+, r8
        lds.l   @r15+, pr
        rts
        nop

! m_join(R4 flag, R5 fpscr value, R6 float in[2], R7 u32 out[]): loads FPSCR
! from R5 on one path only (or from memory when flag is 2); after the join
! the mode is unknown. Saves and restores FPSCR: mode-preserving. (qemu-sh4
! keeps the old PR after an FPSCR load in a delay slot, so none stands there.)
        .global m_join
        .type m_join, @function
m_join:
        sts.l   fpscr, @-r15
        fmov.s  @r6+, fr0
        fmov.s  @r6+, fr2
        fadd    fr2, fr0
        tst     r4, r4
        bt      2f
        mov     r4, r0
        cmp/eq  #2, r0
        bt      1f
        lds     r5, fpscr
        bra     2f
        nop
1:      mov.l   r5, @-r15
        lds.l   @r15+, fpscr
2:      fmov    fr0, fr4
        fmov    fr2, fr6
        fadd    fr6, fr4
        fcmp/eq fr4, fr4
        movt    r0
        mov.l   r0, @r7
        add     #4, r7
        fmov.s  fr4, @r7
        add     #4, r7
        fmov.s  fr5, @r7
        add     #4, r7
        sts     fpscr, r0
        mov.l   .Lk_modebits, r1
        and     r1, r0
        mov.l   r0, @r7
        add     #4, r7
        mov     r7, r0
        rts
        lds.l   @r15+, fpscr

! m_const_mode(R4 u32 out[]): loads the constant 0x00040000 before its first
! FMOV (no variant), moves pairs under a known SZ, restores FPSCR.
        .global m_const_mode
        .type m_const_mode, @function
m_const_mode:
        sts.l   fpscr, @-r15
        mov.l   .Lk_dn, r1
        lds     r1, fpscr
        fldi1   fr0
        fldi1   fr1
        fadd    fr0, fr1
        fmov.s  fr1, @r4
        add     #4, r4
        fschg
        fmov    dr0, xd2
        fmov    xd2, dr4
        fschg
        fmov.s  fr4, @r4
        add     #4, r4
        fmov.s  fr5, @r4
        add     #4, r4
        mov     r4, r0
        rts
        lds.l   @r15+, fpscr

! m_no_modes(R4 u32 out[]): FMAC, constants, sign operations, FPUL moves,
! FRCHG and FPSCR reads, none of which depends on the mode: no variant.
        .global m_no_modes
        .type m_no_modes, @function
m_no_modes:
        fldi1   fr0
        fldi1   fr1
        fneg    fr1
        fldi0   fr2
        fmac    fr0, fr1, fr2
        fabs    fr2
        flds    fr2, fpul
        sts     fpul, r0
        mov.l   r0, @r4
        add     #4, r4
        frchg
        fldi1   fr3
        flds    fr3, fpul
        frchg
        fsts    fpul, fr6
        flds    fr6, fpul
        sts     fpul, r0
        mov.l   r0, @r4
        add     #4, r4
        sts     fpscr, r0
        mov.l   .Lk_modebits, r1
        and     r1, r0
        mov.l   r0, @r4
        add     #4, r4
        rts
        mov     r4, r0

! m_frchg(R4 float in[2], R5 u32 out[]): arithmetic in the other bank keeps
! its fixed forms after FRCHG.
        .global m_frchg
        .type m_frchg, @function
m_frchg:
        frchg
        fmov.s  @r4+, fr8
        fmov.s  @r4+, fr9
        fmov    fr8, fr10
        fdiv    fr9, fr10
        fsub    fr9, fr10
        frchg
        fschg
        fmov    xd10, dr12
        fschg
        fmov.s  fr12, @r5
        add     #4, r5
        fmov.s  fr13, @r5
        add     #4, r5
        rts
        mov     r5, r0

! m_sz_or(R4 dst, R5 src, R6 bytes, a multiple of 16): sets SZ by OR-ing it
! into the FPSCR it read, copies pairs and loads that FPSCR again:
! mode-preserving, and its FMOVs are fixed in every mode.
        .global m_sz_or
        .type m_sz_or, @function
m_sz_or:
        sts     fpscr, r7
        mov.l   .Lk_sz, r0
        or      r7, r0
        lds     r0, fpscr
        shlr2   r6
        shlr2   r6
1:      fmov    @r5+, dr0
        fmov    @r5+, dr2
        fmov    dr0, @r4
        add     #8, r4
        fmov    dr2, @r4
        dt      r6
        bf/s    1b
        add     #8, r4
        lds     r7, fpscr
        rts
        nop

! m_sz_and(R4 float in[1], R5 u32 out[]): clears SZ by AND-ing a copy of
! FPSCR, so its FMOVs are fixed while PR stays the caller's (the FADD tests
! it); restores FPSCR.
        .global m_sz_and
        .type m_sz_and, @function
m_sz_and:
        sts     fpscr, r3
        mov.l   .Lk_clear_sz, r2
        mov     r3, r1
        and     r2, r1
        lds     r1, fpscr
        fmov.s  @r4, fr0
        fadd    fr0, fr0
        fmov.s  fr0, @r5
        add     #4, r5
        lds     r3, fpscr
        rts
        mov     r5, r0

! m_sz_xor(R4 dst, R5 src): inverts SZ by XOR, moves one pair (SZ = 0 at
! entry) and restores FPSCR: fixed in the variant, tested in the body.
        .global m_sz_xor
        .type m_sz_xor, @function
m_sz_xor:
        sts     fpscr, r1
        mov     r1, r2
        mov.l   .Lk_sz, r0
        xor     r0, r2
        lds     r2, fpscr
        fmov    @r5, dr0
        fmov    dr0, @r4
        lds     r1, fpscr
        rts
        nop

! m_pair_sum(R4 u32 in[2], R5 u32 out[2]): a pair moved with SZ known to be 1,
! the sum of its halves put into both halves in single precision between two
! FSCHGs (qemu-sh4 orders a pair's words the other way) and the pair stored
! again: registers that arithmetic and 64-bit moves share.
        .global m_pair_sum
        .type m_pair_sum, @function
m_pair_sum:
        sts     fpscr, r3
        mov.l   .Lk_sz, r0
        lds     r0, fpscr       ! SZ = 1, PR = 0
        fmov    @r4, dr0
        fschg
        fmov    fr0, fr2
        fadd    fr1, fr0
        fadd    fr2, fr1
        fschg
        fmov    dr0, @r5
        add     #8, r5
        lds     r3, fpscr
        rts
        mov     r5, r0

! m_keep_call: a copy of FPSCR held in R8 across a call and loaded again.
        .global m_keep_call
        .type m_keep_call, @function
m_keep_call:
        sts.l   pr, @-r15
        mov.l   r8, @-r15
        sts     fpscr, r8
        bsr     m_neg
        nop
        lds     r8, fpscr
        mov.l   @r15+, r8
        lds.l   @r15+, pr
        rts
        nop

        .align 2
.Lk_pr:    .long 0x00080000
.Lk_clear: .long 0xFFE7FFFF
.Lk_sz:    .long 0x00100000
.Lk_clear_sz: .long 0xFFEFFFFF
.Lk_dn:    .long 0x00040000
.Lk_modebits: .long 0x003C0003  ! FR, SZ, PR, DN, RM: qemu also sets the flag bits
.Lneg_cell: .long neg_cell

        .data
        .align 2
neg_cell:  .long m_neg
        .section .note.GNU-stack, "", @progbits
