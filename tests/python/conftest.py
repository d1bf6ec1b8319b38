"""The fixtures of the Python tests: a private pipe directory, and servers started in it that are
killed should a test leave one running."""

import shutil
import tempfile

import pytest

from harness import Server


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
