#!/usr/bin/env python3
"""check_cycles.py QEMU RUNNER PROGRAM

Counts the cycles of PROGRAM from qemu-sh4's per-instruction trace by the
cycle rule (1 per instruction, delay slots included, 1 more for a taken BT or
BF) and compares them, and the instruction count, with what RUNNER --stats
reports."""
import re
import subprocess
import sys
import tempfile

qemu, runner, program = sys.argv[1:4]
with tempfile.NamedTemporaryFile(suffix=".log") as log:
    subprocess.run([qemu, "-singlestep", "-d", "in_asm,exec,nochain", "-D", log.name, program],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    text = open(log.name, encoding="utf-8", errors="replace").read()

mnemonic = {}
for m in re.finditer(r"^0x([0-9a-f]+):\s+(\S+)", text, re.M):
    mnemonic.setdefault(int(m.group(1), 16), m.group(2))
trace = [int(m.group(1), 16) for m in re.finditer(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/", text, re.M)]
cycles = len(trace)
for pc, following in zip(trace, trace[1:]):
    if mnemonic.get(pc) in ("bt", "bf") and following != pc + 2:
        cycles += 1

stats = subprocess.run([runner, "--stats", program], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True).stderr
m = re.search(r"instructions=(\d+) cycles=(\d+)", stats)
if not m:
    sys.exit(f"no statistics from {runner}: {stats}")
ours_instructions, ours_cycles = int(m.group(1)), int(m.group(2))
print(f"{program}: qemu trace {len(trace)} instructions, {cycles} cycles; ours {ours_instructions}, {ours_cycles}")
if (ours_instructions, ours_cycles) != (len(trace), cycles):
    sys.exit(1)
