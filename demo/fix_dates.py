#!/usr/bin/env python3
"""Pins the demo disc's time stamps so that two builds make the same image.

  fix_dates.py files DIR...   sets every file's and directory's times under DIR
  fix_dates.py iso IMAGE...   writes the same time into the primary volume
                              descriptor's creation, modification and effective
                              dates (genisoimage stamps the build time there)

Run genisoimage with TZ=UTC so the directory records' dates do not depend on the
build machine's zone."""
import os
import sys
import time

STAMP = 946684800  # 2000-01-01 00:00:00 UTC
PVD = 16 * 2048
DATE_FIELDS = (813, 830, 864)  # creation, modification, effective; 17 bytes each


def pin_files(root):
    for directory, _, names in os.walk(root):
        for name in names:
            os.utime(os.path.join(directory, name), (STAMP, STAMP))
        os.utime(directory, (STAMP, STAMP))


def pin_image(path):
    date = time.strftime("%Y%m%d%H%M%S", time.gmtime(STAMP)).encode() + b"00\0"
    with open(path, "r+b") as image:
        image.seek(PVD)
        descriptor = image.read(2048)
        if len(descriptor) < 2048 or descriptor[:6] != b"\x01CD001":
            sys.exit(f"fix_dates.py: {path}: no primary volume descriptor at sector 16")
        for offset in DATE_FIELDS:
            image.seek(PVD + offset)
            image.write(date)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("files", "iso"):
        sys.exit("usage: fix_dates.py files DIR... | iso IMAGE...")
    for target in sys.argv[2:]:
        (pin_files if sys.argv[1] == "files" else pin_image)(target)


if __name__ == "__main__":
    main()
