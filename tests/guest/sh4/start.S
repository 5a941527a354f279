! Start-up of the SH-4 test programs: own stack, known FPSCR, main, exit.
        .section .text.start, "ax"
        .global _start
_start:
        mov.l   stack_top, r15
        mov.l   got_offset, r12     ! libgcc's helpers are position independent:
        mova    got_offset, r0      ! R12 holds the GOT address
        add     r0, r12
        mov.l   fpscr_init, r0
        lds     r0, fpscr
        mov.l   main_addr, r0
        jsr     @r0
        nop
        mov     r0, r4          ! exit status
        mov     #1, r3
        trapa   #0x11
1:      bra     1b
        nop
        .align 2
got_offset: .long _GLOBAL_OFFSET_TABLE_
stack_top:  .long __stack_top
fpscr_init: .long __fpscr_init
main_addr:  .long main
        .section .note.GNU-stack, "", @progbits
