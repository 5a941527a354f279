! Control-flow cases of translated code. Every routine is called from
! xlate_control_main.c and returns its result in R0.
        .text
        .align 1

! A function that falls through into the start of another (fall_inner is
! no symbol of its own, only a BSR target, so both share one extent).
        .global t_fall
        .type t_fall, @function
t_fall:
        mov     #1, r0
fall_inner:
        add     #2, r0
        rts
        nop

        .global t_fall_call
        .type t_fall_call, @function
t_fall_call:
        sts.l   pr, @-r15
        bsr     fall_inner
        mov     #10, r0
        lds.l   @r15+, pr
        rts
        nop

! A call of a start inside another function's code (escape_inner, a BSR
! target only) whose return goes elsewhere than to its caller: it loads PR
! with escape_land, so its RTS must leave t_escape through a non-local
! return (25); a plain return would run on in t_escape (124).
        .global t_escape_outer
        .type t_escape_outer, @function
t_escape_outer:
        mov     #3, r0
escape_inner:
        add     #4, r0
        lds     r1, pr
        rts
        nop

        .global t_escape
        .type t_escape, @function
t_escape:
        sts.l   pr, @-r15
        mov.l   .Lescape_land, r1
        bsr     escape_inner
        mov     #20, r0
        add     #100, r0
        lds.l   @r15+, pr
        rts
        nop
        .align 2
.Lescape_land:
        .long   escape_land

        .global escape_land
        .type escape_land, @function
escape_land:
        add     #1, r0
        lds.l   @r15+, pr
        rts
        nop

! A start inside another function's code where that function fixes the
! floating-point mode (SZ = 0) and the entered one does not: mode_inner keeps
! a body of its own, so called with SZ = 1 its FMOV moves a pair (FR1 gets
! a word of it; both words are alike) instead of FR0 alone.
        .global t_mode_outer
        .type t_mode_outer, @function
t_mode_outer:
        mov     #0, r0
        lds     r0, fpscr
mode_inner:
        fmov    @r4, fr0
        rts
        nop

        .global t_mode
        .type t_mode, @function
t_mode:
        sts.l   pr, @-r15
        sts     fpscr, r7
        mov.l   .Lmode_sz, r0
        lds     r0, fpscr
        fldi0   fr1
        bsr     mode_inner
        nop
        flds    fr1, fpul
        sts     fpul, r0
        lds     r7, fpscr
        lds.l   @r15+, pr
        rts
        nop
        .align 2
.Lmode_sz:
        .long   0x00100000

! A branch out of the extent: a tail call of tail_target.
        .global t_tail
        .type t_tail, @function
t_tail:
        mov     #5, r0
        bra     tail_target
        add     #1, r0

        .global tail_target
        .type tail_target, @function
tail_target:
        rts
        add     #100, r0

! resumable(R4): its block after the BT is a resume point that computed
! calls enter directly; t_resume and t_resume_inside call into it.
        .global resumable
        .type resumable, @function
resumable:
        mov     #1, r0
        cmp/pl  r4
        bt      1f
resume_mid:
        add     #10, r0
1:      rts
        add     #100, r0

        .global t_resume
        .type t_resume, @function
t_resume:
        sts.l   pr, @-r15
        mov.l   k_mid_ptr, r1
        mov.l   @r1, r1
        jsr     @r1
        mov     #7, r0
        lds.l   @r15+, pr
        rts
        nop

! The same into the middle of a block (no resume point): the interpreter runs it.
        .global t_resume_inside
        .type t_resume_inside, @function
t_resume_inside:
        sts.l   pr, @-r15
        mov.l   k_inside_ptr, r1
        mov.l   @r1, r1
        mov     #0, r4
        jsr     @r1
        mov     #3, r0
        lds.l   @r15+, pr
        rts
        nop

! JMP @R0 whose slot reloads R0: the jump goes to the old R0.
        .global t_jmp_reload
        .type t_jmp_reload, @function
t_jmp_reload:
        mov     #0x55, r1
        mov.l   r1, @-r15
        mov.l   k_jr_target, r0
        jmp     @r0
        mov.l   @r15+, r0

        .global jr_target
        .type jr_target, @function
jr_target:
        rts
        add     #1, r0

! JSR whose slot stores PR: the stored word is this call's return address.
        .global t_jsr_pr
        .type t_jsr_pr, @function
t_jsr_pr:
        sts     pr, r3
        mov.l   k_jr_target, r1
        mov     #0, r0
        jsr     @r1
        sts.l   pr, @-r15
jsr_return:
        mov.l   @r15+, r1
        mov.l   k_jsr_return, r2
        sub     r2, r1
        add     r1, r0
        lds     r3, pr
        rts
        nop

! A self branch (BF/S to itself): R4 iterations, each a back edge.
        .global t_self
        .type t_self, @function
t_self:
        mov     r4, r2
        clrt
self_loop:
        bf/s    self_loop
        dt      r2
        rts
        mov     r2, r0

! t_switch(R4 = 0..3): MOVA of the table, MOV.W of the entry, BRAF.
        .global t_switch
        .type t_switch, @function
t_switch:
        mova    sw_table, r0
        add     r4, r4
        mov.w   @(r0,r4), r0
        braf    r0
        nop
sw_base:
case0:  rts
        mov     #10, r0
case1:  rts
        mov     #21, r0
case2:  bra     case_join
        mov     #30, r0
case3:  mov     #40, r0
case_join:
        rts
        add     #2, r0
        .align 2
sw_table:
        .word   case0 - sw_base, case1 - sw_base, case2 - sw_base, case3 - sw_base

! t_literal(R4): overwrites its own literal, then loads it PC-relative.
        .global t_literal
        .type t_literal, @function
t_literal:
        mov.l   lit_const, r1
        mova    lit_slot, r0
        mov.l   r4, @r0
        mov.l   lit_slot, r0
        rts
        add     r1, r0
        .align 2
lit_slot:       .long 0x12345678
lit_const:      .long 0x00000100

! t_literal_far(R4): stores R4 + 1 into its own literal through a pointer it
! loaded before a branch, then loads that literal PC-relative.
        .global t_literal_far
        .type t_literal_far, @function
t_literal_far:
        mov.l   far_ptr, r1
        cmp/pl  r4
        bf      1f
        add     #1, r4
1:      mov.l   r4, @r1
        mov.l   far_slot, r0
        rts
        nop
        .align 2
far_slot:       .long 7
far_ptr:        .long far_slot

! t_switch_jmp(R4 = 0..3): a table of case addresses, read with MOV.L and
! left by JMP; the cases carry no symbols.
        .global t_switch_jmp
        .type t_switch_jmp, @function
t_switch_jmp:
        mova    jt_table, r0
        shll2   r4
        mov.l   @(r0,r4), r1
        jmp     @r1
        mov     #5, r2
        .align 2
jt_table:
        .long   1f, 2f, 3f, 4f
1:      mov     r2, r0
        rts
        add     #11, r0
2:      rts
        mov     #22, r0
3:      mov     r2, r0
        rts
        add     #33, r0
4:      rts
        mov     #44, r0

! t_switch_byte(R4 = 0..3): zero-extended byte offsets from the BRAF.
        .global t_switch_byte
        .type t_switch_byte, @function
t_switch_byte:
        mova    bt_table, r0
        mov.b   @(r0,r4), r1
        extu.b  r1, r1
        braf    r1
        nop
5:
        .align 2
bt_table:
        .byte   1f - 5b, 2f - 5b, 3f - 5b, 4f - 5b
1:      rts
        mov     #1, r0
2:      rts
        mov     #2, r0
3:      rts
        mov     #3, r0
4:      rts
        mov     #4, r0

! setjmp/longjmp: t_longjmp returns to the t_setjmp call site, skipping frames.
        .global t_setjmp
        .type t_setjmp, @function
t_setjmp:
        mov.l   r8, @r4
        mov.l   r9, @(4,r4)
        mov.l   r10, @(8,r4)
        mov.l   r11, @(12,r4)
        mov.l   r12, @(16,r4)
        mov.l   r13, @(20,r4)
        mov.l   r14, @(24,r4)
        mov.l   r15, @(28,r4)
        sts     pr, r0
        mov.l   r0, @(32,r4)
        rts
        mov     #0, r0

        .global t_longjmp
        .type t_longjmp, @function
t_longjmp:
        mov.l   @r4, r8
        mov.l   @(4,r4), r9
        mov.l   @(8,r4), r10
        mov.l   @(12,r4), r11
        mov.l   @(16,r4), r12
        mov.l   @(20,r4), r13
        mov.l   @(24,r4), r14
        mov.l   @(28,r4), r15
        mov.l   @(32,r4), r0
        lds     r0, pr
        rts
        mov     r5, r0

! A loop with a call in it, entered by falling in (R4 = 0) or by a branch
! to its head: R2 and R3, set only before it, must reach the callee on
! either way in (each step adds R1 + R2 * 16 + R3 * 256).
        .global t_loop_call
        .type t_loop_call, @function
t_loop_call:
        sts.l   pr, @-r15
        mov.l   r8, @-r15
        mov     #0, r8
        mov     #3, r1
        mov     #7, r2
        mov     #11, r3
        tst     r4, r4
        bf      loop_call_head
        mov     #9, r2
        mov     #5, r3
loop_call_head:
        bsr     loop_callee
        nop
        add     r0, r8
        dt      r1
        bf      loop_call_head
        mov     r8, r0
        mov.l   @r15+, r8
        lds.l   @r15+, pr
        rts
        nop

loop_callee:
        mov     r2, r0
        shll2   r0
        shll2   r0
        add     r1, r0
        mov     r3, r7
        shll8   r7
        rts
        add     r7, r0

! Accesses at fixed offsets from R4 while it moves by known steps: after a
! move the accesses still go through the test of R4's earlier value, which
! a conditional branch or a label brings up to date; a stored value kept
! from before that must not stand for the bytes at its offset afterwards.
! R4: five words. R0 = 0x75521.
        .global t_span_move
        .type t_span_move, @function
t_span_move:
        mov     #1, r0
        mov.l   r0, @(0,r4)
        mov     #2, r0
        mov.l   r0, @(4,r4)
        mov     #3, r0
        mov.l   r0, @(8,r4)
        mov     #7, r0
        mov.l   r0, @(12,r4)
        mov.l   @(0,r4), r1
        add     #4, r4
        mov     #5, r0
        mov.l   r0, @(4,r4)
        cmp/eq  r0, r0
        bt      span_move_on
        nop
span_move_on:
        mov.l   @(0,r4), r2
        mov.l   @(4,r4), r3
        mov.l   @(8,r4), r6
        add     #4, r4
        bra     span_move_end
        nop
span_move_end:
        mov.l   @(0,r4), r5
        mov     r6, r0
        shll2   r0
        shll2   r0
        add     r5, r0
        shll2   r0
        shll2   r0
        add     r3, r0
        shll2   r0
        shll2   r0
        add     r2, r0
        shll2   r0
        shll2   r0
        rts
        add     r1, r0

        .align 2
k_mid_ptr:      .long mid_ptr
k_inside_ptr:   .long inside_ptr
k_jr_target:    .long jr_target
k_jsr_return:   .long jsr_return

        .data
        .align 2
mid_ptr:        .long resume_mid
inside_ptr:     .long resumable + 2
        .section .note.GNU-stack, "", @progbits
