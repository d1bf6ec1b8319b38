#!/usr/bin/env python3
"""The distributed PETSc solver (SOLVER_TYPE 9) on 3D Poisson: 1 rank against 2 ranks.

Starts the server as `mpirun -np K build/Kestrolin` in a private pipe directory, sends the
7-point Poisson system on a k x k x k grid with matrix_client (b = A*1), and prints side by side
for each method and rank count: the times of the distribution, the assembly, the set-up and the
solve (from the server's log), the wall time of BuildSolver + Solve, the speed-up over one rank,
the peak RSS of each rank (VmHWM, sampled while it runs), rank 0's tracked peak (the status
record's, PETSc's heap on rank 0 included), the bytes rank 0 sends to distribute the matrix, and
the distribution's share (distribution + scatter + gather over build + solve). Figures only, no
pass or fail.

    python3 bench/petsc_bench.py [--build build] [--gamg 100] [--mumps 70] [--ranks 1,2]

Every rank runs on one thread (OMP_NUM_THREADS=1, OPENBLAS_NUM_THREADS=1), so that the ranks are
the only parallelism.

The systems are written once as Matrix Market files under $TMPDIR (or /tmp).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

MUMPS = "-ksp_type preonly -pc_type lu -pc_factor_mat_solver_type mumps"


def poisson_file(k, directory):
    """The 7-point Poisson matrix on k^3 points as a Matrix Market file (written once)."""
    path = os.path.join(directory, "kestrolin-poisson3d-%d.mtx" % k)
    if os.path.exists(path):
        return path
    n = k ** 3
    nnz = 7 * n - 6 * k * k
    temporary = path + ".part"
    with open(temporary, "w") as out:
        out.write("%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n" % (n, n, nnz))
        for z in range(k):
            lines = []
            for y in range(k):
                for x in range(k):
                    i = (z * k + y) * k + x + 1
                    lines.append("%d %d 6" % (i, i))
                    for stride, c in ((1, x), (k, y), (k * k, z)):
                        if c > 0:
                            lines.append("%d %d -1" % (i, i - stride))
                        if c < k - 1:
                            lines.append("%d %d -1" % (i, i + stride))
            out.write("\n".join(lines))
            out.write("\n")
    os.rename(temporary, path)
    return path


def rank_pids(launcher):
    """{rank: pid} of the processes mpirun started."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            if parent != launcher:
                continue
            with open("/proc/%s/environ" % name, "rb") as f:
                environ = f.read().split(b"\0")
        except (OSError, ValueError):
            continue
        for entry in environ:
            if entry.startswith(b"OMPI_COMM_WORLD_RANK="):
                found[int(entry.split(b"=")[1])] = int(name)
    return found


def peak_rss(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


class Sampler(threading.Thread):
    """Samples each rank's VmHWM (monotone, so the last sample is its peak) while mpirun runs."""

    def __init__(self, launcher):
        super().__init__(daemon=True)
        self.launcher = launcher
        self.peaks = {}
        self.running = True

    def run(self):
        while self.running:
            for rank, pid in rank_pids(self.launcher.pid).items():
                value = peak_rss(pid)
                if value is not None:
                    self.peaks[rank] = max(self.peaks.get(rank, 0), value)
            time.sleep(0.05)


def figure(log, label):
    match = re.search(re.escape(label) + r"\s*([0-9.eE+-]+) s", log)
    return float(match.group(1)) if match else float("nan")


def run(build, matrix, ranks, options, tolerance):
    pipes = tempfile.mkdtemp(prefix="kestrolin-bench-")
    os.chmod(pipes, 0o700)
    env = dict(os.environ)
    env.update({"KESTROLIN_PIPE_DIR": pipes, "SOLVER_TYPE": "9", "SOLVER_THREADS": "1",
                "SOLVER_TOLERANCE": tolerance, "SOLVER_MAX_STEPS": "1000",
                "PETSC_OPTIONS": options, "OMPI_ALLOW_RUN_AS_ROOT": "1",
                "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1", "LOG_LEVEL": "1",
                # One core per rank: the BLAS under MUMPS would otherwise thread on its own.
                "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"})
    env.pop("PETSC_OPTIONS_FILE", None)
    server = subprocess.Popen(["mpirun", "--oversubscribe", "-np", str(ranks),
                               os.path.join(build, "Kestrolin")], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    sampler = Sampler(server)
    sampler.start()
    client = subprocess.run([os.path.join(build, "matrix_client"), matrix, "--wait", "30",
                             "-o", os.path.join(pipes, "x.mtx")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        log, errors = server.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        server.kill()
        log, errors = server.communicate()
    sampler.running = False
    sampler.join()
    shutil.rmtree(pipes, ignore_errors=True)
    status = re.search(r"build ([0-9.]+) s, solve ([0-9.]+) s, peak memory (\d+) bytes",
                       client.stderr)
    if status is None or "Solution: valid" not in log:
        sys.stderr.write("run failed (%d ranks, %s):\n%s\n%s\n%s\n" %
                         (ranks, options or "defaults", client.stderr, log[-3000:], errors[-2000:]))
        return None
    steps = re.search(r"\), (\d+) steps, residual", log)
    return {
        "distribution": figure(log, "-Distribution:"),
        "assembly": figure(log, "-Assembly:"),
        "setup": figure(log, "-Set-up:"),
        "scatter": figure(log, "scatter"),
        "solve": figure(log, ", solve"),
        "gather": figure(log, "gather"),
        "build_wall": float(status.group(1)),
        "solve_wall": float(status.group(2)),
        "tracked": int(status.group(3)),
        "steps": int(steps.group(1)) if steps else 0,
        "rss": [sampler.peaks.get(r, 0) for r in range(ranks)],
    }


def block_bytes(k, ranks):
    """Bytes rank 0 sends to distribute the matrix: per worker row lengths (4 bytes), column
    indices (4) and values (8), for blocks balanced by nonzeros + 1 (here: equal rows)."""
    n = k ** 3
    nnz = 7 * n - 6 * k * k
    worker_share = (ranks - 1) / ranks
    return int(worker_share * (4 * n + 12 * nnz))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--gamg", type=int, default=100, help="grid side for CG + GAMG")
    parser.add_argument("--mumps", type=int, default=70,
                        help="grid side for MUMPS (100 would need about 30 GiB and hours)")
    parser.add_argument("--ranks", default="1,2")
    arguments = parser.parse_args()
    ranks = [int(r) for r in arguments.ranks.split(",")]
    directory = os.environ.get("TMPDIR", "/tmp")
    cases = [("CG + GAMG", arguments.gamg, "", "1e-6"), ("MUMPS LU", arguments.mumps, MUMPS, "1")]
    print("%-10s %5s %5s %6s %8s %8s %8s %8s %8s %9s %7s  %-22s %11s %9s" %
          ("method", "side", "ranks", "steps", "distr s", "assem s", "setup s", "solve s",
           "total s", "speed-up", "share", "peak RSS/rank MiB", "tracked MiB", "sent MiB"))
    for name, k, options, tolerance in cases:
        if k <= 0:
            continue
        matrix = poisson_file(k, directory)
        base = None
        for count in ranks:
            result = run(arguments.build, matrix, count, options, tolerance)
            if result is None:
                continue
            total = result["build_wall"] + result["solve_wall"]
            base = base or total
            moved = result["distribution"] + result["scatter"] + result["gather"]
            rss = " / ".join("%.0f" % (b / 2 ** 20) for b in result["rss"])
            print("%-10s %5d %5d %6d %8.3f %8.3f %8.3f %8.3f %8.3f %9.2f %6.1f%%  %-22s %11.0f %9.1f" %
                  (name, k, count, result["steps"], result["distribution"], result["assembly"],
                   result["setup"], result["solve"], total, base / total, 100 * moved / total,
                   rss, result["tracked"] / 2 ** 20, block_bytes(k, count) / 2 ** 20))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
