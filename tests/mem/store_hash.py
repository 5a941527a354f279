#!/usr/bin/env python3
"""Expected store hashes for a fixed pseudo-random stream of guest stores.

Each output line is one operation and the hash and store count after it:
  op address value mask_segment hash count
Operations: w8 w16 w32 w64 (stores), sq (store-queue word write, not hashed),
flush (store-queue flush of the PREF address). The hash folds the physical
address, the value (32-bit values reduced to 29 bits when mask_segment is set)
and the size into an FNV-1a step each, with the 64-bit FNV prime; 64-bit stores
hash as two 4-byte stores, flushes as eight. Stores to devices, unmapped
addresses and the control-register window are not hashed.
"""
import random

P = 0x100000001B3
M = 1 << 64
QACR = [0x0C, 0x04]  # SQ0 flushes into main RAM, SQ1 into video RAM

HASHED = [0x8C000100, 0xAC000104, 0x0C00F000, 0x0D000200, 0x8CFFFFFE, 0x04000010, 0xA5000020,
          0x05400008, 0x00800040, 0x00200010, 0x7C000020, 0x7C002FFC, 0xE0000004, 0xE0000028]
NOT_HASHED = [0xA05F8000, 0x00600000, 0xFF000038, 0xB4000000]


def step(h, address, value, size, mask):
    p = address & 0x1FFFFFFF
    v = value & 0x1FFFFFFF if size == 4 and mask else value
    h = ((h ^ p) * P) % M
    h = ((h ^ v) * P) % M
    return ((h ^ size) * P) % M


def sq_store(sq, address, value, size):
    """Narrow store-queue stores reach the low bytes of the addressed word."""
    keep = ~((1 << (8 * size)) - 1) & 0xFFFFFFFF
    word = (address >> 2) & 15
    sq[word] = (sq[word] & keep) | value


def main():
    rng = random.Random(20261218)
    h = 0
    count = 0
    sq = [0] * 16
    for _ in range(400):
        mask = rng.randrange(2)
        kind = rng.choice(["w8", "w16", "w32", "w32", "w64", "sq", "flush", "none"])
        if kind == "none":
            kind = rng.choice(["w8", "w32", "w64"])
            address = rng.choice(NOT_HASHED)
            if address == 0xFF000038:
                kind = "w32"
            if address == 0xFF000038:  # QACR0: flushes keep landing in RAM or video RAM
                value = rng.choice([0x0C, 0x04])
                QACR[0] = value
            else:
                value = rng.getrandbits(8 * {"w8": 1, "w32": 4, "w64": 8}[kind])
            print(kind, hex(address), hex(value), mask, hex(h), count)
            continue
        if kind == "sq":
            address = 0xE0000000 + 4 * rng.randrange(16)
            value = rng.choice([0x8C001000, 0xAC010000, rng.getrandbits(32)])
            sq[(address >> 2) & 15] = value
        elif kind == "flush":
            address = 0xE0000000 | (rng.randrange(0x10000) << 5)
            q = (address >> 5) & 1
            target = (address & 0x03FFFFE0) | (QACR[q] << 24)
            for i in range(8):
                h = step(h, target + 4 * i, sq[8 * q + i], 4, mask)
                count += 1
            value = 0
        else:
            size = {"w8": 1, "w16": 2, "w32": 4, "w64": 8}[kind]
            address = rng.choice(HASHED) + rng.randrange(4) * (size < 4)
            value = rng.choice([0x8C001000, 0xAC010000, rng.getrandbits(8 * size)]) & ((1 << (8 * size)) - 1)
            if size == 8:
                h = step(h, address, value & 0xFFFFFFFF, 4, mask)
                h = step(h, address + 4, value >> 32, 4, mask)
                count += 2
            else:
                h = step(h, address, value, size, mask)
                count += 1
            if (address & 0xFC000000) == 0xE0000000:
                if size == 8:
                    sq_store(sq, address, value & 0xFFFFFFFF, 4)
                    sq_store(sq, address + 4, value >> 32, 4)
                else:
                    sq_store(sq, address, value, size)
        print(kind, hex(address), hex(value), mask, hex(h), count)


if __name__ == "__main__":
    main()
