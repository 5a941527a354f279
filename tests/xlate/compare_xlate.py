#!/usr/bin/env python3
"""compare_xlate.py QEMU INTERPRETER TRANSLATED PROGRAM REPORT [--stack KB] [--partial] [--no-qemu] [--status N]
                   [--share F]

Runs PROGRAM under qemu-sh4, the interpreter (sh4run) and its translated
runner: all three must print the same bytes and exit with the same status,
and the two runners must count the same cycles. Translated code adds a
block's cycles at its end, so at the exit trap the translated count lacks
the instructions of the trap's block up to the trap; the report's resume
points (every block starts at one) give that number.
--stack runs the translated runner under `ulimit -s KB`; --partial: some
functions were left to the interpreter, which may have run the exit trap.
--no-qemu: the program runs privileged code, which qemu-sh4's user mode traps;
--status N: the exit status the program must end with (its own checks).
Without --partial every function has a record, so the translated run may
enter the interpreter only at addresses the report lists as unreached
entries (code the program takes the address of but no start or resume point
covers), and not at all when it lists none.
--share F: the translated run may leave at most the fraction F of the guest
instructions to the interpreter (0: none at all).
"""
import json
import re
import subprocess
import sys

STATS = re.compile(r"sh4run: instructions=(\d+) cycles=(\d+) .* pc=0x([0-9a-f]{8}) interpreter_runs=(\d+)")
ENTERED = re.compile(r"sh4run: interpreted from 0x([0-9a-f]{8})")


def run(command, stack=None):
    if stack:
        command = ["bash", "-c", f"ulimit -s {stack} && exec \"$@\"", "run"] + command
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return p.stdout, p.returncode, p.stderr.decode(errors="replace")


def stats(stderr, who):
    m = STATS.search(stderr)
    if not m:
        sys.exit(f"{who}: no --stats line in:\n{stderr[-2000:]}")
    return int(m.group(1)), int(m.group(2)), int(m.group(3), 16), int(m.group(4))


def block_offsets(report, pc):
    """Instructions from each possible block start up to and including pc."""
    found = set()
    for f in report["functions"]:
        start, end = int(f["start"], 16), int(f["end"], 16)
        if not f["translated"] or not start <= pc < end:
            continue
        leaders = [int(r, 16) for r in f["resume_points"] if int(r, 16) <= pc]
        if leaders:
            found.add((pc - max(leaders)) // 2 + 1)
    return found


def main():
    args = sys.argv[1:]
    stack = None
    use_qemu = True
    if "--stack" in args:
        i = args.index("--stack")
        stack = args[i + 1]
        del args[i:i + 2]
    status = None
    if "--status" in args:
        i = args.index("--status")
        status = int(args[i + 1])
        del args[i:i + 2]
    share = None
    if "--share" in args:
        i = args.index("--share")
        share = float(args[i + 1])
        del args[i:i + 2]
    partial = "--partial" in args
    if partial:
        args.remove("--partial")
    if "--no-qemu" in args:
        args.remove("--no-qemu")
        use_qemu = False
    qemu, interpreter, translated, program, report_path = args
    with open(report_path) as f:
        report = json.load(f)

    i_out, i_status, i_err = run([interpreter, "--stats", program])
    t_out, t_status, t_err = run([translated, "--stats", program], stack)
    failures = []
    if use_qemu:
        q_out, q_status, _ = run([qemu, program])
        if q_out != i_out or q_status != i_status:
            failures.append(f"interpreter and qemu-sh4 differ (status {i_status} vs {q_status})")
    if status is not None and i_status != status:
        failures.append(f"interpreter exit status {i_status}, expected {status}")
    if t_out != i_out:
        failures.append("translated stdout differs from the interpreter's:\n" + t_out.decode(errors="replace")[-1500:])
    if t_status != i_status:
        failures.append(f"exit status: translated {t_status}, interpreted {i_status}\n{t_err[-1500:]}")
    i_instructions, i_cycles, i_pc, _ = stats(i_err, "interpreter")
    t_interpreted, t_cycles, t_pc, t_runs = stats(t_err, "translated")
    if share is not None and t_interpreted > share * i_instructions:
        failures.append(f"the interpreter ran {t_interpreted} of {i_instructions} guest instructions "
                        f"({t_interpreted / i_instructions:.2%}, at most {share:.2%} allowed), entered at "
                        + ", ".join(ENTERED.findall(t_err)))
    if not partial:
        listed = {int(a, 16) for a in report["unreached_entries"]}
        entered = [int(a, 16) for a in ENTERED.findall(t_err)]
        missed = [a for a in entered if a not in listed]
        if missed or (t_runs and not listed):
            failures.append(f"every function is translated, yet the interpreter ran {t_runs} times, from "
                            + ", ".join(f"{a:#010x}" for a in entered)
                            + f" (the report lists {sorted(hex(a) for a in listed)})")
    if i_pc != t_pc:
        failures.append(f"last pc: translated {t_pc:#010x}, interpreted {i_pc:#010x}")
    lag = i_cycles - t_cycles
    allowed = block_offsets(report, t_pc)
    if partial or t_interpreted or not allowed:  # the exit trap may have run in the interpreter
        allowed.add(0)
    if lag not in allowed:
        failures.append(f"cycles: translated {t_cycles}, interpreted {i_cycles} (a lag of {lag}, expected one of "
                        f"{sorted(allowed)})")
    if failures:
        print(f"{program}:\n  " + "\n  ".join(failures))
        return 1
    print(f"{program}: identical output, exit {t_status}, cycles {i_cycles} (translated {t_cycles} before the "
          f"exit trap's block)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
