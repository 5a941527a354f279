#!/usr/bin/env python3
"""bench_suite.py --qemu QEMU --interpreter SH4RUN [--runs N] NAME:ELF:TRANSLATED:NATIVE ...

Times every program of the speed suite under qemu-sh4, the interpreter
(sh4run), its translated runner and natively, the four commands of a program
run in turn, round after round (interleaved, so a drift of the machine's
speed touches all alike), and prints the median wall time of each with the
ratios: translated / qemu-sh4 (below 1: faster than qemu), native /
translated (the fraction of native speed) and the interpreter's guest
instructions per second. The three guest runs must print the same lines (the
native build may round floating point differently: the guest fuses FMAC).
"""
import argparse
import math
import re
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, p.returncode, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--interpreter", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("programs", nargs="+")
    args = ap.parse_args()
    programs = [p.split(":") for p in args.programs]
    kinds = ["qemu", "interp", "xlate", "native"]
    times = {name: {k: [] for k in kinds} for name, *_ in programs}
    instructions = {}
    failures = []
    for name, elf, translated, native in programs:
        out = subprocess.run([args.interpreter, "--stats", elf], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        m = re.search(r"instructions=(\d+)", out.stderr.decode())
        instructions[name] = int(m.group(1)) if m else 0
    for round_ in range(args.runs):
        for name, elf, translated, native in programs:
            commands = {"qemu": [args.qemu, elf], "interp": [args.interpreter, elf], "xlate": [translated, elf],
                        "native": [native]}
            outputs = {}
            for k in kinds:
                seconds, status, stdout = timed(commands[k])
                times[name][k].append(seconds)
                outputs[k] = (status, stdout)
            guest = {k: outputs[k] for k in ("qemu", "interp", "xlate")}
            if round_ == 0 and len(set(guest.values())) != 1:
                failures.append(f"{name}: the guest runs differ: " +
                                ", ".join(f"{k} exit {s}" for k, (s, _) in guest.items()))
    print(f"{'program':10} {'qemu s':>8} {'interp s':>9} {'xlate s':>8} {'native s':>9} "
          f"{'xlate/qemu':>11} {'native/xlate':>13} {'interp Mi/s':>12}")
    speed = []
    for name, *_ in programs:
        med = {k: statistics.median(times[name][k]) for k in kinds}
        ratio_native = med["native"] / med["xlate"]
        speed.append(ratio_native)
        print(f"{name:10} {med['qemu']:8.3f} {med['interp']:9.3f} {med['xlate']:8.3f} {med['native']:9.3f} "
              f"{med['xlate'] / med['qemu']:11.2f} {ratio_native:13.2f} {instructions[name] / med['interp'] / 1e6:12.1f}")
    geo = math.exp(sum(math.log(s) for s in speed) / len(speed))
    print(f"geometric mean of native/xlate: {geo:.2f} ({args.runs} runs, medians)")
    for f in failures:
        print("MISMATCH " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
