"""Settings per session (Client.configure) and per call (kestrolin.solve): the keywords mapped to
the server's names, its acceptance and its refusals with their reasons, and a method chosen for
each system within one session."""

import re

import numpy as np
import pytest
import scipy.sparse as sparse

import kestrolin
from kestrolin.settings import KEYWORDS, configure_text, server_settings

from harness import BOUND, poisson_2d

UNSYMMETRIC = sparse.csr_matrix(np.array([[4.0, 1.0, 0.0], [0.0, 4.0, 1.0], [0.0, 0.0, 4.0]]))


def test_keywords_become_the_servers_names_and_text():
    chosen = server_settings(dict(method="lu", rtol=1e-8, max_steps=np.int64(50), threads="auto",
                                  tolerance=None, SOLVER_RESTART=40, threshold=0.1))
    assert chosen == {"SOLVER_TYPE": "lu", "SOLVER_RELATIVE_TOLERANCE": "1e-08",
                      "SOLVER_MAX_STEPS": "50", "SOLVER_THREADS": "auto", "SOLVER_RESTART": "40",
                      "PRECONDITIONER_THRESHOLD": "0.1"}
    assert configure_text({"SOLVER_TYPE": "lu", "SOLVER_MAX_STEPS": "50"}) \
        == "SOLVER_TYPE=lu\nSOLVER_MAX_STEPS=50\n"
    assert server_settings({"tolerance": 1 / 3})["SOLVER_TOLERANCE"] == repr(1 / 3)  # no rounding
    with pytest.raises(TypeError, match="two settings name SOLVER_TOLERANCE"):
        server_settings(dict(tolerance=1e-6, atol=1e-7))
    with pytest.raises(TypeError, match="not True"):
        server_settings(dict(max_steps=True))


def test_every_keyword_names_a_setting_the_server_takes(launched):
    values = dict(method="gmres", tolerance=1e-9, atol=None, rtol=1e-10, max_steps=500,
                  maxiter=None, threads=2, preconditioner="ilu", level=2, threshold=0.01,
                  block_size=1, restart=40, stagnation_steps=100, divergence_factor=1e6,
                  petsc_options_file=None)
    assert set(values) == set(KEYWORDS)
    with launched.client(timeout=BOUND) as client:
        client.configure(**values)
        assert client.settings["SOLVER_RESTART"] == "40"
    log = launched.log()
    line = re.search(r"Configure: (.*); from the next BuildSolver", log).group(1)
    assert line == ("SOLVER_TYPE = gmres, SOLVER_TOLERANCE = 1e-09, SOLVER_RELATIVE_TOLERANCE = "
                    "1e-10, SOLVER_MAX_STEPS = 500, SOLVER_THREADS = 2, PRECONDITIONER_TYPE = ilu, "
                    "PRECONDITIONER_LEVEL = 2, PRECONDITIONER_THRESHOLD = 0.01, "
                    "PRECONDITIONER_BLOCK_SIZE = 1, SOLVER_RESTART = 40, SOLVER_STAGNATION_STEPS = "
                    "100, SOLVER_DIVERGENCE_FACTOR = 1000000.0")


@pytest.mark.parametrize("settings, reason", [
    (dict(tolerance="1e-8x"),
     'SOLVER_TOLERANCE is "1e-8x", which is not a number; give a decimal number such as 1e-8'),
    (dict(method="gmres", preconditioner="ic"),
     "there is no solver for type 8 (gmres) with preconditioner 2 (ic); type 8 takes "
     "preconditioner 0 (none), 1 (jacobi), 4 (ilu), 5 (sai) or 6 (amg)"),
    (dict(KESTROLIN_MEMORY_LIMIT="1G"),
     "KESTROLIN_MEMORY_LIMIT is read when the server starts, not for a session"),
])
def test_a_refused_configure_carries_the_reason_and_the_session_keeps_its_settings(
        launched, settings, reason):
    A = poisson_2d(4)
    b = np.ones(16)
    with launched.client(timeout=BOUND) as client:
        client.configure(method="cholesky")
        with pytest.raises(kestrolin.ConfigurationRefused) as refused:
            client.configure(**settings)
        assert refused.value.reason.startswith(reason)
        assert isinstance(refused.value, ValueError)
        assert client.settings == {"SOLVER_TYPE": "cholesky"}
        client.set_system(A)
        client.build()
        x = client.solve(b)
        assert client.status.valid and client.status.steps == 0  # still Cholesky
    np.testing.assert_allclose(A @ x, b, atol=1e-12)
    assert "Configure refused: " + reason in launched.log()


def test_one_session_chooses_a_method_per_system_cholesky_refused_then_lu(launched):
    b = np.array([1.0, 2.0, 3.0])
    with launched.client(timeout=BOUND) as client:
        client.configure(method="cholesky")
        client.set_system(UNSYMMETRIC)
        client.build()
        with pytest.raises(kestrolin.InvalidSolution) as raised:
            client.solve(b)
        status = raised.value.status
        assert status.outcome_name == "refused" and client.status is status
        assert "the matrix is not symmetric" in status.reason_text
        assert "use LU" in str(raised.value)
        client.configure(method="lu")
        client.build()
        x = client.solve(b)
        assert client.status.valid and client.status.reason_text == ""
    np.testing.assert_allclose(UNSYMMETRIC @ x, b, atol=1e-14)


def test_settings_of_one_call_last_for_its_session_only(launched):
    """kestrolin.solve's method applies to its own session; the next session starts from the
    server's settings again (CG + Jacobi here)."""
    A = poisson_2d(5)
    b = np.ones(25)
    x, status = kestrolin.solve(A, b, server=launched, method="cholesky", full_output=True)
    assert status.valid and status.steps == 0
    x, status = kestrolin.solve(A, b, server=launched, tolerance=1e-10, full_output=True)
    assert status.valid and status.steps > 0
    with pytest.raises(kestrolin.InvalidSolution) as raised:
        kestrolin.solve(UNSYMMETRIC, [1.0, 1.0, 1.0], server=launched, method="ldlt")
    assert raised.value.status.outcome_name == "refused"
    x = kestrolin.solve(UNSYMMETRIC, [1.0, 1.0, 1.0], server=launched, method="pivoting-lu")
    np.testing.assert_allclose(UNSYMMETRIC @ x, 1.0, atol=1e-14)
