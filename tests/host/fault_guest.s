! A guest that writes one serial byte and then traps into a vector table the
! boot left blank: the run must end in a fault with the reports printed.
        .text
        .global _start
_start:
        mov.l   scif_data, r1
        mov     #0x46, r0
        mov.b   r0, @r1
        trapa   #1
1:      bra     1b
        nop
        .align 2
scif_data:  .long 0xFFE8000C
