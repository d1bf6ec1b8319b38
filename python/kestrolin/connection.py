"""Finding the server and opening a session with it: the client lock first, then the server's
Unix socket when it offers one, else its two FIFOs (docs/protocol.md, "Opening")."""

import errno
import fcntl
import math
import os
import socket
import stat
import time

from .errors import ServerBusy, ServerNotRunning

_POLL_PAUSE = 0.002  # seconds between looks for a server that is starting or between sessions
LOCK_SUFFIX = ".client"    # the client lock beside the data pipe
SOCKET_SUFFIX = ".socket"  # the socket a server may offer beside the data pipe
LONGEST_WAIT = 1e6         # seconds: the most a wait or a timeout may be
DATA_PIPE = "KestrolinData"
RESULT_PIPE = "KestrolinResult"


def default_pipe_directory():
    """$KESTROLIN_PIPE_DIR when set and not empty, else /tmp/kestrolin-<uid>."""
    chosen = os.environ.get("KESTROLIN_PIPE_DIR", "")
    return chosen if chosen else "/tmp/kestrolin-%d" % os.getuid()


def pipe_path(directory, name):
    return name if "/" in name else os.path.join(directory, name)


def seconds(value, what, zero_allowed):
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


def close_all(*descriptors):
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


def connect(data_path, result_path, wait):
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
            close_all(lock)
            raise ServerNotRunning("cannot look at the server pipe %s: %s"
                                   % (data_path, error.strerror)) from None
        if info is not None and not stat.S_ISFIFO(info.st_mode):
            close_all(lock)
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
                close_all(descriptor, lock)  # the lock was replaced meanwhile: not ours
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
                    close_all(lock)
                    raise ServerNotRunning("cannot open the server pipe %s: %s"
                                           % (data_path, error.strerror)) from None
                data = None
            except ServerNotRunning:
                close_all(lock)
                raise
            if data is not None:
                try:
                    result = _open_result(result_path, deadline)
                except BaseException:
                    close_all(data, lock)
                    raise
                if lock is None or _lock_still_at(lock, lock_path):
                    return data, result, lock, False
                close_all(result, data, lock)  # the lock was replaced meanwhile: not ours
                lock = None
        if time.monotonic() > deadline:
            close_all(lock)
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



def server_present(data_path):
    """Whether a server looks to be there: its data pipe, client lock, socket or own lock."""
    return any(os.path.lexists(data_path + suffix)
               for suffix in ("", LOCK_SUFFIX, SOCKET_SUFFIX, ".lock"))
