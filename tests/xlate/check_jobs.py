#!/usr/bin/env python3
"""check_jobs.py SH4XLATE WORK [--nm NM PROGRAM] [--folded SYM]... [--loaded SYM]... -- ARGS...

Translates with ARGS on one thread and on several (into WORK/jobs_N): every
file written, the report among them, must be the same byte for byte on each
count. With --nm, the literals at the named symbols of PROGRAM must be folded
or loaded, as the report of the one-thread run gives them.
"""
import argparse
import filecmp
import json
import os
import shutil
import subprocess
import sys

import xlate_report

JOBS = [1, 3, 8]


def translate(xlate, work, jobs, args):
    out = os.path.join(work, f"jobs_{jobs}")
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([xlate, "--out", out, "--jobs", str(jobs)] + args, check=True)
    return out


def differences(a, b):
    """The files that differ between two output folders, or are in only one."""
    names_a, names_b = set(os.listdir(a)), set(os.listdir(b))
    out = sorted(names_a ^ names_b)
    for name in sorted(names_a & names_b):
        if not filecmp.cmp(os.path.join(a, name), os.path.join(b, name), shallow=False):
            out.append(name)
    return out


def main():
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    ap = argparse.ArgumentParser()
    ap.add_argument("xlate")
    ap.add_argument("work")
    ap.add_argument("--nm", nargs=2, metavar=("NM", "PROGRAM"))
    ap.add_argument("--folded", action="append", default=[])
    ap.add_argument("--loaded", action="append", default=[])
    opts = ap.parse_args(sys.argv[1:split])
    args = sys.argv[split + 1:]
    os.makedirs(opts.work, exist_ok=True)
    outs = {jobs: translate(opts.xlate, opts.work, jobs, args) for jobs in JOBS}
    failed = False
    for jobs in JOBS[1:]:
        differ = differences(outs[JOBS[0]], outs[jobs])
        if differ:
            failed = True
            print(f"FAILED: {jobs} threads write otherwise than one: {', '.join(differ)}")
    if opts.nm:
        symbols = xlate_report.symbols(*opts.nm)
        reports = [n for n in os.listdir(outs[1]) if n.endswith(".json") and not n.startswith("relocated_module_")]
        with open(os.path.join(outs[1], reports[0])) as f:
            report = json.load(f)
        for kind, names in (("folded", opts.folded), ("loaded", opts.loaded)):
            found = {int(a, 16) for a in report[f"{kind}_literals"]}
            for name in names:
                if symbols[name] not in found:
                    failed = True
                    print(f"FAILED: the literal {name} ({symbols[name]:#010x}) is not {kind}")
    print(f"{len(outs)} translations compared: {'differ' if failed else 'alike'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
