#!/usr/bin/env python3
"""check_shard_split.py DIR TABLE SHARDS FILL [DIR TABLE SHARDS FILL ...]

Checks how sh4xlate dealt a program's functions into SHARDS files filled to
FILL (its --shards and --shard-instructions), from DIR/TABLE.json and the
shard files beside it:
- every translated function is defined in exactly one file, each file holds
  a run of them in address order, and the last file holds the record table;
- as many files are filled as the program's weight asks (at least one, at
  most SHARDS and the functions' number), the rest hold no function; a
  program of more than four fills ends on a taper of files of half, a
  quarter and an eighth of the fill, as many of each (up to eight) as fit
  in the files while the taper weighs at most half the program;
- each filled file weighs no more than its share (of the bulk, or its
  taper size) and the weight of the function that ends it, so a file of
  large bodies holds fewer instructions. A function weighs
  n + n*n/480 for n instructions, and 1 when it enters another's code (its
  body is one call);
- the filled files come dearest first, so a build that starts them in order
  starts the longest compiles first;
- each file declares every translated function it names, and no other: the
  header declares none; the code a function's body enters is defined where
  that body is, and a function enters only the code of one that has no owner.
"""
import json
import re
import sys

DEFINED = re.compile(r"^void fn_([0-9a-f]{8})_body\(vorda::sh4::Context& ctx, vorda::Memory& mem, uint32_t resume\) \{$",
                     re.M)
CODE = re.compile(r"^void fn_([0-9a-f]{8})_code\(vorda::sh4::Context& ctx, vorda::Memory& mem, uint32_t resume, "
                  r"bool called\) \{$", re.M)
DECLARED = re.compile(r"^void (fn_[0-9a-f]{8}(?:_body|_code)?)\(vorda::sh4::Context& ctx, vorda::Memory& mem"
                      r"(?:, uint32_t resume(?:, bool called)?)?\);$", re.M)
NAMED = re.compile(r"\b(fn_[0-9a-f]{8}(?:_body|_code)?)\b(?!_)")


def weight(n):
    return n + n * n // 480 if n else 1


def split_of(weight, functions, shards, fill):
    """The files' shares of the weight in address order, as the translator splits."""
    most = max(1, min(shards, functions))
    if weight > 4 * fill:
        for per in range(8, 0, -1):
            taper = [fill / 2] * per + [fill / 4] * per + [fill / 8] * per
            bulk = weight - sum(taper)
            whole = -(-bulk // fill)
            if bulk >= sum(taper) and whole + len(taper) <= most:
                return [bulk / whole] * int(whole) + taper
    whole = max(1, min(most, -(-weight // fill)))
    return [weight / whole] * whole


def check(directory, table, shards, fill):
    faults = []
    with open(f"{directory}/{table}.json") as f:
        report = json.load(f)
    translated = [fn for fn in report["functions"] if fn["translated"]]
    sizes = {int(fn["start"], 16): 0 if "enters" in fn else fn["instructions"] for fn in translated}
    owners = {int(fn["enters"], 16) for fn in translated if "enters" in fn}
    for fn in translated:
        if "enters" in fn and int(fn["enters"], 16) not in sizes:
            faults.append(f"{fn['start']} enters the code of {fn['enters']}, which is not translated")
        if "enters" in fn and int(fn["start"], 16) in owners:
            faults.append(f"{fn['start']} enters another's code and is entered itself")
    with open(f"{directory}/{table}.hpp") as f:
        if DECLARED.search(f.read()):
            faults.append(f"{table}.hpp declares translated functions")
    files, seen = [], []
    for j in range(1, shards + 1):
        with open(f"{directory}/{table}_{j}.cpp") as f:
            text = f.read()
        starts = [int(a, 16) for a in DEFINED.findall(text)]
        codes = {int(a, 16) for a in CODE.findall(text)}
        if codes != owners & set(starts):
            faults.append(f"{table}_{j}.cpp: code entered by others defined for {sorted(codes)[:3]}, "
                          f"expected {sorted(owners & set(starts))[:3]}")
        files.append(starts)
        seen += starts
        declared = set(DECLARED.findall(text))
        named = set(NAMED.findall(text))
        if declared != named:
            faults.append(f"{table}_{j}.cpp: named but not declared {sorted(named - declared)[:3]}, "
                          f"declared but not named {sorted(declared - named)[:3]}")
        if j == shards and f"TranslatedFunction {table}[] = {{" not in text:
            faults.append(f"{table}_{j}.cpp: no record table")
    runs = sorted((starts for starts in files if starts), key=lambda starts: starts[0])
    if sorted(seen) != sorted(sizes) or [a for starts in runs for a in starts] != sorted(sizes):
        faults.append("the files do not hold every translated function once, each a run in address order")
        return faults
    total = sum(weight(n) for n in sizes.values())
    shares = split_of(total, len(sizes), shards, fill)
    filled = [j for j, starts in enumerate(files) if starts]
    if filled != list(range(len(shares))):
        faults.append(f"files {[j + 1 for j in filled]} filled, expected 1 to {len(shares)}")
        return faults
    weights = [sum(weight(sizes[a]) for a in files[j]) for j in filled]
    for share, starts in zip(shares, runs):
        w = sum(weight(sizes[a]) for a in starts)
        if w >= share + weight(sizes[starts[-1]]):
            j = files.index(starts) + 1
            faults.append(f"{table}_{j}.cpp weighs {w}, over its share {share:.0f} and its last function")
    if weights != sorted(weights, reverse=True):
        faults.append(f"filled files not dearest first: weights {weights[:8]}")
    return faults


def main():
    args = sys.argv[1:]
    if not args or len(args) % 4:
        sys.exit(__doc__)
    faults = []
    for k in range(0, len(args), 4):
        directory, table, shards, fill = args[k:k + 4]
        faults += [f"{directory}: {fault}" for fault in check(directory, table, int(shards), int(fill))]
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
