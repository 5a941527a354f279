#!/usr/bin/env python3
"""check_reach_report.py NM HOISTED HOISTED_REPORT TAIL TAIL_REPORT

Checks the translator's reports on xlate_hoisted and xlate_tail, translated
without symbols, against the programs' own symbols (read with binutils nm):
targets that reach their call on some paths only and code past every other
function that only data reaches are starts; the target inside another
routine that one path brings is refused and named with its call.
"""
import sys

import xlate_report


def main():
    nm, hoisted, hoisted_report, tail, tail_report = sys.argv[1:6]
    s = xlate_report.symbols(nm, hoisted)
    report, functions = xlate_report.load(hoisted_report)
    refused = {int(c["address"], 16): c["reason"] for c in report["refused_candidates"]}
    unreached = {int(a, 16) for a in report["unreached_entries"]}
    inner = s["f_partial_inner"] + 2
    call = s["f_partial_target"] + 16  # after sts.l, tst, bt, mova, add, bra, its slot and mov
    checks = [(f"xlate_hoisted: {name} is a start", s[name] in functions)
              for name in ("hoisted_step", "__sdivsi3_i4i", "__udivsi3_i4i")]
    checks += [
        ("xlate_hoisted: the target inside f_partial_inner is no start", inner not in functions),
        ("xlate_hoisted: it is refused as inside f_partial_inner",
         refused.get(inner, "").startswith(f"inside fn_{s['f_partial_inner']:08x} at 0x{inner:08x}")),
        ("xlate_hoisted: its reason names the call", refused.get(inner, "").endswith(
            f"wanted by the call or jump at 0x{call:08x}")),
        ("xlate_hoisted: it is an unreached entry", inner in unreached),
    ]
    s = xlate_report.symbols(nm, tail)
    report, functions = xlate_report.load(tail_report)
    checks += [(f"xlate_tail: {name} is a start", s[name] in functions) for name in ("tail_mix", "__udivsi3_i4i")]
    checks.append(("xlate_tail: tail_mix lies past the end of every function before it",
                   all(int(f["end"], 16) <= s["tail_mix"] for a, f in functions.items() if a < s["tail_mix"])))
    return xlate_report.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
