"""The server's words: an error that ends a session reaches the caller as ProtocolError with the
server's "[Error]" line, whether it comes while the client sends or while it waits for an
answer; the server then serves the next session."""

import os
import re

import numpy as np
import pytest

import kestrolin

from harness import BOUND, Server, log_has, poisson_2d

SET_SIZE_2 = bytes([1]) + np.array([2], dtype="<i4").tobytes()
# SetRow 1 with one entry in column 3 of a 2-equation system
BAD_ROW = (bytes([2]) + np.array([1, 1, 3], dtype="<i4").tobytes()
           + np.array([1.0], dtype="<f8").tobytes())


def send_bad_row(client):
    client._send(SET_SIZE_2 + BAD_ROW)  # the test's hook: bytes the client would never send
    client.reason()


def send_poisson(m):
    def send(client):
        client.set_system(poisson_2d(m))
        client.build()
        client.solve(np.ones(m * m))
    return send


@pytest.mark.parametrize("memory_limit, call, line", [
    # the answer to Reason is the frame of the error
    (None, send_bad_row, r"\[Error\] SetRow: row 1 has the column index 3, outside 1\.\.2"),
    # refused while the rows go out: the client finds the pipe closed, then reads the frame
    ("2M", send_poisson(300),
     r"\[Error\] (SetSize|SetRow): out of memory \(the memory limit is 2097152 bytes\)"),
    # refused at the build, the system sent
    ("2M", send_poisson(100),
     r"\[Error\] BuildSolver: out of memory \(the memory limit is 2097152 bytes\)"),
])
def test_an_error_that_ends_the_session_raises_protocol_error_with_the_servers_line(
        tmp_path, memory_limit, call, line):
    environment = dict(os.environ)
    if memory_limit:
        environment["KESTROLIN_MEMORY_LIMIT"] = memory_limit
    with kestrolin.launch(threads=1, log=str(tmp_path / "server.log"),
                          environment=environment) as server:
        with server.client(timeout=BOUND) as client:
            client.configure(method="cholesky")
            with pytest.raises(kestrolin.ProtocolError) as raised:
                call(client)
            told = raised.value.server_line
            assert re.fullmatch(line, told), told
            assert str(raised.value) == "the server ended the session: " + told
            with pytest.raises(kestrolin.ServerNotRunning, match="ended the session: .*Error"):
                client.reason()  # the session is over
        assert log_has(server.log, "Session 1 ended; waiting for the next client")
        assert "] " + told + "\n" in server.log()  # the log's line, as the server wrote it
        # the error ended that session only
        x = server.solve(poisson_2d(3), np.ones(9), timeout=BOUND)
        np.testing.assert_allclose(poisson_2d(3) @ x, 1.0, atol=1e-12)


def test_a_server_without_framed_answers_is_named_as_older(pipe_directory, stand_in):
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept(messages=False)
    stand_in.end()  # as a server that takes code 11 for an invalid command
    with pytest.raises(kestrolin.ServerNotRunning, match="older than this client"):
        client.reason()
    client.close()


@pytest.mark.parametrize("call", [send_bad_row, send_poisson(300)])
def test_the_servers_line_comes_over_the_fifos_too(pipe_directory, call):
    deep = pipe_directory
    while len(deep) < 120:  # too long a path for a socket: the session runs on the FIFOs
        deep = os.path.join(deep, "directory-of-a-long-name")
        os.mkdir(deep, 0o700)
    server = Server(deep, SOLVER_TYPE=2, KESTROLIN_MEMORY_LIMIT="2M")
    try:
        with kestrolin.Client(pipe_directory=deep, wait=10.0, timeout=BOUND) as client:
            assert not client.over_socket
            with pytest.raises(kestrolin.ProtocolError, match=r"\[Error\] Set(Row|Size): ") \
                    as raised:
                call(client)
        status, log = server.finish()
    finally:
        server.kill()
    assert status == 2
    assert "] " + raised.value.server_line + "\n" in log
