! Start-up of the BIOS guest programs: entered as the BIOS enters a game
! (the boot registers, the boot stack), calls main and returns to the BIOS
! return address with main's result in R0.
        .section .text.start, "ax"
        .global _start
_start:
        sts.l   pr, @-r15
        mov.l   r12, @-r15
        mov.l   got_offset, r12     ! libgcc's helpers are position independent:
        mova    got_offset, r0      ! R12 holds the GOT address
        add     r0, r12
        mov.l   main_addr, r0
        jsr     @r0
        nop
        mov.l   @r15+, r12
        lds.l   @r15+, pr
        rts
        nop
        .align 2
got_offset: .long _GLOBAL_OFFSET_TABLE_
main_addr:  .long main

! romfont_call(function): the ROM-font call takes its function in R1.
        .text
        .global _romfont_call
        .global romfont_call
romfont_call:
_romfont_call:
        sts.l   pr, @-r15
        mov     r4, r1
        mov.l   romfont_vector, r0
        mov.l   @r0, r0
        jsr     @r0
        nop
        lds.l   @r15+, pr
        rts
        nop
        .align 2
romfont_vector: .long 0x8C0000B4
        .section .note.GNU-stack, "", @progbits
