#!/usr/bin/env python3
"""Names the frames of a host profile written by --profile.

Each line of the profile is a count and a folded stack, innermost frame first,
of frames "module+offset" (offset from the module's load base, in hex) or
"?+address". This prints the lines with every frame replaced by its function
name from addr2line, heaviest first; a frame that inlined others becomes
several names, innermost first, and stacks that name alike are added up.
Frames that cannot be named keep their text.

    tools/profile.py PROFILE [-d DIR ...] [--root-first]

Modules are looked for by file name in the -d folders, the profile's folder,
the current folder and the system library folders.
"""

import argparse
import os
import signal
import subprocess
import sys

LIBRARY_DIRS = ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"]


def find_module(name, dirs):
    for d in dirs:
        path = os.path.join(d, name)
        if os.path.isfile(path):
            return path
    return None


def addr2line(path, offsets):
    """Function names (innermost inline first) for each offset in one module."""
    names = {}
    if not offsets:
        return names
    args = ["addr2line", "-a", "-f", "-i", "-C", "-e", path] + ["0x%x" % o for o in offsets]
    try:
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return names
    current = None
    lines = out.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("0x"):
            current = int(line, 16)
            names[current] = []
            i += 1
            continue
        # function line, then its file:line
        if current is not None and line != "??":
            names[current].append(line)
        i += 2
    return names


def parse(lines):
    header, stacks = [], []
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        if line.startswith("#"):
            header.append(line)
            continue
        count, _, folded = line.partition(" ")
        stacks.append((int(count), folded.split(";")))
    return header, stacks


def split_frame(frame):
    module, plus, offset = frame.rpartition("+")
    if not plus:
        return None, None
    try:
        return module, int(offset, 16)
    except ValueError:
        return None, None


def name_stacks(stacks, dirs):
    # Outer frames hold return addresses: look up the call before them.
    wanted = {}
    for _, frames in stacks:
        for depth, frame in enumerate(frames):
            module, offset = split_frame(frame)
            if module and module != "?":
                wanted.setdefault(module, set()).add(offset - (1 if depth else 0))
    names = {}
    for module, offsets in wanted.items():
        path = find_module(module, dirs)
        if path:
            for offset, funcs in addr2line(path, sorted(offsets)).items():
                names[(module, offset)] = funcs
    named = {}
    for count, frames in stacks:
        out = []
        for depth, frame in enumerate(frames):
            module, offset = split_frame(frame)
            funcs = names.get((module, offset - (1 if depth else 0))) if module else None
            out.extend(funcs if funcs else [frame])
        named[tuple(out)] = named.get(tuple(out), 0) + count
    return [(count, list(frames)) for frames, count in named.items()]


def main(argv):
    parser = argparse.ArgumentParser(description="Name the frames of a --profile host profile.")
    parser.add_argument("profile")
    parser.add_argument("-d", "--dir", action="append", default=[], help="a folder to look for modules in")
    parser.add_argument("--root-first", action="store_true", help="outermost frame first, as flame-graph tools read")
    args = parser.parse_args(argv)
    try:
        with open(args.profile, encoding="utf-8") as f:
            header, stacks = parse(f)
    except OSError as e:
        print("profile.py: cannot read %s: %s" % (args.profile, e.strerror), file=sys.stderr)
        return 2
    dirs = args.dir + [os.path.dirname(os.path.abspath(args.profile)), os.getcwd()] + LIBRARY_DIRS
    for line in header:
        print(line)
    for count, frames in sorted(name_stacks(stacks, dirs), key=lambda s: -s[0]):
        if args.root_first:
            frames = frames[::-1]
        print("%d %s" % (count, ";".join(frames)))
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into head and the like
    sys.exit(main(sys.argv[1:]))
