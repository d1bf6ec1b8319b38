"""A server per program: kestrolin.launch() finds the program, starts `Kestrolin --serve` in a
private directory, serves one session after another, and is stopped and cleaned up at the end of
its block, on an exception, and at the interpreter's exit."""

import os
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pytest

import kestrolin

from harness import BOUND, ROOT, log_has, poisson_2d


def gone(pid):
    return not os.path.exists("/proc/%d" % pid)


@pytest.fixture
def private_temp(tmp_path, monkeypatch):
    """The directory launch() makes its private directories in, for a look at what is left."""
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    return tmp_path


def test_a_launched_server_is_stopped_and_removed_after_an_exception_in_the_block(private_temp):
    with pytest.raises(RuntimeError, match="the caller's own failure"):
        with kestrolin.launch(threads=1) as server:
            directory, pid = server.pipe_directory, server.pid
            assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
            client = server.client(timeout=BOUND)  # a session in the middle, never stopped
            client.set_system(poisson_2d(4))
            client.build()
            client.solve(np.ones(16))
            raise RuntimeError("the caller's own failure")
    assert gone(pid) and server.process.returncode == -signal.SIGTERM
    assert not os.path.exists(directory)  # no pipe, lock, socket or log left, nor the directory
    assert os.listdir(private_temp) == []
    assert server.stop() == -signal.SIGTERM  # a second stop does nothing more
    client.close()


def test_a_named_log_stays_and_the_pipe_directory_goes(tmp_path):
    log = tmp_path / "solver.log"
    with kestrolin.launch(threads=1, log=str(log)) as server:
        x = server.solve(poisson_2d(3), np.ones(9), method="cholesky", timeout=BOUND)
        assert log_has(server.log, "Session 1 ended; waiting for the next client")
    np.testing.assert_allclose(poisson_2d(3) @ x, 1.0, atol=1e-12)
    assert not os.path.exists(server.pipe_directory)
    text = log.read_text()
    assert "Configure: SOLVER_TYPE = cholesky" in text and "Solution: valid" in text


def test_a_server_left_running_is_stopped_when_the_interpreter_exits(pipe_directory):
    program = textwrap.dedent("""
        import kestrolin
        server = kestrolin.launch(threads=1)
        print(server.pid, server.pipe_directory, flush=True)
    """)
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                         timeout=BOUND, env=dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python")))
    assert run.returncode == 0, run.stderr
    pid, directory = run.stdout.split()
    assert gone(int(pid))
    assert not os.path.exists(directory)


def fake_server(directory, body, first=""):
    """A stand-in server program: a shell script that runs `first`, makes the data pipe, then
    runs `body`."""
    path = os.path.join(directory, "Kestrolin")
    with open(path, "w") as script:
        script.write("#!/bin/sh\n%s\nmkfifo \"$KESTROLIN_PIPE_DIR/KestrolinData\"\n%s\n"
                     % (first, body))
    os.chmod(path, 0o700)
    return path


def test_a_server_that_ignores_sigterm_is_killed_after_the_grace(private_temp):
    (private_temp / "program").mkdir()
    program = fake_server(str(private_temp / "program"), "exec sleep 600", first="trap '' TERM")
    server = kestrolin.launch(program=program, stop_grace=0.5)
    assert server.stop() == -signal.SIGKILL
    assert gone(server.pid) and os.listdir(private_temp) == ["program"]


@pytest.mark.parametrize("settings, line", [
    (dict(tolerance="1e-8x"), '[Error] Parameters: SOLVER_TOLERANCE is "1e-8x", which is not a '
     'number; give a decimal number such as 1e-8'),
    (dict(method="cg", preconditioner="ilu"), "[Error] Parameters: there is no solver for type 1"),
])
def test_a_server_that_ends_at_its_start_is_told_with_its_error_line(private_temp, settings,
                                                                     line):
    with pytest.raises(kestrolin.LaunchFailed, match="ended at its start with exit status 2") \
            as raised:
        kestrolin.launch(threads=1, **settings)
    assert line in str(raised.value) and line in raised.value.log
    assert os.listdir(private_temp) == []


def test_the_program_is_the_one_named_then_kestrolin_server_then_path(tmp_path, monkeypatch):
    named, variable, on_path = (tmp_path / place for place in ("named", "variable", "path"))
    for place in (named, variable, on_path):
        place.mkdir()
        fake_server(str(place), "exit 0")
    monkeypatch.setenv("PATH", str(on_path))
    monkeypatch.setenv("KESTROLIN_SERVER", str(variable / "Kestrolin"))
    assert kestrolin.find_program(str(named / "Kestrolin")) == str(named / "Kestrolin")
    assert kestrolin.find_program() == str(variable / "Kestrolin")
    monkeypatch.setenv("KESTROLIN_SERVER", "")
    assert kestrolin.find_program() == str(on_path / "Kestrolin")
    (on_path / "Kestrolin").chmod(0o600)
    with pytest.raises(kestrolin.LaunchFailed, match="no Kestrolin server program found"):
        kestrolin.find_program()
    with pytest.raises(kestrolin.LaunchFailed, match="not an executable file"):
        kestrolin.find_program(str(on_path / "Kestrolin"))
    monkeypatch.setenv("KESTROLIN_SERVER", str(tmp_path / "absent"))
    with pytest.raises(kestrolin.LaunchFailed, match="KESTROLIN_SERVER names"):
        kestrolin.launch()


def test_threads_are_the_cpus_this_process_may_use_unless_given():
    allowed = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, allowed[:2])
    try:
        with kestrolin.launch() as automatic, kestrolin.launch(threads=1) as single:
            assert log_has(automatic.log, "Data pipe:") and log_has(single.log, "Data pipe:")
            automatic_log, single_log = automatic.log(), single.log()
    finally:
        os.sched_setaffinity(0, allowed)
    assert "-Threads:           %d (auto: the CPUs this process may use)" % min(2, len(allowed)) \
        in automatic_log
    assert "-Threads:           1\n" in single_log


def open_descriptors():
    return sorted(os.listdir("/proc/self/fd"))


def test_one_server_serves_a_hundred_sessions_and_leaves_nothing_behind(launched):
    A = poisson_2d(6)
    b = np.ones(36)
    reference = kestrolin.solve(A, b, server=launched, method="cholesky", timeout=BOUND)
    before = open_descriptors()
    for session in range(2, 101):
        if session % 2:
            x = kestrolin.solve(A, b, server=launched, method="cholesky", timeout=BOUND)
        else:
            with launched.client(timeout=BOUND) as client:
                client.configure(method="lu")
                client.set_system(A)
                client.build()
                x = client.solve(b)
        np.testing.assert_allclose(x, reference, rtol=1e-12)
    assert open_descriptors() == before
    assert log_has(launched.log, "Session 100 ended; waiting for the next client")
    log = launched.log()
    assert log.count("Solution: valid") == 100 and "[Error]" not in log
    assert "[Warning]" not in log  # no session left memory held
    # only the server's own files of the next session
    assert set(os.listdir(launched.pipe_directory)) <= {
        "KestrolinData", "KestrolinData.client", "KestrolinData.lock", "KestrolinData.socket",
        "KestrolinResult", "KestrolinResult.lock"}
