#!/usr/bin/env python3
"""bench_suite.py --qemu QEMU --interpreter SH4RUN [--runs N (5)] NAME:ELF:TRANSLATED:NATIVE ...

Times every program of the speed suite under qemu-sh4, the interpreter
(sh4run), its translated runner and natively, the four commands of a program
run in turn, round after round (interleaved, so a drift of the machine's
speed touches all alike), and prints the median CPU time of each (user +
system: the machine may be loaded by others) with the ratios: translated /
qemu-sh4 (below 1: faster than qemu), native / translated (the fraction of
native speed) and the interpreter's guest instructions per CPU second. The
three guest runs must print the same lines; a line the native build prints
otherwise is reported (the guest fuses FMAC, and GCC's SH-4 back end may
drop a compare at -O1 and above, see the toolchain notes).
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys


def timed(command):
    """Runs a command; returns (CPU seconds, exit status, output)."""
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    p.stdout.close()
    _, status, usage = os.wait4(p.pid, 0)
    return usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--interpreter", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("programs", nargs="+")
    args = ap.parse_args()
    programs = [p.split(":") for p in args.programs]
    kinds = ["qemu", "interp", "xlate", "native"]
    times = {name: {k: [] for k in kinds} for name, *_ in programs}
    instructions = {}
    failures = []
    notes = []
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
            elif round_ == 0 and outputs["native"] != outputs["xlate"]:
                notes.append(f"{name}: the native build prints {outputs['native'][1]!r}, "
                             f"the guest {outputs['xlate'][1]!r}")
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
    print(f"geometric mean of native/xlate: {geo:.3f} ({args.runs} interleaved rounds, medians of CPU time)")
    for n in notes:
        print("NATIVE DIFFERS " + n)
    for f in failures:
        print("MISMATCH " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
