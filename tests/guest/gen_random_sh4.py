#!/usr/bin/env python3
"""Random straight-line SH-4 programs for differential runs.

gen_random_sh4.py SEED COUNT OUT.S writes a function `random_ops(u32* out)`
that seeds R0-R13 and MACH/MACL, runs COUNT random unprivileged instructions
over them and a 64-byte scratch area at R14, then stores every register, T,
MACH, MACL and the scratch area to `out`. Forms whose result the architecture
leaves undefined, or that qemu-sh4 models wrongly (ADDV and SUBV, which qemu
stores into Rm and whose T it gets wrong; the T bit of ROTL and ROTR; DIV1;
MAC.W; saturating MAC), are left out or have their T overwritten at once.
"""
import random
import sys

REGS = range(0, 14)  # R14 = scratch base, R15 = stack


def r(rng):
    return rng.choice(REGS)


def generate(seed, count):
    rng = random.Random(seed)
    out = []
    emit = out.append
    two = ["add", "addc", "sub", "subc", "negc", "neg", "and", "or", "xor", "not", "tst", "cmp/eq",
           "cmp/hs", "cmp/ge", "cmp/hi", "cmp/gt", "cmp/str", "shad", "shld", "extu.b", "extu.w",
           "exts.b", "exts.w", "swap.b", "swap.w", "xtrct", "mul.l", "muls.w", "mulu.w", "dmuls.l",
           "dmulu.l", "mov", "div0s"]
    one = ["shll", "shlr", "shal", "shar", "shll2", "shll8", "shll16", "shlr2", "shlr8", "shlr16",
           "rotcl", "rotcr", "dt", "movt", "cmp/pz", "cmp/pl"]
    t_broken_one = ["rotl", "rotr"]
    for _ in range(count):
        k = rng.random()
        if k < 0.45:
            emit(f"        {rng.choice(two)} r{r(rng)}, r{r(rng)}")
        elif k < 0.65:
            emit(f"        {rng.choice(one)} r{r(rng)}")
        elif k < 0.74:
            emit(f"        {rng.choice(t_broken_one)} r{r(rng)}")
            emit(f"        {rng.choice(['clrt', 'sett'])}")
        elif k < 0.80:
            emit(f"        mov #{rng.randint(-128, 127)}, r{r(rng)}")
        elif k < 0.83:
            emit(f"        add #{rng.randint(-128, 127)}, r{r(rng)}")
        elif k < 0.86:
            op = rng.choice(["and", "or", "xor", "tst"])
            emit(f"        {op} #{rng.randint(0, 255)}, r0")
        elif k < 0.88:
            emit(f"        cmp/eq #{rng.randint(-128, 127)}, r0")
        elif k < 0.90:
            emit(f"        {rng.choice(['clrt', 'sett', 'div0u', 'clrmac', 'nop'])}")
        elif k < 0.92:
            emit(f"        {rng.choice(['sts', 'lds'])} r{r(rng)}, {rng.choice(['mach', 'macl'])}".replace(
                "sts r", "sts XX").replace("XX", "", 1) if False else
                 (f"        sts {rng.choice(['mach', 'macl'])}, r{r(rng)}" if rng.random() < 0.5 else
                  f"        lds r{r(rng)}, {rng.choice(['mach', 'macl'])}"))
        else:
            # Memory at R14 + displacement, every width.
            w = rng.choice(["b", "w", "l"])
            scale = {"b": 1, "w": 2, "l": 4}[w]
            if w == "l":
                disp = rng.randrange(0, 16) * 4
                if rng.random() < 0.5:
                    emit(f"        mov.l r{r(rng)}, @({disp},r14)")
                else:
                    emit(f"        mov.l @({disp},r14), r{r(rng)}")
            else:
                disp = rng.randrange(0, 16) * scale
                if rng.random() < 0.5:
                    emit(f"        mov.{w} r0, @({disp},r14)")
                else:
                    emit(f"        mov.{w} @({disp},r14), r0")
    return out


def main():
    seed, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed * 7919 + 1)
    lines = ["        .text", "        .global random_ops", "        .type random_ops, @function",
             "        .align 2", "random_ops:",
             "        mov.l r8, @-r15", "        mov.l r9, @-r15", "        mov.l r10, @-r15",
             "        mov.l r11, @-r15", "        mov.l r12, @-r15", "        mov.l r13, @-r15",
             "        mov.l r14, @-r15", "        sts.l pr, @-r15",
             "        mov.l r4, @-r15",
             "        mova seeds, r0", "        mov r0, r14"]
    seeds = [rng.getrandbits(32) for _ in range(16)]
    for i in range(14):
        lines.append(f"        mov.l @({4 * i},r14), r{i}")
    lines += ["        mov.l @(56,r14), r1", "        lds r1, mach",
              "        mov.l @(60,r14), r1", "        lds r1, macl",
              "        mov.l @(4,r14), r1",
              "        mov.l scratch_addr, r14",
              "        bra body", "        nop", "        .align 2", "seeds:"]
    lines += [f"        .long 0x{v:08x}" for v in seeds]
    lines += ["scratch_addr: .long scratch", "body:"]
    lines += generate(seed, count)
    # Store the results: R0-R13, T, MACH, MACL, then the scratch words.
    lines.append("        mov.l r0, @-r15")
    lines.append("        mov.l @(4,r15), r0")  # out pointer saved below the pushed r0
    for i in range(1, 14):
        lines.append(f"        mov.l r{i}, @({4 * i},r0)")
    lines += ["        mov.l @r15+, r1", "        mov.l r1, @r0",
              "        movt r1", "        mov.l r1, @(56,r0)",
              "        sts macl, r1", "        mov.l r1, @(60,r0)",
              "        add #64, r0",
              "        sts mach, r1", "        mov.l r1, @r0",
              "        add #4, r0"]
    for i in range(16):
        lines += [f"        mov.l @({4 * i},r14), r1", f"        mov.l r1, @({4 * i},r0)"]
    lines += ["        add #64, r0",
              "        add #4, r15",
              "        lds.l @r15+, pr", "        mov.l @r15+, r14", "        mov.l @r15+, r13",
              "        mov.l @r15+, r12", "        mov.l @r15+, r11", "        mov.l @r15+, r10",
              "        mov.l @r15+, r9", "        rts", "        mov.l @r15+, r8",
              "        .align 2"]
    lines += ["        .data", "        .align 4", "scratch: .fill 64, 1, 0x5a",
              '        .section .note.GNU-stack, "", @progbits']
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
