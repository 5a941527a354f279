#!/usr/bin/env python3
"""compile_cost.py --gcc SH4GCC --xlate SH4XLATE --cxx CXX --root SOURCE_DIR --guest GUEST_DIR --work DIR
                   --flags=FLAGS [--functions N] [--shards S] [--shard-instructions K] [--jobs J] [--cores C]
                   [--per-shard]
compile_cost.py --gcc SH4GCC --objcopy SH4OBJCOPY --guest GUEST_DIR --work DIR --disc [--functions N]

What translation costs ahead of time: generates a large SH-4 program (N
functions of integer loops, byte and word traffic, switches, calls and single
precision, seeded so every run builds the same one), builds it, translates it
into S shard files (filled to about K guest instructions each when K is given,
as a port's build does) and compiles every shard as the build does, J at a
time. Prints the translator's CPU time and peak memory, each shard's compile
CPU time and peak memory, the wall time of the parallel compile, and all of it
per 100,000 guest instructions, with what that gives for a 2 MB executable
(about a million instruction words). CPU time, not the clock: the figures hold
on a loaded machine; from each shard's CPU time it also gives the wall time
on C free cores (J unless given), the shards started in the files' order (as
the compile here and a build do) and the dearest first, beside translation
and the compile's CPU time / C, the least it could be.

With --disc it only writes the program as a disc's executable, DIR/disc/BKDC.BIN,
with its game description DIR/disc/cost.toml, for
`scripts/setup --disc DIR/disc/BKDC.BIN --config DIR/disc/cost.toml`.
"""
import argparse
import heapq
import json
import os
import random
import struct
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def measured(command, cwd=None):
    """Runs a command; returns (CPU seconds, peak resident MB) of that process and its children."""
    p = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(p.pid, 0)
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{err}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def code_bytes(elf):
    """Bytes of the executable's loadable, executable segments (32-bit little-endian ELF)."""
    with open(elf, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    total = 0
    for k in range(phnum):
        kind, _, _, _, filesz, _, flags, _ = struct.unpack_from("<8I", data, phoff + k * phentsize)
        if kind == 1 and flags & 1:
            total += filesz
    return total


def spread(values, chosen, q):
    """The q-quantile (nearest rank) of values at the indices chosen."""
    ranked = sorted(values[j] for j in chosen)
    return ranked[min(len(ranked) - 1, int(q * len(ranked)))]


def scheduled(times, cores):
    """When the last of the jobs ends, each started on the first free core in the order given."""
    free = [0.0] * cores
    for t in times:
        heapq.heappush(free, heapq.heappop(free) + t)
    return max(free)


def function_text(rng, i):
    kind = i % 4
    a, b, c = rng.randrange(3, 97), rng.randrange(1, 31), rng.randrange(5, 200)
    if kind == 0:
        return f"""u32 f{i}(u32* p, u32 n) {{
  u32 h = {a}u;
  for (u32 k = 0; k < n; ++k) {{ h = (h ^ p[k & 63]) * {2 * a + 1}u; if (h & {b}u) h += k; else h -= {c}u; p[k & 63] = h >> {b % 7 + 1}; }}
  return h;
}}
"""
    if kind == 1:
        cases = "\n".join(f"      case {k}: v = v * {rng.randrange(3, 50)}u + {rng.randrange(1, 99)}u; break;" for k in range(8))
        return f"""u32 f{i}(u32* p, u32 n) {{
  u32 v = {a}u;
  for (u32 k = 0; k < n; ++k) {{
    switch ((v + k) & 7) {{
{cases}
    }}
    ((u8*)p)[(k * {b}u) & 255] += (u8)v;
  }}
  return v + ((u16*)p)[{c % 64}];
}}
"""
    if kind == 2:
        return f"""u32 f{i}(u32* p, u32 n) {{
  float x = {a}.5f, y = 0.25f;
  for (u32 k = 0; k < n; ++k) {{ y = y * 0.75f + (float)(p[k & 63] & 255) * {b}.0f; x = x - y * 0.125f; }}
  return (u32)(s32)(x + y) ^ f{i - 1}(p, n >> 1);
}}
"""
    return f"""u32 f{i}(u32* p, u32 n) {{
  u32 s = 0;
  for (u32 k = 0; k < n; k += 2) s += ((u16*)p)[k & 127] * {a}u + (s >> {b % 9 + 1});
  if (s & 1) s ^= f{i - 2}(p, n >> 2);
  return s + f{i - 3}(p, 3);
}}
"""


def program(functions, seed=1):
    rng = random.Random(seed)
    parts = ['#include "guest.h"', "typedef unsigned short u16;", "typedef unsigned char u8;", "typedef int s32;"]
    parts += [function_text(rng, i) for i in range(functions)]
    # Callers of 50 functions each: no one body of thousands of calls, which a
    # real program does not have and whose compile would dwarf the rest.
    group = 50
    callers = range(0, functions, group)
    parts.append("static u32 buf[64];")
    for g in callers:
        calls = " ".join(f"t += f{i}(buf, 16);" for i in range(g, min(g + group, functions)))
        parts.append(f"u32 calls{g // group}(void) {{\n  u32 t = 0;\n  {calls}\n  return t;\n}}")
    calls = " ".join(f"t += calls{g // group}();" for g in callers)
    parts.append(f"""int main(void) {{
  u32 t = 0;
  for (u32 i = 0; i < 64; ++i) buf[i] = i * 2654435761u;
  {calls}
  put_hex("cost", t);
  return 0;
}}
""")
    return "\n".join(parts)


DESCRIPTION = """# A generated program of the compile-cost benchmark as a disc's executable.
[game]
id = "vorda_compile_cost"
title = "Vorda compile cost"

[binary]
path = "BKDC.BIN"
load_address = 0x8C010000
link_address = 0x0C010000
entry = 0x0C010000
"""


def write_disc(objcopy, elf, work):
    """The program's image as the disc holds it, with its description."""
    disc = os.path.join(work, "disc")
    os.makedirs(disc, exist_ok=True)
    measured([objcopy, "-O", "binary", elf, os.path.join(disc, "BKDC.BIN")])
    with open(os.path.join(disc, "cost.toml"), "w") as f:
        f.write(DESCRIPTION)
    size = os.path.getsize(os.path.join(disc, "BKDC.BIN"))
    print(f"{disc}/BKDC.BIN: {size} bytes; build its port with\n"
          f"  scripts/setup --disc {disc}/BKDC.BIN --config {disc}/cost.toml")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gcc", required=True)
    ap.add_argument("--xlate")
    ap.add_argument("--cxx")
    ap.add_argument("--root")
    ap.add_argument("--objcopy")
    ap.add_argument("--disc", action="store_true", help="write the program as a disc's executable and stop")
    ap.add_argument("--guest", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--functions", type=int, default=2000)
    ap.add_argument("--shards", type=int, default=8)
    ap.add_argument("--shard-instructions", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--cores", type=int, default=0, help="free cores of the wall-time estimate (default: --jobs)")
    ap.add_argument("--per-shard", action="store_true", help="print every shard's compile")
    ap.add_argument("--flags", help="the shards' compile flags, as the build gives them")
    args = ap.parse_args()
    wanted = ["objcopy"] if args.disc else ["xlate", "cxx", "root", "flags"]
    missing = [f"--{w}" for w in wanted if not getattr(args, w)]
    if missing:
        ap.error(f"{' and '.join(missing)} required")
    os.makedirs(args.work, exist_ok=True)
    source = os.path.join(args.work, "cost.c")
    with open(source, "w") as f:
        f.write(program(args.functions))
    elf = os.path.join(args.work, "cost.elf")
    measured([args.gcc, "-ml", "-m4", "-O2", "-nostdlib", "-ffreestanding", "-static", "-fno-builtin",
              f"-I{args.guest}", "-T", os.path.join(args.guest, "guest.ld"), "-Wl,--no-warn-rwx-segments",
              "-Wl,--build-id=none", os.path.join(args.guest, "start.S"), source, "-lgcc", "-o", elf])
    if args.disc:
        write_disc(args.objcopy, elf, args.work)
        return
    out = os.path.join(args.work, "gen")
    os.makedirs(out, exist_ok=True)
    fill = ["--shard-instructions", str(args.shard_instructions)] if args.shard_instructions else []
    xlate_start = time.perf_counter()
    xlate_s, xlate_mb = measured([args.xlate, "--out", out, "--table", "cost_functions", "--shards",
                                  str(args.shards)] + fill + [elf])
    xlate_wall = time.perf_counter() - xlate_start
    with open(os.path.join(out, "cost_functions.json")) as f:
        report = json.load(f)
    # A function that enters another's code translates none of its own.
    instructions = sum(fn["instructions"] for fn in report["functions"] if fn["translated"] and "enters" not in fn)

    def compile_shard(j):
        shard = os.path.join(out, f"cost_functions_{j}.cpp")
        return measured([args.cxx] + args.flags.split() + [f"-I{args.root}", f"-I{out}", "-c", shard,
                                                           "-o", os.path.join(args.work, f"shard_{j}.o")])

    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(compile_shard, range(1, args.shards + 1)))
    wall = time.perf_counter() - start
    compile_s = [s for s, _ in results]
    compile_mb = [mb for _, mb in results]
    used = [j for j in range(args.shards) if "fn_" in open(os.path.join(out, f"cost_functions_{j + 1}.cpp")).read()]
    filled = len(used)
    per = 100000.0 / instructions
    total = sum(compile_s)
    # A 2 MB executable is about a million instruction words; discovery may
    # translate some of them more than once (entries inside other functions).
    words = code_bytes(elf) // 2
    scale = (1 << 20) / words
    print(f"executable: {words} instruction words; guest instructions translated: {instructions} in "
          f"{len(report['functions'])} functions, {filled} of {args.shards} shard files filled, "
          f"~{instructions // filled} instructions each")
    print(f"translator: {xlate_s:.2f} CPU-s, peak {xlate_mb:.0f} MB")
    print(f"C++ compile: {total:.1f} CPU-s over the shards (longest {max(compile_s):.1f} s), "
          f"{wall:.1f} s of wall time at {args.jobs} jobs, peak {max(compile_mb):.0f} MB in one compiler")
    print("filled shards' compiles (CPU-s, peak MB): min, median, 90th percentile, max:",
          ", ".join(f"{spread(compile_s, used, q):.1f} s {spread(compile_mb, used, q):.0f} MB"
                    for q in (0.0, 0.5, 0.9, 1.0)))
    if args.per_shard:
        for j in range(args.shards):
            print(f"  shard {j + 1}: {compile_s[j]:.1f} CPU-s, {compile_mb[j]:.0f} MB")
    print(f"translate + compile: {xlate_wall + wall:.1f} s of wall time at {args.jobs} jobs, "
          f"{(xlate_s + total) / 60:.1f} CPU-minutes")
    cores = args.cores or args.jobs
    in_order, dearest = scheduled(compile_s, cores), scheduled(sorted(compile_s, reverse=True), cores)
    print(f"on {cores} free cores, from each shard's CPU time: translate + compile {xlate_s + in_order:.0f} s "
          f"with the shards started in the files' order, {xlate_s + dearest:.0f} s dearest first "
          f"(translation and the compile's CPU time / {cores}: {xlate_s + total / cores:.0f} s)")
    print(f"per 100,000 translated instructions: translator {xlate_s * per:.2f} CPU-s, compile {total * per:.1f} CPU-s")
    print(f"a 2 MB executable (~{1 << 20} words) of this kind: translator ~{xlate_s * scale:.0f} CPU-s, compile "
          f"~{total * scale / 60:.0f} CPU-minutes, ~{(xlate_s + total) * scale / 60 / 8:.1f} minutes on 8 cores")


if __name__ == "__main__":
    main()
