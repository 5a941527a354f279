! bounce(R4): two functions that branch into each other R4 times, so control
! leaves an extent on every iteration; returns the remaining count (0).
        .text
        .global bounce
        .type bounce, @function
bounce:
        mov.l   r8, @-r15
        mov     r4, r8
        bra     ping
        nop

        .global ping
        .type ping, @function
ping:
        dt      r8
        bt      done
        bra     pong
        nop

        .global pong
        .type pong, @function
pong:
        bra     ping
        nop

        .global done
        .type done, @function
done:
        mov     r8, r0
        rts
        mov.l   @r15+, r8
        .section .note.GNU-stack, "", @progbits
