"""The fixtures of the Python tests: a private pipe directory, servers started in it that are
killed should a test leave one running, a stand-in server, and a launched server."""

import shutil
import tempfile

import pytest

import kestrolin
from harness import SERVER_PROGRAM, Server
from stand_in import StandIn


@pytest.fixture
def pipe_directory():
    directory = tempfile.mkdtemp(prefix="kestrolin-py-")  # mode 0700, as the server requires
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def start_server(pipe_directory):
    servers = []

    def start(**settings):
        servers.append(Server(pipe_directory, **settings))
        return servers[-1]

    yield start
    for server in servers:
        server.kill()


@pytest.fixture
def stand_in(pipe_directory):
    server = StandIn(pipe_directory)
    yield server
    server.close()


@pytest.fixture(autouse=True)
def server_under_test(monkeypatch, pipe_directory):
    """Every server the package launches is the build's, and the default pipe directory is the
    test's own, empty unless the test starts a server there."""
    monkeypatch.setenv("KESTROLIN_SERVER", SERVER_PROGRAM)
    monkeypatch.setenv("KESTROLIN_PIPE_DIR", pipe_directory)


@pytest.fixture
def launched(tmp_path):
    """A launched server (one thread) whose log stays in the test's directory."""
    with kestrolin.launch(threads=1, log=str(tmp_path / "server.log")) as server:
        yield server
