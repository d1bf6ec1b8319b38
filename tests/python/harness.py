"""What the Python tests share: the paths of the tree and the build, the bound of every wait, and
a Kestrolin server run in a private pipe directory."""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("KESTROLIN_BUILD_DIR") or os.path.join(ROOT, "build")
MATRICES = os.path.join(ROOT, "tests", "data", "matrices")

# Every wait in these tests is bounded by this (seconds); no figure here is a speed claim.
BOUND = 60.0


class Server:
    """build/Kestrolin in `directory` with `settings` in its environment; its log in a file."""

    def __init__(self, directory, **settings):
        self.directory = directory
        self.log_path = os.path.join(directory, "server.log")
        environment = dict(os.environ, KESTROLIN_PIPE_DIR=directory,
                           KESTROLIN_TRACE=os.path.join(directory, "trace.log"),
                           **{key: str(value) for key, value in settings.items()})
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([os.path.join(BUILD, "Kestrolin")], env=environment,
                                            stdout=log, stderr=subprocess.STDOUT)

    def finish(self):
        """Waits for the end of the run (killing it after the bound); its exit status and log."""
        try:
            status = self.process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        with open(self.log_path) as log:
            return status, log.read()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
