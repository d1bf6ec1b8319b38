"""A Kestrolin client written from docs/protocol.md alone (no kestrolin package, no NumPy), for
the tests of the client lock: it follows the document's steps with a tight retry.

Usage: raw_client.py DIRECTORY VALUE [--wait SECONDS] [--hold-until-eof] [--give-up-when-busy]
                     [--fifos] [--no-lock]

Sends the one-equation system 2·x = 2·VALUE to the server of DIRECTORY (its KestrolinData and
KestrolinResult), solves, asks for the status and stops; with --hold-until-eof it keeps the
session until its standard input ends. Prints "waiting" once it has begun to look for the server,
then "x = <x>" when the answer came. --give-up-when-busy ends the wait as soon as another client
is seen to have the session, not at the end of the wait (for a test whose other client keeps its
session until told). --fifos leaves out the socket; --no-lock leaves out the client lock, as a
client that predates it.

Exit status: 0 for the answer VALUE with a valid status, 2 when no server served it within the
wait, 3 when another client had the session for the whole wait (with --give-up-when-busy: was
seen to have it), 4 for any other answer.
"""

import fcntl
import os
import select
import socket
import stat
import struct
import sys
import time

PAUSE = 0.0002  # seconds between two looks: a tight retry


class Options:
    def __init__(self, arguments):
        self.directory, self.value = arguments[0], float(arguments[1])
        self.wait = float(arguments[arguments.index("--wait") + 1]) \
            if "--wait" in arguments else 2.0
        self.hold_until_eof = "--hold-until-eof" in arguments
        self.give_up_when_busy = "--give-up-when-busy" in arguments
        self.fifos_only = "--fifos" in arguments
        self.take_lock = "--no-lock" not in arguments


def request(value):
    """SetSize 1, SetRow 1 [1] [2.0], SetSolution [0], SetRightHandSide [2 value],
    SetFixedEquations [0], BuildSolver, Solve, Status."""
    return (bytes([1]) + struct.pack("<i", 1)
            + bytes([2]) + struct.pack("<iii", 1, 1, 1) + struct.pack("<d", 2.0)
            + bytes([3]) + struct.pack("<d", 0.0)
            + bytes([4]) + struct.pack("<d", 2.0 * value)
            + bytes([5, 0, 6, 7, 8]))


def send(data, stream):
    while stream:
        try:
            stream = stream[os.write(data, stream):]
        except BlockingIOError:
            select.select([], [data], [], 10)


def same_file(descriptor, path):
    try:
        locked, current = os.fstat(descriptor), os.lstat(path)
    except OSError:
        return False
    return (locked.st_dev, locked.st_ino) == (current.st_dev, current.st_ino)


def connect(data_path, result_path, deadline, options):
    """(data, result) descriptors, or the exit status of a failure."""
    fifos_only, take_lock = options.fifos_only, options.take_lock
    lock_path = data_path + ".client"
    lock, busy = None, False
    while True:
        try:
            data_there = stat.S_ISFIFO(os.lstat(data_path).st_mode)
        except FileNotFoundError:
            data_there = False
        if lock is not None and (not same_file(lock, lock_path) or os.fstat(lock).st_size > 0):
            busy = busy or same_file(lock, lock_path)
            os.close(lock)
            lock = None
        unlocked = not take_lock
        if take_lock and lock is None:
            try:
                lock = os.open(lock_path, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    if not same_file(lock, lock_path):
                        os.close(lock)
                        lock = None
                    elif os.fstat(lock).st_size > 0:  # marked: a client has had the session
                        busy = True
                        os.close(lock)
                        lock = None
                except BlockingIOError:
                    busy = True
                    os.close(lock)
                    lock = None
            except FileNotFoundError:
                lock = None
                unlocked = data_there  # a server that predates the lock
        opened = None
        if lock is not None and not fifos_only:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                connection.connect(data_path + ".socket")
                descriptor = connection.detach()
                opened = descriptor, os.dup(descriptor)
            except OSError:
                connection.close()
        if opened is None and data_there and (lock is not None or unlocked):
            try:
                data = os.open(data_path, os.O_WRONLY | os.O_NONBLOCK)
                try:
                    opened = data, os.open(result_path, os.O_RDONLY | os.O_NONBLOCK)
                except OSError:
                    os.close(data)
            except OSError:
                pass  # ENXIO: nobody reads it yet
        if opened is not None:
            if lock is None or same_file(lock, lock_path):
                return opened
            for descriptor in opened + (lock,):  # the lock file was replaced meanwhile
                os.close(descriptor)
            lock = None
        if busy and lock is None and options.give_up_when_busy:
            return 3
        if time.monotonic() > deadline:
            return 3 if busy and lock is None else 2
        time.sleep(PAUSE)


def main():
    options = Options(sys.argv[1:])
    value = options.value
    deadline = time.monotonic() + options.wait
    print("waiting", flush=True)
    connected = connect(os.path.join(options.directory, "KestrolinData"),
                        os.path.join(options.directory, "KestrolinResult"), deadline, options)
    if isinstance(connected, int):
        print("another client has the session" if connected == 3 else "no server",
              file=sys.stderr)
        return connected
    data, result = connected
    send(data, request(value))
    answer = b""
    answer_deadline = time.monotonic() + 30
    while len(answer) < 8 + 64 and time.monotonic() < answer_deadline:
        ready, _, _ = select.select([result], [], [], 1)
        if not ready:
            continue
        try:
            part = os.read(result, 8 + 64 - len(answer))
        except BlockingIOError:
            continue
        if not part:
            break
        answer += part
    if len(answer) < 8 + 64:
        print("a short answer: %d bytes" % len(answer), file=sys.stderr)
        return 4
    x = struct.unpack("<d", answer[:8])[0]
    version, outcome = struct.unpack("<ii", answer[8:16])
    print("x = %r" % x, flush=True)
    if options.hold_until_eof:
        sys.stdin.read()
    try:
        send(data, bytes([0]))  # Stop
    except OSError:
        pass  # the server has ended
    return 0 if x == value and version == 1 and outcome == 0 else 4


if __name__ == "__main__":
    sys.exit(main())
