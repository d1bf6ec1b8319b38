"""The connection to a Kestrolin server: the client lock first, then the server's Unix socket
when it offers one, else its two FIFOs (docs/protocol.md)."""

import errno
import fcntl
import math
import os
import select
import socket
import stat
import time

import numpy as np

from . import encoding
from .status import STATUS_BYTES, VALID, decode_status

_POLL_PAUSE = 0.01  # seconds between looks for a server that is starting
_CHUNK = 1 << 20    # bytes handed to the data pipe per write
LOCK_SUFFIX = ".client"    # the client lock beside the data pipe
SOCKET_SUFFIX = ".socket"  # the socket a server may offer beside the data pipe
LONGEST_WAIT = 1e6         # seconds: the most a wait or a timeout may be


class KestrolinError(Exception):
    """Any failure of the client."""


class ServerNotRunning(KestrolinError):
    """No server serves the pipes, or the server ended during the session."""


class ServerBusy(ServerNotRunning):
    """Another client held the server's session (its client lock) for the whole wait."""


class Timeout(KestrolinError):
    """The server took no data within the timeout, or its answer was not complete by then."""


class ProtocolError(KestrolinError):
    """The server's answer is not one this client reads, or a call came out of order."""


class InvalidSolution(KestrolinError):
    """The solve's outcome is not valid; `status` tells why and `x` holds the answer sent."""

    def __init__(self, status, x):
        super().__init__("the solution is not valid: %s" % (status,))
        self.status = status
        self.x = x


def default_pipe_directory():
    """$KESTROLIN_PIPE_DIR when set and not empty, else /tmp/kestrolin-<uid>."""
    chosen = os.environ.get("KESTROLIN_PIPE_DIR", "")
    return chosen if chosen else "/tmp/kestrolin-%d" % os.getuid()


def _pipe_path(directory, name):
    return name if "/" in name else os.path.join(directory, name)


def _seconds(value, what, zero_allowed):
    """A wait or timeout as a float: finite, at most LONGEST_WAIT, above 0 unless zero_allowed."""
    seconds = float(value)
    if not (math.isfinite(seconds) and (seconds >= 0 if zero_allowed else seconds > 0)
            and seconds <= LONGEST_WAIT):
        raise ValueError("%s must be %s and at most %g seconds, not %r"
                         % (what, "0 or more" if zero_allowed else "above 0", LONGEST_WAIT,
                            value))
    return seconds


def _lock_still_at(descriptor, path):
    """Whether the file locked through `descriptor` is still the one at `path`."""
    try:
        locked, current = os.fstat(descriptor), os.lstat(path)
    except OSError:
        return False
    return (locked.st_dev, locked.st_ino) == (current.st_dev, current.st_ino)


def _session_taken(descriptor):
    """Whether the server has marked the lock file (one byte in it): a client has the session."""
    return os.fstat(descriptor).st_size > 0


def _try_lock(path):
    """One attempt at the client lock without waiting: ("held", descriptor), ("absent", None) or
    ("busy", None), busy also for a lock file the server has marked. Never creates the file."""
    for _ in range(100):
        try:
            descriptor = os.open(path, os.O_RDWR | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
        except FileNotFoundError:
            return "absent", None
        except InterruptedError:
            continue
        except OSError as error:
            raise ServerNotRunning("cannot open the client lock %s: %s"
                                   % (path, error.strerror)) from None
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            os.close(descriptor)
            raise ServerNotRunning("the client lock %s is not a regular file (is Kestrolin "
                                   "running?)" % path)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(descriptor)
            return "busy", None
        except OSError as error:
            os.close(descriptor)
            raise ServerNotRunning("cannot lock the client lock %s: %s"
                                   % (path, error.strerror)) from None
        if _lock_still_at(descriptor, path):
            if not _session_taken(descriptor):
                return "held", descriptor
            os.close(descriptor)
            return "busy", None
        os.close(descriptor)  # replaced while it was opened: take the new one
    return "busy", None


def _connect_socket(path):
    """A non-blocking descriptor connected to the socket at `path`, or None (no socket, one left
    behind, a path too long for a socket address)."""
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.setblocking(False)
    try:
        connection.connect(path)
    except OSError:
        connection.close()
        return None
    return connection.detach()


def _close_all(*descriptors):
    for descriptor in descriptors:
        if descriptor is not None:
            os.close(descriptor)


def _require_fifo(descriptor, path):
    if not stat.S_ISFIFO(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise ServerNotRunning("%s is not a named pipe (is Kestrolin running?)" % path)
    return descriptor


def _open_result(path, deadline):
    """Opens the result FIFO for reading without waiting for the server's end of it; it must be
    there by the deadline."""
    while True:
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            if time.monotonic() > deadline:
                raise ServerNotRunning(
                    "no server pipe at %s (is Kestrolin running? a server that serves another "
                    "client has removed its pipes)" % path) from None
            time.sleep(_POLL_PAUSE)
            continue
        except OSError as error:
            raise ServerNotRunning("cannot look at the server pipe %s: %s"
                                   % (path, error.strerror)) from None
        if not stat.S_ISFIFO(info.st_mode):
            raise ServerNotRunning("no server pipe at %s: it is not a named pipe "
                                   "(is Kestrolin running?)" % path)
        break
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        raise ServerNotRunning("the result pipe %s is gone: the server ended, or another client "
                               "connected to it at the same time" % path) from None
    except OSError as error:
        raise ServerNotRunning("cannot open the server pipe %s: %s"
                               % (path, error.strerror)) from None
    return _require_fifo(descriptor, path)


def _connect(data_path, result_path, wait):
    """(data, result, lock, over_socket): the descriptors of a session with the server, found
    as docs/protocol.md says. Each round looks at the data FIFO first and at the lock file after,
    since a server makes its lock file before its FIFOs: a data FIFO without a lock file belongs
    to a server that predates the lock, and is opened without it. A lock whose file was replaced
    (a new server in the place of one that ended) is given up and taken again; one whose file the
    server has marked (another client has the session) is given up. Waits until the
    deadline for a server that is starting and for another client's session to end."""
    lock_path = data_path + LOCK_SUFFIX
    deadline = time.monotonic() + wait
    lock = None
    busy = fifo_seen = False
    while True:
        try:
            info = os.lstat(data_path)
        except FileNotFoundError:
            info = None
        except OSError as error:
            _close_all(lock)
            raise ServerNotRunning("cannot look at the server pipe %s: %s"
                                   % (data_path, error.strerror)) from None
        if info is not None and not stat.S_ISFIFO(info.st_mode):
            _close_all(lock)
            raise ServerNotRunning("no server pipe at %s: it is not a named pipe "
                                   "(is Kestrolin running?)" % data_path)
        if lock is not None and not _lock_still_at(lock, lock_path):
            os.close(lock)
            lock = None
        elif lock is not None and _session_taken(lock):
            os.close(lock)  # a client without the lock took the session meanwhile
            lock = None
            busy = True
        unlocked = False
        if lock is None:
            outcome, lock = _try_lock(lock_path)
            busy = busy or outcome == "busy"
            unlocked = outcome == "absent" and info is not None
        if lock is not None:
            descriptor = _connect_socket(data_path + SOCKET_SUFFIX)
            if descriptor is not None:
                if _lock_still_at(lock, lock_path):
                    return descriptor, os.dup(descriptor), lock, True
                _close_all(descriptor, lock)  # the lock was replaced meanwhile: not ours
                lock = None
        if info is not None and (lock is not None or unlocked):
            fifo_seen = True
            try:
                data = _require_fifo(os.open(data_path, os.O_WRONLY | os.O_NONBLOCK
                                             | os.O_NOFOLLOW | os.O_CLOEXEC), data_path)
            except (FileNotFoundError, InterruptedError):
                data = None  # replaced or withdrawn meanwhile
            except OSError as error:
                if error.errno != errno.ENXIO:  # ENXIO: nobody reads it yet
                    _close_all(lock)
                    raise ServerNotRunning("cannot open the server pipe %s: %s"
                                           % (data_path, error.strerror)) from None
                data = None
            except ServerNotRunning:
                _close_all(lock)
                raise
            if data is not None:
                try:
                    result = _open_result(result_path, deadline)
                except BaseException:
                    _close_all(data, lock)
                    raise
                if lock is None or _lock_still_at(lock, lock_path):
                    return data, result, lock, False
                _close_all(result, data, lock)  # the lock was replaced meanwhile: not ours
                lock = None
        if time.monotonic() > deadline:
            _close_all(lock)
            if lock is None and busy:
                raise ServerBusy(
                    "another client has the session of the Kestrolin server in %s: its client "
                    "lock %s stayed taken for the whole wait of %g s; wait for that session to "
                    "end, or start a server with a pipe directory of its own (`wait` sets this "
                    "wait)" % (os.path.dirname(data_path) or ".", lock_path, wait))
            if fifo_seen:
                raise ServerNotRunning(
                    "nobody reads the data pipe %s (is Kestrolin running? a pipe left behind by "
                    "a server that ended is not served; `wait` sets this wait)" % data_path)
            raise ServerNotRunning(
                "no server pipe at %s (is Kestrolin running? a server that serves another client "
                "has removed its pipes)" % data_path)
        time.sleep(_POLL_PAUSE)


def _csr(matrix):
    """(n, indptr, indices, data) of a scipy.sparse matrix or of 0-based CSR arrays."""
    if isinstance(matrix, tuple) and len(matrix) == 3:
        indptr, indices, data = (np.asarray(part) for part in matrix)
        n = indptr.size - 1
    elif hasattr(matrix, "tocsr"):
        if matrix.shape[0] != matrix.shape[1]:
            raise ValueError("the matrix is not square: %s" % (matrix.shape,))
        csr = matrix.tocsr()
        indptr, indices, data = csr.indptr, csr.indices, csr.data
        n = matrix.shape[0]
    else:
        raise TypeError("the system is a scipy.sparse matrix or (indptr, indices, data) arrays")
    indptr, indices, data = encoding.check_csr(indptr, indices, data)
    indices, data = indices[:indptr[-1]], data[:indptr[-1]]
    if n < 0 or n > encoding.INT32_MAX:
        raise ValueError("the equation count must fit an int32")
    if indices.size and (indices.min() < 0 or indices.max() >= n):
        raise ValueError("a column index lies outside 0 .. %d" % (n - 1))
    return n, indptr, indices, data


class Client:
    """One session with a running Kestrolin server: connects on construction (holding the
    server's client lock until the session ends), a context manager that stops the session on
    leaving. The solver settings are the server's own.

    `wait` (seconds, 0 to 1e6): how long a server that is starting gets to make its pipes and
    serve them, and another client's session to end. `timeout` (seconds, above 0, at most 1e6):
    each whole answer must have come that long after its request went out; while sending, the
    server may take no data for that long (a large system takes long to send while it
    progresses)."""

    def __init__(self, pipe_directory=None, data_pipe="KestrolinData",
                 result_pipe="KestrolinResult", timeout=60.0, wait=2.0, request_status=True):
        directory = pipe_directory if pipe_directory else default_pipe_directory()
        self.data_path = _pipe_path(directory, data_pipe)
        self.result_path = _pipe_path(directory, result_pipe)
        self.timeout = _seconds(timeout, "the timeout", False)
        wait = _seconds(wait, "the wait", True)
        self.request_status = request_status
        self.status = None  # the Status of the last solve
        self.n = None
        self._solution = None  # initial guess with the prescribed values of fixed equations
        self._fixed = None
        self._broken = False
        self._data = self._result = self._lock = None
        self._data, self._result, self._lock, self.over_socket = _connect(
            self.data_path, self.result_path, wait)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            self.stop()  # closes only, when the stream broke inside a command
        except KestrolinError:
            if kind is None:
                raise
        return False

    def __del__(self):
        self.close()

    # --- the commands ---

    def set_system(self, matrix):
        """Sends A (SetSize and every row): a scipy.sparse matrix or 0-based CSR arrays
        (indptr, indices, data). The server forgets fixed equations and the guess then."""
        n, indptr, indices, data = _csr(matrix)
        self._send(encoding.encode_set_size(n))
        for piece in encoding.row_pieces(indptr, indices, data):
            self._send(piece)
        self.n = n
        self._solution = np.zeros(n)
        self._fixed = np.zeros(n, dtype=bool)

    def set_initial_guess(self, x):
        """Sends the initial guess; fixed equations keep their prescribed values."""
        x = self._vector(x, "the initial guess")
        self._solution[~self._fixed] = x[~self._fixed]
        self._send(encoding.encode_vector(encoding.SET_SOLUTION, self._solution))

    def set_fixed(self, fixed, values):
        """Fixes equations to prescribed values, replacing the fixed set sent before: `fixed` a
        boolean mask of n or 0-based indices; `values` one value, one per fixed equation, or
        (with a mask) n values."""
        self._require_system()
        fixed = np.asarray(fixed)
        mask = np.zeros(self.n, dtype=bool)
        if fixed.dtype == bool:
            if fixed.shape != (self.n,):
                raise ValueError("the fixed mask must have %d entries" % self.n)
            mask[:] = fixed
        else:
            if fixed.size and (fixed.min() < 0 or fixed.max() >= self.n):
                raise ValueError("a fixed index lies outside 0 .. %d" % (self.n - 1))
            mask[fixed.astype(np.int64)] = True
        values = np.asarray(values, dtype=np.float64)
        if fixed.dtype == bool and values.shape == (self.n,):
            values = values[mask]
        elif fixed.dtype != bool and values.ndim == 1:
            if values.size != fixed.size:
                raise ValueError("one value per fixed index is needed")
            # the last value of a repeated index wins, as in an assignment
            self._solution[fixed.astype(np.int64)] = values
            values = self._solution[mask]
        self._solution[mask] = values
        self._fixed = mask
        self._send(encoding.encode_fixed(mask)
                   + encoding.encode_vector(encoding.SET_SOLUTION, self._solution))

    def build(self):
        """Asks the server to build the solver of the system sent."""
        self._require_system()
        self._send(bytes([encoding.BUILD_SOLVER]))

    def solve(self, b, out=None, accept_invalid=False):
        """Sends b, solves and returns x (float64); with status requested, raises
        InvalidSolution for an outcome other than valid unless accept_invalid."""
        b = self._vector(b, "b")
        if out is None:
            out = np.empty(self.n, dtype=np.float64)
        elif not (isinstance(out, np.ndarray) and out.dtype == np.float64
                  and out.shape == (self.n,) and out.flags.c_contiguous and out.flags.writeable):
            raise ValueError("out must be a writeable contiguous float64 array of %d" % self.n)
        command = encoding.encode_vector(encoding.SET_RIGHT_HAND_SIDE, b) \
            + bytes([encoding.SOLVE])
        if self.request_status:
            command += bytes([encoding.STATUS])
        self._send(command)
        deadline = time.monotonic() + self.timeout  # for the whole answer, status included
        self._receive(out.view(np.uint8), "the solution", deadline)
        if not np.little_endian:
            out.byteswap(inplace=True)
        if self.request_status:
            record = np.empty(STATUS_BYTES, dtype=np.uint8)
            self._receive(record, "the status", deadline)
            status = decode_status(record)
            if status is None:
                self._broken = True
                raise ProtocolError("the server's status record has version %d, not 1"
                                    % int(record[:4].view("<i4")[0]))
            self.status = status
            if status.outcome != VALID and not accept_invalid:
                raise InvalidSolution(status, out)
        return out

    def stop(self):
        """Ends the session (the server then ends) and closes the pipes."""
        try:
            if self._data is not None and not self._broken:
                self._send(bytes([encoding.STOP]))
        finally:
            self.close()

    def close(self):
        """Closes the pipes without Stop (the server ends its run as a broken session), then
        gives up the client lock."""
        for name in ("_result", "_data", "_lock"):
            descriptor = getattr(self, name, None)
            if descriptor is not None:
                setattr(self, name, None)
                os.close(descriptor)

    # --- the transfer ---

    def _require_system(self):
        if self.n is None:
            raise ProtocolError("no system yet: call set_system first")

    def _vector(self, values, what):
        self._require_system()
        values = np.asarray(values, dtype=np.float64).ravel()
        if values.size != self.n:
            raise ValueError("%s must have %d entries, not %d" % (what, self.n, values.size))
        return values

    def _fail(self, error):
        self._broken = True
        raise error

    def _send(self, data):
        """Writes all bytes; the server must take some of them within the timeout, again and
        again."""
        if self._data is None:
            raise ServerNotRunning("the session has ended")
        view = memoryview(data).cast("B")
        sent = 0
        self._broken = True  # until the whole command is out: no Stop inside a command
        poller = select.poll()
        poller.register(self._data, select.POLLOUT)
        while sent < len(view):
            try:
                sent += os.write(self._data, view[sent:sent + _CHUNK])
                continue
            except BlockingIOError:
                pass
            except InterruptedError:
                continue
            except OSError as error:  # EPIPE: the server has ended
                self._fail(ServerNotRunning("the server ended the session (%s); see its log"
                                            % error.strerror))
            if not poller.poll(self.timeout * 1000):
                self._fail(Timeout("the server took no data for %g s (raise `timeout` for a "
                                   "long solve)" % self.timeout))
        self._broken = False

    def _receive(self, into, what, deadline):
        """Reads len(into) bytes from the result pipe (or the socket): until all are there, the
        server ends (the result pipe closes, or nobody reads the data pipe any more) or the
        deadline, however the answer trickles in."""
        received = 0
        poller = select.poll()
        poller.register(self._result, select.POLLIN)
        poller.register(self._data, 0)
        while received < into.size:
            left = deadline - time.monotonic()
            events = dict(poller.poll(max(left, 0) * 1000)) if left > 0 else {}
            if not events:
                self._fail(Timeout("no answer (%s) within %g s (raise `timeout` for a long "
                                   "solve)" % (what, self.timeout)))
            if not events.get(self._result):
                self._fail(ServerNotRunning("the server ended before it sent %s; see its log"
                                            % what))
            try:
                got = os.readv(self._result, [into[received:]])
            except (BlockingIOError, InterruptedError):
                continue
            except ConnectionResetError:
                got = 0  # a socket the server closed with bytes unread
            except OSError as error:
                self._fail(ServerNotRunning("reading %s failed: %s" % (what, error.strerror)))
            if got == 0:
                self._fail(ServerNotRunning("the server ended before it sent %s (%d of %d "
                                            "bytes came); see its log"
                                            % (what, received, into.size)))
            received += got


def solve(A, b, fixed=None, values=None, initial_guess=None, accept_invalid=False,
          **connection):
    """Solves A x = b in one session (connect, send, build, solve, stop) and returns x.
    `fixed` and `values` as Client.set_fixed; `connection` as the Client's arguments."""
    with Client(**connection) as client:
        client.set_system(A)
        if fixed is not None:
            client.set_fixed(fixed, 0.0 if values is None else values)
        if initial_guess is not None:
            client.set_initial_guess(initial_guess)
        client.build()
        return client.solve(b, accept_invalid=accept_invalid)
