! Guest side of the poll-loop tests: loops that wait for bit 3 of Holly's
! ISTNRM (0xA05F6900) in several shapes. FRAMES and COUNT are words in RAM.
        .equ    FRAMES, 0x0C030000
        .equ    COUNT, 0x0C030004

        .text
! The vblank poll as a compiler makes it without optimisation: a frame
! pointer pushed and popped around the read, the bit acknowledged and
! counted when set.
        .global poll_leaf
        .type   poll_leaf, @function
poll_leaf:
        mov.l   r14, @-r15
        mov     r15, r14
        mov.l   l_istnrm, r1
        mov.l   @r1, r2
        mov     #8, r3
        tst     r3, r2
        bt      l_out
        mov.l   r3, @r1
        mov.l   l_frames, r1
        mov.l   @r1, r2
        add     #1, r2
        mov.l   r2, @r1
l_out:  mov     r14, r15
        mov.l   @r15+, r14
        rts
        nop
        .align 2
l_istnrm: .long 0xA05F6900
l_frames: .long FRAMES

! Waits until FRAMES moves, calling the poll: a loop that may be jumped over.
        .global wait_call
        .type   wait_call, @function
wait_call:
        sts.l   pr, @-r15
        mov.l   c_frames, r9
        mov.l   @r9, r8
c_loop: bsr     poll_leaf
        nop
        mov.l   @r9, r0
        cmp/eq  r8, r0
        bt      c_loop
        lds.l   @r15+, pr
        rts
        nop
        .align 2
c_frames: .long FRAMES

! Reads the register itself as well as through the poll, until either sees
! the bit: two reads an iteration; may be jumped over.
        .global wait_twice
        .type   wait_twice, @function
wait_twice:
        sts.l   pr, @-r15
        mov.l   w_istnrm, r10
        mov     #8, r11
        mov.l   w_frames, r9
        mov.l   @r9, r8
w_loop: mov.l   @r10, r0
        tst     r11, r0
        bf      w_done
        bsr     poll_leaf
        nop
        mov.l   @r9, r0
        cmp/eq  r8, r0
        bt      w_loop
w_done: mov.l   r11, @r10
        lds.l   @r15+, pr
        rts
        nop
        .align 2
w_istnrm: .long 0xA05F6900
w_frames: .long FRAMES

! The read, test and branch alone, then the acknowledge: may be jumped over.
        .global wait_inline
        .type   wait_inline, @function
wait_inline:
        mov.l   i_istnrm, r1
        mov     #8, r3
i_loop: mov.l   @r1, r0
        tst     r3, r0
        bt      i_loop
        mov.l   r3, @r1
        rts
        nop
        .align 2
i_istnrm: .long 0xA05F6900

! Counts its iterations in COUNT; the registers repeat, memory does not:
! must run every iteration.
        .global wait_counted
        .type   wait_counted, @function
wait_counted:
        mov.l   n_istnrm, r1
        mov.l   n_count, r9
        mov     #8, r3
n_loop: mov.l   @r9, r2
        add     #1, r2
        mov.l   r2, @r9
        mov     #0, r2
        mov.l   @r1, r0
        tst     r3, r0
        bt      n_loop
        mov.l   r3, @r1
        rts
        nop
        .align 2
n_istnrm: .long 0xA05F6900
n_count:  .long COUNT

! Gives up after R4 reads (R4 is left with what remains): must run every
! iteration.
        .global wait_timeout
        .type   wait_timeout, @function
wait_timeout:
        mov.l   t_istnrm, r1
        mov     #8, r3
t_loop: mov.l   @r1, r0
        tst     r3, r0
        bf      t_done
        dt      r4
        bf      t_loop
t_done: mov.l   r3, @r1
        rts
        nop
        .align 2
t_istnrm: .long 0xA05F6900
