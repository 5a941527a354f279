#!/usr/bin/env python3
"""check_flow_report.py NM PROGRAM REPORT

Checks the translator's report on xlate_flow, translated without symbols,
against the program's own symbols (read with binutils nm): the targets only
the callers' flow decides are starts, and the one inside another routine is
refused, listed among the unreached entries and named with its jump.
"""
import sys

import xlate_report


def main():
    nm, program, report_path = sys.argv[1:4]
    s = xlate_report.symbols(nm, program)
    report, functions = xlate_report.load(report_path)
    refused = {int(c["address"], 16): c["reason"] for c in report["refused_candidates"]}
    unreached = {int(a, 16) for a in report["unreached_entries"]}
    inner = s["f_inner_routine"] + 4
    jump = s["f_inner_target"] + 10  # after tst, bt, mova, mov and add
    checks = [(f"{name} is a start", s[name] in functions)
              for name in ("pick_add", "pick_xor", "spilled_callee", "spill_helper", "__udiv_qrnnd_16")]
    checks += [
        ("the target inside f_inner_routine is no start", inner not in functions),
        ("it is refused as inside f_inner_routine",
         refused.get(inner, "").startswith(f"inside fn_{s['f_inner_routine']:08x} at 0x{inner:08x}")),
        ("its reason names the jump", refused.get(inner, "").endswith(f"wanted by the call or jump at 0x{jump:08x}")),
        ("it is an unreached entry", inner in unreached),
    ]
    return xlate_report.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
