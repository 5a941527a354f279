#!/usr/bin/env python3
"""Writes disc images that cost a careless reader much time: CHD maps that claim millions of hunks,
discs of tens of thousands of tracks, a root directory that claims 128 MiB.

    hostile_discs.py OUTDIR

Each file is small (at most 2 MB). The names, and what a reader must do with each:

    map-100k.chd, map-1m.chd   compressed map of runs claiming tens (hundreds) of millions of hunks,
                               with a wrong map CRC: refused by the header's logical size
    map-at-limit.chd           the same, claiming 2^20 one-frame hunks (the largest disc the reader
                               takes): the map is decoded and refused by its CRC
    tracks-65535.chd           65,534 empty tracks and a data track whose root directory claims 128 MiB
    tracks-1m.chd              the same in 1 MB (about 36,000 tracks)
    root-128m.chd              the data track alone: opens, and the root directory is walked
    tracks-36000.gdi           a GDI sheet of 36,000 tracks over one small track file (1 MB), with a
                               root directory that claims 128 MiB
    tracks-18000.cue           a CUE sheet of 18,000 tracks over it (1 MB)
"""
import os
import struct
import sys

FRAME = 2448  # CD frame in a CHD: 2,352-byte sector and 96 bytes of subcode
HUNK = 8 * FRAME
HEADER = 124


def crc16(data, crc=0xFFFF):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def header(compressor, logical, map_offset, meta_offset, hunk_bytes):
    h = bytearray(HEADER)
    h[0:8] = b"MComprHD"
    struct.pack_into(">II4sIIIQQQII", h, 8, HEADER, 5, compressor, 0, 0, 0, logical, map_offset,
                     meta_offset, hunk_bytes, FRAME)
    return h


class Bits:
    """Bits written most significant first."""

    def __init__(self):
        self.text = []

    def put(self, value, count):
        self.text.append(format(value, "0%db" % count))

    def bytes(self):
        s = "".join(self.text)
        s += "0" * (-len(s) % 8)
        return int(s, 2).to_bytes(len(s) // 8, "big") if s else b""


def run_map_chd(map_bytes, hunk_bytes=HUNK, max_hunks=None):
    """A compressed map of one 'same self reference' hunk and then runs of 274 more, five bits a run."""
    bits = Bits()
    # Code lengths of the 16 symbols, 4 bits each; a length of 1 is written 1, 1. Symbol 8 (long run)
    # gets "1", symbol 9 (same self reference) "00" and 15 "01".
    for sym in range(16):
        length = {8: 1, 9: 2, 15: 2}.get(sym, 0)
        if length == 1:
            bits.put(1, 4)
        bits.put(length, 4)
    bits.put(0b00, 2)
    runs = (map_bytes * 8 - 72) // 5
    if max_hunks is not None:
        runs = min(runs, (max_hunks - 1) // 274)
    bits.text.append("10101" * runs)  # long runs of 19 + 15 * 16 + 15 hunks
    hunks = 1 + 274 * runs
    stream = bits.bytes()
    map_header = struct.pack(">I", len(stream)) + HEADER.to_bytes(6, "big") + b"\0\0" + bytes(4)
    return header(b"cdzl", hunks * hunk_bytes, HEADER, 0, hunk_bytes) + map_header + stream


def metadata_chain(first_offset, texts):
    out = bytearray()
    for i, text in enumerate(texts):
        data = text.encode() + b"\0"
        at = first_offset + len(out)
        nxt = at + 16 + len(data) if i + 1 < len(texts) else 0
        out += b"CHT2" + bytes([1]) + len(data).to_bytes(3, "big") + struct.pack(">Q", nxt) + data
    return out


def root_claim_chd(empty_tracks, root_bytes=128 << 20):
    """An uncompressed CHD: a MODE1_RAW data track long enough for its root directory, which claims
    root_bytes, after `empty_tracks` tracks of no frames at the same LBA. Only the hunks that hold the
    volume descriptor and the root's first sector are stored; the others read as zeros."""
    root_lba = 20
    frames = root_lba + root_bytes // 2048 + 8
    hunks = (frames + 7) // 8
    hunk = bytearray(HUNK)  # frames 16 to 23: the volume descriptor and the root's first sector
    user = 16  # frame 16 is the hunk's first; a raw sector's user data follows 16 bytes of sync and header
    hunk[user] = 1
    hunk[user + 1:user + 6] = b"CD001"
    struct.pack_into("<I", hunk, user + 158, root_lba)
    struct.pack_into("<I", hunk, user + 166, root_bytes)
    rec = (root_lba - 16) * FRAME + 16
    hunk[rec] = 34
    struct.pack_into("<I", hunk, rec + 2, root_lba)
    struct.pack_into("<I", hunk, rec + 10, 2048)
    hunk[rec + 25] = 2
    hunk[rec + 32] = 1
    texts = ["TRACK:%d" % n for n in range(1, empty_tracks + 1)]
    texts.append("TRACK:%d TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:%d" % (empty_tracks + 1, frames))
    map_size = hunks * 4
    data_at = (HEADER + map_size + HUNK - 1) // HUNK * HUNK  # hunk indexes count from the file's start
    meta_at = data_at + HUNK
    hmap = bytearray(map_size)
    struct.pack_into(">I", hmap, 2 * 4, data_at // HUNK)  # hunk 2 holds frames 16-23
    out = header(b"\0\0\0\0", hunks * HUNK, HEADER, meta_at, HUNK) + hmap
    out += bytes(data_at - len(out)) + hunk
    return out + metadata_chain(meta_at, texts)


def tracks_for(size):
    """Empty tracks whose metadata fills about `size` bytes."""
    n, total = 0, 0
    while total < size:
        n += 1
        total += 16 + len("TRACK:%d" % n) + 1
    return n


def sheet_track_file():
    """Four raw sectors: a volume descriptor whose root directory (extent 17) claims 128 MiB, and the
    root's first sector. A sheet that maps the file at every fourth LBA puts them at LBAs 16 and 17."""
    raw = bytearray(2352 * 4)
    pvd, root = 16, 2352 + 16
    raw[pvd] = 1
    raw[pvd + 1:pvd + 6] = b"CD001"
    struct.pack_into("<II", raw, pvd + 158, 17, 17)
    struct.pack_into("<I", raw, pvd + 166, 128 << 20)
    raw[root] = 34
    struct.pack_into("<II", raw, root + 2, 17, 2048)
    raw[root + 25] = 2
    raw[root + 32] = 1
    return raw


def sheets(out_dir, gdi_tracks, cue_tracks):
    """A data track 1 at LBA 0, then audio tracks every 4 LBAs, all over the same file: every LBA the
    root claims can be read."""
    with open(os.path.join(out_dir, "t.bin"), "wb") as f:
        f.write(sheet_track_file())
    with open(os.path.join(out_dir, "tracks-%d.gdi" % gdi_tracks), "w") as f:
        f.write("%d\n" % gdi_tracks)
        for n in range(1, gdi_tracks + 1):
            f.write("%d %d %d 2352 t.bin 0\n" % (n, 4 * (n - 1), 4 if n == 1 else 0))
    with open(os.path.join(out_dir, "tracks-%d.cue" % cue_tracks), "w") as f:
        for n in range(1, cue_tracks + 1):
            kind = "MODE1/2352" if n == 1 else "AUDIO"
            f.write('FILE "t.bin" BINARY\nTRACK %d %s\nINDEX 01 00:00:00\n' % (n, kind))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    files = {
        "map-100k.chd": run_map_chd(100 << 10),
        "map-1m.chd": run_map_chd(1 << 20),
        "map-at-limit.chd": run_map_chd(1 << 20, FRAME, 1 << 20),
        "tracks-65535.chd": root_claim_chd(65534),
        "tracks-1m.chd": root_claim_chd(tracks_for(960 << 10)),
        "root-128m.chd": root_claim_chd(0),
    }
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    sheets(out_dir, 36000, 18000)


if __name__ == "__main__":
    main()
