#!/usr/bin/env python3
"""Seed corpora of the fuzz targets, made with outside tools from real files.

  seeds.py OUT --chdman P --genisoimage P --convert P --png-corpus P --descriptions FILE...

writes OUT/<target>/ for chd, disc, iso9660, png, zlib and description. Everything is
deterministic: no clock, no randomness without a fixed seed.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

MAX_ZLIB_SEED = 16 * 1024


def run(*command):
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("seeds: %s failed: %s" % (" ".join(command), done.stderr.decode(errors="replace")))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pattern(size, seed):
    """Bytes that compress a little: text runs mixed with noise."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += b"VORDA fuzz seed %d " % rng.randrange(1000)
        else:
            out += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 64)))
    return bytes(out[:size])


def raw_sector(user, lba):
    """A mode 1 sector of 2,352 bytes: sync, header, the 2,048 user bytes, no EDC/ECC."""
    frame = lba + 150
    msf = bytes(((v // 10) << 4) | (v % 10) for v in (frame // 4500, frame // 75 % 60, frame % 75))
    return b"\x00" + b"\xff" * 10 + b"\x00" + msf + b"\x01" + user + bytes(288)


def raw_track(iso, start):
    return b"".join(raw_sector(iso[i:i + 2048], start + i // 2048) for i in range(0, len(iso), 2048))


def audio(frames, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(frames * 2352))


def make_iso(tool, work, name, extra=(), files=None):
    src = os.path.join(work, name + "_src")
    files = files or {"BKDC.BIN": pattern(5000, 1), "A/B/C.TXT": b"deep\n", "README.TXT": b"read me\n"}
    for path, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
        write(os.path.join(src, path), data)
    out = os.path.join(work, name + ".iso")
    run(tool, "-quiet", "-no-pad", *extra, "-o", out, src)
    return read(out)


def boot_header(work, boot_name):
    ip = bytearray(32768)
    ip[0x60:0x60 + len(boot_name)] = boot_name
    path = os.path.join(work, "ip.bin")
    write(path, ip)
    return path


def one_file_cue(data_frames):
    """A data track and an audio track after it in one file."""
    msf = "%02d:%02d:%02d" % (data_frames // 4500, data_frames // 75 % 60, data_frames % 75)
    return 'FILE "d.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' \
           '  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 %s\n' % msf


def pack(files):
    """The disc target's folder form: name line, 4-byte little-endian length, bytes; first file opened."""
    out = b""
    for name, data in files:
        out += name.encode() + b"\n" + struct.pack("<I", len(data)) + data
    return out


def chd_seeds(out, work, chdman):
    raw = os.path.join(work, "raw.bin")
    write(raw, pattern(48 * 1024, 2))
    # Every codec this chdman writes (it has no Zstandard).
    for codecs in ["none", "zlib", "lzma", "huff", "flac", "zlib,lzma,huff,flac"]:
        path = os.path.join(out, "raw_%s.chd" % codecs.replace(",", "_"))
        run(chdman, "createraw", "-f", "-hs", "4096", "-us", "512", "-c", codecs, "-i", raw, "-o", path)
    # A child of a parent: the input is the child followed by the parent.
    parent = os.path.join(work, "parent.chd")
    run(chdman, "createraw", "-f", "-hs", "4096", "-us", "512", "-c", "zlib", "-i", raw, "-o", parent)
    changed = bytearray(read(raw))
    changed[5000:5100] = bytes(100)
    write(os.path.join(work, "changed.bin"), changed)
    child = os.path.join(work, "child.chd")
    run(chdman, "createraw", "-f", "-hs", "4096", "-us", "512", "-c", "zlib", "-i",
        os.path.join(work, "changed.bin"), "-o", child, "-op", parent)
    write(os.path.join(out, "child_and_parent.chd"), read(child) + read(parent))


def disc_seeds(out, work, tools):
    iso = make_iso(tools.genisoimage, work, "cd", ["-G", boot_header(work, b"BKDC.BIN")])
    gd_iso = make_iso(tools.genisoimage, work, "gd", ["-G", boot_header(work, b"BKDC.BIN"), "-C", "0,45000"])
    sound = audio(8, 3)
    gdi = "3\n1 0 4 2352 t1.bin 0\n2 450 0 2352 t2.bin 0\n3 45000 4 2352 t3.bin 0\n"
    gd_files = [("t1.bin", raw_track(iso, 0)), ("t2.bin", sound), ("t3.bin", raw_track(gd_iso, 45000))]
    cue_data = 'FILE "d.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' \
               'FILE "a.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n'
    cue_raw = one_file_cue(len(iso) // 2048)
    layouts = {
        "gdi_raw": [("disc.gdi", gdi.encode())] + gd_files,
        "gdi_2048": [("disc.gdi", b"2\n1 0 4 2048 t1.bin 0\n2 45000 4 2048 \"t 3.bin\" 0\n"),
                     ("t1.bin", iso), ("t 3.bin", gd_iso)],
        "cue_2048": [("disc.cue", cue_data.encode()), ("d.bin", iso), ("a.bin", sound)],
        "cue_one_file": [("disc.cue", cue_raw.encode()), ("d.bin", raw_track(iso, 0) + sound)],
        "cue_gd": [("disc.cue", b'REM SINGLE-DENSITY AREA\nFILE "t1.bin" BINARY\n  TRACK 01 MODE1/2352\n'
                    b'    INDEX 01 00:00:00\nREM HIGH-DENSITY AREA\nFILE "t3.bin" BINARY\n'
                    b'  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n'),
                   gd_files[0], gd_files[2]],
    }
    for name, files in layouts.items():
        write(os.path.join(out, name), pack(files))
    # CHDs of the same discs, with every CD codec chdman writes.
    gd_dir = os.path.join(work, "gd_disc")
    os.makedirs(gd_dir, exist_ok=True)
    for name, data in [("disc.gdi", gdi.encode())] + gd_files:
        write(os.path.join(gd_dir, name), data)
    cd_dir = os.path.join(work, "cd_disc")
    os.makedirs(cd_dir, exist_ok=True)
    write(os.path.join(cd_dir, "disc.cue"), one_file_cue(300).encode())
    # Of a disc of a few hunks only, this chdman writes compressed CHDs it cannot read back.
    write(os.path.join(cd_dir, "d.bin"), raw_track(iso + bytes(300 * 2048 - len(iso)), 0) + sound)
    for codecs in ["none", "cdzl", "cdlz", "cdfl", "cdzl,cdlz,cdfl"]:
        for sheet in [os.path.join(gd_dir, "disc.gdi"), os.path.join(cd_dir, "disc.cue")]:
            kind = "gd" if sheet.endswith(".gdi") else "cd"
            path = os.path.join(out, "%s_%s.chd" % (kind, codecs.replace(",", "_")))
            run(tools.chdman, "createcd", "-f", "-c", codecs, "-i", sheet, "-o", path)


def iso_seeds(out, work, tool):
    many = {"D%d/F%d.TXT" % (i % 4, i): b"%d\n" % i for i in range(40)}
    deep = {"A/B/C/D/E/F/G/H/I.TXT": b"deep\n", "BKDC.BIN": pattern(3000, 4)}
    boot = boot_header(work, b"BKDC.BIN")
    images = {
        "plain": (0, make_iso(tool, work, "plain")),
        "boot": (0, make_iso(tool, work, "boot", ["-G", boot])),
        "rock_joliet": (0, make_iso(tool, work, "rj", ["-R", "-J"])),
        "many": (0, make_iso(tool, work, "many", files=many)),
        "deep": (0, make_iso(tool, work, "deep", ["-D"], files=deep)),
        "high_density": (1, make_iso(tool, work, "hd", ["-G", boot, "-C", "0,45000"])),
    }
    for name, (mode, image) in images.items():
        write(os.path.join(out, name), bytes([mode]) + image)


def png_seeds(out_png, out_zlib, work, corpus, convert):
    corpus_dir = os.path.join(work, "png_corpus")
    run(sys.executable, corpus, "corpus", corpus_dir, convert)
    for name in sorted(os.listdir(os.path.join(corpus_dir, "png"))):
        shutil.copy(os.path.join(corpus_dir, "png", name), out_png)
    for name in sorted(os.listdir(os.path.join(corpus_dir, "zlib"))):
        path = os.path.join(corpus_dir, "zlib", name)
        if not name.endswith(".raw") and os.path.getsize(path) <= MAX_ZLIB_SEED:
            shutil.copy(path, out_zlib)
    # Every level and strategy of Python's zlib on one text.
    text = pattern(20000, 5)
    for level in range(10):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
            c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
            write(os.path.join(out_zlib, "text_l%d_s%d.z" % (level, strategy)), c.compress(text) + c.flush())


def found_inputs(out, work):
    """The slow disc images that once found faults, as tests/chd/hostile_discs.py writes them."""
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "chd", "hostile_discs.py")
    hostile = os.path.join(work, "hostile")
    os.makedirs(hostile)
    run(sys.executable, script, hostile)
    for target in ["chd", "disc"]:
        shutil.rmtree(os.path.join(out, target), ignore_errors=True)
        os.makedirs(os.path.join(out, target))
    track = read(os.path.join(hostile, "t.bin"))
    for name in sorted(os.listdir(hostile)):
        data = read(os.path.join(hostile, name))
        if name.endswith(".chd"):
            write(os.path.join(out, "chd", name), data)
            write(os.path.join(out, "disc", name), data)
        elif name.endswith((".gdi", ".cue")):
            write(os.path.join(out, "disc", name), pack([("disc" + name[-4:], data), ("t.bin", track)]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--chdman", required=True)
    p.add_argument("--genisoimage", required=True)
    p.add_argument("--convert", required=True)
    p.add_argument("--png-corpus", required=True)
    p.add_argument("--descriptions", nargs="+", required=True)
    p.add_argument("--found", required=True, help="where the generated inputs that once found faults go")
    args = p.parse_args()
    targets = ["chd", "disc", "iso9660", "png", "zlib", "description"]
    for target in targets:
        shutil.rmtree(os.path.join(args.out, target), ignore_errors=True)
        os.makedirs(os.path.join(args.out, target))
    with tempfile.TemporaryDirectory(prefix="vorda-fuzz-seeds-") as work:
        chd_seeds(os.path.join(args.out, "chd"), work, args.chdman)
        disc_seeds(os.path.join(args.out, "disc"), work, args)
        iso_seeds(os.path.join(args.out, "iso9660"), work, args.genisoimage)
        png_seeds(os.path.join(args.out, "png"), os.path.join(args.out, "zlib"), work, args.png_corpus, args.convert)
        found_inputs(args.found, work)
    for path in args.descriptions:
        shutil.copy(path, os.path.join(args.out, "description", os.path.basename(path)))


if __name__ == "__main__":
    main()
