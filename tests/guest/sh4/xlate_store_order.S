! Stores through addresses that literals hold, in address order: the first
! function writes over the second's literal, so the second stores through an
! address the analysis no longer knows, and the third's literal, which that
! store would reach were the literal still what the image holds, stays folded.
        .text
        .global store_order
store_order:
        sts.l   pr, @-r15
        bsr     overwrites
        nop
        bsr     stores_through
        nop
        bsr     reads
        nop
        lds.l   @r15+, pr
        rts
        nop

        .global overwrites
overwrites:                     ! the 4 bytes from 2 before through_value
        mov.l   .Lcover, r1
        mov     #0, r0
        mov.l   r0, @r1
        rts
        nop
        .align 2
.Lcover:
        .long   through_value - 2

        .global stores_through
stores_through:                 ! the 4 bytes from 2 before read_value, as the image has it
        mov.l   through_value, r1
        mov     #0, r0
        mov.l   r0, @r1
        rts
        nop
        .align 2
        .global through_value
through_value:
        .long   read_value - 2

        .global reads
reads:
        mov.l   read_value, r0
        rts
        nop
        .align 2
        .global read_value
read_value:
        .long   0x12345678
