! Entry of the demo program: a stack at the top of RAM, .bss cleared, main.
        .section .text.start, "ax"
        .global _start
_start:
        mov.l   stack_top, r15
        mov.l   bss_start, r1
        mov.l   bss_end, r2
        mov     #0, r0
1:      cmp/hs  r2, r1
        bt      2f
        mov.l   r0, @r1
        bra     1b
        add     #4, r1
2:      mov.l   main_addr, r0
        jsr     @r0
        nop
3:      bra     3b
        nop
        .align 2
stack_top:  .long 0x8CFF0000
bss_start:  .long __bss_start
bss_end:    .long __bss_end
main_addr:  .long main
        .section .note.GNU-stack, "", @progbits
