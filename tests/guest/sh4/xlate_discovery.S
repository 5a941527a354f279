! Code that only data or a jump reaches: translated without symbols, every
! routine must still be found. Each is called from xlate_discovery_main.c
! and returns its result in R0.
        .text
        .align 1

! GCC's far branch at -O0: BRAF to a label past a literal.
        .global d_far_branch
        .type d_far_branch, @function
d_far_branch:
        mov.w   far_offset, r1
        braf    r1
        mov     r4, r0
far_base:
far_offset:
        .word   far_target - far_base
        .skip   64
far_target:
        add     #5, r0
        rts
        shll2   r0

! A tail call through JMP with a known target.
        .global d_tail_jump
        .type d_tail_jump, @function
d_tail_jump:
        mov.l   tail_target, r0
        jmp     @r0
        add     #3, r4
        .align 2
tail_target:
        .long   tail_callee
tail_callee:
        mov     r4, r0
        rts
        shll8   r0

! A function pointer kept in a callee-saved register across a loop: the
! call's block sees R8 set elsewhere, so only the pool word names the target.
        .global d_pointer_loop
        .type d_pointer_loop, @function
d_pointer_loop:
        mov.l   r8, @-r15
        mov.l   r9, @-r15
        sts.l   pr, @-r15
        mov.l   loop_callee, r8
        mov     r4, r9
        mov     #0, r0
        tst     r9, r9
        bt      loop_done
loop_next:
        jsr     @r8
        mov     r0, r4
        dt      r9
        bf      loop_next
loop_done:
        lds.l   @r15+, pr
        mov.l   @r15+, r9
        rts
        mov.l   @r15+, r8
        .align 2
loop_callee:
        .long   pointer_callee
pointer_callee:
        mov     r4, r0
        add     r0, r0
        rts
        add     #7, r0

! Handlers reached only through the table in data.
        .align 1
handler_add:
        mov     r4, r0
        rts
        add     #100, r0
handler_not:
        rts
        not     r4, r0
handler_swap:
        rts
        swap.w  r4, r0

! A slot read PC-relative by d_slot_read and written by d_slot_write, which
! holds its address in its own pool and stores through it in store_word.
        .global d_slot_read
        .type d_slot_read, @function
d_slot_read:
        mov.l   slot, r0
        rts
        nop
        .align 2
slot:   .long   0x12345678

        .global d_slot_write
        .type d_slot_write, @function
d_slot_write:
        mov     r4, r5
        mov.l   slot_address, r4
        mov.l   store_address, r0
        jmp     @r0
        nop
        .align 2
slot_address:
        .long   slot
store_address:
        .long   store_word
store_word:
        rts
        mov.l   r5, @r4

        .data
        .align 2
        .global d_handlers
d_handlers:
        .long   handler_add, handler_not, handler_swap
! A switch whose dispatch two functions share: d_switch_outer's walk reaches
! the BRAF first through `outer_mid`, past the MOVA, and finds no table;
! d_switch_inner, a start inside it, does. The case at `outer_case` lies in
! the middle of a block of d_switch_outer and must be one of its labels too.
        .global d_switch_outer
        .type d_switch_outer, @function
d_switch_outer:
        mov     #0, r1
        tst     r5, r5
        bt      outer_mid
        bra     outer_late
        nop
        .global d_switch_inner
        .type d_switch_inner, @function
d_switch_inner:
        mova    outer_table, r0
        mov.b   @(r0,r4), r1
outer_mid:
        braf    r1
        mov     r4, r0
outer_base:
        rts
        add     #1, r0
outer_late:
        add     #16, r4
        mov     r4, r0
outer_case:
        add     #3, r0
        rts
        shll    r0
        .align 2
outer_table:
        .byte   outer_base - outer_base, outer_case - outer_base
        .align 1

        .section .note.GNU-stack, "", @progbits
