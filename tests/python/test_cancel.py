"""A time-out cancels: the client closes its ends of the session, the server notices between two
steps that nobody reads its answers, stops the work and ends the session (a --serve server is
back to waiting for the next client). The solve never ends by itself, so the session's end within
the bound shows that the server stopped it; the steps before it have the bound as their time-out,
the solve alone a short one."""

import os

import numpy as np
import pytest
import scipy.sparse as sparse

import kestrolin

from harness import BOUND, Server, log_has, poisson_2d

# GMRES restarted after every step on a skew-symmetric matrix: A·r is orthogonal to r, so the
# residual never falls, and with no step limit, stagnation or divergence stop the solve ends only
# when it is cancelled. LOG_LEVEL 1 keeps the step lines out of the log.
ENDLESS = dict(method="gmres", preconditioner="none", restart=1, max_steps=2**31 - 1,
               stagnation_steps=0, divergence_factor=0)
N = 1000
SKEW = sparse.diags([1.0, -1.0], [1, -1], shape=(N, N), format="csr")
GIVEN_UP = "[Error] Solve: the client has gone (nobody reads the result pipe); the work stopped"


def start_endless_solve(client):
    client.configure(**ENDLESS)
    client.set_system(SKEW)
    client.build()
    client.timeout = 2.0
    with pytest.raises(kestrolin.Timeout, match="the client closed its ends of the session, so "
                       "the server stops the work"):
        client.solve(np.ones(N))


@pytest.fixture
def quiet_server(tmp_path):
    environment = dict(os.environ, LOG_LEVEL="1")
    with kestrolin.launch(threads=1, log=str(tmp_path / "server.log"),
                          environment=environment) as server:
        yield server


def test_a_timeout_stops_the_work_and_the_server_waits_for_the_next_client(quiet_server):
    launched = quiet_server
    with launched.client(timeout=BOUND) as client:
        start_endless_solve(client)
        assert log_has(launched.log, "Session 1 ended; waiting for the next client")
        with pytest.raises(kestrolin.ServerNotRunning, match="ended at a time-out"):
            client.solve(np.ones(N))  # this session is over
    assert GIVEN_UP in launched.log()
    x = launched.solve(poisson_2d(4), np.ones(16), method="cholesky", timeout=BOUND)
    np.testing.assert_allclose(poisson_2d(4) @ x, 1.0, atol=1e-12)


def test_a_timeout_over_the_fifos_ends_a_single_session_server(pipe_directory):
    deep = pipe_directory
    while len(deep) < 120:  # too long a path for a socket: the session runs on the FIFOs
        deep = os.path.join(deep, "directory-of-a-long-name")
        os.mkdir(deep, 0o700)
    server = Server(deep, LOG_LEVEL=1)
    try:
        with kestrolin.Client(pipe_directory=deep, wait=10.0, timeout=BOUND) as client:
            assert not client.over_socket
            start_endless_solve(client)
            status, log = server.finish()  # within the bound, or killed (status None)
    finally:
        server.kill()
    assert status == 2 and GIVEN_UP in log, log
