"""What the Python tests share: the paths of the tree and the build, the bound of every wait, and
a Kestrolin server run in a private pipe directory."""

import os
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(os.environ.get("KESTROLIN_BUILD_DIR") or os.path.join(ROOT, "build"))
MATRICES = os.path.join(ROOT, "tests", "data", "matrices")
SERVER_PROGRAM = os.path.join(BUILD, "Kestrolin")

# Every wait in these tests is bounded by this (seconds); no figure here is a speed claim.
BOUND = 60.0


class Server:
    """build/Kestrolin in `directory` with `settings` in its environment; its log in a file."""

    def __init__(self, directory, **settings):
        self.directory = directory
        self.log_path = os.path.join(directory, "server.log")
        environment = dict(os.environ, KESTROLIN_PIPE_DIR=directory,
                           KESTROLIN_TRACE=os.path.join(directory, "trace.log"),
                           **{key: str(value) for key, value in settings.items()})
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([SERVER_PROGRAM], env=environment,
                                            stdout=log, stderr=subprocess.STDOUT)

    def finish(self):
        """Waits for the end of the run (killing it after the bound); its exit status and log."""
        try:
            status = self.process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        with open(self.log_path) as log:
            return status, log.read()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def wait_for_path(path):
    """Waits (within the bound) until something is at `path`."""
    deadline = time.monotonic() + BOUND
    while not os.path.lexists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def log_has(read_log, text):
    """Waits (within the bound) until the log read by `read_log()` holds `text`."""
    deadline = time.monotonic() + BOUND
    while text not in read_log():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def poisson_2d(m):
    """The 5-point Laplacian of an m-by-m grid as a scipy.sparse CSR matrix."""
    import scipy.sparse as sparse
    side = sparse.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(m, m))
    return (sparse.kron(side, sparse.identity(m)) + sparse.kron(sparse.identity(m), side)).tocsr()


def fixed_reference(A, b, fixed, values):
    """x of A x = b with x[fixed] = values (a boolean mask and its values), by SciPy's spsolve
    on the free equations with the fixed columns moved to the right-hand side."""
    from scipy.sparse.linalg import spsolve
    import numpy as np
    free = ~fixed
    x = np.zeros(A.shape[0])
    x[fixed] = values
    x[free] = spsolve(A[free][:, free].tocsc(), b[free] - A[free][:, fixed] @ values)
    return x
