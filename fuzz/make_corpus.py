#!/usr/bin/env python3
"""Writes seed corpora for the kdb+ layer fuzzers from real message shapes.

fuzz/corpus_message/: whole messages (plain and compressed, both byte orders).
fuzz/corpus_d9/: message bodies with the option byte that fuzz_d9 expects.
Usage: fuzz/make_corpus.py [fuzz-folder]
"""
import os
import struct
import sys

# Messages that real kdb+ processes sent (the wire notes' table).
REAL = [
    "010000000d000000fa01000000", "010000001200000006000100000001000000", "010000000a000000ff01",
    "010000000a000000fc01", "010000000b000000fb0080", "010000000d000000fa01000080",
    "0100000011000000f90000000000000080", "010000000d000000f80000803f", "0100000011000000f7000000000000f8ff",
    "010000000d000000f561626300", "0100000011000000f4b84d1d352d045706", "010000000d000000f3a8000000",
    "010000000d000000f2def8ffff", "0100000011000000f1facf4b237ea7b440",
    "010000001c000000000003000000f90100000000000000ff01fb0300", "0100000014000000000003000000650065006500",
    "0100000022000000000001000000000003000000f7000000000000f03fff01fb0300",
]

FMT = {1: "B", 4: "B", 5: "h", 6: "i", 7: "q", 8: "f", 9: "d", 10: "B", 12: "q", 13: "i", 14: "i", 15: "d",
       16: "q", 17: "i", 18: "i", 19: "i"}


class Enc:
    def __init__(self, little=True):
        self.e = "<" if little else ">"

    def num(self, f, v):
        return struct.pack(self.e + f, v)

    def atom(self, t, v):
        if t == 11:
            return bytes([256 - t]) + v.encode() + b"\0"
        if t == 2:
            return bytes([254]) + v
        return bytes([256 - t]) + self.num(FMT[t], v)

    def vec(self, t, items, attr=0):
        head = bytes([t, attr]) + self.num("i", len(items))
        if t == 11:
            return head + b"".join(s.encode() + b"\0" for s in items)
        if t == 2:
            return head + b"".join(items)
        return head + b"".join(self.num(FMT[t], v) for v in items)

    def lst(self, items, t=0):
        return bytes([t, 0]) + self.num("i", len(items)) + b"".join(items)

    def dict(self, k, v, sorted_=False):
        return bytes([127 if sorted_ else 99]) + k + v

    def table(self, names, cols):
        return b"\x62\x00" + self.dict(self.vec(11, names), self.lst(cols))

    def lam(self, ctx, src):
        return b"\x64" + ctx.encode() + b"\0" + self.vec(10, list(src.encode()))

    def msg(self, body, mtype=2):
        n = len(body) + 8
        return bytes([1 if self.e == "<" else 0, mtype, 0, 0]) + self.num("I", n) + body


def compress(m):
    """The byte-pair table compressor; None unless under half the size."""
    n = len(m)
    out = bytearray(12)
    table = [0] * 256
    s = p = 8
    bit = 0
    flag_at = 0
    while s < n:
        if bit == 0:
            flag_at = len(out)
            out.append(0)
            bit = 1
        r = h = 0
        if s + 1 < n:
            h = m[s] ^ m[s + 1]
            r = table[h]
        if r and m[r] == m[s] and m[r + 1] == m[s + 1]:
            k = 0
            while k < min(255, n - s - 2) and m[r + 2 + k] == m[s + 2 + k]:
                k += 1
            out[flag_at] |= bit
            out += bytes([h, k])
            s += 2
            while p + 1 < s:
                table[m[p] ^ m[p + 1]] = p
                p += 1
            s += k
            p = s
        else:
            out.append(m[s])
            s += 1
            while p + 1 < s:
                table[m[p] ^ m[p + 1]] = p
                p += 1
        bit = (bit << 1) & 0xFF
    if len(out) * 2 >= n:
        return None
    e = "<" if m[0] == 1 else ">"
    out[0:4] = bytes([m[0], m[1], 1, 0])
    out[4:8] = struct.pack(e + "I", len(out))
    out[8:12] = struct.pack(e + "I", n)
    return bytes(out)


def values(e):
    rows = 300
    trade = e.table(["sym", "price", "size", "time", "flag"], [
        e.vec(11, [["IBM", "MSFT", "AAPL"][i % 3] for i in range(rows)], 4),
        e.vec(9, [100 + i * 0.25 for i in range(rows)]),
        e.vec(7, [i * 100 for i in range(rows)]),
        e.vec(12, [456838479412547000 + i * 10**6 for i in range(rows)]),
        e.vec(1, [i & 1 for i in range(rows)]),
    ])
    small = e.table(["a", "b"], [e.vec(6, [1, 2]), e.lst([e.vec(10, list(b"x")), e.vec(10, [])])])
    keyed = e.dict(e.table(["id"], [e.vec(7, [1, 2])]), e.table(["v"], [e.vec(9, [1.5, 2.5])]))
    every = e.lst([e.vec(t, [1, 0]) for t in (1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19)] +
                  [e.vec(11, ["a", ""]), e.vec(2, [bytes(range(16))]), e.atom(2, bytes(16)), e.atom(11, "x")])
    funcs = e.lst([
        e.lam("", "{x+y}"), e.lam(".q", "{[a;b] a*b}"),
        b"\x68" + e.num("i", 3) + e.lam("", "{x+y+z}") + e.atom(6, 1) + b"\x65\x00",
        b"\x69" + e.num("i", 2) + b"\x65\x0c\x66\x01", b"\x67\x00",
    ] + [bytes([t]) + b"\x66\x01" for t in range(106, 112)])
    return [trade, small, keyed, every, funcs, e.dict(e.vec(6, [1, 2], 1), e.vec(11, ["x", "y"]), True),
            b"\x80type\0", e.lst([e.dict(e.vec(11, ["t"]), e.lst([small])), keyed])]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    msgs = [bytes.fromhex(h) for h in REAL]
    for little in (True, False):
        e = Enc(little)
        for body in values(e):
            m = e.msg(body)
            msgs.append(m)
            c = compress(m)
            if c:
                msgs.append(c)
    # A stream of literals only, and the hand-made stream with copies.
    msgs.append(bytes.fromhex("01020100") + struct.pack("<II", 24, 17) + b"\x00" + bytes.fromhex("f561626300") +
                b"\x00" * 6)
    msgs.append(bytes.fromhex("0102010017000000130000009062736162030170" "7a1100"))
    for name in ("corpus_message", "corpus_d9"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    for i, m in enumerate(msgs):
        with open(os.path.join(root, "corpus_message", "seed%03d" % i), "wb") as f:
            f.write(m)
        if m[2] == 0:
            with open(os.path.join(root, "corpus_d9", "seed%03d" % i), "wb") as f:
                f.write(bytes([1 if m[0] == 1 else 0]) + m[8:])
    print("%d messages written" % len(msgs))


if __name__ == "__main__":
    main()
