#!/usr/bin/env python3
"""Independent calculator for FIPR and FTRV results.

Each input line: a rounding mode ("nearest" or "zero") and 8 bit patterns of
single-precision values a0..a3 b0..b3. Output line: the bit pattern of
single(((a0*b0 + a1*b1) + a2*b2) + a3*b3), every product and sum rounded to
double in the given mode and the result rounded once to single.
Arithmetic is exact (fractions) with explicit rounding, independent of the
host's floating-point environment.
"""
import struct
import sys
from fractions import Fraction


def single(bits):
    return Fraction(struct.unpack("<f", struct.pack("<I", bits))[0])


def round_to(value, mantissa_bits, min_exponent, mode):
    """value rounded to a binary format with the given precision and least normal exponent."""
    if value == 0:
        return Fraction(0)
    sign = -1 if value < 0 else 1
    v = abs(value)
    e = v.numerator.bit_length() - v.denominator.bit_length()
    if Fraction(2) ** e > v:
        e -= 1
    e = max(e, min_exponent)
    ulp = Fraction(2) ** (e - mantissa_bits + 1)
    q, r = divmod(v, ulp)
    if mode == "nearest" and (2 * r > ulp or (2 * r == ulp and q % 2 == 1)):
        q += 1
    return sign * q * ulp


def to_double(x, mode):
    return round_to(x, 53, -1022, mode)


def to_single_bits(x, mode):
    f = float(round_to(x, 24, -126, mode))  # exactly representable in single
    return struct.unpack("<I", struct.pack("<f", f))[0]


for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    mode = fields[0]
    a = [single(int(h, 16)) for h in fields[1:5]]
    b = [single(int(h, 16)) for h in fields[5:9]]
    acc = to_double(a[0] * b[0], mode)
    for i in range(1, 4):
        acc = to_double(acc + to_double(a[i] * b[i], mode), mode)
    print("%08x" % to_single_bits(acc, mode))
