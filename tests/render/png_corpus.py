#!/usr/bin/env python3
"""Test corpus for the PNG codec, made with outside tools.

  png_corpus.py corpus OUT CONVERT   write OUT/manifest.txt, OUT/png/*.png, OUT/zlib/*.{z,deflate,raw}
  png_corpus.py check DIR            zlib.decompress every DIR/*.z and compare with DIR/*.raw

manifest.txt lines: "<file>\t<expectation>", the expectation being "ok" (decodes like libpng)
or the exact message the reader must give.
"""
import os
import random
import struct
import subprocess
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def ihdr(w, h, depth=8, colour=6, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows, bpp, choose):
    """Filters raw rows with the PNG filter choose(y) per row."""
    out = bytearray()
    prior = bytes(len(rows[0])) if rows else b""
    for y, row in enumerate(rows):
        f = choose(y)
        out.append(f)
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][f]
            out.append((x - pred) & 0xFF)
        prior = row
    return bytes(out)


def image_rows(rng, w, h, channels, kind):
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            for c in range(channels):
                if kind == "noise":
                    row.append(rng.randrange(256))
                elif kind == "smooth":
                    row.append((x * 7 + y * 3 + c * 50) & 0xFF)
                else:  # few distinct values, so palettes and keys find repeats
                    row.append(((x // 3 + y // 2) % 4) * 60 + c)
        rows.append(bytes(row))
    return rows


class Corpus:
    def __init__(self, out, convert):
        self.out = out
        self.convert = convert
        self.manifest = []
        os.makedirs(os.path.join(out, "png"), exist_ok=True)
        os.makedirs(os.path.join(out, "zlib"), exist_ok=True)

    def add(self, name, data, expect="ok"):
        with open(os.path.join(self.out, "png", name), "wb") as f:
            f.write(data)
        self.manifest.append((name, expect))

    def magick(self, name, source, args, colour, depth=8, interlace=0, expect="ok"):
        """Converts a PAM source with ImageMagick; checks that IHDR is what the case is about."""
        path = os.path.join(self.out, "png", name)
        subprocess.run([self.convert, source] + args + [path], check=True)
        with open(path, "rb") as f:
            head = f.read(33)
        got = (head[24], head[25], head[28])
        if got != (depth, colour, interlace):
            sys.exit(f"{name}: ImageMagick wrote depth/colour/interlace {got}, wanted {(depth, colour, interlace)}")
        self.manifest.append((name, expect))

    def pam(self, name, w, h, rows, tupltype):
        depth = len(rows[0]) // w
        path = os.path.join(self.out, name)
        with open(path, "wb") as f:
            f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL 255\nTUPLTYPE {tupltype}\nENDHDR\n".encode())
            f.write(b"".join(rows))
        return path

    def write_manifest(self):
        with open(os.path.join(self.out, "manifest.txt"), "w") as f:
            for name, expect in self.manifest:
                f.write(f"{name}\t{expect}\n")


def imagemagick_cases(c, rng):
    for w, h in [(1, 1), (5, 3), (37, 23), (257, 4)]:
        for kind in ["noise", "smooth", "blocks"]:
            tag = f"{w}x{h}_{kind}"
            grey = c.pam(f"g_{tag}.pam", w, h, image_rows(rng, w, h, 1, kind), "GRAYSCALE")
            grey_a = c.pam(f"ga_{tag}.pam", w, h, image_rows(rng, w, h, 2, kind), "GRAYSCALE_ALPHA")
            rgb = c.pam(f"rgb_{tag}.pam", w, h, image_rows(rng, w, h, 3, kind), "RGB")
            rgba = c.pam(f"rgba_{tag}.pam", w, h, image_rows(rng, w, h, 4, kind), "RGB_ALPHA")
            # -quality: tens digit the zlib level, units digit the filter (0-4 fixed, 5 adaptive)
            for q in [0, 11, 22, 33, 44, 95]:
                common = ["-quality", str(q), "-depth", "8"]
                c.magick(f"im_grey_{tag}_q{q}.png", grey, common + ["-define", "png:color-type=0"], 0)
                c.magick(f"im_rgb_{tag}_q{q}.png", rgb, common + ["-define", "png:color-type=2"], 2)
                c.magick(f"im_greyalpha_{tag}_q{q}.png", grey_a, common + ["-define", "png:color-type=4"], 4)
                c.magick(f"im_rgba_{tag}_q{q}.png", rgba, common + ["-define", "png:color-type=6"], 6)
            if kind == "blocks":
                c.magick(f"im_palette_{tag}.png", rgb, ["-define", "png:color-type=3", "-define",
                                                        "png:bit-depth=8"], 3)
                c.magick(f"im_palette_alpha_{tag}.png", rgba, ["-define", "png:color-type=3", "-define",
                                                               "png:bit-depth=8"], 3)
    rgba = c.pam("refuse.pam", 16, 8, image_rows(rng, 16, 8, 4, "smooth"), "RGB_ALPHA")
    grey = c.pam("refuse_grey.pam", 16, 8, image_rows(rng, 16, 8, 1, "blocks"), "GRAYSCALE")
    eight = "png: only 8-bit channels are supported"
    c.magick("im_rgba16.png", rgba, ["-define", "png:bit-depth=16", "-define", "png:color-type=6"], 6, depth=16, expect=eight)
    c.magick("im_grey16.png", grey, ["-define", "png:bit-depth=16", "-define", "png:color-type=0"], 0, depth=16, expect=eight)
    c.magick("im_grey1.png", grey, ["-monochrome", "-define", "png:bit-depth=1", "-define", "png:color-type=0"],
             0, depth=1, expect=eight)
    c.magick("im_rgba_interlaced.png", rgba, ["-depth", "8", "-interlace", "PNG", "-define", "png:color-type=6"],
             6, interlace=1, expect="png: interlaced images are not supported")


def hand_cases(c, rng):
    def png(w, h, colour, body, pre=b"", post=b"", depth=8, interlace=0):
        return SIGNATURE + ihdr(w, h, depth, colour, interlace) + pre + body + post + chunk(b"IEND", b"")

    # The IDAT stream cut into pieces, with empty IDATs before, between and after them.
    w, h = 19, 11
    rows = image_rows(rng, w, h, 4, "noise")
    z = zlib.compress(filtered(rows, 4, lambda y: y % 5), 9)
    c.add("hand_one_idat.png", png(w, h, 6, chunk(b"IDAT", z)))
    for piece in [1, 7, 100]:
        parts = [z[i:i + piece] for i in range(0, len(z), piece)]
        body = chunk(b"IDAT", b"") + b"".join(chunk(b"IDAT", p) + chunk(b"IDAT", b"") for p in parts)
        c.add(f"hand_split_idat_{piece}.png", png(w, h, 6, body))

    # Every filter on every colour type, rows choosing filters at random.
    for colour, channels in [(0, 1), (2, 3), (4, 2), (6, 4)]:
        for kind in ["noise", "smooth"]:
            rows = image_rows(rng, 23, 9, channels, kind)
            z = zlib.compress(filtered(rows, channels, lambda y: rng.randrange(5)), rng.randrange(10))
            c.add(f"hand_filters_c{colour}_{kind}.png", png(23, 9, colour, chunk(b"IDAT", z)))

    # Palette images, with and without tRNS.
    plte = chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * 20)))
    rows = [bytes(rng.randrange(20) for _ in range(13)) for _ in range(7)]
    z = chunk(b"IDAT", zlib.compress(filtered(rows, 1, lambda y: y % 5)))
    c.add("hand_palette.png", png(13, 7, 3, z, pre=plte))
    c.add("hand_palette_trns3.png", png(13, 7, 3, z, pre=plte + chunk(b"tRNS", bytes([0, 128, 7]))))
    c.add("hand_palette_trns_all.png", png(13, 7, 3, z, pre=plte + chunk(b"tRNS", bytes(range(20)))))
    full = chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * 256)))
    rows256 = [bytes(rng.randrange(256) for _ in range(16)) for _ in range(16)]
    c.add("hand_palette_256.png", png(16, 16, 3, chunk(b"IDAT", zlib.compress(filtered(rows256, 1, lambda y: 0))),
                                      pre=full + chunk(b"tRNS", bytes(rng.randrange(256) for _ in range(256)))))
    bad_rows = [bytes([19] * 12 + [20])] + rows[1:]
    c.add("hand_palette_index_out_of_range.png",
          png(13, 7, 3, chunk(b"IDAT", zlib.compress(filtered(bad_rows, 1, lambda y: 0))), pre=plte),
          "png: palette index out of range")

    # Colour keys.
    rows = image_rows(rng, 12, 6, 1, "blocks") + [bytes(range(0, 12))]
    z = chunk(b"IDAT", zlib.compress(filtered(rows, 1, lambda y: 0)))
    c.add("hand_grey_key0.png", png(12, 7, 0, z, pre=chunk(b"tRNS", b"\x00\x00")))
    c.add("hand_grey_key60.png", png(12, 7, 0, z, pre=chunk(b"tRNS", b"\x00\x3c")))
    rows = image_rows(rng, 12, 6, 3, "blocks")
    z = chunk(b"IDAT", zlib.compress(filtered(rows, 3, lambda y: 0)))
    c.add("hand_rgb_key.png", png(12, 6, 2, z, pre=chunk(b"tRNS", struct.pack(">HHH", 60, 61, 62))))

    # Ancillary chunks anywhere, and bytes after IEND.
    rows = image_rows(rng, 8, 8, 4, "smooth")
    z = chunk(b"IDAT", zlib.compress(filtered(rows, 4, lambda y: 4)))
    anc = chunk(b"tEXt", b"Comment\x00made by hand") + chunk(b"vpAg", b"\x01\x02\x03") + chunk(b"zzzz", b"")
    c.add("hand_ancillary.png", png(8, 8, 6, z, pre=anc, post=anc))
    c.add("hand_trailing_bytes.png", png(8, 8, 6, z) + b"trailing garbage after IEND")
    c.add("hand_1x1.png", png(1, 1, 6, chunk(b"IDAT", zlib.compress(b"\x00\x11\x22\x33\x44"))))


DATASETS = {
    "empty": lambda rng: b"",
    "one": lambda rng: b"x",
    "random": lambda rng: bytes(rng.randrange(256) for _ in range(20000)),
    "zeros": lambda rng: bytes(70000),
    "period3": lambda rng: b"abc" * 30000,
    "text": lambda rng: " ".join(rng.choice(["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                              "Vorda", "pixel", "texture"]) for _ in range(8000)).encode(),
    "skewed": lambda rng: bytes(min(255, int(rng.expovariate(0.3))) for _ in range(30000)),
}
STRATEGIES = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}


def zlib_cases(out, rng):
    d = os.path.join(out, "zlib")

    def write(name, raw, z, raw_deflate=None):
        with open(os.path.join(d, name + ".raw"), "wb") as f:
            f.write(raw)
        with open(os.path.join(d, name + ".z"), "wb") as f:
            f.write(z)
        if raw_deflate is not None:
            with open(os.path.join(d, name + ".deflate"), "wb") as f:
                f.write(raw_deflate)

    for dname, make in DATASETS.items():
        raw = make(rng)
        for level in range(10):
            for sname, strategy in STRATEGIES.items():
                co = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
                cr = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
                write(f"{dname}_l{level}_{sname}", raw, co.compress(raw) + co.flush(), cr.compress(raw) + cr.flush())
        for wbits in [9, 12]:
            for mem in [1, 9]:
                co = zlib.compressobj(9, zlib.DEFLATED, wbits, mem)
                write(f"{dname}_w{wbits}_m{mem}", raw, co.compress(raw) + co.flush())
        # Flushes in the middle give empty stored blocks and many block boundaries.
        for fname, mode in [("sync", zlib.Z_SYNC_FLUSH), ("full", zlib.Z_FULL_FLUSH), ("block", zlib.Z_BLOCK)]:
            co = zlib.compressobj(6)
            z = b""
            for i in range(0, len(raw), 997):
                z += co.compress(raw[i:i + 997]) + co.flush(mode)
            write(f"{dname}_flush_{fname}", raw, z + co.flush())


def check(d):
    bad = 0
    names = sorted(f[:-2] for f in os.listdir(d) if f.endswith(".z"))
    for name in names:
        with open(os.path.join(d, name + ".z"), "rb") as f:
            z = f.read()
        with open(os.path.join(d, name + ".raw"), "rb") as f:
            raw = f.read()
        try:
            got = zlib.decompress(z)
        except zlib.error as e:
            print(f"{name}: {e}")
            bad += 1
            continue
        if got != raw:
            print(f"{name}: decompressed data differs")
            bad += 1
    print(f"checked {len(names)} streams, {bad} bad")
    return 1 if bad or not names else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "corpus":
        rng = random.Random(20261218)
        c = Corpus(sys.argv[2], sys.argv[3])
        imagemagick_cases(c, rng)
        hand_cases(c, rng)
        c.write_manifest()
        zlib_cases(sys.argv[2], rng)
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        return check(sys.argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
