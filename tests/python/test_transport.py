"""The client lock and the socket, against real servers in private pipe directories: two clients
written from docs/protocol.md (raw_client.py) racing for a server that starts after them, a client
without the lock, and the Python client's sessions over the socket and the FIFOs."""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pytest

import kestrolin

from harness import BOUND, HERE, Server

RAW_CLIENT = os.path.join(HERE, "raw_client.py")


def start_raw_client(directory, value, *options):
    """raw_client.py on `directory`, once it has begun to look for the server."""
    client = subprocess.Popen([sys.executable, RAW_CLIENT, directory, str(value)] + list(options),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    assert client.stdout.readline() == "waiting\n"
    return client


def finish_raw_client(client):
    """Its exit status, output and errors; ends its standard input first (--hold-until-eof)."""
    try:
        out, err = client.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        client.kill()
        out, err = client.communicate()
    return client.returncode, out, err


# Runs of the race, and how many run at once (each in a directory of its own). Each client waits
# at most RACE_WAIT seconds for the server, and the test as long for the first of them to end.
RACE_RUNS = 50
RACE_LANES = 10
RACE_WAIT = 20.0


def race(run):
    """Two raw clients wait for a server that starts after them; their outcomes, the server's
    exit status and log. The winner keeps its session until the loser has ended, so that the
    loser, retrying every 0.2 ms, meets the session however the machine schedules it; the loser
    ends as soon as it is told. Every other run leaves the socket out."""
    directory = tempfile.mkdtemp(prefix="kestrolin-race-")
    try:
        options = ["--wait", str(RACE_WAIT), "--hold-until-eof", "--give-up-when-busy"] \
            + (["--fifos"] if run % 2 else [])
        clients = [start_raw_client(directory, value, *options) for value in (1, 2)]
        server = Server(directory, SOLVER_TYPE=2)
        deadline = time.monotonic() + RACE_WAIT
        while all(client.poll() is None for client in clients) and time.monotonic() < deadline:
            time.sleep(0.005)
        outcomes = [finish_raw_client(client) for client in clients]
        status, log = server.finish()
        return outcomes, status, log
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def test_of_two_clients_racing_for_a_starting_server_one_gets_the_session_the_other_is_told():
    with concurrent.futures.ThreadPoolExecutor(max_workers=RACE_LANES) as lanes:
        runs = list(lanes.map(race, range(RACE_RUNS)))
    for run, (outcomes, status, log) in enumerate(runs):
        where = "run %d: %r\n%s" % (run, outcomes, log)
        winners = [k for k, outcome in enumerate(outcomes) if outcome[0] == 0]
        assert len(winners) == 1, where
        winner = winners[0]
        # the winner's own answer, whole and valid: no bytes of the other client in its session
        assert outcomes[winner][1] == "waiting\nx = %r\n" % float(winner + 1) \
            or outcomes[winner][1] == "x = %r\n" % float(winner + 1), where
        loser = outcomes[1 - winner]
        assert loser[0] == 3 and "another client has the session" in loser[2], where
        assert status == 0, where
        assert log.count("Solution: valid") == 1 and "[Warning]" not in log, where
        assert ("connected over the socket" in log) == (run % 2 == 0), where


def test_a_client_without_the_lock_is_served_and_the_server_says_so(pipe_directory):
    client = start_raw_client(pipe_directory, 3, "--no-lock", "--wait", "10")
    server = Server(pipe_directory, SOLVER_TYPE=2)
    returncode, out, err = finish_raw_client(client)
    status, log = server.finish()
    assert returncode == 0 and out == "x = 3.0\n", err
    assert status == 0, log
    assert log.count("[Warning] The client did not hold the client lock %s: "
                     % os.path.join(pipe_directory, "KestrolinData.client")) == 1, log


def test_the_python_client_solves_over_the_socket(pipe_directory, start_server):
    server = start_server(SOLVER_TYPE=2)
    data = os.path.join(pipe_directory, "KestrolinData")
    with kestrolin.Client(pipe_directory=pipe_directory, wait=10.0, timeout=BOUND) as client:
        assert client.over_socket
        assert not os.path.exists(data + ".socket") or wait_for_absence(data + ".socket")
        assert wait_for_absence(data) and wait_for_absence(data[:-4] + "Result")
        assert os.path.exists(data + ".client")
        client.set_system(([0, 2, 4], [0, 1, 0, 1], [3.0, 1.0, 1.0, 2.0]))
        client.build()
        np.testing.assert_allclose(client.solve([5.0, 5.0]), [1.0, 2.0], rtol=0, atol=1e-12)
        assert client.status.valid
        # a second client is told that the session is taken
        with pytest.raises(kestrolin.ServerBusy, match="another client has the session of the "
                           "Kestrolin server in %s" % pipe_directory):
            kestrolin.Client(pipe_directory=pipe_directory, wait=0.3, timeout=BOUND)
    status, log = server.finish()
    assert status == 0, log
    assert "Client connected over the socket" in log and "[Warning]" not in log, log
    assert [name for name in os.listdir(pipe_directory) if name.startswith("Kestrolin")] == []


def test_the_python_client_uses_the_fifos_where_the_socket_is_not_offered(pipe_directory):
    deep = pipe_directory
    while len(deep) < 120:
        deep = os.path.join(deep, "directory-of-a-long-name")
        os.mkdir(deep, 0o700)
    server = Server(deep, SOLVER_TYPE=2)
    try:
        with kestrolin.Client(pipe_directory=deep, wait=10.0, timeout=BOUND) as client:
            assert not client.over_socket
            client.set_system(([0, 1], [0], [4.0]))
            client.build()
            assert client.solve([2.0]) == [0.5]
        status, log = server.finish()
    finally:
        server.kill()
    assert status == 0, log
    assert "Socket: not offered" in log and "[Warning]" not in log, log


def wait_for_absence(path):
    """True once nothing is at `path` (within the bound)."""
    import time
    deadline = time.monotonic() + BOUND
    while os.path.lexists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True
