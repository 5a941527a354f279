! Device accesses (R4 points at a device window outside RAM) between register
! changes, in a loop, after a call and inside the callee: translated code must
! show a device the same context as the interpreter at every access, the
! floating-point registers included (FR0-FR15 also live in host locals, and
! pairs that 64-bit moves carry whole in 64-bit locals).
        .text
        .global slow_paths
slow_paths:                     ! R4 = device window, R5 = RAM buffer
        sts.l   pr, @-r15
        fldi1   fr0
        mov     #1, r1
        mov     #2, r2
        fadd    fr0, fr0        ! FR0 = 2
        add     r1, r2
        mov.l   r2, @r4         ! a device write after two register writes
        sett
        mov     #7, r3
        fmov.s  @r5, fr1        ! RAM
        fmul    fr0, fr1
        mov.l   @(4,r4), r6     ! a device read with T set
        add     r6, r3
        mov.l   r3, @r5         ! RAM
        mov     #3, r7
        fldi0   fr2
1:      add     #5, r2
        fadd    fr0, fr2
        mov     r2, r0
        mov.b   r0, @(8,r4)     ! in a loop
        dt      r7
        bf      1b
        bsr     leaf
        mov     #9, r0
        fadd    fr4, fr2        ! the callee's FR4
        mov.w   r0, @(12,r4)    ! after the call
        mov.l   @r5+, r8
        mov.l   r8, @(16,r4)
        mov     #24, r0
        fmov.s  @(r0,r4), fr5   ! a device read into an FP register
        fmov    fr2, fr6
        fmov.s  fr6, @(r0,r4)   ! and a device write from one
        sts     fpscr, r9
        mov.l   k_sz, r1
        or      r9, r1
        lds     r1, fpscr       ! SZ = 1: 64-bit moves of known size
        mov     #32, r0
        fmov    @(r0,r4), dr8   ! a device read into a pair moved only whole
        fmov    dr8, xd12
        fmov    @r5, dr10       ! RAM
        fmov    xd12, @r4       ! a device write: DR8, XD12 and DR10 in place
        mov     #40, r0
        fmov    dr10, @(r0,r4)
        fmov    @(r0,r4), xd14
        fmov    xd14, @r5       ! RAM, read back below
        fmov    dr0, @(r0,r4)   ! a pair whose registers arithmetic uses
        fmov    @r5, dr2        ! RAM into such a pair
        fmov    @(r0,r4), dr4   ! a device read into one
        mov.l   k_pr, r1
        or      r9, r1
        lds     r1, fpscr       ! PR = 1: pairs that double arithmetic keeps whole
        fmov.s  @r5, fr13       ! RAM into the low half of DR12
        fmov    fr0, fr12       ! a single into its high half
        fadd    dr12, dr12
        mov.l   r2, @(48,r4)    ! a device write with DR12 computed
        fmov.s  @(r0,r4), fr14  ! a device read into a half of DR14
        fmov    fr13, fr15
        fmul    dr12, dr14
        fmov    fr14, fr7       ! halves copied out, one by one
        fmov    fr15, fr6
        mov.l   r2, @(52,r4)    ! a device write with DR14 computed
        fadd    dr14, dr12
        lds     r9, fpscr
        mov.l   @r5, r10
        mov.l   @(4,r5), r11
        lds.l   @r15+, pr
        rts
        mov     r2, r0

! A double's two halves loaded word by word from RAM, a device access between
! them: the device sees the high half's old value.
        .global double_halves
        .type   double_halves, @function
double_halves:                  ! R4 = device window, R5 = RAM buffer
        sts     fpscr, r9
        mov.l   k_pr, r1
        or      r9, r1
        lds     r1, fpscr       ! PR = 1
        fldi1   fr2
        fldi1   fr3
        fldi1   fr4
        fldi1   fr5
        mov     r5, r1
        fmov.s  @r1+, fr3       ! the low half of DR2
        mov.l   @(4,r4), r6     ! a device read between
        fmov.s  @r1, fr2        ! the high half, the next word
        fmov.s  @r1+, fr5       ! again, a device write between
        mov.l   r6, @(8,r4)
        fmov.s  @r1, fr4
        fmov.s  @r1+, fr7       ! and nothing between
        fmov.s  @r1, fr6
        fadd    dr2, dr4
        fadd    dr4, dr6
        mov.l   r6, @(12,r4)    ! a device write with the sums
        lds     r9, fpscr
        rts
        mov     r1, r0

leaf:
        mov     #5, r1
        fldi1   fr4
        add     r0, r1
        fadd    fr2, fr4
        frchg
        fldi1   fr7             ! XF7 of the caller's bank
        fadd    fr7, fr7
        frchg
        sts     fpscr, r3
        mov.l   k_fr, r6
        xor     r3, r6
        lds     r6, fpscr       ! the other bank by an FPSCR write
        fldi1   fr8
        fadd    fr8, fr8        ! XF8 of the caller's bank
        lds     r3, fpscr
        fadd    fr4, fr4
        mov.l   r1, @(20,r4)    ! in the callee, the caller's values below
        rts
        add     #1, r2
        .align 2
k_fr:   .long   0x00200000
k_sz:   .long   0x00100000
k_pr:   .long   0x00080000
        .section .note.GNU-stack, "", @progbits
