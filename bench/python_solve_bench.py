#!/usr/bin/env python3
"""Figures of kestrolin.solve from Python, side by side in one run: the one call with a private
server (started and stopped by the call), the same solve through a server that is already
running (kestrolin.launch), and SciPy's own solver as a Python user would call it; then the cost
of a private server alone. Prints figures, never pass/fail.

    python3 bench/python_solve_bench.py [--threads T] [--cpus LIST] [--grid2d M] [--grid3d K]
                                        [--skip-spsolve] [--spsolve-3d] [--runs R] [--build DIR]

Systems: 2D Poisson M x M (5-point, default 1000) by Cholesky (SOLVER_TYPE 2) against
scipy.sparse.linalg.spsolve; 3D Poisson K x K x K (7-point, default 100) by CG + algebraic
multigrid (SOLVER_TYPE 1, PRECONDITIONER_TYPE 6) to ||b - A x|| <= 1e-8 ||b|| against SciPy's CG
with a Jacobi preconditioner to the same bound (spsolve's fill on a 3D grid of this size does
not fit the machine: --spsolve-3d runs it anyway). b = 1. The bench process and the servers are
bound to the CPUs of --cpus (default: the first T it may use; on a shared machine name idle
ones), the servers run T threads (default 4); SciPy's solvers run on one core.
"""

import argparse
import os
import sys
import time

import numpy as np
import scipy.sparse as sparse
import scipy.sparse.linalg as linalg

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

import kestrolin  # noqa: E402


def poisson(k, dimensions):
    """The Laplacian of a k^dimensions grid (2 d on the diagonal, -1 to each neighbour)."""
    side = sparse.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(k, k), format="csr")
    identity = sparse.identity(k, format="csr")
    if dimensions == 2:
        return (sparse.kron(side, identity) + sparse.kron(identity, side)).tocsr()
    plane = sparse.kron(identity, identity)
    return (sparse.kron(sparse.kron(side, identity), identity)
            + sparse.kron(sparse.kron(identity, side), identity)
            + sparse.kron(plane, side)).tocsr()


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def relative_residual(A, x, b):
    return np.linalg.norm(b - A @ x) / np.linalg.norm(b)


def scipy_cg(A, b, rtol):
    inverse_diagonal = sparse.diags(1.0 / A.diagonal())
    steps = [0]

    def count(_):
        steps[0] += 1
    try:
        x, info = linalg.cg(A, b, rtol=rtol, atol=0.0, M=inverse_diagonal, maxiter=20000,
                            callback=count)
    except TypeError:  # SciPy before 1.12 names it tol
        x, info = linalg.cg(A, b, tol=rtol, atol=0.0, M=inverse_diagonal, maxiter=20000,
                            callback=count)
    return x, "CG + Jacobi, %d steps%s" % (steps[0], "" if info == 0 else ", info %d" % info)


def row(label, seconds, residual, note=""):
    print("  %-44s %9.3f s   relative residual %.1e  %s" % (label, seconds, residual, note))


def compare(title, A, b, settings, scipy_peer, threads, program):
    n = A.shape[0]
    print("%s: %d equations, %d entries" % (title, n, A.nnz))
    seconds, (x, status) = timed(lambda: kestrolin.solve(
        A, b, launch=True, program=program, threads=threads, timeout=3600, full_output=True,
        **settings))
    row("kestrolin.solve, private server", seconds, relative_residual(A, x, b),
        "%s, %d steps, server build %.3f s + solve %.3f s"
        % (status.outcome_name, status.steps, status.build_seconds, status.solve_seconds))
    with kestrolin.launch(program=program, threads=threads) as server:
        seconds, (x, status) = timed(lambda: server.solve(A, b, timeout=3600, full_output=True,
                                                          **settings))
    row("kestrolin.solve, running server", seconds, relative_residual(A, x, b),
        "%s, build %.3f s + solve %.3f s" % (status.outcome_name, status.build_seconds,
                                             status.solve_seconds))
    if scipy_peer is not None:
        label, call = scipy_peer
        seconds, (x, note) = timed(call)
        row(label, seconds, relative_residual(A, x, b), note)
    sys.stdout.flush()


def launch_cost(program, threads, runs):
    """Medians of: a private server started and stopped; a 2 x 2 solve through kestrolin.solve
    with a private server; the same through a running one."""
    tiny = sparse.csr_matrix(np.array([[4.0, 1.0], [1.0, 3.0]]))
    start_stop, private, running = [], [], []
    for _ in range(runs):
        start_stop.append(timed(lambda: kestrolin.launch(program=program,
                                                         threads=threads).stop())[0])
        private.append(timed(lambda: kestrolin.solve(tiny, [1.0, 2.0], method="cholesky",
                                                     launch=True, program=program,
                                                     threads=threads))[0])
    with kestrolin.launch(program=program, threads=threads) as server:
        for _ in range(runs):
            running.append(timed(lambda: server.solve(tiny, [1.0, 2.0], method="cholesky"))[0])
    print("Launch cost (2 x 2 system, median of %d):" % runs)
    print("  %-44s %9.4f s" % ("a private server started and stopped", np.median(start_stop)))
    print("  %-44s %9.4f s" % ("kestrolin.solve with a private server", np.median(private)))
    print("  %-44s %9.4f s" % ("kestrolin.solve through a running server", np.median(running)))


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.extend(range(int(first), int(last or first) + 1))
    return sorted(set(cpus))


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--threads", type=int, default=4, help="server threads (4)")
    options.add_argument("--cpus", help="CPUs to run on, e.g. 4-7 or 4,5,8,9 (default: the "
                         "first THREADS this process may use)")
    options.add_argument("--grid2d", type=int, default=1000, help="2D grid side (1000)")
    options.add_argument("--grid3d", type=int, default=100, help="3D grid side (100)")
    options.add_argument("--skip-spsolve", action="store_true", help="leave spsolve out")
    options.add_argument("--spsolve-3d", action="store_true",
                         help="run spsolve on the 3D system too (needs far more memory)")
    options.add_argument("--runs", type=int, default=20, help="runs of the launch cost (20)")
    options.add_argument("--build", default=os.path.join(ROOT, "build"),
                         help="the build tree with Kestrolin")
    arguments = options.parse_args()

    cpus = cpu_list(arguments.cpus) if arguments.cpus else \
        sorted(os.sched_getaffinity(0))[:arguments.threads]
    os.sched_setaffinity(0, cpus)
    program = os.path.join(arguments.build, "Kestrolin")
    print("Kestrolin %s, %d CPUs (%s), server threads %d; SciPy %s, NumPy %s"
          % (kestrolin.__version__, len(cpus), ",".join(map(str, cpus)), arguments.threads,
             __import__("scipy").__version__, np.__version__))

    m = arguments.grid2d
    A = poisson(m, 2)
    b = np.ones(A.shape[0])
    spsolve = None if arguments.skip_spsolve else (
        "scipy.sparse.linalg.spsolve (SuperLU)",
        lambda: (linalg.spsolve(A.tocsc(), b), "COLAMD ordering"))
    compare("2D Poisson %d^2, Cholesky" % m, A, b, dict(method="cholesky"), spsolve,
            arguments.threads, program)

    k = arguments.grid3d
    A = poisson(k, 3)
    b = np.ones(A.shape[0])
    rtol = 1e-8
    peer = ("scipy.sparse.linalg.cg + Jacobi", lambda: scipy_cg(A, b, rtol))
    compare("3D Poisson %d^3, CG + AMG" % k, A, b,
            dict(method="cg", preconditioner="amg", rtol=rtol, tolerance=0.0), peer,
            arguments.threads, program)
    if arguments.spsolve_3d:
        seconds, x = timed(lambda: linalg.spsolve(A.tocsc(), b))
        row("scipy.sparse.linalg.spsolve (SuperLU)", seconds, relative_residual(A, x, b))

    launch_cost(program, arguments.threads, arguments.runs)


if __name__ == "__main__":
    main()
