#!/usr/bin/env python3
"""check_entry_modes.py REPORT=MODE...

Checks the entry mode the translator gives each variant: the one the
program's known calls pass (from the FPSCR its start-up code loads). Every
variant of each report must be translated in MODE ("pr1sz0": PR set, SZ
clear), and each report must have a variant.
"""
import sys

import xlate_report


def main():
    checks = []
    for arg in sys.argv[1:]:
        path, mode = arg.rsplit("=", 1)
        _, functions = xlate_report.load(path)
        variants = {start: f["fp"]["variant_mode"] for start, f in functions.items() if f["variant"]}
        others = sorted(f"{start:#010x} {m}" for start, m in variants.items() if m != mode)
        checks.append((f"{path}: every variant in {mode}, not {', '.join(others)}", variants and not others))
    return xlate_report.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
