"""A stand-in server for the Python tests: the server's ends of the two FIFOs, held by the test
(without a client lock, as a server that predates it), for the exact bytes a client writes and
the answers a real server does not give on demand."""

import os

import numpy as np

FRAME = bytes(4)  # int32 0: the answer follows


class StandIn:
    """The server's ends of the two FIFOs, held by the test: it reads what the client writes and
    writes the answers it chooses."""

    def __init__(self, directory):
        self.data_path = os.path.join(directory, "KestrolinData")
        self.result_path = os.path.join(directory, "KestrolinResult")
        os.mkfifo(self.data_path, 0o600)
        os.mkfifo(self.result_path, 0o600)
        self.data = os.open(self.data_path, os.O_RDONLY | os.O_NONBLOCK)
        self.result = None

    def accept(self, messages=True):
        """Opens the result end once the client has opened it for reading, and answers the
        client's Messages command as a server does (unless not `messages`)."""
        self.result = os.open(self.result_path, os.O_WRONLY | os.O_NONBLOCK)
        if messages:
            self.answer(FRAME)

    def framed(self, *answers):
        """Writes each answer after the frame that starts it."""
        self.answer(b"".join(FRAME + answer for answer in answers))

    def end(self):
        """Closes the result end, as a server does on Stop."""
        os.close(self.result)
        self.result = None

    def received(self):
        chunks = []
        while True:
            try:
                chunk = os.read(self.data, 1 << 16)
            except BlockingIOError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)

    def answer(self, data):
        os.write(self.result, data)

    def close(self):
        for descriptor in (self.data, self.result):
            if descriptor is not None:
                os.close(descriptor)
        self.data = self.result = None


def text_answer(text):
    return np.array([len(text)], dtype="<i4").tobytes() + text.encode()


def status_record(outcome, version=1, steps=7):
    return (np.array([version, outcome, steps, 0], dtype="<i4").tobytes()
            + np.array([1e-3, 2.0, 3e-17, 0.5, 0.25], dtype="<f8").tobytes()
            + np.array([123456789], dtype="<u8").tobytes())
