#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small valid command streams, each under three configuration
bytes (0: conjugate gradient with Jacobi, 1: Cholesky, 2: LU). The 22-equation stream of
equation_client is kept as recorded (equation-client.bin) and prefixed the same way."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


# The wire protocol: command codes, and field sizes in bytes (little-endian). WireProtocolTest
# checks both tables against the C++ definition.
COMMANDS = {
    "Stop": 0,
    "SetSize": 1,
    "SetRow": 2,
    "SetSolution": 3,
    "SetRightHandSide": 4,
    "SetFixedEquations": 5,
    "BuildSolver": 6,
    "Solve": 7,
    "Status": 8,
    "Configure": 9,
    "Reason": 10,
    "Messages": 11,
    "Progress": 12,
}
FIELD_BYTES = {
    "code": 1,
    "integer": 4,
    "real": 8,
    "flag": 1,
}
CODE, INTEGER, REAL = "<b", "<i", "<d"
assert [struct.calcsize(f) for f in (CODE, INTEGER, REAL)] == \
    [FIELD_BYTES[k] for k in ("code", "integer", "real")]


def code(name): return struct.pack(CODE, COMMANDS[name])
def integers(values): return b"".join(struct.pack(INTEGER, v) for v in values)
def reals(values): return b"".join(struct.pack(REAL, v) for v in values)
def size(n): return code("SetSize") + integers([n])
def row(i, cols, vals): return code("SetRow") + integers([i, len(cols)] + list(cols)) + reals(vals)
def solution(xs): return code("SetSolution") + reals(xs)
def rhs(bs): return code("SetRightHandSide") + reals(bs)
def fixed(fs): return code("SetFixedEquations") + bytes(fs)
def configure(text): return code("Configure") + integers([len(text)]) + text
BUILD, SOLVE, STOP = code("BuildSolver"), code("Solve"), code("Stop")
STATUS, REASON, MESSAGES = code("Status"), code("Reason"), code("Messages")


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
    # An empty row (m = 0): singular while free, solvable once its equation is fixed.
    "empty-row": size(3) + row(1, [1, 3], [4.0, 1.0]) + row(2, [], []) + row(3, [1, 3], [1.0, 4.0])
        + rhs([5, 1, 5]) + BUILD + SOLVE + solution([0, 7, 0]) + fixed([0, 1, 0]) + BUILD + SOLVE + STOP,
    "nan-values": size(2) + row(1, [1, 2], [float("nan"), 1.0]) + row(2, [1, 2], [1.0, 2.0])
        + rhs([1, float("nan")]) + BUILD + SOLVE + row(1, [1], [float("inf")]) + BUILD + SOLVE + STOP,
    # The vectors of an empty system are empty blocks.
    "empty-system": size(0) + solution([]) + rhs([]) + fixed([]) + BUILD + SOLVE + STOP,
    "truncated-row": size(2) + row(1, [1, 2], [2.0, 1.0])[:-5],
    # Settings for the session: accepted, refused, and changed between two builds; the notes and
    # the framed answers.
    "configure": MESSAGES + tridiagonal(4) + solution([0] * 4) + rhs([1] * 4) + fixed([0, 1, 0, 0])
        + configure(b"SOLVER_TYPE=gmres\nPRECONDITIONER_TYPE=ilu\nSOLVER_RELATIVE_TOLERANCE=1e-9\n")
        + BUILD + SOLVE + STATUS + REASON + configure(b"SOLVER_TYPE=cholesky\nSOLVER_TOLERANCE=1e-8x")
        + configure(b"SOLVER_TYPE = pivoting-ldlt\n# the same system\nSOLVER_THREADS=2")
        + BUILD + SOLVE + REASON + row(2, [2], [5.0]) + SOLVE + REASON + STOP,
}
with open(os.path.join(here, "equation-client.bin"), "rb") as recorded:
    streams["equation-client"] = recorded.read()

# The configuration byte: solver = byte % 3, threads = byte // 3 % 4, memory limit = byte // 12 % 3.
# Every stream runs under the three solvers; a few also with 2 threads (3), a corrected thread
# count (6) and the 64 KiB limit (12, 13).
extra_selectors = {"empty-row": [3, 6, 13], "two-systems": [12, 13, 14], "equation-client": [3, 12],
                   "configure": [36, 72, 108, 252]}
os.makedirs(corpus, exist_ok=True)
count = 0
for name, stream in streams.items():
    for selector in [0, 1, 2] + extra_selectors.get(name, []):
        with open(os.path.join(corpus, f"{name}-{selector}"), "wb") as seed:
            seed.write(bytes([selector]) + stream)
        count += 1
print(f"{count} seeds in {corpus}", file=sys.stderr)
