"""kestrolin.solve, as scipy.sparse.linalg.spsolve is called: a private server when none is
running (stopped after the call), the running one of the default pipe directory when there is
one, the answer and, on request, the status."""

import os
import tempfile

import numpy as np
import pytest
import scipy.sparse as sparse
from scipy.sparse.linalg import spsolve

import kestrolin

from harness import BOUND, MATRICES, fixed_reference, poisson_2d, wait_for_path


@pytest.fixture
def private_temp(tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    return tmp_path


def bus_matrix():
    """494_bus (symmetric positive definite) as a scipy.sparse CSR matrix."""
    from scipy.io import mmread
    return sparse.csr_matrix(mmread(os.path.join(MATRICES, "494_bus.mtx")))


def test_a_private_server_solves_a_scipy_system_with_fixed_equations(private_temp):
    A = bus_matrix()
    n = A.shape[0]
    b = A @ np.linspace(1.0, 2.0, n)
    fixed = np.zeros(n, dtype=bool)
    fixed[::37] = True
    values = np.cos(np.arange(n))
    log = private_temp / "kept.log"
    x, status = kestrolin.solve(A, b, fixed=fixed, values=values, method="cholesky",
                                threads=1, full_output=True, log=str(log), timeout=BOUND)
    reference = fixed_reference(A, b, fixed, values[fixed])
    assert isinstance(x, np.ndarray) and x.dtype == np.float64 and x.shape == (n,)
    np.testing.assert_array_equal(x[fixed], values[fixed])
    assert np.linalg.norm(x - reference) <= 1e-10 * np.linalg.norm(reference)
    assert status.valid and status.steps == 0 and status.backward_error < 1e-8
    # the private server has gone with its directory; only the log named stays
    assert os.listdir(private_temp) == ["kept.log"]
    text = log.read_text()
    assert "Configure: SOLVER_TYPE = cholesky, SOLVER_THREADS = 1" in text
    assert "Solution: valid" in text


def test_duplicate_entries_are_summed_as_spsolve_sums_them(private_temp):
    """An assembled FEM matrix in triplets: every element adds its entries to the shared ones."""
    m = 12
    A = poisson_2d(m).tocoo()
    halves = np.concatenate([A.data / 2, A.data / 2])  # each entry given as two halves
    rows, columns = np.tile(A.row, 2), np.tile(A.col, 2)
    order = np.argsort(rows, kind="stable")
    indptr = np.concatenate([[0], np.cumsum(np.bincount(rows, minlength=m * m))])
    twice = sparse.csr_matrix((halves[order], columns[order], indptr), shape=A.shape)
    assert twice.nnz == 2 * A.nnz and not twice.has_canonical_format
    b = np.arange(m * m, dtype=float)
    x = kestrolin.solve(twice, b, method="lu", threads=1, timeout=BOUND)
    np.testing.assert_allclose(x, spsolve(A.tocsc(), b), rtol=1e-10)
    assert os.listdir(private_temp) == []


def test_the_server_of_the_default_pipe_directory_is_used_when_there(pipe_directory,
                                                                     start_server, private_temp):
    server = start_server(SOLVER_TYPE=2)  # one session, in the default directory of this test
    assert wait_for_path(os.path.join(pipe_directory, "KestrolinData"))
    A = poisson_2d(5)
    x = kestrolin.solve(A, np.ones(25), program="/nonexistent/Kestrolin", wait=10.0,
                        timeout=BOUND)  # a private server would not start with this program
    np.testing.assert_allclose(A @ x, 1.0, atol=1e-12)
    status, log = server.finish()
    assert status == 0 and "Solution: valid" in log, log
    assert os.listdir(private_temp) == []


def test_launch_false_never_starts_a_server_and_launch_true_always_does(pipe_directory,
                                                                       start_server):
    with pytest.raises(kestrolin.ServerNotRunning, match="no server pipe"):
        kestrolin.solve(poisson_2d(2), np.ones(4), launch=False, wait=0.0)
    server = start_server(SOLVER_TYPE=2)
    assert wait_for_path(os.path.join(pipe_directory, "KestrolinData"))
    x = kestrolin.solve(poisson_2d(2), np.ones(4), launch=True, threads=1, timeout=BOUND)
    np.testing.assert_allclose(poisson_2d(2) @ x, 1.0, atol=1e-12)
    server.kill()
    assert "Client connected" not in server.finish()[1]  # the running server was left alone


def test_an_answer_that_is_not_valid_raises_and_accept_invalid_returns_it(launched):
    singular = sparse.csr_matrix(np.array([[1.0, 1.0], [1.0, 1.0]]))
    with pytest.raises(kestrolin.InvalidSolution) as raised:
        kestrolin.solve(singular, [1.0, 2.0], server=launched, method="lu", timeout=BOUND)
    assert raised.value.status.outcome_name == "inaccurate" and raised.value.x.shape == (2,)
    x, status = kestrolin.solve(singular, [1.0, 2.0], server=launched, method="lu",
                                accept_invalid=True, full_output=True, timeout=BOUND)
    assert x.shape == (2,) and status.outcome_name == "inaccurate"
