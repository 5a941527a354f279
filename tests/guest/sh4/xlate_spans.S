! Runs of accesses at fixed offsets from one register value, as GCC's -O0
! frame code makes them: through a device window, across the end of RAM into
! its mirror and into the next area, in a loop whose pointer crosses the end,
! and with inline access switched off by a device in the middle of a run.
        .text
        .global spans
spans:                          ! R4 = device window, R5 = RAM buffer
        sts.l   pr, @-r15
        bsr     through_device
        nop
        bsr     ram_end
        nop
        bsr     area_end
        nop
        bsr     loop_across
        nop
        bsr     switched_off
        nop
        lds.l   @r15+, pr
        rts
        nop

through_device:
        mov     r4, r14
        mov.l   @(4,r14), r1
        mov.l   r1, @(8,r14)
        mov     r14, r2
        add     #16, r2
        mov.w   @(2,r2), r0
        mov.b   r0, @(3,r2)
        mov.l   @r2, r3
        rts
        nop

ram_end:
        mov.l   .Lram_end, r14
        mov.l   .Lram_start, r13
        mov     #0x11, r1
        mov.l   r1, @(0,r14)
        mov     #0x22, r1
        mov.l   r1, @(4,r14)
        mov     #0x33, r1
        mov.l   r1, @(8,r14)     ! the mirror: RAM's first word
        mov.l   @(0,r13), r2
        mov.l   @(0,r14), r3
        mov.l   @(8,r14), r6
        mov.w   @(6,r14), r0
        rts
        nop

area_end:
        mov.l   .Larea_end, r12
        mov.l   @(0,r12), r1
        mov.l   @(4,r12), r2
        mov.l   @(8,r12), r3     ! area 4: the device
        mov.l   r3, @(12,r12)
        rts
        nop

loop_across:
        mov.l   .Lloop_start, r14
        mov     #6, r7
        mov     #1, r0
1:      mov.l   @(0,r14), r1
        add     r1, r0
        mov.l   r0, @(4,r14)
        add     #4, r14
        dt      r7
        bf      1b
        rts
        nop

switched_off:
        mov     #1, r1
        mov.l   r1, @(0,r5)
        mov     #2, r1
        mov.l   r1, @(4,r5)
        mov.l   r1, @(60,r4)     ! the device switches inline access off
        mov     #3, r1
        mov.l   r1, @(8,r5)
        mov.l   @(0,r5), r2
        mov.l   @(4,r5), r3
        mov.l   r2, @-r15
        mov.l   r3, @-r15
        mov.l   @r15+, r6
        mov.l   @r15+, r7
        rts
        nop

! A device switches inline access off between two accesses through the
! frame register that stand further apart, with no access between them: the
! later ones reach the memory's operations too.
        .global switched_off_far
        .type   switched_off_far, @function
switched_off_far:               ! R4 = device window, R5 = RAM buffer
        mov     #1, r1
        mov.l   r1, @(0,r5)
        mov.l   r1, @(60,r4)     ! the device switches inline access off
        add     #1, r1
        shll2   r1
        mov     r1, r2
        add     #3, r2
        xor     r2, r1
        mov.l   r1, @(4,r5)      ! seven instructions after the last access through R5
        mov.l   @(0,r5), r3
        rts
        nop

! The same inside a group of accesses through a register other than the
! frame's.
        .global switched_off_group
        .type   switched_off_group, @function
switched_off_group:             ! R4 = device window, R5 = RAM buffer
        mov     #0, r13
        mov     r5, r6
        xor     r13, r6
        mov     #5, r1
        mov.l   r1, @r6
        mov.l   r1, @(60,r4)     ! the device switches inline access off
        add     #2, r1
        shll2   r1
        mov.l   r1, @(4,r6)      ! a later access of the group
        mov.l   @r6, r3
        rts
        nop

! Loads of frame slots that an earlier access of the same bytes stored or
! loaded, with the bytes changed in between: by a byte store through another
! register, by a byte store through the frame register, by a store through a
! second frame register at the same address, by a device that writes RAM when
! it is read, and by a call; and with the frame register moved in between.
        .global kept_values
        .type   kept_values, @function
kept_values:                    ! R4 = device window, R5 = RAM buffer
        sts.l   pr, @-r15
        mov.l   .Lword, r1
        mov.l   r1, @(4,r5)     ! a narrower store into a kept word
        mov     #0x55, r0
        mov.b   r0, @(5,r5)
        mov.l   @(4,r5), r11
        mov.l   r1, @(0,r5)     ! a byte store through an index
        mov.l   @(0,r5), r2
        mov     #1, r0
        mov     #0x77, r3
        mov.b   r3, @(r0,r5)
        mov.l   @(0,r5), r6
        mov.l   @(16,r5), r9    ! a kept load, then a byte store through an index
        mov     #18, r0
        mov.b   r0, @(r0,r5)
        mov.l   @(16,r5), r10
        mov.l   r5, @(60,r5)    ! a second frame register at the same address
        mov.l   @(60,r5), r13
        mov.l   r1, @(24,r5)
        mov     #0x2B, r3
        mov.l   r3, @(24,r13)
        mov.l   r3, @(28,r13)
        mov.l   r3, @(32,r13)
        mov.l   @(24,r5), r12
        mov.l   r1, @(12,r5)    ! kept across a call
        mov.l   r1, @(8,r5)     ! the device writes this word when read
        mov.l   @(40,r4), r0
        mov.l   @(8,r5), r7
        bsr     poke
        nop
        mov.l   @(12,r5), r8
        mov.l   @(4,r5), r3
        add     #-4, r5         ! the frame register moves
        mov.l   @(4,r5), r3
        lds.l   @r15+, pr
        rts
        nop

poke:                           ! the word at R5 + 12
        mov     r5, r3
        add     #12, r3
        mov     #0x66, r0
        mov.l   r0, @r3
        rts
        nop

! A frame slot kept around a loop: stored before it, loaded each round (and
! the sum stored beside it).
        .global kept_loop
        .type   kept_loop, @function
kept_loop:                      ! R5 = RAM buffer, R7 = rounds; R2 = the sum of the loads
        mov     #0, r1
        mov.l   r1, @(0,r5)
        mov     #0, r2
1:      mov.l   @(0,r5), r3     ! the test resumes here (kept_loop + 6)
        add     r3, r2
        mov.l   r2, @(4,r5)
        dt      r7
        bf      1b
        rts
        nop

! Floating-point moves through the frame register keep words as the integer
! moves do: a float load takes the word an integer store kept and the other
! way round, and sees every change of the word in between (a byte through an
! index, a 64-bit store over it, a device that writes RAM, a call) and none
! else (a bank exchange, an FPSCR write); a 64-bit load after a 64-bit store
! of its bytes reads both words.
        .global kept_floats
        .type   kept_floats, @function
kept_floats:                    ! R4 = device window, R5 = RAM buffer
        sts.l   pr, @-r15
        mov.l   .Lsingle, r1
        lds     r1, fpscr       ! SZ = PR = 0
        mov.l   .Lword, r1
        mov.l   r1, @(4,r5)
        mov     r5, r3
        add     #4, r3
        fmov.s  @r3, fr1        ! the word an integer store kept
        fldi1   fr2
        fmov.s  fr2, @r3
        mov.l   @(4,r5), r2     ! the float a float store kept
        fmov.s  @r3, fr3
        mov     #5, r0
        mov     #0x55, r6
        mov.b   r6, @(r0,r5)    ! a byte through an index into the word
        fmov.s  @r3, fr4
        fldi0   fr6
        fldi1   fr7
        fschg                   ! SZ = 1
        fmov    dr6, @r5        ! a pair over the word
        fschg
        fmov.s  @r3, fr5
        mov     r5, r7
        add     #8, r7
        fschg
        fmov    dr6, @r7        ! a pair stored and loaded back
        fmov    @r7, dr8
        fschg
        fmov.s  fr2, @r7        ! the word the device writes when read
        mov.l   @(40,r4), r0
        fmov.s  @r7, fr10
        fmov.s  fr2, @r7        ! kept across a bank exchange and a mode write
        frchg
        fmov.s  @r7, fr2        ! the other bank's FR2
        frchg
        sts     fpscr, r6
        lds     r6, fpscr
        fmov.s  @r7, fr12
        add     #4, r7
        fmov.s  fr2, @r7        ! kept across a call
        bsr     poke
        nop
        fmov.s  @r7, fr11
        lds.l   @r15+, pr
        rts
        nop

        .align 2
.Lword:         .long 0x11223344
.Lsingle:       .long 0x00040001
.Lram_end:      .long 0x8CFFFFF8
.Lram_start:    .long 0x8C000000
.Larea_end:     .long 0x8FFFFFF8
.Lloop_start:   .long 0x8CFFFFF0

! Accesses close together through one register value inside straight-line
! code: through a pointer that moves after each access, pushes and pops, a
! conditional branch not taken and its delay slot, a device that writes RAM
! read between two of them, 64-bit FMOVs, and a loop whose back edge enters
! between two accesses through the same pointer. The pointers are the buffer
! as values of their own (R5 xor 0), each written too often to keep a span.
        .global groups
        .type   groups, @function
groups:                         ! R4 = device window, R5 = RAM buffer
        mov     #0, r13
        mov     r5, r6
        xor     r13, r6
        mov.l   .Lgroup_word, r1
        mov.l   r1, @r6
        add     #4, r6
        mov     #0x21, r0
        mov.l   r0, @r6
        add     #4, r6
        mov     #0x31, r0
        mov.l   r0, @r6
        mov     #0x41, r0
        mov.l   r0, @(4,r6)
        mov.l   r1, @-r15
        mov.l   r6, @-r15
        mov.l   @r15+, r8
        mov.l   @r15+, r9
        mov     r5, r6
        xor     r13, r6
        mov.l   @r6+, r2
        mov.l   @r6+, r3
        cmp/eq  r2, r1          ! T = 1
        bf      1f
        mov.l   r3, @(4,r6)     ! word 3
        bf/s    1f
        mov.l   @(4,r6), r10    ! the slot
        mov.l   r10, @(8,r6)    ! word 4
1:      mov.l   r1, @r6         ! word 2: the device writes it when read
        mov.l   @(4,r5), r11
        mov.l   @(40,r4), r0
        mov.l   @r6, r12
        mov.l   @(8,r6), r8
        sts     fpscr, r7
        mov.l   .Lsz, r0
        or      r7, r0
        lds     r0, fpscr       ! SZ = 1
        mov     r5, r6
        xor     r13, r6
        fmov    @r6+, dr0
        fmov    @r6+, dr2
        add     #16, r6
        fmov    dr2, @r6
        fmov    dr0, @-r6
        lds     r7, fpscr
        mov     r5, r6
        xor     r13, r6
        mov     #3, r7
        mov     #0, r14
        mov.l   @r6, r1
3:      mov.l   @(4,r6), r3     ! the back edge enters here
        add     r3, r14
        add     #4, r6
        dt      r7
        bf      3b
        add     r1, r14
        rts
        nop

        .align 2
.Lsz:           .long 0x00100000
.Lgroup_word:   .long 0x11223344
