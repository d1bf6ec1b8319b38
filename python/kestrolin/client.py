"""The connection to a Kestrolin server over its two FIFOs."""

import errno
import os
import select
import stat
import time

import numpy as np

from . import encoding
from .status import STATUS_BYTES, VALID, decode_status

_POLL_PAUSE = 0.01  # seconds between looks for a server that is starting
_CHUNK = 1 << 20    # bytes handed to the data pipe per write


class KestrolinError(Exception):
    """Any failure of the client."""


class ServerNotRunning(KestrolinError):
    """No server serves the pipes, or the server ended during the session."""


class Timeout(KestrolinError):
    """The server took no data or gave no answer within the timeout."""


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


def _await_fifo(path, deadline):
    """Waits until the deadline for a FIFO at `path`; never creates anything."""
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
        return


def _require_fifo(descriptor, path):
    if not stat.S_ISFIFO(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise ServerNotRunning("%s is not a named pipe (is Kestrolin running?)" % path)
    return descriptor


def _open_data(path, wait):
    """Opens the data FIFO for writing once a server reads it; the descriptor is non-blocking."""
    deadline = time.monotonic() + wait
    _await_fifo(path, deadline)
    flags = os.O_WRONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC
    while True:
        try:
            return _require_fifo(os.open(path, flags), path)
        except FileNotFoundError:
            _await_fifo(path, deadline)  # replaced by a server that is starting
            continue
        except OSError as error:
            if error.errno not in (errno.ENXIO, errno.EINTR):
                raise ServerNotRunning("cannot open the server pipe %s: %s"
                                       % (path, error.strerror)) from None
        if time.monotonic() > deadline:
            raise ServerNotRunning(
                "nobody reads the data pipe %s (is Kestrolin running? a pipe left behind by a "
                "server that ended is not served; `wait` sets this wait)" % path)
        time.sleep(_POLL_PAUSE)


def _open_result(path, wait):
    """Opens the result FIFO for reading without waiting for the server's end of it."""
    _await_fifo(path, time.monotonic() + wait)
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        raise ServerNotRunning("the result pipe %s is gone: the server ended, or another client "
                               "connected to it at the same time" % path) from None
    except OSError as error:
        raise ServerNotRunning("cannot open the server pipe %s: %s"
                               % (path, error.strerror)) from None
    return _require_fifo(descriptor, path)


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
    """One session with a running Kestrolin server: connects on construction, a context manager
    that stops the session on leaving. The solver settings are the server's own."""

    def __init__(self, pipe_directory=None, data_pipe="KestrolinData",
                 result_pipe="KestrolinResult", timeout=60.0, wait=2.0, request_status=True):
        directory = pipe_directory if pipe_directory else default_pipe_directory()
        self.data_path = _pipe_path(directory, data_pipe)
        self.result_path = _pipe_path(directory, result_pipe)
        self.timeout = float(timeout)
        self.request_status = request_status
        self.status = None  # the Status of the last solve
        self.n = None
        self._solution = None  # initial guess with the prescribed values of fixed equations
        self._fixed = None
        self._broken = False
        self._result = None
        self._data = _open_data(self.data_path, float(wait))
        try:
            self._result = _open_result(self.result_path, float(wait))
        except BaseException:
            os.close(self._data)
            self._data = None
            raise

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
        self._receive(out.view(np.uint8), "the solution")
        if not np.little_endian:
            out.byteswap(inplace=True)
        if self.request_status:
            record = np.empty(STATUS_BYTES, dtype=np.uint8)
            self._receive(record, "the status")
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
        """Closes the pipes without Stop: the server ends its run as a broken session."""
        for name in ("_data", "_result"):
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

    def _receive(self, into, what):
        """Reads len(into) bytes from the result pipe: until all are there, the server ends
        (the result pipe closes, or nobody reads the data pipe any more) or a silence of
        `timeout` seconds."""
        received = 0
        poller = select.poll()
        poller.register(self._result, select.POLLIN)
        poller.register(self._data, 0)
        while received < into.size:
            events = dict(poller.poll(self.timeout * 1000))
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
