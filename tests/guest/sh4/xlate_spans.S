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
        mov.l   r1, @(8,r14)    ! the mirror: RAM's first word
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
        mov.l   @(8,r12), r3    ! area 4: the device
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
        mov.l   r1, @(60,r4)    ! the device switches inline access off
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

        .align 2
.Lram_end:      .long 0x8CFFFFF8
.Lram_start:    .long 0x8C000000
.Larea_end:     .long 0x8FFFFFF8
.Lloop_start:   .long 0x8CFFFFF0
