"""Progress of an iterative solve: the callback gets every k-th step and its residual, the very
figures of the server's step lines; a callback that raises ends the session and the solve."""

import re

import numpy as np
import pytest
import scipy.sparse as sparse

import kestrolin

from harness import BOUND, log_has, poisson_2d

# The step lines of a solve's log: "    12  3.40000e-05" (conjugate gradient, GMRES) or
# "-Step:    12, r'*r =  3.40000e-05" (biconjugate gradient), r'*r being the square of the norm.
STEP_LINE = re.compile(r"^\[[ \d.]+\] +(?:-Step: +)?(\d+),?(?: +r'\*r = +| +)(\S+)$",
                       re.MULTILINE)


def logged_steps(log, solve_number):
    """(step, sqrt(r'*r)) of the step lines of the log's solve_number-th solve (0-based)."""
    solves = log.split("-Step  r'*r")[1:]
    part = solves[solve_number].split("Solution:")[0]
    return [(int(step), float(value) ** 0.5) for step, value in STEP_LINE.findall(part)]


def unsymmetric(m):
    """Convection-diffusion on an m-by-m grid: the Laplacian plus a first difference."""
    side = sparse.diags([-1.0, 1.0], [-1, 0], shape=(m, m))
    return (poisson_2d(m) + 0.5 * sparse.kron(sparse.identity(m), side)).tocsr()


@pytest.mark.parametrize("method, matrix", [("cg", poisson_2d(20)), ("bicg", unsymmetric(20)),
                                            ("gmres", unsymmetric(20))])
def test_progress_values_equal_the_logs_step_lines(launched, method, matrix):
    n = matrix.shape[0]
    b = np.linspace(1.0, 2.0, n)
    with launched.client(timeout=BOUND) as client:
        client.configure(method=method, tolerance=1e-10)
        client.set_system(matrix)
        client.build()
        every_step, every_third = [], []
        client.solve(b, progress=lambda step, residual: every_step.append((step, residual)))
        client.set_initial_guess(np.zeros(n))
        client.solve(b, progress=lambda *progress: every_third.append(progress), every=3)
        client.set_initial_guess(np.zeros(n))
        client.solve(b)  # no progress asked: none comes
        assert client.status.valid
    assert log_has(launched.log, "Session 1 ended")
    log = launched.log()
    logged = logged_steps(log, 0)
    assert len(logged) > 10 and [step for step, _ in every_step] == [step for step, _ in logged]
    np.testing.assert_allclose([r for _, r in every_step], [r for _, r in logged], rtol=1e-5)
    thirds = [(step, r) for step, r in logged_steps(log, 1) if step % 3 == 0]
    assert [step for step, _ in every_third] == [step for step, _ in thirds]
    np.testing.assert_allclose([r for _, r in every_third], [r for _, r in thirds], rtol=1e-5)


class Enough(Exception):
    pass


def test_a_callback_that_raises_stops_the_solve_and_the_server_serves_on(launched):
    A = poisson_2d(150)
    seen = []

    def stop_at_twenty(step, residual):
        seen.append(step)
        if step == 20:
            raise Enough()

    with launched.client(timeout=BOUND) as client:
        client.configure(method="cg", preconditioner="none", tolerance=0.0,
                         max_steps=2**31 - 1, stagnation_steps=0, divergence_factor=0)
        client.set_system(A)
        client.build()
        with pytest.raises(Enough):
            client.solve(np.ones(A.shape[0]), progress=stop_at_twenty)
        with pytest.raises(kestrolin.ServerNotRunning, match="progress callback raised"):
            client.solve(np.ones(A.shape[0]))
    assert seen == list(range(21))
    assert log_has(launched.log, "Session 1 ended; waiting for the next client")
    # the server met the closed session writing a frame, or between two steps
    assert re.search(r"\[Error\] Solve: .*the client has (gone|closed it)", launched.log())
    x = launched.solve(poisson_2d(4), np.ones(16), method="cholesky", timeout=BOUND)
    np.testing.assert_allclose(poisson_2d(4) @ x, 1.0, atol=1e-12)
