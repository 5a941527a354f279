! Integer, system-register and memory forms that the random programs leave
! out: those qemu-sh4 models differently, the privileged ones, and the
! memory forms with their own order rules. Each routine stores its results
! at R4 (xlate2_forms_main.c checks them).
        .text
        .align  1

! Flags: ADDC, SUBC, NEGC, ADDV, SUBV, DT, CMP/STR, ROTL, ROTR; results and T.
        .global f_flags
        .type   f_flags, @function
f_flags:
        mov     #-1, r0         ! ADDC 0xFFFFFFFF + 0 + 1
        mov     #0, r1
        sett
        addc    r1, r0
        movt    r2
        mov.l   r0, @(0,r4)
        mov.l   r2, @(4,r4)
        mov     #0, r0          ! SUBC 0 - 0 - 1
        sett
        subc    r1, r0
        movt    r2
        mov.l   r0, @(8,r4)
        mov.l   r2, @(12,r4)
        sett                    ! NEGC 0 with T = 1
        negc    r1, r0
        movt    r2
        mov.l   r0, @(16,r4)
        mov.l   r2, @(20,r4)
        mov.l   k_7fff, r0      ! ADDV 0x7FFFFFFF + 1
        mov     #1, r1
        addv    r1, r0
        movt    r2
        mov.l   r0, @(24,r4)
        mov.l   r2, @(28,r4)
        mov.l   k_8000, r0      ! SUBV 0x80000000 - 1
        subv    r1, r0
        movt    r2
        mov.l   r0, @(32,r4)
        mov.l   r2, @(36,r4)
        mov     #1, r0          ! DT 1, then DT 0
        dt      r0
        movt    r2
        dt      r0
        movt    r3
        shll    r3
        or      r3, r2
        mov.l   r0, @(40,r4)
        mov.l   r2, @(44,r4)
        mov.l   k_str_n, r0     ! CMP/STR: equal byte, then none
        mov.l   k_str_m1, r1
        cmp/str r1, r0
        movt    r2
        mov.l   k_str_m2, r1
        cmp/str r1, r0
        movt    r3
        shll    r3
        or      r3, r2
        mov.l   r2, @(48,r4)
        mov.l   k_8000, r0      ! ROTL 0x80000001, ROTR the result
        add     #1, r0
        clrt
        rotl    r0
        movt    r2
        rotr    r0
        movt    r3
        shll    r3
        or      r3, r2
        mov.l   r0, @(52,r4)
        rts
        mov.l   r2, @(56,r4)

! Shifts by register with the edge counts, XTRCT, SWAP, multiplies.
        .global f_shifts
        .type   f_shifts, @function
f_shifts:
        mov     #-32, r1
        mov     #100, r0        ! SHAD -32 of a positive value
        shad    r1, r0
        mov.l   r0, @(0,r4)
        mov     #-100, r0       ! of a negative value
        shad    r1, r0
        mov.l   r0, @(4,r4)
        mov     #-100, r0       ! SHLD -32
        shld    r1, r0
        mov.l   r0, @(8,r4)
        mov     #-1, r1         ! SHAD -1
        mov     #-100, r0
        shad    r1, r0
        mov.l   r0, @(12,r4)
        mov     #32, r1         ! SHLD 32 shifts by 0
        mov     #5, r0
        shld    r1, r0
        mov.l   r0, @(16,r4)
        mov.l   k_str_n, r0     ! XTRCT, SWAP.B, SWAP.W
        mov.l   k_str_m1, r1
        xtrct   r1, r0
        mov.l   r0, @(20,r4)
        swap.b  r1, r2
        mov.l   r2, @(24,r4)
        swap.w  r1, r2
        mov.l   r2, @(28,r4)
        mov.l   k_ffff, r0      ! MULS.W and MULU.W of 0xFFFF and 2; MACH kept
        mov     #2, r1
        lds     r1, mach
        muls.w  r1, r0
        sts     macl, r2
        mov.l   r2, @(32,r4)
        mulu.w  r1, r0
        sts     macl, r2
        mov.l   r2, @(36,r4)
        sts     mach, r2
        rts
        mov.l   r2, @(40,r4)

! MAC.L from MACH:MACL = 2^47 - 1; MACH and MACL to R4 + out.
        .macro  mac_l_at_limit out
        mov.l   k_7fff_h, r1
        lds     r1, mach
        mov     #-1, r1
        lds     r1, macl
        mac.l   @r5+, @r6+
        sts     mach, r1
        mov.l   r1, @(\out,r4)
        sts     macl, r1
        mov.l   r1, @(\out+4,r4)
        .endm

! MAC.L and MAC.W, with S clear and set; MAC.L @R5+,@R5+.
        .global f_mac
        .type   f_mac, @function
f_mac:
        mova    mac_data, r0
        mov     r0, r5
        mov     r0, r6
        clrs                    ! MAC.L, S = 0: 0x00007FFF:FFFFFFFF + 2 * 2
        mac_l_at_limit 0
        mov     r0, r5          ! the same with S = 1: clamped
        mov     r0, r6
        sets
        mac_l_at_limit 8
        clrs                    ! MAC.L @R5+,@R5+: the second read at R5 + 4
        clrmac
        mov     r0, r5
        mac.l   @r5+, @r5+
        sts     macl, r1
        mov.l   r1, @(16,r4)
        mov     r5, r1
        sub     r0, r1
        mov.l   r1, @(20,r4)
        clrmac                  ! MAC.W, S = 0
        mov     r0, r5
        add     #8, r5
        mov     r5, r6
        mac.w   @r5+, @r6+
        sts     mach, r1
        mov.l   r1, @(24,r4)
        sts     macl, r1
        mov.l   r1, @(28,r4)
        sets                    ! MAC.W, S = 1: MACL clamps, MACH bit 0 set
        mov.l   k_7fff, r1
        lds     r1, macl
        mov     #0, r1
        lds     r1, mach
        mov     r0, r5
        add     #8, r5
        mov     r5, r6
        mac.w   @r5+, @r6+
        sts     mach, r1
        mov.l   r1, @(32,r4)
        sts     macl, r1
        mov.l   r1, @(36,r4)
        rts
        clrs
        .align  2
mac_data:
        .long   2, 3
        .word   -300, 7

! DIV0S/DIV0U/DIV1: 32 / 16 division steps, signed and unsigned; Q, M, T.
        .global f_div
        .type   f_div, @function
f_div:
        mov.l   k_div_n, r0     ! unsigned 0x00123456 / 0x1234
        mov.l   k_div_d, r1
        shll16  r1
        div0u
        .rept   16
        div1    r1, r0
        .endr
        rotcl   r0
        extu.w  r0, r0
        mov.l   r0, @(0,r4)
        mov     #-100, r0       ! DIV0S of -100 and 7: Q = 1, M = 0, T = 1
        mov     #7, r1
        div0s   r1, r0
        movt    r2
        stc     sr, r3
        mov     #3, r5
        shll8   r5
        and     r5, r3
        or      r3, r2
        rts
        mov.l   r2, @(4,r4)

! SR and the control registers: STC SR after SETT, LDC SR flipping RB,
! the banks, STC.L/LDC.L SR through the stack (flipping RB back), GBR, VBR,
! SSR, SPC, DBR, SGR, MACH and MACL.
        .global f_system
        .type   f_system, @function
f_system:
        mov.l   r8, @-r15
        stc     sr, r8          ! restored at the end
        sett
        stc     sr, r0
        mov     #1, r1
        and     r1, r0
        mov.l   r0, @(0,r4)
        ldc     r4, r4_bank     ! the output pointer in both banks
        mov     #0x5A, r0       ! R0 of the current bank
        ldc     r0, r1_bank     ! R1 of the other
        mov.l   k_rb, r1
        xor     r8, r1          ! flip RB
        ldc     r1, sr
        stc     r0_bank, r2     ! the former R0
        mov.l   r2, @(4,r4)
        mov.l   r1, @(8,r4)     ! R1 is the former R1_BANK
        sett
        stc.l   sr, @-r15
        mov.l   @r15, r0
        mov.l   k_rb, r1
        xor     r1, r0
        mov.l   r0, @r15
        clrt
        ldc.l   @r15+, sr       ! flips RB back; T from the stored word
        movt    r0
        mov.l   r0, @(12,r4)
        mov.l   k_ctl, r0
        ldc     r0, gbr
        stc     gbr, r1
        add     #1, r0
        ldc     r0, ssr
        stc     ssr, r2
        add     r2, r1
        add     #1, r0
        ldc     r0, spc
        stc     spc, r2
        add     r2, r1
        add     #1, r0
        ldc     r0, dbr
        stc     dbr, r2
        add     r2, r1
        stc     vbr, r3
        add     #1, r0
        ldc     r0, vbr
        stc     vbr, r2
        ldc     r3, vbr
        add     r2, r1
        mov.l   r1, @(16,r4)
        stc.l   gbr, @-r15      ! STC.L/LDC.L of the others
        stc.l   ssr, @-r15
        ldc.l   @r15+, spc
        ldc.l   @r15+, ssr
        stc     spc, r1
        stc     ssr, r2
        add     r2, r1
        mov.l   r1, @(20,r4)
        stc     sgr, r1         ! never written here
        mov.l   r1, @(24,r4)
        stc.l   r1_bank, @-r15
        ldc.l   @r15+, r3_bank
        stc     r3_bank, r1
        mov.l   r1, @(28,r4)    ! R1_BANK as the RB flip above left it
        mov.l   k_ctl, r1       ! STS.L / LDS.L
        lds     r1, macl
        sts.l   macl, @-r15
        lds.l   @r15+, mach
        sts     mach, r1
        mov.l   r1, @(32,r4)
        mov     r8, r0
        mov.l   @r15+, r8
        rts
        ldc     r0, sr

! Memory: sign extension, own-register post-increment and pre-decrement,
! TAS.B, the GBR byte operations, a misaligned word, MOVCA.L and the cache
! blocks, the store queue flushed by PREF.
        .global f_memory
        .type   f_memory, @function
f_memory:
        mova    mem_data, r0
        mov     r0, r5
        mov.b   @r5, r1         ! 0xFF: -1
        mov.l   r1, @(0,r4)
        mov.w   @(2,r5), r0     ! 0x8000
        mov.l   r0, @(4,r4)
        mov     r5, r1          ! MOV.L @R1+,R1 keeps the loaded word
        mov.l   @r1+, r1
        mov.l   r1, @(8,r4)
        mov     r4, r1          ! MOV.L R1,@-R1 stores the old R1 at R1 - 4
        add     #64, r1
        mov     r1, r2
        mov.l   r1, @-r1
        sub     r1, r2
        mov.l   r2, @(12,r4)    ! 4
        mov     r4, r1          ! TAS.B on 0 and on 0x7F
        add     #16, r1
        mov     #0, r0
        mov.b   r0, @r1
        mov     #0x7F, r0
        mov.b   r0, @(1,r1)
        tas.b   @r1
        movt    r2
        add     #1, r1
        tas.b   @r1
        movt    r3
        shll    r3
        or      r3, r2
        mov.l   r2, @(20,r4)    ! T values; the bytes are at 16 and 17
        stc     gbr, r7         ! GBR byte operations at R4 + 24
        ldc     r4, gbr
        mov     #0x66, r1
        mov.l   r1, @(24,r4)
        mov     #24, r0
        and.b   #0x0F, @(r0,gbr)
        or.b    #0x30, @(r0,gbr)
        xor.b   #0x41, @(r0,gbr)
        tst.b   #0x80, @(r0,gbr)
        movt    r1
        mov.l   r1, @(28,r4)
        ldc     r7, gbr
        mov.l   k_mis, r1       ! a misaligned 32-bit store and load
        mov     r4, r2
        add     #33, r2
        mov.l   r1, @r2
        mov.l   @r2, r3
        mov.l   r3, @(40,r4)
        mov     r4, r1          ! MOVCA.L; OCBI, OCBP, OCBWB change nothing
        add     #44, r1
        mov.l   k_mis, r0
        movca.l r0, @r1
        ocbi    @r1
        ocbp    @r1
        ocbwb   @r1
        mov.l   k_qacr0, r1     ! store queue 0 to main RAM (area 3)
        mov     #0x0C, r0
        mov.l   r0, @r1
        mov.l   k_sq, r1
        mov.l   k_mis, r0
        mov.l   r0, @r1
        mov.l   r0, @(28,r1)
        pref    @r1             ! to 0x8CF00000
        mov.l   k_sq_ram, r1
        mov.l   @r1, r0
        mov.l   r0, @(48,r4)
        mov.l   @(28,r1), r0
        rts
        mov.l   r0, @(52,r4)
        .align  2
mem_data:
        .byte   0xFF, 0
        .word   0x8000
        .long   0

! Conditional branches: T on each way on, with a slot that writes T and with
! one that leaves it alone; r0 shows which way was taken.
        .global f_branch_t
        .type   f_branch_t, @function
f_branch_t:
        mov     #0, r0
        mov     #1, r1
        sett                    ! BT/S taken, the slot clears T
        bt/s    1f
        clrt
        mov     #9, r0
1:      movt    r2
        mov.l   r2, @(0,r4)
        clrt                    ! BF/S taken, the slot sets T
        bf/s    2f
        sett
        mov     #9, r0
2:      movt    r2
        mov.l   r2, @(4,r4)
        sett                    ! BF/S not taken, the slot's compare clears T
        bf/s    3f
        cmp/eq  r0, r1
        movt    r2
        bra     4f
        mov.l   r2, @(8,r4)
3:      mov     #7, r2
        mov.l   r2, @(8,r4)
4:      clrt                    ! BT/S not taken, the slot's DT sets T
        mov     #1, r3
        bt/s    5f
        dt      r3
        movt    r2
        mov.l   r2, @(12,r4)
5:      sett                    ! BT/S taken, the slot leaves T
        bt/s    6f
        add     #1, r0
        mov     #9, r0
6:      movt    r2
        mov.l   r2, @(16,r4)
        sett                    ! BF not taken
        bf      7f
        movt    r2
7:      mov.l   r2, @(20,r4)
        clrt                    ! BT not taken
        bt      8f
        movt    r2
8:      mov.l   r2, @(24,r4)
        sett                    ! BT taken
        bt      9f
        mov     #9, r0
9:      movt    r2
        mov.l   r2, @(28,r4)
        rts
        mov.l   r0, @(32,r4)

        .align  2
k_7fff:   .long 0x7FFFFFFF
k_8000:   .long 0x80000000
k_str_n:  .long 0x12345678
k_str_m1: .long 0xAA34BBCC
k_str_m2: .long 0xEDCBA987
k_ffff:   .long 0xFFFF
k_7fff_h: .long 0x00007FFF
k_div_n:  .long 0x00123456
k_div_d:  .long 0x1234
k_rb:     .long 0x20000000
k_ctl:    .long 0x8C0A0000
k_mis:    .long 0xCAFEF00D
k_qacr0:  .long 0xFF000038
k_sq:     .long 0xE0F00000
k_sq_ram: .long 0x8CF00000
        .section .note.GNU-stack, "", @progbits
