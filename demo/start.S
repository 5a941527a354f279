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

! Position-independent code that the program copies below its load address
! and runs there: r4 = n, returns in r0 a checksum of k * k + (k ^ 0x5A)
! for k = 1 .. n. No literal and no call, so the copy runs as the original.
        .text
        .global relocatable_start, relocatable_end
        .align 2
relocatable_start:
        mov     #0, r0
        mov     #1, r1
        mov     #0x5A, r3
        cmp/pl  r4
        bf      2f
1:      mov     r1, r2
        mul.l   r1, r2
        sts     macl, r2
        add     r2, r0
        mov     r1, r2
        xor     r3, r2
        add     r2, r0
        add     #1, r1
        cmp/gt  r4, r1
        bf      1b
2:      mov     r0, r5
        shlr    r5
        xor     r5, r0
        mov     #7, r5
        and     r5, r1
        add     r1, r0
        shll2   r0
        shlr2   r0
        rts
        nop
        .align 2
relocatable_end:
        .section .note.GNU-stack, "", @progbits
