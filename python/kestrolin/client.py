"""One session with a Kestrolin server: the system sent, the solver built with the session's
settings, the solves, their status and the server's reasons (docs/protocol.md)."""

import time

import numpy as np

from . import encoding, settings as setting_names, system
from .channel import Channel, Ended
from .connection import (DATA_PIPE, RESULT_PIPE, connect, default_pipe_directory, pipe_path,
                         seconds)
from .errors import (ConfigurationRefused, InvalidSolution, KestrolinError, ProtocolError,
                     ServerBusy, ServerNotRunning, Timeout)
from .status import STATUS_BYTES, VALID, decode_status

# Re-exported: the exceptions used to live here.
__all__ = ["Client", "ConfigurationRefused", "InvalidSolution", "KestrolinError",
           "ProtocolError", "ServerBusy", "ServerNotRunning", "Timeout",
           "default_pipe_directory"]

_TEXT_LIMIT = 1 << 20  # the longest text answer this client reads (the server's are far shorter)


class Client:
    """One session with a running Kestrolin server; a context manager that stops the session
    on leaving.

    Connects on construction and holds the server's client lock until the session ends: to the
    server of `server` (a kestrolin.launch() Server), or of `pipe_directory` (default
    $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>). The first command asks for framed answers
    (Messages), so that an error that ends the session raises ProtocolError with the server's
    "[Error]" line.

    `wait` (seconds, 0 to 1e6): how long a server that is starting gets to make its pipes and
    serve them, and another client's session to end. `timeout` (seconds, above 0, at most 1e6):
    each whole answer must have come that long after its request went out; while sending, the
    server may take no data for that long. On a time-out the client closes its ends of the
    session, so the server stops the work (it notices between the steps of an iterative method
    and between the phases of a build), and the Client cannot be used any more.

    A call the client refuses (ValueError, TypeError: a matrix that is not square, complex or
    holds NaN, a vector of the wrong size, an unknown setting) sends nothing and leaves the
    session as it was."""

    def __init__(self, pipe_directory=None, data_pipe=DATA_PIPE, result_pipe=RESULT_PIPE,
                 timeout=60.0, wait=2.0, request_status=True, server=None):
        if server is not None:
            if pipe_directory is not None:
                raise TypeError("give a server or a pipe directory, not both")
            pipe_directory = server.pipe_directory
        directory = pipe_directory if pipe_directory else default_pipe_directory()
        self.data_path = pipe_path(directory, data_pipe)
        self.result_path = pipe_path(directory, result_pipe)
        self.timeout = seconds(timeout, "the timeout", False)
        wait = seconds(wait, "the wait", True)
        self.request_status = request_status
        self.status = None  # the Status of the last solve
        self.settings = {}  # the server names and values configured in this session
        self.n = None
        self._solution = None  # initial guess with the prescribed values of fixed equations
        self._fixed = None
        self._built = False  # a BuildSolver went out after the last SetSize
        self._progress_every = 0
        self._owed = []  # the commands whose bare answer frame is still to be read
        self._ended = "the session has ended"
        self._channel = None
        self._channel = Channel(*connect(self.data_path, self.result_path, wait))
        self._send(bytes([encoding.MESSAGES]))
        self._owed.append("Messages")

    @property
    def over_socket(self):
        return self._channel is not None and self._channel.over_socket

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            self.stop()
        except KestrolinError:
            if kind is None:
                raise
        return False

    def __del__(self):
        self.close()

    # --- the commands ---

    def configure(self, **settings):
        """Sets solver settings for this session, taken from the next build on. Keywords:
        method ("cg", "cholesky", "ldlt", "bicg", "lu", "pivoting-lu", "pivoting-ldlt",
        "gmres", "petsc" or the type number), tolerance (or atol: the absolute bound on
        ||b - A x||), rtol (the bound relative to ||b||), max_steps (or maxiter), threads (a
        count or "auto"), preconditioner ("none", "jacobi", "ic", "ildlt", "ilu", "sai",
        "amg" or its number), level, threshold, block_size, restart, stagnation_steps,
        divergence_factor, petsc_options_file; or the server's own names (SOLVER_TYPE="lu").
        All are taken or none: ConfigurationRefused carries the server's reason, and the
        session goes on with the settings it had."""
        chosen = setting_names.server_settings(settings)
        if not chosen:
            return
        command = encoding.encode_configure(setting_names.configure_text(chosen))
        self._send(command)
        deadline = time.monotonic() + self.timeout
        self._await_answer("the answer to Configure", deadline)
        verdict, length = self._integers(2, "the answer to Configure", deadline)
        reason = self._text(length, "the reason of the refusal", deadline)
        if verdict == encoding.CONFIGURE_REFUSED:
            raise ConfigurationRefused(reason)
        if verdict != encoding.CONFIGURE_ACCEPTED:
            self._break_off()
            raise ProtocolError("the server answered Configure with %d, neither accepted nor "
                                "refused" % verdict)
        self.settings.update(chosen)

    def set_system(self, matrix):
        """Sends A (SetSize and every row): a scipy.sparse matrix or 0-based CSR arrays
        (indptr, indices, data). Each row goes with its columns sorted and duplicate entries
        summed; entries of value zero are kept. The server forgets fixed equations and the
        guess then."""
        self._send_system(*system.canonical_matrix(matrix))

    def _send_system(self, n, indptr, indices, data):
        self._require_open()
        self._send(encoding.encode_set_size(n))
        for piece in encoding.row_pieces(indptr, indices, data):
            self._send(piece)
        self.n = n
        self._solution = np.zeros(n)
        self._fixed = np.zeros(n, dtype=bool)
        self._built = False

    def set_initial_guess(self, x):
        """Sends the initial guess; fixed equations keep their prescribed values."""
        self._require_system()
        x = system.real_vector(x, self.n, "the initial guess")
        solution = np.where(self._fixed, self._solution, x)
        self._send(encoding.encode_vector(encoding.SET_SOLUTION, solution))
        self._solution = solution

    def set_fixed(self, fixed, values):
        """Fixes equations to prescribed values, replacing the fixed set sent before: `fixed` a
        boolean mask of n or 0-based indices; `values` one value, one per fixed equation, or
        (with a mask) n values. Takes effect at the next build."""
        self._require_system()
        mask, solution = system.fixed_equations(fixed, values, self.n, self._solution)
        self._send(encoding.encode_fixed(mask)
                   + encoding.encode_vector(encoding.SET_SOLUTION, solution))
        self._fixed, self._solution = mask, solution

    def build(self):
        """Asks the server to build the solver of the system sent, with the session's
        settings."""
        self._require_system()
        self._send(bytes([encoding.BUILD_SOLVER]))
        self._built = True

    def solve(self, b, out=None, accept_invalid=False, progress=None, every=1):
        """Sends b, solves and returns x (float64); with status requested, raises
        InvalidSolution for an outcome other than valid unless accept_invalid (the status,
        with the server's reasons in status.reason_text, is client.status either way).

        `progress(step, residual)`, when given, is called while an iterative method (cg,
        bicg, gmres) runs, after every `every`-th step: the step as the server's log counts
        it and the residual norm of the method's recurrence. An exception it raises ends the
        session (the server stops the solve) and passes on."""
        self._require_system()
        if not self._built:
            raise ProtocolError("no solver built for this system: call build() first")
        b = system.real_vector(b, self.n, "b")
        if out is None:
            out = np.empty(self.n, dtype=np.float64)
        elif not (isinstance(out, np.ndarray) and out.dtype == np.float64
                  and out.shape == (self.n,) and out.flags.c_contiguous and out.flags.writeable):
            raise ValueError("out must be a writeable contiguous float64 array of %d" % self.n)
        wanted = 0 if progress is None else _step_interval(every)
        command = b""
        if wanted != self._progress_every:
            command += encoding.encode_progress(wanted)
        command += encoding.encode_vector(encoding.SET_RIGHT_HAND_SIDE, b) \
            + bytes([encoding.SOLVE])
        if self.request_status:
            command += bytes([encoding.STATUS])
        self._send(command)
        if wanted != self._progress_every:
            self._owed.append("Progress")
            self._progress_every = wanted
        deadline = time.monotonic() + self.timeout  # for the whole answer, status included
        self._await_answer("the solution", deadline, progress)
        self._receive(out.view(np.uint8), "the solution", deadline)
        if not np.little_endian:
            out.byteswap(inplace=True)
        if self.request_status:
            self._await_answer("the status", deadline)
            record = np.empty(STATUS_BYTES, dtype=np.uint8)
            self._receive(record, "the status", deadline)
            status = decode_status(record)
            if status is None:
                self._break_off()
                raise ProtocolError("the server's status record has version %d, not 1"
                                    % int(record[:4].view("<i4")[0]))
            if status.outcome != VALID:
                status = status.with_reason_text(self.reason())
            self.status = status
            if status.outcome != VALID and not accept_invalid:
                raise InvalidSolution(status, out)
        return out

    def reason(self):
        """The server's notes of the last build and solve: its "[Warning]" and "[Error]" lines,
        one a line; empty when they noted nothing."""
        self._require_open()
        self._send(bytes([encoding.REASON]))
        deadline = time.monotonic() + self.timeout
        self._await_answer("the reason", deadline)
        (length,) = self._integers(1, "the reason", deadline)
        return self._text(length, "the reason", deadline)

    def stop(self):
        """Ends the session: sends Stop and waits (within the timeout) until the server has
        closed it, then closes the pipes. ProtocolError when the server had ended the session
        with an error not yet told."""
        if self._channel is None or not self._channel.open:
            self.close()
            return
        try:
            self._send(bytes([encoding.STOP]))
            deadline = time.monotonic() + self.timeout
            try:
                self._await_answer("the end of the session", deadline)
            except ServerNotRunning:
                return  # the end of the session: what Stop asks
            self._break_off()
            raise ProtocolError("the server answered Stop")
        finally:
            self.close()

    def close(self):
        """Closes the pipes without Stop (the server ends the session as a broken one), then
        gives up the client lock."""
        channel = getattr(self, "_channel", None)
        if channel is not None:
            channel.close()

    # --- checks ---

    def _require_open(self):
        if self._channel is None or not self._channel.open:
            raise ServerNotRunning(self._ended + "; make a new Client for another session")

    def _require_system(self):
        self._require_open()
        if self.n is None:
            raise ProtocolError("no system yet: call set_system first")

    # --- the transfer ---

    def _break_off(self, why="the session has ended"):
        """Closes the session at once: the server, which notices that nobody reads its
        answers, stops the work it is doing."""
        self._ended = why
        self.close()

    def _send(self, data):
        """Writes a whole command; after an end of the server, the error it told."""
        self._require_open()
        try:
            self._channel.send(data, self.timeout)
        except Timeout:
            self._break_off("the session ended at a time-out")
            raise Timeout("the server took no data for %g s; the client closed its ends of the "
                          "session, so the server stops the work it is doing (raise `timeout` "
                          "for a long build)" % self.timeout) from None
        except Ended as end:
            self._told_end("the server ended the session (%s); see its log" % end)
        except BaseException:
            self._break_off("the session ended inside a command")
            raise

    def _told_end(self, otherwise):
        """Raises the error the server told before it ended the session (ProtocolError), or
        ServerNotRunning(otherwise) when it told none."""
        deadline = time.monotonic() + self.timeout
        try:
            self._await_answer("the reason the session ended", deadline)
        except (ServerNotRunning, Timeout):
            pass
        self._break_off()
        raise ServerNotRunning(otherwise)

    def _receive(self, into, what, deadline, ended=None):
        """Reads len(into) bytes of `what` by the deadline."""
        self._require_open()
        try:
            self._channel.receive(into, deadline)
        except Timeout:
            self._break_off("the session ended at a time-out")
            raise Timeout("no answer (%s) within %g s; the client closed its ends of the session, "
                          "so the server stops the work at its next check, between the steps "
                          "of an iterative method or the phases of a build (raise `timeout` for "
                          "a long solve)" % (what, self.timeout)) from None
        except Ended as end:
            self._break_off()
            if ended is not None and end.received == 0:
                raise ServerNotRunning(ended) from None
            if end.received:
                raise ServerNotRunning("the server ended before it sent %s (%d of %d bytes "
                                       "came); see its log" % (what, end.received,
                                                               len(memoryview(into).cast("B"))))\
                    from None
            raise ServerNotRunning("the server ended before it sent %s; see its log" % what) \
                from None
        except BaseException:
            self._break_off("the session ended inside an answer")
            raise

    def _integers(self, count, what, deadline, ended=None):
        values = np.empty(count, dtype="<i4")
        self._receive(values.view(np.uint8), what, deadline, ended)
        return [int(value) for value in values]

    def _text(self, length, what, deadline):
        if not 0 <= length <= _TEXT_LIMIT:
            self._break_off()
            raise ProtocolError("the server announced %s of %d bytes" % (what, length))
        text = np.empty(length, dtype=np.uint8)
        if length:
            self._receive(text, what, deadline)
        return text.tobytes().decode("utf-8", errors="replace")

    def _await_answer(self, what, deadline, progress=None):
        """Reads frames up to the one that starts the answer `what`: first the bare answers of
        Messages and Progress still owed, progress frames on the way passed to `progress`. A
        frame that tells the end of the session raises ProtocolError with the server's line."""
        while self._owed:
            command = self._owed[0]
            ended = None
            if command == "Messages":
                ended = ("the server ended the session without answering the Messages "
                         "command, which opens every session: a server older than this client "
                         "(Kestrolin 1.1) does not know it, or the server ended for another "
                         "reason; see its log")
            self._read_frame("the answer to %s" % command, deadline, None, ended)
            self._owed.pop(0)
        self._read_frame(what, deadline, progress)

    def _read_frame(self, what, deadline, progress, ended=None):
        while True:
            (frame,) = self._integers(1, what, deadline, ended)
            if frame == encoding.ANSWER_FOLLOWS:
                return
            if frame == encoding.SESSION_ENDED:
                (length,) = self._integers(1, "the server's error", deadline)
                line = self._text(length, "the server's error", deadline).strip()
                self._break_off("the server ended the session: " + line)
                raise ProtocolError("the server ended the session: %s" % line, server_line=line)
            if frame != encoding.PROGRESS_FRAME:
                self._break_off()
                raise ProtocolError("the server's answer starts with the frame %d, which this "
                                    "client does not know" % frame)
            record = np.empty(12, dtype=np.uint8)
            self._receive(record, "a progress frame", deadline)
            step = int(record[:4].view("<i4")[0])
            residual = float(record[4:].view("<f8")[0])
            if progress is not None:
                try:
                    progress(step, residual)
                except BaseException:
                    self._break_off("the session ended as the progress callback raised")
                    raise


def _step_interval(every):
    if isinstance(every, bool) or not isinstance(every, (int, np.integer)) \
            or not 1 <= every <= encoding.INT32_MAX:
        raise ValueError("every must be a step count from 1 to %d, not %r"
                         % (encoding.INT32_MAX, every))
    return int(every)
