#!/usr/bin/env python3
"""Writes the demo disc's generated files: DATA.BIN (a header, a 64 x 64
RGB565 texture and a line of text) and the boot header IP.BIN."""
import sys
from pathlib import Path


def texture():
    out = bytearray()
    for y in range(64):
        for x in range(64):
            if ((x // 8) + (y // 8)) % 2:
                r, g, b = x // 2, y, 31 - x // 2
            else:
                r, g, b = 31, 63 - y, y // 2
            out += ((r << 11) | (g << 5) | b).to_bytes(2, "little")
    return bytes(out)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    header = b"VORDA DEMO DATA 1\n".ljust(32, b"\0")
    text = b"This file came off the disc through the GD-ROM commands.\n"
    (out / "DATA.BIN").write_bytes(header + texture() + text)
    ip = bytearray(32768)
    ip[0x60:0x70] = b"BKDC.BIN".ljust(16)
    ip[0x80:0x90] = b"VORDA DEMO".ljust(16)
    (out / "IP.BIN").write_bytes(bytes(ip))


if __name__ == "__main__":
    main()
