#!/usr/bin/env python3
"""CRC-16/GENIBUS check values from binascii.crc_hqx (CRC-CCITT, initial 0xFFFF),
complemented. One line per case: hex bytes (or '-' for none) and the CRC."""
import binascii
import random

rng = random.Random(4242)
cases = [b"", b"123456789", bytes(62), bytes([0xFF] * 62)]
cases += [bytes(rng.getrandbits(8) for _ in range(n)) for n in range(1, 70)]
cases += [bytes(rng.getrandbits(8) for _ in range(64)) for _ in range(200)]
for data in cases:
    crc = binascii.crc_hqx(data, 0xFFFF) ^ 0xFFFF
    print(data.hex() or "-", "%04x" % crc)
