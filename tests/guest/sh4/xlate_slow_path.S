! Device accesses (R4 points at a device window outside RAM) between register
! changes, in a loop, after a call and inside the callee: translated code must
! show a device the same context as the interpreter at every access.
        .text
        .global slow_paths
slow_paths:                     ! R4 = device window, R5 = RAM buffer
        sts.l   pr, @-r15
        mov     #1, r1
        mov     #2, r2
        add     r1, r2
        mov.l   r2, @r4         ! a device write after two register writes
        sett
        mov     #7, r3
        mov.l   @(4,r4), r6     ! a device read with T set
        add     r6, r3
        mov.l   r3, @r5         ! RAM
        mov     #3, r7
1:      add     #5, r2
        mov     r2, r0
        mov.b   r0, @(8,r4)     ! in a loop
        dt      r7
        bf      1b
        bsr     leaf
        mov     #9, r0
        mov.w   r0, @(12,r4)    ! after the call
        mov.l   @r5+, r8
        mov.l   r8, @(16,r4)
        lds.l   @r15+, pr
        rts
        mov     r2, r0

leaf:
        mov     #5, r1
        add     r0, r1
        mov.l   r1, @(20,r4)    ! in the callee, the caller's values below
        rts
        add     #1, r2
