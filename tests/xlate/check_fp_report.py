#!/usr/bin/env python3
"""check_fp_report.py NM PROGRAM REPORT SHARD...

Checks the translator's floating-point decisions on xlate3_modes against the
program's symbols (read with binutils nm): which functions get a variant,
which variants only forward, which functions are mode-preserving and where
the variants still test FPSCR; and in the generated shards, the entries'
dispatch and the forms of a few functions.
"""
import re
import sys

import xlate_report


def main():
    nm, program, report_path = sys.argv[1:4]
    symbols = xlate_report.symbols(nm, program)
    report, functions = xlate_report.load(report_path)
    source = "".join(open(path).read() for path in sys.argv[4:])

    def text(name, kind):
        """The emitted function: kind "" (entry), "_body" or "_pr0sz0"."""
        head = {"": "void ", "_body": "void ", "_pr0sz0": "static void "}[kind]
        m = re.search(r"^" + head + "fn_%08x%s\([^;{]*\) \{$.*?^}" % (symbols[name], kind), source, re.S | re.M)
        return m.group(0) if m else ""

    pr_test, sz_test = "fp_mode & 0x00080000u", "fp_mode & 0x00100000u"

    def fn(name):
        return functions[symbols[name]]

    def fp(name):
        return fn(name)["fp"]

    def plain_without_variant(name):
        return not fn(name)["variant"] and fn(name)["entry"] == "plain"

    def fixed_variant(name):
        f = fn(name)
        return f["variant"] and f["entry"] == "fp dispatch" and not f["fp"]["forwarding"] and f["fp"]["variant_fixed"] > 0

    checks = [
        ("no variant without a mode-dependent instruction (FMAC, FRCHG, FPUL, FPSCR reads)",
         plain_without_variant("m_no_modes") and fp("m_no_modes")["body_tests"] == 0),
        ("no variant when every FMOV and FADD follows a constant FPSCR load", plain_without_variant("m_const_mode")),
        ("no variant for the division routine: its constant LDS comes first", plain_without_variant("m_div")),
        ("the division routine restores the FPSCR it saved: mode-preserving", fp("m_div")["preserving"]),
        ("the block copy's FSCHGs cancel out: mode-preserving", fp("m_copy8")["preserving"]),
        ("the block copy's variant moves pairs and words without a test",
         fixed_variant("m_copy8") and fp("m_copy8")["variant_tests"] == 0),
        ("FSCHG around a call leaves no mode-dependent instruction: no variant",
         plain_without_variant("m_copy8_sz") and fp("m_copy8_sz")["preserving"]),
        ("FPSCR | PR and FPSCR & ~(PR|SZ) are not mode-preserving",
         not fp("m_pr_or")["preserving"] and not fp("m_pr_clear")["preserving"]),
        ("after a mode-preserving call and a computed call the variant has no test",
         fixed_variant("m_poly") and fp("m_poly")["variant_tests"] == 0 and fp("m_poly")["body_tests"] > 0),
        ("after a call that is not mode-preserving every form tests: a forwarding variant",
         fn("m_after_unknown")["variant"] and fp("m_after_unknown")["forwarding"]
         and fp("m_after_unknown")["variant_fixed"] == 0),
        ("a variant whose tests are reachable from its start, after the join of an FPSCR write",
         fixed_variant("m_join") and fp("m_join")["variant_tests"] > 0),
        ("a function that saves FPSCR, loads an unknown value and restores it is mode-preserving",
         fp("m_join")["preserving"]),
        ("FRCHG keeps the variant's fixed forms", fixed_variant("m_frchg") and fp("m_frchg")["variant_tests"] == 0),
        ("a function that only negates is mode-preserving without a variant",
         plain_without_variant("m_neg") and fp("m_neg")["preserving"]),
        ("every variant belongs to a function with a test in its body",
         all(f["fp"]["body_tests"] > 0 for f in report["functions"] if f["variant"])),
        ("a dispatching entry runs the body when PR or SZ is set, else the variant",
         re.search(r"if \(ctx\.fpscr & 0x00180000u\) fn_\w+_body\(ctx, mem, 0\);\s+else fn_\w+_pr0sz0\(ctx, mem\);",
                   text("m_poly", "")) is not None),
        ("a plain entry only opens the replay guard and calls its body",
         re.fullmatch(r"void (fn_\w+)\(vorda::sh4::Context& ctx, vorda::Memory& mem\) \{\n"
                      r"  if \(vorda::replay::guard\(ctx, mem, 0x\w+, 0, \1\)\) return;\n"
                      r"  \1_body\(ctx, mem, 0\);\n\}", text("m_div", "")) is not None),
        ("the forwarding variant is one call of the body",
         re.fullmatch(r"static void \w+\(.*\) \{\s+fn_\w+_body\(ctx, mem, 0\);\s+\}", text("m_after_unknown", "_pr0sz0"))
         is not None),
        ("the division routine's body computes in double precision without a test after its constant LDS",
         pr_test not in text("m_div", "_body") and "vorda::sh4::set_dr(" in text("m_div", "_body")),
        ("the block copy's body tests SZ at every FMOV; its variant moves pairs with load_pair and store_pair",
         text("m_copy8", "_body").count(sz_test) == 4 and sz_test not in text("m_copy8", "_pr0sz0")
         and "vorda::sh4::load_pair" in text("m_copy8", "_pr0sz0")
         and "vorda::sh4::store_pair" in text("m_copy8", "_pr0sz0")),
        ("m_poly's variant has no test; its body tests", pr_test not in text("m_poly", "_pr0sz0")
         and sz_test not in text("m_poly", "_pr0sz0") and pr_test in text("m_poly", "_body")),
        # FPSCR read into a register, combined with constants and loaded again.
        ("SZ OR-ed into the FPSCR it read, restored from that register: mode-preserving, no test, no variant",
         plain_without_variant("m_sz_or") and fp("m_sz_or")["preserving"] and fp("m_sz_or")["body_tests"] == 0
         and sz_test not in text("m_sz_or", "_body") and "vorda::sh4::load_pair" in text("m_sz_or", "_body")),
        ("SZ cleared by AND: the FMOVs are fixed in the body, only the FADD tests PR",
         fp("m_sz_and")["preserving"] and fp("m_sz_and")["body_tests"] == 1
         and sz_test not in text("m_sz_and", "_body") and pr_test in text("m_sz_and", "_body")
         and fixed_variant("m_sz_and") and fp("m_sz_and")["variant_tests"] == 0),
        ("SZ inverted by XOR of a copy: the body tests, the variant moves pairs, mode-preserving",
         fp("m_sz_xor")["preserving"] and fp("m_sz_xor")["body_tests"] == 2 and fixed_variant("m_sz_xor")
         and fp("m_sz_xor")["variant_tests"] == 0 and "vorda::sh4::load_pair" in text("m_sz_xor", "_pr0sz0")),
        ("a copy of FPSCR held across a call is not trusted: not mode-preserving",
         not fp("m_keep_call")["preserving"]),
    ]
    return xlate_report.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
