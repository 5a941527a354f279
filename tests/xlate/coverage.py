#!/usr/bin/env python3
"""coverage.py BUILD [--xlate SH4XLATE] [--jobs N] [--max-share F] [--random N] [--seed S] [--keep DIR] [ELF...]

Translates each SH-4 program as a port meets it, without its symbols (only
its entry point), builds its translated runner from BUILD's runtime, and runs
it beside qemu-sh4 and the interpreter. Per program: whether the output is
qemu-sh4's, the share of guest instructions the translated run left to the
interpreter (sh4run --stats), every interpreter entry the report did not list
beforehand (`unreached_entries`), and the functions found against the symbol
table. --random N adds N random C programs (tests/guest/gen_random_c.py,
seeds S to S + N - 1, 1 by default, with divisions) at each of -O0, -O1,
-O2 and -Os, built
with the compiler plugin tests/guest/no_treg_combine.cpp so that no branch
tests a stale T bit. --keep DIR keeps the work in DIR and reuses what
it holds: the same programs measured again, each translated again but its
runner rebuilt only when the translation changed. The exit status is 1 when an output differs, an
entry was unlisted, or a share exceeds --max-share.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
GUEST = os.path.join(SOURCE, "tests", "guest", "sh4")
STATS = re.compile(r"sh4run: instructions=(\d+) .* interpreter_runs=(\d+)")
ENTERED = re.compile(r"sh4run: interpreted from 0x([0-9a-f]{8})")


def runner_link(build):
    """The shard compile flags and the runner's link inputs, as BUILD builds xlate_run_random_1."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    shard = next(c["command"] for c in commands if "/xlate_run_random_1/" in c["file"])
    words = shlex.split(shard)
    flags = [w for w in words[1:] if w.startswith(("-O", "-f", "-std", "-D"))]  # no -g: a quarter of the time
    with open(os.path.join(build, "build.ninja")) as f:
        text = f.read()
    main = re.search(r"(\S*xlate_run_random_1\.dir/__/tools/sh4run\.cpp\.o)", text).group(1)
    block = text[text.index("build tests/xlate_run_random_1:"):]
    libs = re.search(r"LINK_LIBRARIES = (.*)", block).group(1).split()
    return words[0], flags, [os.path.join(build, main)], [l if l.startswith("/") or l.startswith("-")
                                                          else os.path.join(build, l) for l in libs]


def run(command, **kw):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3600, **kw)


def function_symbols(readelf, elf):
    out = set()
    for line in run([readelf, "-sW", elf]).stdout.decode().splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[3] == "FUNC":
            out.add(int(parts[1], 16) & ~1)
    return out


def measure(args, link, elf, work):
    cxx, flags, objects, libs = link
    name = os.path.splitext(os.path.basename(elf))[0]
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    runner = os.path.join(d, "run")
    source = os.path.join(d, "t_1.cpp")
    kept = None
    if args.keep and os.path.exists(runner) and os.path.getmtime(runner) > os.path.getmtime(elf):
        with open(source, "rb") as f:
            kept = f.read()
    r = run([args.xlate, "--no-symbols", "--out", d, "--table", "t", "--shards", "1", elf])
    if r.returncode:
        return {"program": name, "error": "sh4xlate: " + r.stderr.decode()[-500:]}
    with open(source, "rb") as f:
        same_source = f.read() == kept
    if not same_source:
        # -O0: the host code's speed does not matter here, and it compiles in half the time.
        r = run([cxx, "-I" + SOURCE, "-I" + d, *flags, "-O0", "-c", source, "-o", os.path.join(d, "t.o")])
        if r.returncode:
            return {"program": name, "error": "compile: " + r.stderr.decode()[-500:]}
        r = run([cxx, "-o", runner, *objects, os.path.join(d, "t.o"), *libs])
        if r.returncode:
            return {"program": name, "error": "link: " + r.stderr.decode()[-500:]}
    with open(os.path.join(d, "t.json")) as f:
        report = json.load(f)
    q = run([args.qemu, elf])
    i = run([args.sh4run, "--stats", elf])
    t = run([runner, "--stats", elf])
    total = int(STATS.search(i.stderr.decode()).group(1))
    m = STATS.search(t.stderr.decode())
    interpreted = int(m.group(1)) if m else total
    listed = {int(a, 16) for a in report["unreached_entries"]}
    entered = {int(a, 16) for a in ENTERED.findall(t.stderr.decode())}
    symbols = function_symbols(args.readelf, elf)
    starts = {int(f["start"], 16) for f in report["functions"]}
    return {"program": name, "same": q.stdout == t.stdout and q.returncode == t.returncode,
            "total": total, "interpreted": interpreted, "unlisted": sorted(entered - listed),
            "symbols": len(symbols), "found": len(symbols & starts), "functions": len(starts),
            "refused": len(report.get("refused_candidates", []))}


def guarded(args, link, elf, work):
    try:
        return measure(args, link, elf, work)
    except (subprocess.SubprocessError, OSError, AttributeError) as e:
        return {"program": os.path.basename(elf), "error": str(e)[:300]}


OPTIMISATIONS = ("O0", "O1", "O2", "Os")


def treg_plugin(gcc, work):
    """The compiler plugin that keeps every branch's TST/CMP, built into WORK."""
    plugin = os.path.join(work, "no_treg_combine.so")
    if not os.path.exists(plugin):
        headers = run([gcc, "-print-file-name=plugin"]).stdout.decode().strip()
        subprocess.run(["g++", "-shared", "-fPIC", "-fno-rtti", "-O2", "-I" + os.path.join(headers, "include"),
                        os.path.join(SOURCE, "tests", "guest", "no_treg_combine.cpp"), "-o", plugin], check=True)
    return plugin


def random_programs(count, first, work):
    gcc = shutil.which("sh4-linux-gnu-gcc")
    out = []
    plugin = treg_plugin(gcc, work) if count else None
    for seed in range(first, first + count):
        c = os.path.join(work, f"rc{seed}.c")
        if os.path.exists(c):  # a kept folder measures the same programs again
            out += [os.path.join(work, f"rc{seed}_{opt}.elf") for opt in OPTIMISATIONS]
            continue
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "guest", "gen_random_c.py"), str(seed), c,
                        "--divide"],
                       check=True)
        for opt in OPTIMISATIONS:
            elf = os.path.join(work, f"rc{seed}_{opt}.elf")
            subprocess.run([gcc, "-ml", "-m4", "-" + opt, "-fplugin=" + plugin, "-nostdlib", "-ffreestanding",
                            "-static", "-fno-builtin", "-I" + GUEST, "-T", os.path.join(GUEST, "guest.ld"),
                            "-Wl,--no-warn-rwx-segments", "-Wl,--build-id=none", os.path.join(GUEST, "start.S"), c,
                            "-lgcc", "-o", elf], check=True)
            out.append(elf)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("elves", nargs="*")
    p.add_argument("--xlate")
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--max-share", type=float, default=1.0)
    p.add_argument("--random", type=int, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--keep")
    args = p.parse_intermixed_args()
    args.xlate = args.xlate or os.path.join(args.build, "tools", "translator", "sh4xlate")
    args.sh4run = os.path.join(args.build, "tools", "sh4run")
    args.qemu = shutil.which("qemu-sh4")
    args.readelf = shutil.which("sh4-linux-gnu-readelf")
    work = args.keep or tempfile.mkdtemp(prefix="xlate_coverage_")
    os.makedirs(work, exist_ok=True)
    link = runner_link(args.build)
    elves = args.elves + random_programs(args.random, args.seed, work)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda e: guarded(args, link, e, work), elves))
    failed = 0
    total = interpreted = found = symbols = 0
    worst = (0.0, "none")
    for r in results:
        if "error" in r:
            print(f"{r['program']}: {r['error']}")
            failed += 1
            continue
        share = r["interpreted"] / r["total"]
        bad = not r["same"] or r["unlisted"] or share > args.max_share
        failed += bool(bad)
        if share > worst[0]:
            worst = (share, r["program"])
        total += r["total"]
        interpreted += r["interpreted"]
        found += r["found"]
        symbols += r["symbols"]
        print(f"{r['program']}: {'same output' if r['same'] else 'OUTPUT DIFFERS'}, interpreted {share:.2%} "
              f"({r['interpreted']} of {r['total']}), functions {r['found']} of {r['symbols']} symbols "
              f"({r['functions']} found), {r['refused']} refused candidates"
              + (f", UNLISTED entries {[hex(a) for a in r['unlisted']]}" if r["unlisted"] else ""))
    print(f"all {len(results)} programs: interpreted {interpreted / max(total, 1):.3%} of {total} guest instructions, "
          f"functions {found} of {symbols} symbols, worst {worst[1]} at {worst[0]:.3%}, {failed} failed")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
