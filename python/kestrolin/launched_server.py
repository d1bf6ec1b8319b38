"""A server of this program's own: `Kestrolin --serve` in a fresh private pipe directory, serving
one session after another until it is stopped (at the end of its with-block, on an exception,
or when the interpreter exits)."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import weakref

from . import settings as setting_names
from .connection import DATA_PIPE
from .errors import ServerNotRunning

PROGRAM = "Kestrolin"
_LOOK_PAUSE = 0.001  # seconds between looks for the pipes of a server that is starting


class LaunchFailed(ServerNotRunning):
    """The server program was not found, or it ended or did not make its pipes in time (`log`
    holds what it wrote)."""

    def __init__(self, message, log=""):
        super().__init__(message)
        self.log = log


def _installed_program():
    """The server of the installation this package belongs to: `cmake --install` writes the
    way from the package to the server's bin directory beside the package's files."""
    try:
        from ._installed import SERVER_FROM_PACKAGE
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         SERVER_FROM_PACKAGE))


def _executable(path):
    return path is not None and os.path.isfile(path) and os.access(path, os.X_OK)


def find_program(program=None):
    """The server program: `program` (a path, or a name looked up on PATH), else
    $KESTROLIN_SERVER, else the server installed with this package, else Kestrolin on PATH."""
    if program is not None:
        found = program if "/" in program else shutil.which(program)
        if not _executable(found):
            raise LaunchFailed("the server program %s is not an executable file" % program)
        return os.path.abspath(found)
    named = os.environ.get("KESTROLIN_SERVER", "")
    if named:
        if not _executable(named):
            raise LaunchFailed("KESTROLIN_SERVER names %s, which is not an executable file"
                               % named)
        return os.path.abspath(named)
    installed = _installed_program()
    if _executable(installed):
        return installed
    found = shutil.which(PROGRAM)
    if found:
        return os.path.abspath(found)
    raise LaunchFailed(
        "no Kestrolin server program found: not named (program=), not in KESTROLIN_SERVER, "
        "not installed beside this package%s and not on PATH; build it (build/Kestrolin) and "
        "set KESTROLIN_SERVER to its path" % (" (%s)" % installed if installed else ""))


def _shutdown(process, directory, owner, grace):
    """Stops the server (SIGTERM, then SIGKILL after `grace` seconds) and removes its private
    directory; its exit status. Only in the process that started it."""
    if os.getpid() != owner:
        return None
    if process.poll() is None:
        try:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    shutil.rmtree(directory, ignore_errors=True)
    return process.returncode


class Server:
    """A Kestrolin server this program started and owns (see kestrolin.launch)."""

    def __init__(self, program=None, log=None, threads="auto", start_timeout=10.0,
                 stop_grace=5.0, environment=None, parameters_file=None, **settings):
        chosen = setting_names.server_settings(dict(settings, threads=threads))
        self.program = find_program(program)
        self.pipe_directory = tempfile.mkdtemp(prefix="kestrolin-")  # mode 0700
        self.log_path = os.path.abspath(log) if log else os.path.join(self.pipe_directory,
                                                                      "server.log")
        variables = dict(os.environ if environment is None else environment)
        variables.update(chosen)
        variables["KESTROLIN_PIPE_DIR"] = self.pipe_directory
        command = [self.program, "--serve"] + ([parameters_file] if parameters_file else [])
        try:
            with open(self.log_path, "w") as output:
                self.process = subprocess.Popen(command, env=variables, stdin=subprocess.DEVNULL,
                                                stdout=output, stderr=subprocess.STDOUT,
                                                close_fds=True)
        except BaseException:
            shutil.rmtree(self.pipe_directory, ignore_errors=True)
            raise
        self._stop = weakref.finalize(self, _shutdown, self.process, self.pipe_directory,
                                      os.getpid(), stop_grace)
        try:
            self._await_pipes(start_timeout)
        except BaseException:
            self.stop()
            raise

    @property
    def pid(self):
        return self.process.pid

    @property
    def running(self):
        return self.process.poll() is None

    def _await_pipes(self, start_timeout):
        data = os.path.join(self.pipe_directory, DATA_PIPE)
        deadline = time.monotonic() + start_timeout
        while not os.path.exists(data):
            if self.process.poll() is not None:
                log = self.log()
                errors = [line for line in log.splitlines() if "[Error]" in line]
                raise LaunchFailed("the server %s ended at its start with exit status %d: %s"
                                   % (self.program, self.process.returncode,
                                      errors[-1] if errors else "see its log " + self.log_path),
                                   log)
            if time.monotonic() > deadline:
                raise LaunchFailed("the server %s made no pipes within %g s; see its log %s"
                                   % (self.program, start_timeout, self.log_path), self.log())
            time.sleep(_LOOK_PAUSE)

    def log(self):
        """What the server has logged so far."""
        try:
            with open(self.log_path, errors="replace") as text:
                return text.read()
        except OSError:
            return ""

    def client(self, **options):
        """A Client connected to this server (the Client's options)."""
        from .client import Client
        return Client(server=self, **options)

    def solve(self, A, b, **options):
        """kestrolin.solve on this server."""
        from .one_call import solve
        return solve(A, b, server=self, **options)

    def stop(self):
        """Stops the server and removes its pipe directory (and the log, unless it was named);
        its exit status (that of SIGTERM, -15, for a server that stopped as asked). Does nothing
        the second time."""
        self._stop()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.stop()
        return False

    def __repr__(self):
        return "<kestrolin.Server %s pid %d in %s%s>" % (
            self.program, self.pid, self.pipe_directory, "" if self.running else ", ended")


def launch(program=None, log=None, threads="auto", **options):
    """Starts a Kestrolin server of this program's own and returns it (a Server, a context
    manager that stops it on leaving).

    The server (`Kestrolin --serve`, one session after another) runs in a fresh private pipe
    directory (mode 0700) with the environment of this process. The program is `program`, else
    $KESTROLIN_SERVER, else the server installed with this package by cmake --install
    (<prefix>/bin/Kestrolin), else Kestrolin on PATH. Its log goes to the file `log`, kept, or
    to one in the private directory, removed with it. `threads` is SOLVER_THREADS ("auto": the
    CPUs this process may use). Further keywords: solver settings as Client.configure takes
    them, for every session (a session's configure changes its own); `start_timeout` (10 s) for
    the pipes to appear, `stop_grace` (5 s) between SIGTERM and SIGKILL, `environment` instead of
    os.environ, `parameters_file` for the server. LaunchFailed says why a start failed, with the
    server's "[Error]" line.

    The server is stopped and its directory removed at the end of the with-block (on an
    exception too), by server.stop(), or at the latest when the interpreter exits."""
    return Server(program=program, log=log, threads=threads, **options)
