! A small guest program standing in for the game executable in tests.
        .text
        .global _start
_start:
        mov.l   value, r0
        add     #1, r0
        rts
        nop
        .align 2
value:  .long   0x12345678
        .ascii  "vorda test executable"
        .align 2
