#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small valid command streams, each under three configuration
bytes (0: conjugate gradient with Jacobi, 1: Cholesky, 2: LU). The 22-equation stream of
equation_client is kept as recorded (equation-client.bin) and prefixed the same way."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def size(n): return b"\x01" + struct.pack("<i", n)
def row(i, cols, vals): return b"\x02" + struct.pack("<ii", i, len(cols)) + struct.pack(f"<{len(cols)}i", *cols) + struct.pack(f"<{len(vals)}d", *vals)
def solution(xs): return b"\x03" + struct.pack(f"<{len(xs)}d", *xs)
def rhs(bs): return b"\x04" + struct.pack(f"<{len(bs)}d", *bs)
def fixed(fs): return b"\x05" + bytes(fs)
BUILD, SOLVE, STOP = b"\x06", b"\x07", b"\x00"


def tridiagonal(n):
    stream = size(n)
    for i in range(1, n + 1):
        cols = [c for c in (i - 1, i, i + 1) if 1 <= c <= n]
        stream += row(i, cols, [2.0 if c == i else -1.0 for c in cols])
    return stream


streams = {
    "one-equation": size(1) + row(1, [1], [2.0]) + solution([0.0]) + rhs([4.0]) + fixed([0]) + BUILD + SOLVE + STOP,
    "two-solves-new-rhs": tridiagonal(4) + solution([1, 0, 0, 0]) + rhs([0, 1, 1, 0]) + fixed([1, 0, 0, 0])
        + BUILD + SOLVE + rhs([0, 2, 2, 1]) + SOLVE + SOLVE + STOP,
    "two-systems": tridiagonal(3) + solution([0, 0, 0]) + rhs([1, 1, 1]) + fixed([0, 0, 0]) + BUILD + SOLVE
        + tridiagonal(5) + solution([0] * 5) + rhs([1] * 5) + fixed([0, 0, 1, 0, 0]) + BUILD + SOLVE + STOP,
    "unsorted-row-rebuild": size(2) + row(1, [2, 1], [-1.0, 3.0]) + row(2, [1, 2], [-1.0, 3.0])
        + solution([0, 0]) + rhs([2, 2]) + fixed([0, 0]) + BUILD + BUILD + SOLVE + STOP,
}
with open(os.path.join(here, "equation-client.bin"), "rb") as recorded:
    streams["equation-client"] = recorded.read()

os.makedirs(corpus, exist_ok=True)
for name, stream in streams.items():
    for selector in range(3):
        with open(os.path.join(corpus, f"{name}-{selector}"), "wb") as seed:
            seed.write(bytes([selector]) + stream)
print(f"{len(streams) * 3} seeds in {corpus}", file=sys.stderr)
