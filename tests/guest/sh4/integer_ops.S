! Integer instruction corpus: each block leaves its results in the array at
! R4 (one word each, in order); main prints them. T is captured with MOVT.
        .text
        .global integer_ops
        .align 2
integer_ops:
        mov.l   r8, @-r15
        mov.l   r9, @-r15
        sts.l   pr, @-r15
        mov     r4, r8

        ! 64-bit addition and subtraction chains with ADDC/SUBC, NEGC
        mov.l   k_a_lo, r0
        mov.l   k_a_hi, r1
        mov.l   k_b_lo, r2
        mov.l   k_b_hi, r3
        clrt
        addc    r2, r0
        addc    r3, r1
        movt    r5
        mov.l   r0, @r8
        mov.l   r1, @(4,r8)
        mov.l   r5, @(8,r8)
        clrt
        subc    r2, r0
        subc    r3, r1
        movt    r5
        mov.l   r0, @(12,r8)
        mov.l   r1, @(16,r8)
        mov.l   r5, @(20,r8)
        mov     #5, r0
        clrt
        negc    r0, r1
        negc    r0, r2
        movt    r5
        mov.l   r1, @(24,r8)
        mov.l   r2, @(28,r8)
        mov.l   r5, @(32,r8)
        add     #36, r8

        ! unsigned 32/32 division: DIV0U then 32 DIV1 steps with ROTCL
        mov.l   k_dividend, r1
        mov.l   k_divisor, r0
        div0u
        .rept 32
        rotcl   r1
        div1    r0, r1
        .endr
        rotcl   r1
        mov.l   r1, @r8
        movt    r2
        mov.l   r2, @(4,r8)
        ! signed 16-bit style division: DIV0S with a negative divisor
        mov.l   k_sdividend, r1
        mov     #-7, r0
        shll16  r0
        div0s   r0, r1
        movt    r3
        .rept 16
        div1    r0, r1
        .endr
        exts.w  r1, r1
        mov.l   r1, @(8,r8)
        mov.l   r3, @(12,r8)
        add     #16, r8

        ! multiplies and MAC.L without saturation (qemu mis-models MAC.W operand alignment)
        mov.l   k_a_lo, r0
        mov.l   k_b_hi, r1
        dmuls.l r0, r1
        sts     mach, r2
        sts     macl, r3
        mov.l   r2, @r8
        mov.l   r3, @(4,r8)
        dmulu.l r0, r1
        sts     mach, r2
        sts     macl, r3
        mov.l   r2, @(8,r8)
        mov.l   r3, @(12,r8)
        mul.l   r0, r1
        sts     macl, r2
        mov.l   r2, @(16,r8)
        muls.w  r0, r1
        sts     macl, r2
        mov.l   r2, @(20,r8)
        mulu.w  r0, r1
        sts     macl, r2
        mov.l   r2, @(24,r8)
        add     #28, r8
        clrs
        clrmac
        mova    mac_data, r0
        mov     r0, r1
        mov     r0, r2
        add     #8, r2
        mac.l   @r1+, @r2+
        mac.l   @r1+, @r2+
        sts     mach, r3
        mov.l   r3, @r8
        sts     macl, r3
        mov.l   r3, @(4,r8)
        add     #8, r8

        ! shifts
        mov.l   k_a_hi, r1
        mov     #-5, r2
        mov     r1, r3
        shad    r2, r3
        mov.l   r3, @r8
        mov     r1, r3
        shld    r2, r3
        mov.l   r3, @(4,r8)
        mov     #13, r2
        mov     r1, r3
        shad    r2, r3
        mov.l   r3, @(8,r8)
        mov     #-32, r2
        mov     r1, r3
        shad    r2, r3
        mov.l   r3, @(12,r8)
        mov     r1, r3
        shld    r2, r3
        mov.l   r3, @(16,r8)
        mov     r1, r3
        shal    r3
        movt    r4
        shar    r3
        shlr    r3
        movt    r5
        shll2   r3
        shlr8   r3
        shll16  r3
        rotcl   r3
        rotcr   r3
        mov.l   r3, @(20,r8)
        mov.l   r4, @(24,r8)
        mov.l   r5, @(28,r8)
        add     #32, r8

        ! data movement, extension and logic
        mov.l   k_a_hi, r1
        swap.b  r1, r2
        swap.w  r1, r3
        xtrct   r1, r2
        exts.b  r1, r4
        extu.b  r1, r5
        exts.w  r3, r6
        extu.w  r3, r7
        mov.l   r2, @r8
        mov.l   r4, @(4,r8)
        mov.l   r5, @(8,r8)
        mov.l   r6, @(12,r8)
        mov.l   r7, @(16,r8)
        mov     r1, r0
        and     #0x5a, r0
        or      #0x81, r0
        xor     #0xf0, r0
        tst     #0x08, r0
        movt    r2
        not     r0, r3
        neg     r3, r4
        mov.l   r0, @(20,r8)
        mov.l   r2, @(24,r8)
        mov.l   r4, @(28,r8)
        add     #32, r8
        ! comparisons into a bit field
        mov     #0, r9
        mov.l   k_a_lo, r1
        mov.l   k_b_lo, r2
        cmp/eq  r1, r2
        rotcl   r9
        cmp/hs  r1, r2
        rotcl   r9
        cmp/ge  r1, r2
        rotcl   r9
        cmp/hi  r1, r2
        rotcl   r9
        cmp/gt  r1, r2
        rotcl   r9
        cmp/pz  r1
        rotcl   r9
        cmp/pl  r2
        rotcl   r9
        cmp/str r1, r2
        rotcl   r9
        mov     #-1, r0
        cmp/eq  #-1, r0
        rotcl   r9
        tst     r1, r2
        rotcl   r9
        mov.l   r9, @r8
        add     #4, r8

        ! addressing modes
        mova    table, r0
        mov     r0, r1
        mov.b   @(3,r1), r0
        mov     r0, r2
        mov.w   @(6,r1), r0
        mov     r0, r3
        mov.l   @(8,r1), r4
        mov     #12, r0
        mov.l   @(r0,r1), r5
        mov.l   r2, @r8
        mov.l   r3, @(4,r8)
        mov.l   r4, @(8,r8)
        mov.l   r5, @(12,r8)
        mov     r1, r6
        mov.l   @r6+, r4
        mov.w   @r6+, r3
        mov.b   @r6+, r2
        mov.l   r2, @(16,r8)
        mov.l   r3, @(20,r8)
        mov.l   r4, @(24,r8)
        mov     r8, r6
        add     #40, r6
        mov.l   k_b_hi, r2
        mov.l   r2, @-r6
        mov.w   r2, @-r6
        mov.b   r2, @-r6
        mov.l   r6, @(28,r8)
        add     #40, r8
        mov.l   word_w, r0
        mov.w   literal_w, r2
        stc     gbr, r7
        ldc     r8, gbr
        mov.l   r2, @r8
        mov     r2, r0
        mov.l   r0, @(4,gbr)
        mov.w   r0, @(8,gbr)
        mov.b   r0, @(11,gbr)
        mov.l   @(4,gbr), r0
        mov     r0, r3
        mov.w   @(8,gbr), r0
        mov     r0, r4
        mov.b   @(11,gbr), r0
        mov.l   r3, @(12,r8)
        mov.l   r4, @(16,r8)
        mov.l   r0, @(20,r8)
        mov     #0, r0
        or.b    #0x11, @(r0,gbr)
        and.b   #0xf1, @(r0,gbr)
        xor.b   #0x0f, @(r0,gbr)
        tst.b   #0x10, @(r0,gbr)
        movt    r0
        mov.l   r0, @(24,r8)
        ldc     r7, gbr
        mov     #0, r0
        mov.l   r0, @(28,r8)
        mov     r8, r1
        add     #28, r1
        tas.b   @r1
        movt    r2
        mov.l   r2, @(32,r8)
        add     #36, r8

        ! delay slots: JSR whose slot stores PR, JMP whose slot reloads the register,
        ! BT/S and BF/S with work in the slot, BSRF and BRAF
        mov.l   k_leaf, r1
        jsr     @r1
        sts     pr, r2
        mov.l   r2, @r8
        mov.l   r0, @(4,r8)
        mova    after_jmp, r0
        mov     r0, r3
        lds     r0, pr
        mov.l   k_leaf, r1
        jmp     @r1
        mov     r3, r1
        .align 2
after_jmp:
        mov.l   r1, @(8,r8)
        mov     #0, r2
        mov     #1, r0
        cmp/eq  #1, r0
        bt/s    1f
        add     #1, r2
        add     #10, r2
1:      cmp/eq  #2, r0
        bf/s    2f
        add     #2, r2
        add     #20, r2
2:      bt/s    3f
        add     #4, r2
        add     #40, r2
3:      mov.l   r2, @(12,r8)
        mov     #(sub_target - sub_base), r1
        bsrf    r1
        mov     #3, r0
sub_base:
        mov.l   r0, @(16,r8)
        mov     #(braf_target - braf_base), r1
        braf    r1
        mov     #7, r0
braf_base:
        mov     #99, r0
braf_target:
        mov.l   r0, @(20,r8)
        add     #24, r8

        mov     r8, r0
        lds.l   @r15+, pr
        mov.l   @r15+, r9
        rts
        mov.l   @r15+, r8

sub_target:
        rts
        add     #40, r0

leaf:
        sts     pr, r0
        rts
        add     #1, r0

        .align 2
k_a_lo:     .long 0xF1234567
k_a_hi:     .long 0x89ABCDEF
k_b_lo:     .long 0x2EDCBA99
k_b_hi:     .long 0x76543210
k_dividend: .long 3000000007
k_divisor:  .long 12345
k_sdividend: .long 0xFFFF8000
k_leaf:     .long leaf
word_w:     .long 0
literal_w:  .word 0x8765
        .align 2
mac_data:   .long 0x12345678, 0xFEDCBA98, 0x87654321, 0x7FFFFFFF
table:      .byte 0x81, 0x02, 0x03, 0xF4
            .word 0x1234, 0x8001
            .long 0xCAFEBABE, 0x0BADF00D
        .section .note.GNU-stack, "", @progbits
