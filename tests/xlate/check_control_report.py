#!/usr/bin/env python3
"""check_control_report.py NM PROGRAM REPORT [PARTIAL_REPORT]

Checks the translator's report on xlate_control against the program's own
symbols (read with binutils nm): the extents, resume points, back edges and
literals that the control-flow cases depend on.
"""
import sys

import xlate_report


def main():
    nm, program, report_path = sys.argv[1:4]
    symbols = xlate_report.symbols(nm, program)
    report, functions = xlate_report.load(report_path)
    folded = {int(a, 16) for a in report["folded_literals"]}
    loaded = {int(a, 16) for a in report["loaded_literals"]}

    def fn(name):
        return functions.get(symbols[name])

    def end(name):
        return int(fn(name)["end"], 16)

    def resume_points(name):
        return {int(a, 16) for a in fn(name)["resume_points"]}

    def back_edges(name):
        return {int(a, 16) for a in fn(name)["back_edges"]}

    s = symbols
    checks = [
        ("fall_inner, a BSR target, is a start of its own", fn("fall_inner") is not None),
        ("t_fall's extent runs on through fall_inner", fn("t_fall") and end("t_fall") == end("fall_inner")),
        ("fall_inner enters t_fall's code", fn("fall_inner").get("enters") == fn("t_fall")["start"]),
        ("fall_inner is a resume point of t_fall", s["fall_inner"] in resume_points("t_fall")),
        ("escape_inner enters t_escape_outer's code",
         fn("escape_inner") and fn("escape_inner").get("enters") == fn("t_escape_outer")["start"]),
        ("mode_inner, whose owner fixes the mode it leaves open, keeps a body of its own",
         fn("mode_inner") and "enters" not in fn("mode_inner") and
         s["mode_inner"] in resume_points("t_mode_outer")),
        ("functions with a start of their own enter no other's code",
         all("enters" not in fn(name) for name in ("t_fall", "t_fall_call", "t_escape", "escape_land", "t_tail"))),
        ("t_tail's extent stops before tail_target", end("t_tail") <= s["tail_target"]),
        ("resume_mid is a resume point of resumable", s["resume_mid"] in resume_points("resumable")),
        ("resumable + 2 is no resume point", s["resumable"] + 2 not in resume_points("resumable")),
        ("the self branch has the only back edge of t_self", back_edges("t_self") == {s["self_loop"]}),
        ("t_fall has no back edge", not back_edges("t_fall")),
        ("the overwritten literal is loaded at run time", s["lit_slot"] in loaded and s["lit_slot"] not in folded),
        ("the other literal is folded", s["lit_const"] in folded),
        ("a literal stored through a pointer from an earlier block is loaded at run time",
         s["far_slot"] in loaded and s["far_slot"] not in folded),
        ("the pointer itself is folded", s["far_ptr"] in folded),
        ("every entry but mode_inner's is plain",
         all(f["entry"] == "plain" for f in report["functions"] if int(f["start"], 16) != s["mode_inner"])),
        ("mode_inner dispatches by the floating-point mode", fn("mode_inner")["entry"] == "fp dispatch"),
        ("records ascend", [int(f["start"], 16) for f in report["functions"]] ==
         sorted(int(f["start"], 16) for f in report["functions"])),
    ]
    return xlate_report.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
