"""What the report checks share: a program's symbols (read with binutils nm),
the translator's report and its functions by start."""
import json
import subprocess


def symbols(nm, program):
    out = {}
    for line in subprocess.run([nm, program], stdout=subprocess.PIPE, check=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            out[parts[2]] = int(parts[0], 16)
    return out


def load(report_path):
    """The report and its functions by start."""
    with open(report_path) as f:
        report = json.load(f)
    return report, {int(f["start"], 16): f for f in report["functions"]}


def run_checks(checks):
    """Prints the failed checks; the exit status."""
    failed = [name for name, ok in checks if not ok]
    for name in failed:
        print("FAILED:", name)
    print(f"{len(checks) - len(failed)} of {len(checks)} report checks hold")
    return 1 if failed else 0
