#!/usr/bin/env python3
"""Figures of the Python client's send of a 1,000,000-equation 2D Poisson system (1000 x 1000
grid, 5-point stencil) beside matrix_client's send of the same system: SetSize, every SetRow,
SetSolution, SetFixedEquations and BuildSolver, timed from the open connection to the last byte
taken. Each run has its own server from the build tree in a private pipe directory; the server
solves with one step only, since the solve is not measured. Prints figures, never pass/fail.

    python3 bench/python_send_bench.py [--grid M] [--build DIR] [--runs R]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

import kestrolin  # noqa: E402


def poisson(m):
    """The 5-point Laplacian of an m x m grid as 0-based CSR arrays (4 on the diagonal)."""
    n = m * m
    node = np.arange(n)
    row, column = node // m, node % m
    neighbours = [(-m, row > 0), (-1, column > 0), (0, np.ones(n, dtype=bool)),
                  (1, column < m - 1), (m, row < m - 1)]
    present = np.stack([inside for _, inside in neighbours], axis=1)
    columns = np.stack([node + offset for offset, _ in neighbours], axis=1)[present]
    values = np.stack([np.full(n, 4.0 if offset == 0 else -1.0) for offset, _ in neighbours],
                      axis=1)[present]
    indptr = np.zeros(n + 1, dtype=np.int64)
    indptr[1:] = np.cumsum(present.sum(axis=1))
    return indptr, columns.astype(np.int32), values


def write_matrix_market(path, indptr, columns, values):
    n = indptr.size - 1
    rows = np.repeat(np.arange(1, n + 1), np.diff(indptr))
    with open(path, "w") as out:
        out.write("%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n"
                  % (n, n, columns.size))
        np.savetxt(out, np.column_stack([rows, columns + 1, values]), fmt="%d %d %.17g")


def start_server(build, directory):
    environment = dict(os.environ, KESTROLIN_PIPE_DIR=directory, SOLVER_TYPE="1",
                       SOLVER_MAX_STEPS="1", LOG_LEVEL="0")
    return subprocess.Popen([os.path.join(build, "Kestrolin")], env=environment,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def finish(server):
    try:
        server.wait(timeout=120)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def python_send(build, directory, system):
    n = system[0].size - 1
    server = start_server(build, directory)
    try:
        with kestrolin.Client(pipe_directory=directory, wait=10.0, timeout=600.0) as client:
            start = time.perf_counter()
            client.set_system(system)
            client.set_fixed(np.zeros(n, dtype=bool), 0.0)
            client.build()
            return time.perf_counter() - start
    finally:
        finish(server)


def matrix_client_send(build, directory, matrix_file):
    server = start_server(build, directory)
    try:
        run = subprocess.run([os.path.join(build, "matrix_client"), matrix_file, "--wait", "10",
                              "-o", os.path.join(directory, "x.mtx")],
                             env=dict(os.environ, KESTROLIN_PIPE_DIR=directory),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             timeout=600)
    finally:
        finish(server)
    found = re.search(r"sent (\d+) equations in ([0-9.]+) s", run.stderr)
    if not found:
        sys.exit("matrix_client gave no 'sent' line:\n" + run.stderr)
    return float(found.group(2))


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--grid", type=int, default=1000, help="grid side (default 1000)")
    options.add_argument("--build", default=os.path.join(ROOT, "build"),
                         help="the build tree with Kestrolin and matrix_client")
    options.add_argument("--runs", type=int, default=3, help="runs of each; the best is shown")
    arguments = options.parse_args()

    system = poisson(arguments.grid)
    n, entries = system[0].size - 1, system[1].size
    with tempfile.TemporaryDirectory(prefix="kestrolin-bench-") as directory:
        matrix_file = os.path.join(directory, "poisson.mtx")
        write_matrix_market(matrix_file, *system)
        start = time.perf_counter()
        for _ in kestrolin.encoding.row_pieces(*system):
            pass
        encoding = time.perf_counter() - start
        python = min(python_send(arguments.build, directory, system)
                     for _ in range(arguments.runs))
        native = min(matrix_client_send(arguments.build, directory, matrix_file)
                     for _ in range(arguments.runs))
    megabytes = (9 * n + 12 * entries) / 1e6
    print("2D Poisson %d x %d: %d equations, %d entries, %.1f MB of SetRow commands"
          % (arguments.grid, arguments.grid, n, entries, megabytes))
    print("Python encoding of the rows   %8.3f s (no pipe)" % encoding)
    print("Python client send            %8.3f s (best of %d)" % (python, arguments.runs))
    print("matrix_client send            %8.3f s (best of %d)" % (native, arguments.runs))
    print("ratio Python / matrix_client  %8.2f" % (python / native))


if __name__ == "__main__":
    main()
