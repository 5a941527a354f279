#!/usr/bin/env python3
"""Random C programs for whole-program translation runs.

gen_random_c.py SEED OUT.c [--divide] writes a program of 20 to 40 functions that call
each other directly, through a handler table in data, through a function
pointer kept in a local across a loop, through callbacks and through a
pointer stored in a global at run time; with dense switches, loops and, now
and then, one function large enough that -O0 reaches its far labels with
BRAF. A function calls only functions of lower numbers, and the tables and the
hook hold only the lowest third, which call nothing indirectly: the calls
form no cycle. A global budget bounds their number. It
prints every result and the globals: the output to compare with qemu-sh4.
All arithmetic is unsigned and every shift is masked: no undefined
behaviour at any optimisation level. With --divide, a second stream of the
same seed adds 32- and 64-bit divisions (positive divisors) to some functions (libgcc's helpers),
leaving the rest of the program as it is without.
"""
import random
import sys


def generate(seed, divide=False):
    rng = random.Random(seed)
    extra = random.Random(seed * 7919 + 1)
    count = rng.randint(20, 40)
    out = ['#include "guest.h"', "", "typedef u32 (*op_fn)(u32, u32);", "static u32 budget = 300;",
           "u32 g[8];", "op_fn hook;"]
    out += [f"u32 f{k}(u32 a, u32 b);" for k in range(count)]
    low = count // 3  # the tables and the hook hold only these: the calls form no cycle
    out.append("op_fn const table[8] = {" + ", ".join(f"f{rng.randrange(low)}" for _ in range(8)) + "};")
    out.append("op_fn handlers[4] = {" + ", ".join(f"f{rng.randrange(low)}" for _ in range(4)) + "};")
    out.append("__attribute__((noinline)) u32 apply(op_fn fn, u32 x, u32 y) { return budget ? (budget--, fn(x, y)) : x ^ y; }")

    def expr(k):
        c = rng.randrange(1, 1 << 16)
        return rng.choice([f"a * {c}u + b", f"(a ^ {c}u) + (b >> {rng.randrange(1, 31)})", f"a - b * {c}u",
                           f"(a << {rng.randrange(1, 31)}) | (b & {c}u)", f"a + g[{rng.randrange(8)}]"])

    def call(k):
        if k < low:
            return f"(budget ? (budget--, f{rng.randrange(k)}(a, b)) : a)" if k else "a"
        j = rng.randrange(k)
        form = rng.random()
        if form < 0.4:
            return f"(budget ? (budget--, f{j}(a, b)) : a)"
        if form < 0.6:
            return "(budget ? (budget--, table[a & 7](a, b)) : b)"
        if form < 0.75:
            return f"apply(f{j}, a, b)"
        if form < 0.85:
            return "(hook && budget ? (budget--, hook(b, a)) : a)"
        return "(budget ? (budget--, handlers[b & 3](a, b)) : a)"

    def statement(k, depth):
        r = rng.random()
        if r < 0.3:
            return [f"a = {expr(k)};", f"b ^= a >> {rng.randrange(1, 31)};"]
        if r < 0.45:
            return [f"a += {call(k)};"]
        if r < 0.6 and depth < 2:
            n = rng.randint(2, 6)
            body = statement(k, depth + 1)
            if rng.random() < 0.5 and k >= low:  # a pointer kept across the loop
                return [f"{{ op_fn p = table[(a >> 3) & 7]; for (u32 i = 0; i < {n}u; ++i) {{",
                        *body, "if (budget) { budget--; b += p(a, i); } } }"]
            return [f"for (u32 i = 0; i < {n}u; ++i) {{", *body, "a += i;", "}"]
        if r < 0.75 and depth < 2:
            cases = rng.randint(5, 8)
            lines = [f"switch ((a >> {rng.randrange(0, 8)}) & 7u) {{"]
            for c in range(cases):
                lines += [f"case {c}:", *statement(k, depth + 1), "break;"]
            return lines + ["default: b = ~b; break;", "}"]
        if r < 0.85:
            return [f"if ((a & {rng.randrange(1, 255)}u) > (b & 255u)) {{", *statement(k, depth + 1), "} else {",
                    *statement(k, depth + 1), "}"]
        if r < 0.92:
            return [f"hook = f{rng.randrange(low)};"]
        return [f"g[{rng.randrange(8)}] += a ^ b;"]

    big = rng.randrange(count) if rng.random() < 0.5 else -1
    for k in range(count):
        attr = "__attribute__((noinline)) " if rng.random() < 0.5 else ""
        body = []
        if k == big:  # a loop body well over 4 KB at -O0
            body.append("for (u32 i = 0; i < 3u; ++i) {")
            for _ in range(100):
                body += [f"a = {expr(k)};", f"g[{rng.randrange(8)}] += a;"]
            body.append("b += i; }")
        for _ in range(rng.randint(2, 6)):
            body += statement(k, 0)
        if divide and extra.random() < 0.3:
            c = extra.randrange(1, 1 << 16)
            body.insert(0, extra.choice([
                f"a ^= (u32)((((u64)a << 32) | b) / ((u64)(b | 1u) * {c}u));",
                f"a += (u32)((((u64)b << 32) | a) % ((u64)(a | 1u) << {extra.randrange(1, 31)}));",
                f"a -= (u32)((long long)(((u64)a << 32) | b) / (long long)((b | {c}u) & 0x7fffffffu));",
                f"b ^= a / (b | {c}u) + (u32)((s32)a % (s32)((b | 1u) & 0x7fffffffu));"]))
        out.append(f"{attr}u32 f{k}(u32 a, u32 b) {{")
        out += ["  " + line for line in body]
        out += ["  return a ^ b;", "}"]
    out.append("int main(void) {")
    for k in range(count):
        out.append(f'  put_hex("f{k}", f{k}({rng.randrange(1 << 32)}u, {rng.randrange(1 << 32)}u));')
    out.append('  for (u32 i = 0; i < 8u; ++i) put_hex("g", g[i]);')
    out.append('  put_hex("budget", budget);')
    out += ["  return 0;", "}"]
    return "\n".join(out) + "\n"


def main():
    args = [a for a in sys.argv[1:] if a != "--divide"]
    seed, path = int(args[0]), args[1]
    with open(path, "w") as f:
        f.write(generate(seed, "--divide" in sys.argv[1:]))


if __name__ == "__main__":
    main()
