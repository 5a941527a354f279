#!/usr/bin/env python3
"""Reference model of the AICA effect DSP, for the unit test.

Reads cases from stdin, one per line of "name value..." groups:
  case N            start of a case running N samples
  mpro 512 words, coef 128, madrs 64, exts 2, ring 1 (register 0x2804),
  temp 128, mems 32, mixs 16, mdec 1
  end
Audio RAM starts as ram_pattern(). For each case prints
  temp ..., mems ..., efreg 16 words, mdec, stopped, then "ram" followed by
  address/word pairs of every word whose final value differs from the pattern.
"""
import sys


def ram_pattern(address):
    return (address * 40503 + 12345) & 0xFFFF


def sext(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def wrap32(v):
    return sext(v, 32)


def from_float(w):
    s = w >> 15
    e = (w >> 11) & 15
    m = w & 0x7FF
    v = (s << 23) | ((s ^ (1 if e <= 11 else 0)) << 22) | (m << 11)
    return sext(v, 24) >> min(e, 11)


def to_float(v):
    v &= 0xFFFFFFFF
    s = (v >> 23) & 1
    bit = lambda k: (v >> k) & 1
    exp, man = 12, v & 0x7FF
    for k in range(23, 11, -1):
        if bit(k) != bit(k - 1):
            exp = 23 - k
            man = ((v << exp) >> 11) & 0x7FF if exp <= 10 else v & 0x7FF
            break
    return (s << 15) | (exp << 11) | man


def run_case(c, samples):
    mpro, coef, madrs, exts = c["mpro"], c["coef"], c["madrs"], c["exts"]
    temp, mems, mixs = list(c["temp"]), list(c["mems"]), list(c["mixs"])
    ring = c["ring"][0]
    base = (ring & 0x3FF) * 2048
    mask = (8192 << ((ring >> 13) & 3)) - 1
    mdec = c["mdec"][0]
    ram = {}
    efreg = [0] * 16

    steps = [mpro[4 * i:4 * i + 4] for i in range(128)]
    length = max([i + 1 for i in range(128) if any(steps[i])], default=0)
    stopped = length == 0

    for _ in range(samples):
        if stopped:
            break
        acc = y = frc = adrs = 0
        slots = [0, 0, 0, 0]
        for i in range(length):
            w0, w1, w2, w3 = steps[i]
            if not any(steps[i]):
                t = temp[mdec & 127]
                acc = wrap32(t + ((t * frc) >> 12))
                continue
            tra, twt, twa = (w0 >> 9) & 127, (w0 >> 8) & 1, (w0 >> 1) & 127
            xsel, ysel, ira = (w1 >> 15) & 1, (w1 >> 13) & 3, (w1 >> 7) & 63
            iwt, iwa = (w1 >> 6) & 1, (w1 >> 1) & 31
            table, mwt, mrd, ewt = (w2 >> 15) & 1, (w2 >> 14) & 1, (w2 >> 13) & 1, (w2 >> 12) & 1
            ewa, adrl, frcl, shift = (w2 >> 8) & 15, (w2 >> 7) & 1, (w2 >> 6) & 1, (w2 >> 4) & 3
            yrl, negb, zero, bsel = (w2 >> 3) & 1, (w2 >> 2) & 1, (w2 >> 1) & 1, w2 & 1
            masa, adreb, nxadr = (w3 >> 9) & 63, (w3 >> 8) & 1, (w3 >> 7) & 1

            if ira < 32:
                inputs = mems[ira]
            elif ira < 48:
                inputs = wrap32(mixs[ira - 32] << 4)
            elif ira < 50:
                inputs = sext(exts[ira - 48], 16) << 8
            else:
                inputs = 0
            if iwt:
                mems[iwa] = slots[i & 3]
            t = temp[(tra + mdec) & 127]
            b = 0 if zero else (acc if bsel else t)
            if negb:
                b = -b
            x = inputs if xsel else t
            if ysel == 0:
                factor = frc
            elif ysel == 1:
                factor = sext(coef[i], 16) >> 3
            elif ysel == 2:
                factor = y >> 11
            else:
                factor = (y >> 4) & 0xFFF
            if yrl:
                y = inputs
            if shift == 0:
                shifted = max(-0x800000, min(0x7FFFFF, acc))
            elif shift == 1:
                shifted = max(-0x800000, min(0x7FFFFF, 2 * acc))
            elif shift == 2:
                shifted = wrap32(2 * acc)
            else:
                shifted = acc
            acc = wrap32(b + ((x * factor) >> 12))
            if twt:
                temp[(twa + mdec) & 127] = shifted
            if frcl:
                frc = shifted & 0xFFF if shift == 3 else shifted >> 11
            if i & 1 and (mrd or mwt):
                a = madrs[masa]
                if adreb:
                    a += adrs & 0xFFF
                if nxadr:
                    a += 1
                a = a & 0xFFFF if table else (a + mdec) & mask
                byte = (base + 2 * a) & 0x1FFFFE
                if mrd:
                    slots[(i + 2) & 3] = from_float(ram.get(byte, ram_pattern(byte)))
                if mwt:
                    ram[byte] = to_float(shifted)
            if adrl:
                adrs = shifted >> 12 if shift == 3 else inputs >> 16
            if ewt:
                efreg[ewa] = (shifted >> 8) & 0xFFFF
        mdec = mask + 1 if mdec <= 1 else mdec - 1

    out = ["temp " + " ".join(map(str, temp)), "mems " + " ".join(map(str, mems)),
           "efreg " + " ".join(map(str, efreg)), "mdec %d" % mdec, "stopped %d" % stopped]
    changed = sorted(a for a, w in ram.items() if w != ram_pattern(a))
    out.append("ram " + " ".join("%d %d" % (a, ram[a]) for a in changed))
    return out


def main():
    case, samples = None, 0
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "case":
            case, samples = {}, int(words[1])
        elif words[0] == "end":
            print("\n".join(run_case(case, samples)))
        elif words[0] == "floats":
            # Conversions alone: every word to a value, and the given values to words.
            print("from " + " ".join(str(from_float(w)) for w in range(65536)))
            print("to " + " ".join(str(to_float(int(v))) for v in words[1:]))
        else:
            case[words[0]] = [int(v) for v in words[1:]]
    sys.stdout.flush()


if __name__ == "__main__":
    main()
