"""The Python client against a real server in a private pipe directory, and against a stand-in
server (this test, holding the other ends of the FIFOs, without a client lock: as a server that
predates it) for the exact bytes, the status record and the failures a real server does not
produce on demand."""

import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kestrolin
from kestrolin.encoding import encode_rows, row_pieces

from harness import BOUND, MATRICES, ROOT
from stand_in import status_record, text_answer


def connect(directory, **options):
    return kestrolin.Client(pipe_directory=directory, wait=10.0, timeout=BOUND, **options)


def read_matrix_market(path):
    """A coordinate Matrix Market file as a dense array (a symmetric one mirrored)."""
    with open(path) as text:
        header = text.readline().lower()
        lines = [line for line in text if not line.startswith("%")]
    rows, columns, _ = (int(word) for word in lines[0].split())
    entries = np.loadtxt(lines[1:], ndmin=2)
    i, j = entries[:, 0].astype(int) - 1, entries[:, 1].astype(int) - 1
    dense = np.zeros((rows, columns))
    dense[i, j] = entries[:, 2]
    if "symmetric" in header:
        dense[j, i] = entries[:, 2]
    return dense


def dense_to_csr(dense):
    present = dense != 0
    indptr = np.concatenate([[0], np.cumsum(present.sum(axis=1))])
    return indptr, np.nonzero(present)[1].astype(np.int32), dense[present]


def eliminated_reference(dense, b, fixed, values):
    """x of A x = b with x[fixed] = values: the free rows solved with the fixed columns moved
    to the right-hand side."""
    free = ~fixed
    x = np.zeros(len(b))
    x[fixed] = values
    x[free] = np.linalg.solve(dense[np.ix_(free, free)],
                              b[free] - dense[np.ix_(free, fixed)] @ values)
    return x


# --- against the server -------------------------------------------------------------------------

def test_494_bus_with_fixed_equations_solves_valid_and_matches_the_dense_reference(
        pipe_directory, start_server):
    server = start_server(SOLVER_TYPE=2)  # Cholesky
    dense = read_matrix_market(os.path.join(MATRICES, "494_bus.mtx"))
    n = dense.shape[0]
    b = dense @ np.linspace(1.0, 2.0, n)
    fixed = np.arange(0, n, 37)
    values = np.cos(fixed.astype(float))
    with connect(pipe_directory) as client:
        client.set_system(dense_to_csr(dense))
        client.set_fixed(fixed, values)
        client.build()
        x = client.solve(b)
        assert client.status.valid and client.status.outcome_name == "valid"
        assert client.status.steps == 0
        assert client.status.backward_error < 1e-8
        assert client.status.right_hand_side_norm > 0
    mask = np.zeros(n, dtype=bool)
    mask[fixed] = True
    reference = eliminated_reference(dense, b, mask, values)
    assert x.dtype == np.float64 and x.shape == (n,)
    np.testing.assert_array_equal(x[fixed], values)
    assert np.linalg.norm(x - reference) <= 1e-8 * np.linalg.norm(reference)
    exit_status, log = server.finish()
    assert exit_status == 0, log
    assert "Solution: valid" in log


def test_one_call_solve_with_a_mask_an_initial_guess_and_two_solves_in_a_session(
        pipe_directory, start_server):
    server = start_server(SOLVER_TYPE=1, SOLVER_TOLERANCE="1e-12")  # CG
    dense = np.diag(np.full(6, 4.0)) + np.diag(np.full(5, -1.0), 1) + np.diag(np.full(5, -1.0), -1)
    mask = np.array([True, False, False, False, False, True])
    values = np.array([1.0, 0, 0, 0, 0, -2.0])  # a mask takes n values
    b = np.arange(1.0, 7.0)
    x = kestrolin.solve(dense_to_csr(dense), b, fixed=mask, values=values,
                        initial_guess=np.ones(6), pipe_directory=pipe_directory, wait=10.0,
                        timeout=BOUND)
    reference = eliminated_reference(dense, b, mask, values[mask])
    np.testing.assert_allclose(x, reference, rtol=0, atol=1e-10)
    assert server.finish()[0] == 0

    # a session keeps its system: a second right-hand side into a caller's array
    server = start_server(SOLVER_TYPE=1, SOLVER_TOLERANCE="1e-12")
    with connect(pipe_directory) as client:
        client.set_system(dense_to_csr(dense))
        client.build()
        out = np.empty(6)
        for right_hand_side in (b, -2 * b):
            assert client.solve(right_hand_side, out=out) is out
            np.testing.assert_allclose(out, np.linalg.solve(dense, right_hand_side), atol=1e-10)
            assert client.status.valid and client.status.steps > 0
            assert client.status.residual_norm <= 1e-12
    assert server.finish()[0] == 0


def test_a_zero_pivot_lu_system_raises_invalid_solution_with_its_status_and_x(
        pipe_directory, start_server):
    server = start_server(SOLVER_TYPE=5)  # LU without pivoting
    system = ([0, 1, 2], [1, 0], [1.0, 1.0])  # [[0, 1], [1, 0]]
    with connect(pipe_directory) as client:
        client.set_system(system)
        client.build()
        with pytest.raises(kestrolin.InvalidSolution) as raised:
            client.solve([1.0, 2.0])
        assert raised.value.status.outcome == 3  # inaccurate
        assert raised.value.status.outcome_name == "inaccurate"
        assert raised.value.x.shape == (2,)
        assert client.status is raised.value.status
        # the session goes on; the same answer is accepted on request
        x = client.solve([1.0, 2.0], accept_invalid=True)
        assert not client.status.valid
        assert x.shape == (2,)
    exit_status, log = server.finish()
    assert exit_status == 0, log
    assert "Solution: INVALID" in log


def test_a_server_that_ends_during_the_session_is_reported_not_waited_for(
        pipe_directory, start_server):
    server = start_server(SOLVER_TYPE=5)
    with connect(pipe_directory) as client:
        client.set_system(([0, 1], [0], [2.0]))
        client.build()
        server.process.terminate()
        server.process.wait(timeout=BOUND)
        with pytest.raises(kestrolin.ServerNotRunning):
            client.solve([1.0])


# --- without a server ---------------------------------------------------------------------------

@pytest.mark.parametrize("what", ["empty directory", "missing directory", "pipes left behind",
                                  "not a pipe"])
def test_no_server_raises_server_not_running_after_the_wait_and_creates_nothing(
        pipe_directory, what):
    directory = pipe_directory
    if what == "missing directory":
        directory = os.path.join(pipe_directory, "absent")
    elif what == "pipes left behind":
        os.mkfifo(os.path.join(directory, "KestrolinData"), 0o600)
        os.mkfifo(os.path.join(directory, "KestrolinResult"), 0o600)
    elif what == "not a pipe":
        open(os.path.join(directory, "KestrolinData"), "w").close()
    before = sorted(os.listdir(pipe_directory))
    start = time.monotonic()
    with pytest.raises(kestrolin.ServerNotRunning) as raised:
        kestrolin.Client(pipe_directory=directory, wait=0.5, timeout=BOUND)
    elapsed = time.monotonic() - start
    assert elapsed < BOUND
    assert "KestrolinData" in str(raised.value)
    assert sorted(os.listdir(pipe_directory)) == before
    assert not os.path.exists(os.path.join(pipe_directory, "absent"))


def test_the_pipe_directory_comes_from_the_environment_when_none_is_given(
        pipe_directory, monkeypatch):
    monkeypatch.setenv("KESTROLIN_PIPE_DIR", pipe_directory)
    with pytest.raises(kestrolin.ServerNotRunning) as raised:
        kestrolin.Client(wait=0.1)
    assert os.path.join(pipe_directory, "KestrolinData") in str(raised.value)
    monkeypatch.setenv("KESTROLIN_PIPE_DIR", "")
    with pytest.raises(kestrolin.ServerNotRunning) as raised:
        kestrolin.Client(data_pipe="KestrolinPyTestAbsent", wait=0.1)
    assert "/tmp/kestrolin-%d/KestrolinPyTestAbsent" % os.getuid() in str(raised.value)


# --- against a stand-in server ------------------------------------------------------------------

# The bytes of SetSize 2; SetRow 1 [1 2] [4 1]; SetRow 2 [1 2] [1 3]; SetFixedEquations [0 1];
# SetSolution [0 2]; BuildSolver; SetRightHandSide [1 2]; Solve; Status; Stop, as written out from
# the protocol by hand: 1-byte codes, int32 and float64 little-endian, 1-based indices.
SESSION_HEX = "".join([
    "0b",
    "01" "02000000",
    "02" "01000000" "02000000" "01000000" "02000000" "0000000000001040" "000000000000f03f",
    "02" "02000000" "02000000" "01000000" "02000000" "000000000000f03f" "0000000000000840",
    "05" "00" "01",
    "03" "0000000000000000" "0000000000000040",
    "06",
    "04" "000000000000f03f" "0000000000000040",
    "07",
    "08",
    "00",
])


def test_the_bytes_of_a_session_equal_the_protocol_byte_for_byte(pipe_directory, stand_in):
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(([0, 2, 4], [0, 1, 0, 1], [4.0, 1.0, 1.0, 3.0]))  # [[4, 1], [1, 3]]
    client.set_fixed([1], [2.0])
    client.build()
    stand_in.framed(np.array([0.25, 2.0], dtype="<f8").tobytes(), status_record(0))
    x = client.solve([1.0, 2.0])
    stand_in.end()
    client.stop()
    assert stand_in.received().hex() == SESSION_HEX
    np.testing.assert_array_equal(x, [0.25, 2.0])
    assert client.status == kestrolin.Status(outcome=0, steps=7, residual_norm=1e-3,
                                             right_hand_side_norm=2.0, backward_error=3e-17,
                                             build_seconds=0.5, solve_seconds=0.25,
                                             peak_memory=123456789)


def test_without_status_requested_solve_sends_no_status_command(pipe_directory, stand_in):
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND,
                              request_status=False)
    stand_in.accept()
    client.set_system(([0, 1], [0], [2.0]))
    client.build()
    stand_in.framed(np.array([0.5], dtype="<f8").tobytes())
    assert client.solve([1.0]) == [0.5]
    assert client.status is None
    stand_in.end()
    client.stop()
    assert stand_in.received().hex() == "0b" "01" "01000000" "02" "01000000" "01000000" "01000000" \
        "0000000000000040" "06" "04" "000000000000f03f" "07" "00"


@pytest.mark.parametrize("outcome, name", [(1, "not converged"), (2, "breakdown"),
                                           (3, "inaccurate"), (4, "refused"), (5, "no solve")])
def test_every_outcome_but_valid_raises_invalid_solution_with_the_servers_reason(
        pipe_directory, stand_in, outcome, name):
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(([0, 1], [0], [2.0]))
    client.build()
    note = "[Warning] Solve: a note of outcome %d\n" % outcome
    stand_in.framed(np.array([9.0], dtype="<f8").tobytes(), status_record(outcome),
                    text_answer(note))
    with pytest.raises(kestrolin.InvalidSolution) as raised:
        client.solve([1.0])
    assert raised.value.status.outcome_name == name
    assert raised.value.status.reason_text == note
    assert name in str(raised.value) and "a note of outcome %d" % outcome in str(raised.value)
    np.testing.assert_array_equal(raised.value.x, [9.0])
    stand_in.framed(np.array([8.0], dtype="<f8").tobytes(), status_record(outcome),
                    text_answer(""))
    assert client.solve([1.0], accept_invalid=True) == [8.0]
    assert client.status.reason_text == ""
    stand_in.end()
    client.stop()
    # after the solve and its status, the client asked for the reason (code 10)
    b = bytes([4]) + np.array([1.0], dtype="<f8").tobytes()
    assert stand_in.received().endswith(b + bytes([7, 8, 10]) + b + bytes([7, 8, 10, 0]))


def test_a_status_record_of_another_version_is_a_protocol_error(pipe_directory, stand_in):
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(([0, 1], [0], [2.0]))
    client.build()
    stand_in.framed(np.array([1.0], dtype="<f8").tobytes(), status_record(0, version=2))
    with pytest.raises(kestrolin.ProtocolError, match="version 2"):
        client.solve([1.0])
    client.stop()  # a broken session sends nothing more
    assert stand_in.received()[-2:] == b"\x07\x08"


@pytest.mark.parametrize("answer", ["silence", "short then end"])
def test_a_missing_answer_is_a_timeout_that_closes_the_session_and_a_short_one_ends_it(
        pipe_directory, stand_in, answer):
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(([0, 1, 2], [0, 1], [2.0, 2.0]))
    client.build()
    if answer == "silence":
        client.timeout = 1.0  # the stand-in never answers: this wait runs out
        with pytest.raises(kestrolin.Timeout, match="closed its ends of the session, so the "
                           "server stops the work"):
            client.solve([1.0, 1.0])
        # the client has closed its ends: the stand-in reads the end of the data stream
        sent = stand_in.received()
        assert sent.endswith(bytes([7, 8]))
        assert os.read(stand_in.data, 1) == b""
        with pytest.raises(kestrolin.ServerNotRunning, match="time-out"):
            client.solve([1.0, 1.0])
    else:
        stand_in.framed(b"\x00" * 12)
        stand_in.end()
        with pytest.raises(kestrolin.ServerNotRunning, match="12 of 16"):
            client.solve([1.0, 1.0])
    client.close()


def test_a_server_that_takes_no_data_is_a_timeout(pipe_directory, stand_in):
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.timeout = 1.0  # the stand-in reads nothing: this wait runs out
    with pytest.raises(kestrolin.Timeout, match="took no data"):
        n = 20000  # more than a pipe holds
        client.set_system((np.arange(n + 1), np.arange(n), np.ones(n)))
    client.close()


# --- the encoding ---------------------------------------------------------------------------------

def rows_one_by_one(indptr, indices, data):
    """The SetRow commands written row by row, field by field, from the protocol."""
    out = bytearray()
    for row in range(len(indptr) - 1):
        first, end = indptr[row], indptr[row + 1]
        out += bytes([2]) + np.array([row + 1, end - first], dtype="<i4").tobytes()
        out += (np.asarray(indices[first:end], dtype="<i4") + 1).tobytes()
        out += np.asarray(data[first:end], dtype="<f8").tobytes()
    return bytes(out)


@pytest.mark.parametrize("indptr, indices, data", [
    ([0], [], []),                                             # no equations
    ([0, 0, 0], [], []),                                       # only empty rows
    ([0, 0, 2, 2, 3, 3], [0, 4, 2], [1.5, -2.0, 3.0]),         # empty rows among full ones
    ([0, 3, 4, 6], [2, 0, 1, 1, 2, 0], [1, 2, 3, 4, 5, 6]),    # unsorted columns, lengths vary
    ([0, 1], [0], [np.nan]),                                   # values go as they are
])
def test_encode_rows_equals_the_rows_written_one_by_one(indptr, indices, data):
    assert encode_rows(indptr, indices, data).tobytes() == rows_one_by_one(indptr, indices, data)


def test_encode_rows_of_a_random_matrix_equals_the_rows_written_one_by_one():
    generator = np.random.default_rng(5)
    counts = generator.integers(0, 9, size=500)
    indptr = np.concatenate([[0], np.cumsum(counts)])
    indices = generator.integers(0, 500, size=indptr[-1]).astype(np.int32)
    data = generator.standard_normal(indptr[-1])
    expected = rows_one_by_one(indptr, indices, data)
    assert encode_rows(indptr, indices, data).tobytes() == expected
    for piece_rows in (1, 7, 499, 500, 501):  # pieces carry on the row numbers
        assert b"".join(piece.tobytes() for piece in row_pieces(indptr, indices, data,
                                                                piece_rows)) == expected


@pytest.mark.parametrize("call, message", [
    (lambda client: client.set_system(([0, 2, 1], [0, 1], [1.0, 1.0])), "compressed-row"),
    (lambda client: client.set_system(([0, 1], [1], [1.0])), "column index"),
    (lambda client: client.solve([1.0]), "no system"),
    (lambda client: (client.set_system(([0, 1], [0], [1.0])), client.solve([1.0])),
     "build"),
    # row starts and indices that are not integers, or beyond int64: refused, never truncated
    (lambda client: client.set_system(([0, 0.5, 1], [0], [1.0])), "indptr must be integers"),
    (lambda client: client.set_system(([0, 2**70], [0], [1.0])), "indptr must be integers"),
    (lambda client: client.set_system((np.array([0, 2**63 + 1], dtype=np.uint64), [0], [1.0])),
     "indptr holds a value beyond int64"),
    (lambda client: client.set_system(([-2**31, 2**31 - 1, 0], [0, 1], [1.0, 1.0])),
     "compressed-row"),
    (lambda client: client.set_system(([0, 1], [0.0], [1.0])), "indices must be integers"),
    (lambda client: client.set_system(([0, 1], [-2**31], [1.0])), "column index"),
])
def test_malformed_input_is_refused_before_anything_is_sent(pipe_directory, stand_in, call,
                                                            message):
    with pytest.raises((ValueError, kestrolin.ProtocolError), match=message):
        with kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND) as client:
            stand_in.accept()
            stand_in.end()
            call(client)
    sent = stand_in.received()
    if message == "build":  # the system went out, then nothing
        sent = sent.replace(bytes.fromhex("01" "01000000" "02" "01000000" "01000000"
                                          "01000000" "000000000000f03f"), b"")
    assert sent == b"\x0b\x00"  # Messages, then leaving the session on the error sent Stop


def test_the_example_script_solves_and_prints_the_status(pipe_directory, start_server):
    server = start_server(SOLVER_TYPE=2)
    script = os.path.join(ROOT, "examples", "solve_matrix.py")
    environment = dict(os.environ, KESTROLIN_PIPE_DIR=pipe_directory,
                       PYTHONPATH=os.path.join(ROOT, "python"))
    run = subprocess.run([sys.executable, script, "30"], env=environment, capture_output=True,
                         text=True, timeout=BOUND)
    assert run.returncode == 0, run.stderr
    assert "900 equations" in run.stdout
    assert "status:" in run.stdout and "valid" in run.stdout
    status, log = server.finish()
    assert status == 0, log


def document_hex_blocks():
    """The hex blocks of docs/protocol.md's worked example: the command stream, then the answer."""
    with open(os.path.join(ROOT, "docs", "protocol.md")) as document:
        text = document.read()
    example = text[text.index("## Worked example"):]
    blocks = []
    for block in example.split("```text")[1:]:
        body = block.split("```")[0]
        blocks.append(bytes.fromhex("".join(line.split("#")[0] for line in body.splitlines())))
    return blocks


def test_the_worked_example_of_the_protocol_document_is_what_the_client_writes_and_reads(
        pipe_directory, stand_in):
    # The system's commands (SetSize and the rows: the first 71 bytes) are the document's bytes;
    # the answer is decoded as the document says.
    commands, answer = document_hex_blocks()[:2]
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(([0, 2, 4], [0, 1, 0, 1], [4.0, 1.0, 1.0, 3.0]))  # [[4, 1], [1, 3]]
    client.build()
    stand_in.framed(answer[:16], answer[16:])  # the solution, then the status record
    x = client.solve([1.0, 2.0])
    stand_in.end()
    client.stop()
    sent = stand_in.received()[1:]  # after Messages
    assert sent[:71].hex() == commands[:71].hex()
    assert sent[-3:] == bytes([7, 8, 0])  # Solve, Status, Stop
    np.testing.assert_array_equal(x, [1.0 / 11.0, 7.0 / 11.0])
    assert client.status.outcome == 0 and client.status.steps == 0
    assert client.status.right_hand_side_norm == np.sqrt(5.0)
    assert client.status.peak_memory == 18072


def test_a_session_writes_the_stream_the_cpp_client_writes_for_the_same_calls(pipe_directory,
                                                                              stand_in):
    # tests/data/streams holds the bytes the C++ client's test checks too.
    with open(os.path.join(ROOT, "tests", "data", "streams", "three-equations-one-fixed.hex")) as f:
        fixture = f.read().strip()
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(([0, 2, 5, 7], [0, 1, 0, 1, 2, 1, 2],
                       [4.0, -1.0, -1.0, 4.0, -1.0, -1.0, 4.0]))
    client.set_fixed([2], [2.0])
    client.build()
    stand_in.framed(np.array([1.0, 1.0, 2.0], dtype="<f8").tobytes(), status_record(0))
    client.solve([3.0, 0.0, 11.0])
    stand_in.end()
    client.stop()
    # both clients start a session with Messages
    assert stand_in.received().hex() == (fixture if fixture.startswith("0b") else "0b" + fixture)


def test_a_scipy_matrix_is_solved_as_spsolve_solves_it(pipe_directory, start_server):
    """Where SciPy is installed: a scipy.sparse matrix goes in as it is, and the answer is
    spsolve's on the system with the fixed columns moved to the right-hand side."""
    sparse = pytest.importorskip("scipy.sparse")
    linalg = pytest.importorskip("scipy.sparse.linalg")
    server = start_server(SOLVER_TYPE=5)  # LU
    A = sparse.csr_matrix(read_matrix_market(os.path.join(MATRICES, "494_bus.mtx")))
    n = A.shape[0]
    b = A @ np.linspace(1.0, 2.0, n)
    fixed = np.zeros(n, dtype=bool)
    fixed[::41] = True
    values = np.sin(np.arange(n))[fixed]
    x = kestrolin.solve(A, b, fixed=fixed, values=np.where(fixed, np.sin(np.arange(n)), 0.0),
                        pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    free = ~fixed
    reference = np.zeros(n)
    reference[fixed] = values
    reference[free] = linalg.spsolve(A[free][:, free].tocsc(),
                                     b[free] - A[free][:, fixed] @ values)
    np.testing.assert_array_equal(x[fixed], values)
    assert np.linalg.norm(x - reference) <= 1e-10 * np.linalg.norm(reference)
    exit_status, log = server.finish()
    assert exit_status == 0, log


def test_status_record_carries_the_converged_reason():
    """The 4 bytes at offset 12 are PETSc's converged reason, signed (-3: diverged by steps)."""
    from kestrolin.status import decode_status
    record = bytearray(64)
    record[0:4] = (1).to_bytes(4, "little")
    record[8:12] = (7).to_bytes(4, "little")
    record[12:16] = (-3).to_bytes(4, "little", signed=True)
    status = decode_status(bytes(record))
    assert status.steps == 7
    assert status.reason == -3
    record[12:16] = bytes(4)
    assert decode_status(bytes(record)).reason == 0


# --- waits and answers ----------------------------------------------------------------------------

@pytest.mark.parametrize("wait, timeout", [(2.0, float("inf")), (float("inf"), 60.0),
                                           (float("nan"), 60.0), (2.0, float("nan")), (-1.0, 60.0),
                                           (2.0, 0.0), (2.0, 1e6 + 1), (1e300, 60.0)])
def test_waits_that_are_not_finite_or_beyond_the_longest_are_refused(pipe_directory, wait,
                                                                     timeout):
    with pytest.raises(ValueError, match="at most 1e\\+06 seconds"):
        kestrolin.Client(pipe_directory=pipe_directory, wait=wait, timeout=timeout)
    assert os.listdir(pipe_directory) == []


def test_an_answer_that_trickles_in_ends_at_the_deadline(pipe_directory, stand_in):
    """A byte every 0.5 s does not keep a client of 2 s waiting: the timeout is a deadline for
    the whole answer, not a limit on the pause between two bytes. The trickle goes on for half
    the bound (it never completes the answer): a client that waited only for each byte would
    wait for all of it."""
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(([0, 1], [0], [2.0]))
    client.build()
    client.timeout = 2.0
    stop = threading.Event()
    trickle_end = time.monotonic() + BOUND / 2

    def trickle():
        while not stop.is_set() and time.monotonic() < trickle_end:
            try:
                stand_in.answer(b"\x00")
            except OSError:  # the client has gone
                return
            stop.wait(0.5)

    writer = threading.Thread(target=trickle)
    writer.start()
    start = time.monotonic()
    try:
        with pytest.raises(kestrolin.Timeout, match="within 2 s"):
            client.solve([1.0])
        waited = time.monotonic() - start
    finally:
        stop.set()
        writer.join()
    client.close()
    assert 2.0 <= waited < BOUND / 2
