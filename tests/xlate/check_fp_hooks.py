#!/usr/bin/env python3
"""check_fp_hooks.py SH4XLATE NM PROGRAM

Translates xlate3_modes with a game description that hooks two functions
with a variant, and checks their entries: an "@entry" hook runs before the
floating-point dispatch, an "@exit" hook after it.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import xlate_report


def main():
    sh4xlate, nm, program = sys.argv[1:4]
    symbols = xlate_report.symbols(nm, program)
    with tempfile.TemporaryDirectory() as tmp:
        description = Path(tmp) / "game.toml"
        description.write_text(f"""[game]
id = "xlate3_hooks"
title = "FP hooks"

[binary]
path = "{program}"
load_address = 0x0C010000
entry = {symbols["_start"]:#x}

[hooks]
{symbols["m_poly"]:#x} = "probe@entry"
{symbols["m_join"]:#x} = "after@exit"
""")
        subprocess.run([sh4xlate, "--out", tmp, "--table", "hooked", "--description", str(description), program],
                       check=True)
        source = (Path(tmp) / "hooked_1.cpp").read_text()
        report, functions = xlate_report.load(Path(tmp) / "hooked.json")

    def entry(name):
        m = re.search(r"^void fn_%08x\([^;{]*\) \{$.*?^}" % symbols[name], source, re.S | re.M)
        return m.group(0) if m else ""

    name = "fn_%08x" % symbols["m_poly"]
    entry_then_dispatch = (r"if \(probe\(ctx, mem\)\) return;\s+if \(ctx\.fpscr & 0x00180000u\) %s_body\(ctx, mem, 0\);"
                           r"\s+else %s_pr0sz0\(ctx, mem\);" % (name, name))
    name = "fn_%08x" % symbols["m_join"]
    dispatch_then_exit = (r"if \(ctx\.fpscr & 0x00180000u\) %s_body\(ctx, mem, 0\);\s+else %s_pr0sz0\(ctx, mem\);"
                          r"\s+after\(ctx, mem\);" % (name, name))
    checks = [
        ("an entry hook runs before the floating-point dispatch", re.search(entry_then_dispatch, entry("m_poly"))),
        ("an exit hook runs after it", re.search(dispatch_then_exit, entry("m_join"))),
        ("both keep their variant", functions[symbols["m_poly"]]["variant"] and functions[symbols["m_join"]]["variant"]),
    ]
    return xlate_report.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
