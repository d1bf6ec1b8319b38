"""The bytes of a session: writes to the data pipe (or the socket) that the server must take
within the timeout, again and again, and reads of the result pipe (or the socket) that must be
complete by a deadline however the answer trickles in."""

import os
import select
import time

from .connection import close_all
from .errors import Timeout

_CHUNK = 1 << 20  # bytes handed to the data pipe per write


class Ended(Exception):
    """The server has ended: the data pipe takes no more bytes, or the result pipe ended.
    `received` counts the bytes of the read that came before the end."""

    def __init__(self, detail, received=0):
        super().__init__(detail)
        self.received = received


class Channel:
    """The open descriptors of one session and the client lock, held until close()."""

    def __init__(self, data, result, lock, over_socket):
        self.data, self.result, self.lock = data, result, lock
        self.over_socket = over_socket

    @property
    def open(self):
        return self.data is not None

    def send(self, data, timeout):
        """Writes all bytes; Timeout when the server takes none for `timeout` seconds, Ended
        when it has gone."""
        view = memoryview(data).cast("B")
        sent = 0
        poller = select.poll()
        poller.register(self.data, select.POLLOUT)
        while sent < len(view):
            try:
                sent += os.write(self.data, view[sent:sent + _CHUNK])
                continue
            except BlockingIOError:
                pass
            except InterruptedError:
                continue
            except OSError as error:  # EPIPE, ECONNRESET: the server has ended
                raise Ended(error.strerror) from None
            if not poller.poll(timeout * 1000):
                raise Timeout("the server took no data for %g s" % timeout)

    def receive(self, into, deadline):
        """Fills `into` (a writeable byte buffer) from the result pipe by the deadline (a
        time.monotonic() figure); Timeout after it, Ended when the server ends first (the
        result pipe closes, or nobody reads the data pipe any more)."""
        into = memoryview(into).cast("B")
        received = 0
        poller = select.poll()
        poller.register(self.result, select.POLLIN)
        if self.data != self.result:
            poller.register(self.data, 0)
        while received < len(into):
            left = deadline - time.monotonic()
            events = dict(poller.poll(left * 1000)) if left > 0 else {}
            if not events:
                raise Timeout("no answer by the deadline")
            if not events.get(self.result):
                raise Ended("the server closed the session", received)
            try:
                got = os.readv(self.result, [into[received:]])
            except (BlockingIOError, InterruptedError):
                continue
            except ConnectionResetError:
                got = 0  # a socket the server closed with bytes unread
            except OSError as error:
                raise Ended(error.strerror, received) from None
            if got == 0:
                raise Ended("the server closed the session", received)
            received += got

    def close(self):
        """Closes both ends, then gives up the client lock."""
        descriptors = [self.result, self.data if self.data != self.result else None, self.lock]
        self.data = self.result = self.lock = None
        close_all(*descriptors)
