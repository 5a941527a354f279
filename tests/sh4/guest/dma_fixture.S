! Guest side of the DMA test: a main program that runs a script of register
! writes and waits, programming the SH-4 DMAC, a channel-2 DMA and G2 DMAs,
! and a level-6 interrupt handler at VBR + 0x600 that logs and clears Holly's
! status bits. REC: +0 handler entries, +4 normal bits seen, +8 error bits
! seen, +16 one 16-byte record per entry {INTEVT, normal bits, error bits, 0}.
        .equ    REC, 0x0C030000
        .equ    SRC, 0x0C040000
        .equ    DST, 0x0C050000
        .equ    DST2, 0x0C050100
        .equ    WAIT_NRM, 0
        .equ    WAIT_ERR, 1
        .equ    END, 2
        .equ    IRQ_BITS, (1 << 6) | (0xF << 15) | (1 << 19)

        .section .vectors, "ax"
        .global vbr_base
vbr_base:
        .org    0x600
irq_handler:
        mov.l   h_holly, r1
        mov.l   @r1, r2                 ! ISTNRM, only the bits this test unmasked
        mov.l   @(0x30,r1), r0          ! IML6NRM
        and     r0, r2
        mov.l   @(8,r1), r3             ! ISTERR
        mov.l   @(0x38,r1), r0          ! IML6ERR
        and     r0, r3
        mov.l   r2, @r1                 ! write-1-to-clear what was seen
        mov.l   r3, @(8,r1)
        mov.l   h_rec, r5
        mov.l   @r5, r6
        mov     r6, r7
        shll2   r7
        shll2   r7
        add     r5, r7
        mov.l   h_intevt, r0
        mov.l   @r0, r0
        mov.l   r0, @(16,r7)
        mov.l   r2, @(20,r7)
        mov.l   r3, @(24,r7)
        add     #1, r6
        mov.l   r6, @r5
        mov.l   @(4,r5), r0
        or      r2, r0
        mov.l   r0, @(4,r5)
        mov.l   @(8,r5), r0
        or      r3, r0
        mov.l   r0, @(8,r5)
        rte
        nop
        .align 2
h_holly:        .long   0xA05F6900
h_rec:          .long   REC
h_intevt:       .long   0xFF000028

        .text
! Runs the script: {address, value} pairs stored in order; WAIT_NRM and
! WAIT_ERR spin until the handler has seen all of the value's bits.
        .global dma_main
        .type   dma_main, @function
dma_main:
        mova    script, r0
        mov     r0, r4
        mov.l   m_rec, r9
next:   mov.l   @r4+, r1
        mov.l   @r4+, r2
        mov     r1, r0
        cmp/eq  #END, r0
        bt      done
        cmp/eq  #WAIT_NRM, r0
        bt      wait_nrm
        cmp/eq  #WAIT_ERR, r0
        bt      wait_err
        bra     next
        mov.l   r2, @r1
wait_nrm:
        mov.l   @(4,r9), r0
        and     r2, r0
        cmp/eq  r2, r0
        bf      wait_nrm
        bra     next
        nop
wait_err:
        mov.l   @(8,r9), r0
        and     r2, r0
        cmp/eq  r2, r0
        bf      wait_err
        bra     next
        nop
done:   rts
        nop
        .align 2
m_rec:  .long   REC

        .align 2
script:
        .long   0xA05F6930, IRQ_BITS    ! IML6NRM
        .long   0xA05F6938, 1 << 15     ! IML6ERR: G2 DMA refused
! SH-4 DMAC channel 0: eight longwords SRC -> DST, auto-request, both incrementing.
        .long   0xFFA00040, 0x8201      ! DMAOR: DME, bit 9, DDT
        .long   0xFFA00000, SRC         ! SAR0
        .long   0xFFA00004, DST         ! DAR0
        .long   0xFFA00008, 8           ! DMATCR0
        .long   0xFFA0000C, 0x5431      ! CHCR0: DM = SM = 1, RS = 0100, TS = 4 bytes, DE
! Channel-2 DMA: one 384-byte macroblock into the YUV converter.
        .long   0xA05F8148, 0x00100000  ! TA_YUV_TEX_BASE
        .long   0xFFA00020, SRC + 0x100 ! SAR2
        .long   0xFFA00028, 12          ! DMATCR2
        .long   0xFFA0002C, 0x12C1      ! CHCR2: external request, 32-byte units, DE
        .long   0xA05F6800, 0x10800000  ! SB_C2DSTAT
        .long   0xA05F6804, 384         ! SB_C2DLEN
        .long   0xA05F6808, 1           ! SB_C2DST
        .long   WAIT_NRM, (1 << 6) | (1 << 19)
! G2 channel 1: 518 bytes SRC -> sound RAM, completed by its event.
        .long   0xA05F7820, 0x00800100  ! STAG1
        .long   0xA05F7824, SRC         ! STAR1
        .long   0xA05F7828, 518         ! LEN1
        .long   0xA05F782C, 0           ! DIR1
        .long   0xA05F7834, 1           ! EN1
        .long   0xA05F7838, 1           ! ST1
        .long   WAIT_NRM, 1 << 16
! G2 channel 3: 22 bytes back from sound RAM to DST2, completed at once, disabling itself.
        .long   0xA05F7860, 0x00800100  ! STAG3
        .long   0xA05F7864, DST2        ! STAR3
        .long   0xA05F7868, 0x80000016  ! LEN3
        .long   0xA05F786C, 1           ! DIR3
        .long   0xA05F7874, 1           ! EN3
        .long   0xA05F7878, 1           ! ST3
        .long   WAIT_NRM, 1 << 18
! G2 channel 0 with no length: refused.
        .long   0xA05F7814, 1           ! EN0
        .long   0xA05F7818, 1           ! ST0
        .long   WAIT_ERR, 1 << 15
        .long   END, 0
        .section .note.GNU-stack, "", @progbits
